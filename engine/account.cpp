/*
 * Turns the stored part of accounts and account groups into bytes and back. Each Write and its
 * matching Read go through the same fields in the same order, so a change to one must be made in
 * the other. ReadData builds on Read: it refuses versions above 1 and converts a version 0 record
 * before it becomes the entry's Data.
 */
#include "account.h"

#include "core_db.h"
#include "sort_order.h"

namespace quenz {

namespace {

// Version 0 numbered the icons of an older image set, which now begins at 601.
constexpr uint32_t kOldIconOffset = 601;

}  // namespace

void TAccount::TData::Write(ByteWriter& out) const {
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(CurrencyID);
  out.U64(GroupID);
  out.U32(ImageIndex);
  out.U32(Reserved1);
  out.F64(InitialBalance);
  out.I32(LastReconciliationDate.Val);
  out.Bool(Visible);
  out.U8(Reserved2);
  out.U8(Reserved3);
  out.U8(Reserved4);
}

bool TAccount::TData::Read(ByteReader& in) {
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(CurrencyID);
  in.U64(GroupID);
  in.U32(ImageIndex);
  in.U32(Reserved1);
  in.F64(InitialBalance);
  in.I32(LastReconciliationDate.Val);
  in.Bool(Visible);
  in.U8(Reserved2);
  in.U8(Reserved3);
  in.U8(Reserved4);
  return in.Ok();
}

bool TAccount::ReadData(ByteReader& in, uint32_t version) {
  if (version > 1) return false;
  // Read into a local first, so that a record that ends too early leaves Data as it was.
  TData d;
  if (!d.Read(in)) return false;
  if (version == 0) {
    // An icon stored as 5 becomes 606.
    d.ImageIndex += kOldIconOffset;
    d.Reserved1 = 0;
  }
  Data = d;
  return true;
}

void TAccGroup::TData::Write(ByteWriter& out) const {
  out.U64(Reserved0);
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(CurrencyID);
  out.U32(ImageIndex);
  out.U32(Reserved1);
}

bool TAccGroup::TData::Read(ByteReader& in) {
  in.U64(Reserved0);
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(CurrencyID);
  in.U32(ImageIndex);
  in.U32(Reserved1);
  return in.Ok();
}

bool TAccGroup::ReadData(ByteReader& in, uint32_t version) {
  if (version > 1) return false;
  TData d;
  if (!d.Read(in)) return false;
  if (version == 0) {
    d.ImageIndex += kOldIconOffset;
    d.Reserved1 = 0;
  }
  Data = d;
  return true;
}

// Data is not reset here: the fields cleared below are the ones kept beside it.
void TAccount::ClearTexts() {
  TOrderedEntry::ClearTexts();
  Code.clear();
  Balance = 0;
  ClearedBalance = 0;
  ExpectedIncome = 0;
  ExpectedExpense = 0;
  HasGroup = false;
  GroupImage = 0;
  DrawGroupImage = false;
  TemplateID = 0;
}

}  // namespace quenz
