/*
 * Stores and loads loans and handles their tags along with their texts. Writing produces the
 * newest layout only, while reading accepts versions 0 to 2 and fills locals that replace the
 * loan's fields once the read has succeeded. The evaluated figures and the transaction copies stay
 * out of the stored bytes, and ClearTexts resets them.
 */
#include "loan.h"

#include "core_db.h"

namespace quenz {

// BeginDate is declared before EndDate, so it is already set when the 30 days are added to it.
TLoan::TData::TData() : BeginDate(QDate::Today()), EndDate(BeginDate + 30) {}

// The zeros keep the fields at their stored offsets, 96 bytes in all. Reserved4 lands on byte 64
// and its padding runs to byte 71: these are the 8 bytes the older layouts lack.
void TLoan::TData::Write(ByteWriter& out) const {
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(Reserved1);
  out.U64(Reserved2);
  out.U64(TransactionID);
  out.Bool(Borrowed);
  out.Zeros(7);
  out.F64(Reserved3);
  out.F64(Amount);
  out.U8(Reserved4);
  out.Zeros(7);
  out.U64(Reserved5);
  out.U32(Reserved6);
  out.U8(Reserved7);
  out.U8(Reserved8);
  out.Zeros(2);
  out.I32(BeginDate.Val);
  out.I32(EndDate.Val);
}

bool TLoan::TData::Read(ByteReader& in) {
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(Reserved1);
  in.U64(Reserved2);
  in.U64(TransactionID);
  in.Bool(Borrowed);
  in.Skip(7);
  in.F64(Reserved3);
  in.F64(Amount);
  in.U8(Reserved4);
  in.Skip(7);
  in.U64(Reserved5);
  in.U32(Reserved6);
  in.U8(Reserved7);
  in.U8(Reserved8);
  in.Skip(2);
  in.I32(BeginDate.Val);
  in.I32(EndDate.Val);
  return in.Ok();
}

void TLoan::WriteData(ByteWriter& out) const {
  Categories.Write(out);
  Data.Write(out);
}

namespace {

// The data block of layouts 0 and 1: the current one without its bytes 64 to 71; layout 0 also holds the
// category, family and payee after the two reserved fields.
bool ReadOldBlock(ByteReader& in, TLoan::TData& d, TCategories* inside) {
  in.U64(d.NameID);
  in.U64(d.CommentID);
  in.U64(d.Reserved1);
  in.U64(d.Reserved2);
  // Layout 0 passes a target here and takes 24 bytes more: 88 + 24 = 112. Layout 1 passes null,
  // its categories having been read before the block.
  if (inside != nullptr) {
    in.U64(inside->CategoryID);
    in.U64(inside->FamilyID);
    in.U64(inside->PayeeID);
  }
  in.U64(d.TransactionID);
  in.Bool(d.Borrowed);
  in.Skip(7);
  in.F64(d.Reserved3);
  in.F64(d.Amount);
  in.U64(d.Reserved5);
  in.U32(d.Reserved6);
  in.U8(d.Reserved7);
  in.U8(d.Reserved8);
  in.Skip(2);
  in.I32(d.BeginDate.Val);
  in.I32(d.EndDate.Val);
  return in.Ok();
}

}  // namespace

bool TLoan::ReadData(ByteReader& in, uint32_t version) {
  TCategories c;
  TData d;
  if (version == 2) {
    if (!c.Read(in) || !d.Read(in)) return false;
  } else if (version == 1) {
    // The current block without its bytes 64 to 71, after a full category block.
    c.Read(in);
    if (!ReadOldBlock(in, d, nullptr)) return false;
  } else if (version == 0) {
    // One 112-byte block with the categories inside.
    if (!ReadOldBlock(in, d, &c)) return false;
  } else {
    return false;
  }
  // The older blocks carry no Reserved4, so it gets 1, the same value a new loan starts with.
  if (version < 2) d.Reserved4 = 1;
  Categories = c;
  Data = d;
  return true;
}

void TLoan::StoreTexts(TCoreDB& db) {
  TBaseEntry::StoreTexts(db);
  SaveTags(Header.ID, db);
}

void TLoan::DeleteTexts(TCoreDB& db) {
  TBaseEntry::DeleteTexts(db);
  DeleteTags(Header.ID, db);
}

void TLoan::ClearTexts() {
  TBaseEntry::ClearTexts();
  ClearTags();
  Balance = 0;
  Paid = 0;
  Remaining = 0;
  Transactions.clear();
}

void TLoan::LoadTexts(TCoreDB& db) {
  TBaseEntry::LoadTexts(db);
  LoadTags(Header.ID, db);
}

}  // namespace quenz
