#pragma once
// The category quadruple and the tags shared by transactions, events, budgets and loans. Tags are stored as
// child records (TTag) of the tagged entry, so that they merge entry by entry like everything else.
#include <cstdint>
#include <vector>

#include "entry.h"

namespace quenz {

struct TCategories {
  static constexpr uint32_t kSize = 32;

  uint64_t CategoryID = 0;
  uint64_t FamilyID = 0;
  uint64_t PayeeID = 0;
  uint64_t ProjectID = 0;

  void Write(ByteWriter& out) const;
  bool Read(ByteReader& in);

  friend bool operator==(const TCategories&, const TCategories&) = default;
};

class TTag : public TBaseEntry {
 public:
  uint64_t EntryID = 0;
  uint64_t TagID = 0;

  TTag() : TBaseEntry(kTypeTag, 0, 16) {}
  TTag(uint64_t entryID, uint64_t tagID) : TTag() {
    EntryID = entryID;
    TagID = tagID;
  }

  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint64_t GetParentID() const override { return EntryID; }
  uint32_t GetGroup() const override { return kGroupChildren; }
};

// The loaded tags of a copy of a tagged entry. (No virtual destructor: nothing is destroyed through it, and
// a second table pointer in every entry would cost room.)
class TTagList {
 public:
  bool Loaded = false;
  std::vector<uint64_t> Tags;

  // Replaces the parent's tag records by one per distinct tag, in the order of first appearance.
  void SaveTags(uint64_t parentID, TCoreDB& db) const;
  // The distinct tags of the parent's tag records, ascending.
  void LoadTags(uint64_t parentID, const TCoreDB& db);
  static void DeleteTags(uint64_t parentID, TCoreDB& db);
  bool AddTag(uint64_t tagID);
  // Drops the loaded tags: what a stored entry keeps is its tag records, not this list.
  void ClearTags() {
    Tags.clear();
    Loaded = false;
  }
};

// The second base of the tagged record classes but transactions, whose stored form keeps no tags.
class TTaggedEntry : public TTagList {
 public:
  TCategories Categories;

  void ClearCategories() { Categories = TCategories{}; }
};

}  // namespace quenz
