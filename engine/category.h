#pragma once
// One node of a category-like tree: categories, payees, families and projects.
#include <cstdint>
#include <string>

#include "entry.h"
#include "sort_order.h"

namespace quenz {

// The fixed roots that new categories and payees are made below, never stored: both sides of the
// categories (expense and income) together, and the payees.
constexpr uint64_t kCategoriesRoot = 4;
constexpr uint64_t kPayeesRoot = 7;

class TCategory : public TOrderedEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 32;

    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t RootID = 0;  // the parent: another category or a fixed root below 101
    uint32_t ImageIndex = 0;
    uint32_t Reserved1 = 0;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;


  TCategory() : TOrderedEntry(kTypeCategory, 0, TData::kSize) {}

  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }

 protected:
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.CommentID, Comment);
  }
};

}  // namespace quenz
