/*
 * Stores display-order records and ties them to an ordered entry: loading fetches order and
 * expanded state, clearing resets both, and deleting removes the child records too.
 */
#include "sort_order.h"

#include <memory>
#include <vector>

#include "core_db.h"

namespace quenz {

void TSortOrder::TData::Write(ByteWriter& out) const {
  out.U64(UserID);
  out.U64(EntryID);
  out.U32(Order);
  out.Bool(Expanded);
  // Fills the record up to kSize: 8 + 8 + 4 + 1 + 3 = 24 bytes.
  out.Zeros(3);
}

bool TSortOrder::TData::Read(ByteReader& in) {
  in.U64(UserID);
  in.U64(EntryID);
  in.U32(Order);
  in.Bool(Expanded);
  in.Skip(3);
  return in.Ok();
}

bool TSortOrder::ReadData(ByteReader& in, uint32_t version) {
  if (version != 0) return false;
  // Read into a temporary, so a failed read leaves Data unchanged.
  TData d;
  if (!d.Read(in)) return false;
  Data = d;
  return true;
}

void DeleteDisplayOrders(TCoreDB& db, uint64_t entryID) {
  std::vector<std::unique_ptr<TBaseEntry>> none;
  db.ReplaceChildEntries(entryID, kTypeSortOrder, none);
}

void TOrderedEntry::LoadTexts(TCoreDB& db) {
  TBaseEntry::LoadTexts(db);
  db.GetSortOrder(Header.ID, Order, Expanded);
}

void TOrderedEntry::ClearTexts() {
  TBaseEntry::ClearTexts();
  Order = 0;
  Expanded = false;
}

void TOrderedEntry::DeleteTexts(TCoreDB& db) {
  ClearTexts();
  TBaseEntry::DeleteTexts(db);
  DeleteDisplayOrders(db, Header.ID);
}

}  // namespace quenz
