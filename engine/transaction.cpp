/*
 * Turns transactions and scheduled transactions into stored bytes and back, and keeps their texts
 * and tags in step with the record. Writing puts the categories before the data block, and a
 * scheduled transaction puts its schedule before both. Reading picks a layout by version number,
 * decodes the transaction part into local copies and assigns them only once the whole part has
 * been read. MakeTransaction and AssignTransaction copy content between a schedule and its
 * occurrences, where the care lies in which text IDs each side ends up with.
 */
#include "transaction.h"

#include <typeinfo>

#include "core_db.h"

namespace quenz {

// The order of these calls is the stored layout, which differs from the order of declaration, so
// Read must mirror it exactly. Ten IDs take 80 bytes, date and time 8, three amounts 24, the flags
// and reserved fields 8, the last two amounts 16: 136, which is kSize.
void TTransactionRecord::TData::Write(ByteWriter& out) const {
  out.U64(WithdrawAccountID);
  out.U64(TargetAccountID);
  out.U64(SplitID);
  out.U64(LoanID);
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(CustomText1ID);
  out.U64(CustomText2ID);
  out.U64(CurrencyID);
  out.U64(FileLinksID);
  out.I32(Date.Val);
  out.U32(Time.Val);
  out.F64(WithdrawAmount);
  out.F64(TargetAmount);
  out.F64(Quantity);
  out.U8(Cleared);
  out.Bool(CustomCheckBox);
  out.Bool(bSMS);
  out.U8(Reserved2);
  out.U32(Reserved3);
  out.F64(Amount);
  out.F64(Tax);
}

// Fills the fields directly and checks for failure only at the end, so callers read into a
// temporary.
bool TTransactionRecord::TData::Read(ByteReader& in) {
  in.U64(WithdrawAccountID);
  in.U64(TargetAccountID);
  in.U64(SplitID);
  in.U64(LoanID);
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(CustomText1ID);
  in.U64(CustomText2ID);
  in.U64(CurrencyID);
  in.U64(FileLinksID);
  in.I32(Date.Val);
  in.U32(Time.Val);
  in.F64(WithdrawAmount);
  in.F64(TargetAmount);
  in.F64(Quantity);
  in.U8(Cleared);
  in.Bool(CustomCheckBox);
  in.Bool(bSMS);
  in.U8(Reserved2);
  in.U32(Reserved3);
  in.F64(Amount);
  in.F64(Tax);
  return in.Ok();
}

void TTransaction::VisitTexts(const TextVisitor& visit) {
  visit(Data.NameID, Name);
  visit(Data.CommentID, Comment);
  visit(Data.CustomText1ID, CustomText1);
  visit(Data.CustomText2ID, CustomText2);
  visit(Data.FileLinksID, FileLinks);
}

void TTransaction::StoreTexts(TCoreDB& db) {
  TBaseEntry::StoreTexts(db);
  SaveTags(Header.ID, db);
}

// Works from the stored IDs alone, since a plain record has no texts in memory; an ID of 0 means
// no text entry.
void TTransactionRecord::DeleteTexts(TCoreDB& db) {
  for (uint64_t id : {Data.NameID, Data.CommentID, Data.CustomText1ID, Data.CustomText2ID, Data.FileLinksID})
    if (id != 0) db.DeleteText(id);
  TTagList::DeleteTags(Header.ID, db);
}

void TTransactionRecord::ResetTextIDs() {
  Data.NameID = 0;
  Data.CommentID = 0;
  Data.CustomText1ID = 0;
  Data.CustomText2ID = 0;
  Data.FileLinksID = 0;
}

TTransaction::TTransaction(const TTransactionRecord& stored) : TTransactionRecord(stored) {
  // A record is what the store mostly holds; a whole transaction is copied whole.
  if (typeid(stored) != typeid(TTransactionRecord))
    if (const auto* whole = dynamic_cast<const TTransaction*>(&stored)) *this = *whole;
}

// The Amount reset here is the query's figure, not the stored Data.Amount.
void TTransaction::ClearTexts() {
  TBaseEntry::ClearTexts();
  ClearTags();
  // What the queries and the scheduler fill in is no part of the stored transaction.
  Amount = 0;
  Balance = 0;
  ExRate = 1.0;
  ScheduleID = 0;
  Percent = 0;
  Remainder = 0;
  IsGhost = false;
  IsGhostSchedule = false;
  Import = false;
}

// IsGhost and ScheduleID must be set before this call. ClearTexts resets both, so a load after it
// looks for tags under Header.ID.
void TTransaction::LoadTexts(TCoreDB& db) {
  TBaseEntry::LoadTexts(db);
  // An occurrence not posted yet has no tag records of its own: it shows those of its schedule.
  LoadTags(IsGhost ? ScheduleID : Header.ID, db);
}

void TTransactionRecord::WriteData(ByteWriter& out) const {
  Categories.Write(out);
  Data.Write(out);
}

bool TTransactionRecord::ReadBlocks(ByteReader& in) {
  if (in.Remaining() < kDataSize) return false;
  TCategories categories;
  // The reading constructor skips the clock calls for date and time, which the read replaces
  // anyway.
  TData data{TForReading{}};
  if (!categories.Read(in) || !data.Read(in)) return false;
  Categories = categories;
  Data = data;
  return true;
}

bool TTransactionRecord::ReadOldBlock(ByteReader& in) {
  if (in.Remaining() < kOldBlockSize) return false;
  TCategories c;
  TData d = Data;
  // The old block holds no time of day: the record takes the time of its reading, as a new one takes that
  // of its making.
  d.Time = QTime::Now();
  in.U64(d.WithdrawAccountID);
  in.U64(d.TargetAccountID);
  in.U64(d.SplitID);
  in.U64(d.LoanID);
  in.U64(c.FamilyID);  // the family came first in this layout
  in.U64(c.CategoryID);
  in.U64(c.PayeeID);
  in.U64(d.NameID);
  in.U64(d.CommentID);
  in.U64(d.CustomText1ID);
  in.U64(d.CustomText2ID);
  in.U64(d.CurrencyID);
  in.U64(d.FileLinksID);
  in.I32(d.Date.Val);
  // Thirteen IDs and the date fill 108 bytes; skipping 4 puts the amounts at offset 112.
  in.Skip(4);
  in.F64(d.WithdrawAmount);
  in.F64(d.TargetAmount);
  in.F64(d.Quantity);
  in.U8(d.Cleared);
  in.Bool(d.CustomCheckBox);
  // Two flag bytes after offset 136 plus these 6 reach 144, and the last two amounts end the block
  // at 160, kOldBlockSize.
  in.Skip(6);
  in.F64(d.Amount);
  in.F64(d.Tax);
  if (!in.Ok()) return false;
  c.ProjectID = 0;
  d.bSMS = false;
  d.Reserved2 = 0;
  d.Reserved3 = 0;
  Categories = c;
  Data = d;
  return true;
}

bool TTransactionRecord::ReadData(ByteReader& in, uint32_t version) {
  if (version == kVersion) return ReadBlocks(in);
  if (version == 0) return ReadOldBlock(in);
  return false;
}

void TScheduledTransaction::WriteData(ByteWriter& out) const {
  Schedule.Write(out);
  TTransaction::WriteData(out);
}

// Version numbers here are the schedule's own: version 1 already holds the current transaction
// blocks behind an old schedule, so the block readers are called directly instead of the base
// ReadData.
bool TScheduledTransaction::ReadData(ByteReader& in, uint32_t version) {
  // Check the whole record first, so that a short one leaves this object as it was.
  uint32_t need = 0;
  switch (version) {
    case kVersion:
      need = kDataSize;
      break;
    case 1:
      need = TSchedule::kOldSize + TTransaction::kDataSize;
      break;
    case 0:
      need = TSchedule::kOldSize + kOldBlockSize;
      break;
    default:
      return false;
  }
  if (in.Remaining() < need) return false;
  if (version == kVersion) return Schedule.Read(in) && ReadBlocks(in);
  if (!Schedule.ReadOld(in)) return false;
  return version == 1 ? ReadBlocks(in) : ReadOldBlock(in);
}

void TScheduledTransaction::MakeTransaction(TTransaction& out, bool keepTextIDs) const {
  out.Data = Data;
  out.Categories = Categories;
  out.Tags = Tags;
  out.Loaded = Loaded;
  out.Name = Name;
  out.Comment = Comment;
  out.CustomText1 = CustomText1;
  out.CustomText2 = CustomText2;
  out.FileLinks = FileLinks;
  // Must follow the copy of Data, which brings the schedule's text IDs along. With a NameID of 40
  // in the schedule, out keeps 40 or gets 0.
  if (!keepTextIDs) out.ResetTextIDs();
  out.ScheduleID = Header.ID;
  out.IsGhostSchedule = Schedule.Ghost;
  out.SetAccess(Header.ReadOnly, Header.Hidden, Header.OwnerID);
}

void TScheduledTransaction::AssignTransaction(const TTransaction& t) {
  // Saved before Data is overwritten, because the five text IDs are put back from it.
  const TData own = Data;
  Data = t.Data;
  Data.NameID = own.NameID;
  Data.CommentID = own.CommentID;
  Data.CustomText1ID = own.CustomText1ID;
  Data.CustomText2ID = own.CustomText2ID;
  Data.FileLinksID = own.FileLinksID;
  Categories = t.Categories;
  Tags = t.Tags;
  Loaded = t.Loaded;
  Name = t.Name;
  Comment = t.Comment;
  CustomText1 = t.CustomText1;
  CustomText2 = t.CustomText2;
  FileLinks = t.FileLinks;
  SetAccess(t.Header.ReadOnly, t.Header.Hidden, t.Header.OwnerID);
}

}  // namespace quenz
