/*
 * Turns events and scheduled events into stored bytes and back, keeps their tags in step with
 * their texts, and copies content between a schedule and its occurrences. A record is a category
 * block followed by an event block, with the schedule in front for scheduled events. Reading fills
 * local copies first, so a failed read leaves the object's own fields as they were.
 */
#include "event.h"

#include "core_db.h"

namespace quenz {

TEvent::TData::TData() : Date(QDate::Today()), SecondDate(Date) {}

// Order and padding are the stored format, and Read must match them: 24 bytes of text IDs, 12 of
// dates and Reserved1, 3 single bytes and 1 of padding make the 40 of kSize.
void TEvent::TData::Write(ByteWriter& out) const {
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(ExtraTextID);
  out.I32(Date.Val);
  out.U32(Reserved1);
  out.I32(SecondDate.Val);
  out.U8(EventFlag);
  out.U8(FirstCode);
  out.U8(SecondCode);
  out.Zeros(1);
}

bool TEvent::TData::Read(ByteReader& in) {
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(ExtraTextID);
  in.I32(Date.Val);
  in.U32(Reserved1);
  in.I32(SecondDate.Val);
  in.U8(EventFlag);
  in.U8(FirstCode);
  in.U8(SecondCode);
  in.Skip(1);
  return in.Ok();
}

void TEvent::WriteData(ByteWriter& out) const {
  Categories.Write(out);
  Data.Write(out);
}

bool TEvent::ReadData(ByteReader& in, uint32_t version) {
  TCategories c;
  TData d;
  if (version == 1) {
    if (!c.Read(in) || !d.Read(in)) return false;
  } else if (version == 0) {
    // One 56-byte block, with a single date and a flag that picks the first code.
    uint8_t flag = 0;
    in.U64(d.NameID);
    in.U64(d.CommentID);
    in.U64(c.CategoryID);
    in.U64(c.FamilyID);
    in.U64(c.PayeeID);
    in.I32(d.Date.Val);
    in.Skip(4);
    in.U8(flag);
    in.Skip(7);
    if (!in.Ok()) return false;
    // The old block has one date, so both dates take it. ExtraTextID, EventFlag and SecondCode are
    // not in it and keep their defaults of 0, 1 and 2.
    d.SecondDate = d.Date;
    d.FirstCode = flag != 0 ? 2 : 1;
  } else {
    return false;
  }
  Categories = c;
  Data = d;
  return true;
}

void TEvent::StoreTexts(TCoreDB& db) {
  TBaseEntry::StoreTexts(db);
  // Tags are saved under Header.ID, so the entry must have its ID by now.
  SaveTags(Header.ID, db);
}

void TEvent::DeleteTexts(TCoreDB& db) {
  TBaseEntry::DeleteTexts(db);
  DeleteTags(Header.ID, db);
}

void TEvent::ClearTexts() {
  TBaseEntry::ClearTexts();
  ClearTags();
  // With IsGhost clear, LoadTags goes by Header.ID again instead of ScheduleID.
  IsGhost = false;
  ScheduleID = 0;
  IsGhostSchedule = false;
}

void TEvent::LoadTexts(TCoreDB& db) {
  TBaseEntry::LoadTexts(db);
  LoadTags(db);
}

void TScheduledEvent::WriteData(ByteWriter& out) const {
  Schedule.Write(out);
  TEvent::WriteData(out);
}

bool TScheduledEvent::ReadData(ByteReader& in, uint32_t version) {
  if (version > 1) return false;
  TSchedule s;
  if (!(version == 1 ? s.Read(in) : s.ReadOld(in))) return false;
  // The category and event blocks are the current ones in both layouts.
  if (!TEvent::ReadData(in, 1)) return false;
  Schedule = s;
  return true;
}

// Leaves out.Header.ID and out.IsGhost alone; a caller that wants a ghost sets the flag itself.
void TScheduledEvent::MakeEvent(TEvent& out, bool keepTextIDs) const {
  out.Data = Data;
  out.Categories = Categories;
  out.Tags = Tags;
  out.Loaded = Loaded;
  out.Name = Name;
  out.Comment = Comment;
  out.ExtraText = ExtraText;
  if (!keepTextIDs) {
    out.Data.NameID = 0;
    out.Data.CommentID = 0;
    out.Data.ExtraTextID = 0;
  }
  out.ScheduleID = Header.ID;
  out.IsGhostSchedule = Schedule.Ghost;
  out.SetAccess(Header.ReadOnly, Header.Hidden, Header.OwnerID);
}

void TScheduledEvent::AssignEvent(const TEvent& event) {
  // Kept aside because the whole-block copy below overwrites them with the event's IDs.
  const uint64_t nameID = Data.NameID;
  const uint64_t commentID = Data.CommentID;
  const uint64_t extraTextID = Data.ExtraTextID;
  Data = event.Data;
  Data.NameID = nameID;
  Data.CommentID = commentID;
  Data.ExtraTextID = extraTextID;
  Categories = event.Categories;
  Tags = event.Tags;
  Loaded = event.Loaded;
  Name = event.Name;
  Comment = event.Comment;
  ExtraText = event.ExtraText;
  SetAccess(event.Header.ReadOnly, event.Header.Hidden, event.Header.OwnerID);
}

}  // namespace quenz
