#pragma once
// Per-user display order and expanded state of accounts, account groups and categories, kept as child
// records of the entry they order so that two users can arrange the same lists differently.
#include <cstdint>
#include <string>

#include "entry.h"

namespace quenz {

class TSortOrder : public TBaseEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 24;

    uint64_t UserID = 0;   // 0 = the owner
    uint64_t EntryID = 0;  // the ordered entry
    uint32_t Order = 0;
    bool Expanded = true;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  TSortOrder() : TBaseEntry(kTypeSortOrder, 0, TData::kSize) {}

  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint64_t GetParentID() const override { return Data.EntryID; }
  uint32_t GetGroup() const override { return kGroupChildren; }
};

// Removes every display-order record of an entry; part of deleting an ordered entry.
void DeleteDisplayOrders(TCoreDB& db, uint64_t entryID);

// Accounts, account groups and categories: a name and a comment, and a display order and expanded state
// that each user keeps for them as child records.
class TOrderedEntry : public TBaseEntry {
 public:
  std::u32string Name;
  std::u32string Comment;
  // The current user's display order and expanded state, filled when the texts are loaded.
  uint32_t Order = 0;
  bool Expanded = false;

  // The texts, then the display order of the current user.
  void LoadTexts(TCoreDB& db) override;
  // The texts, then every user's display-order records of the entry.
  void DeleteTexts(TCoreDB& db) override;
  // The texts, and the display order and expanded state back to their defaults: the stored entry holds
  // only what the file holds, so that a user without a display order of their own sees the defaults.
  void ClearTexts() override;

 protected:
  using TBaseEntry::TBaseEntry;
};

}  // namespace quenz
