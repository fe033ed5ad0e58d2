/*
 * Writes and reads category IDs and tag records in a fixed field order, and moves a tag list
 * between memory and its parent's child records. Saving replaces the parent's whole set without
 * consulting Loaded, so tags to be kept must already be in the list.
 */
#include "tagged.h"

#include <algorithm>
#include <memory>

#include "core_db.h"

namespace quenz {

void TCategories::Write(ByteWriter& out) const {
  out.U64(CategoryID);
  out.U64(FamilyID);
  out.U64(PayeeID);
  out.U64(ProjectID);
}

bool TCategories::Read(ByteReader& in) {
  // Same order as in Write; success is judged once, after the last field.
  in.U64(CategoryID);
  in.U64(FamilyID);
  in.U64(PayeeID);
  in.U64(ProjectID);
  return in.Ok();
}

void TTag::WriteData(ByteWriter& out) const {
  out.U64(EntryID);
  out.U64(TagID);
}

bool TTag::ReadData(ByteReader& in, uint32_t version) {
  // Another version is refused before either ID is touched.
  if (version != 0) return false;
  in.U64(EntryID);
  in.U64(TagID);
  return in.Ok();
}

void TTagList::SaveTags(uint64_t parentID, TCoreDB& db) const {
  std::vector<std::unique_ptr<TBaseEntry>> list;
  std::vector<uint64_t> seen;
  for (uint64_t tag : Tags) {
    if (std::find(seen.begin(), seen.end(), tag) != seen.end()) continue;
    seen.push_back(tag);
    list.push_back(std::make_unique<TTag>(parentID, tag));
  }
  db.ReplaceChildEntries(parentID, kTypeTag, list);
}

void TTagList::LoadTags(uint64_t parentID, const TCoreDB& db) {
  Tags.clear();
  std::vector<const TBaseEntry*> records;
  db.GetChildEntries(parentID, kTypeTag, records);
  for (const TBaseEntry* r : records) Tags.push_back(static_cast<const TTag*>(r)->TagID);
  // unique drops only equal neighbours, so sorting comes first: 5, 3, 5 becomes 3, 5.
  std::sort(Tags.begin(), Tags.end());
  Tags.erase(std::unique(Tags.begin(), Tags.end()), Tags.end());
  Loaded = true;
}

void TTagList::DeleteTags(uint64_t parentID, TCoreDB& db) {
  // Replacing with an empty list removes the records; no loaded list changes.
  std::vector<std::unique_ptr<TBaseEntry>> none;
  db.ReplaceChildEntries(parentID, kTypeTag, none);
}

bool TTagList::AddTag(uint64_t tagID) {
  if (std::find(Tags.begin(), Tags.end(), tagID) != Tags.end()) return false;
  Tags.push_back(tagID);
  return true;
}

}  // namespace quenz
