/*
 * Converts a split's fixed 72-byte record to and from bytes, and pairs each text ID in it with its
 * string for the base class; Write and Read must keep the same field order.
 */
#include "split.h"

namespace quenz {

void TSplit::TData::Write(ByteWriter& out) const {
  out.I32(Date.Val);
  out.U32(Time.Val);
  out.U64(AccountID);
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(ExtraText1ID);
  out.U64(ExtraText2ID);
  out.U8(Reserved1);
  // Pads the single byte before it, so ExtraText3ID starts at offset 48 + 1 + 7 = 56.
  out.Zeros(7);
  out.U64(ExtraText3ID);
  out.U8(Cleared);
  out.Zeros(3);
  out.U32(DocumentNumber);
}

bool TSplit::TData::Read(ByteReader& in) {
  in.I32(Date.Val);
  in.U32(Time.Val);
  in.U64(AccountID);
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(ExtraText1ID);
  in.U64(ExtraText2ID);
  in.U8(Reserved1);
  in.Skip(7);
  in.U64(ExtraText3ID);
  in.U8(Cleared);
  in.Skip(3);
  in.U32(DocumentNumber);
  return in.Ok();
}

void TSplit::VisitTexts(const TextVisitor& visit) {
  visit(Data.NameID, Name);
  visit(Data.CommentID, Comment);
  visit(Data.ExtraText1ID, ExtraText1);
  visit(Data.ExtraText2ID, ExtraText2);
  visit(Data.ExtraText3ID, ExtraText3);
}

void TSplit::ClearTexts() {
  TBaseEntry::ClearTexts();
  // The member list is stored in the members themselves; the stored split must not keep a stale copy.
  Transactions.clear();
  Total = 0;
  Marked = false;
}

void TSplit::WriteData(ByteWriter& out) const { Data.Write(out); }

bool TSplit::ReadData(ByteReader& in, uint32_t version) {
  if (version != kVersion || in.Remaining() < TData::kSize) return false;
  // This constructor skips the Today and Now defaults, which the read would overwrite anyway. Data
  // changes only once the whole record is read.
  TData data{TForReading{}};
  if (!data.Read(in)) return false;
  Data = data;
  return true;
}

}  // namespace quenz
