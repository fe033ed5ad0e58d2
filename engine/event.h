#pragma once
// Events (dated notes with categories and tags) and scheduled events, from which the scheduler posts them.
#include <cstdint>
#include <string>

#include "entry.h"
#include "qdate.h"
#include "schedule.h"
#include "tagged.h"

namespace quenz {

class TEvent : public TBaseEntry, public TTaggedEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 40;

    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t ExtraTextID = 0;
    QDate Date;  // the day of the event
    uint32_t Reserved1 = 0;
    QDate SecondDate;
    uint8_t EventFlag = 1;
    uint8_t FirstCode = 1;
    uint8_t SecondCode = 2;

    TData();
    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  std::u32string Name;
  std::u32string Comment;
  std::u32string ExtraText;
  // An occurrence not yet posted, and the scheduled event it comes from.
  bool IsGhost = false;
  uint64_t ScheduleID = 0;
  bool IsGhostSchedule = false;

  TEvent() : TBaseEntry(kTypeEvent, 1, TCategories::kSize + TData::kSize) {}

  void StoreTexts(TCoreDB& db) override;
  void DeleteTexts(TCoreDB& db) override;
  void ClearTexts() override;
  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupEvents; }
  void LoadTexts(TCoreDB& db) override;

  using TTaggedEntry::LoadTags;
  // An occurrence shows the tags of its schedule until it is posted.
  void LoadTags(const TCoreDB& db) { TTaggedEntry::LoadTags(IsGhost ? ScheduleID : Header.ID, db); }

 protected:
  TEvent(uint32_t type, uint32_t version, uint32_t size) : TBaseEntry(type, version, size) {}
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.CommentID, Comment);
    visit(Data.ExtraTextID, ExtraText);
  }
};

class TScheduledEvent : public TEvent {
 public:
  static constexpr uint32_t kScheduleSize = 40;

  TSchedule Schedule;

  TScheduledEvent() : TEvent(kTypeScheduledEvent, 1, kScheduleSize + TCategories::kSize + TData::kSize) {}

  // The occurrence as an event: data, categories, tags, texts and access. Without keepTextIDs its text IDs
  // are 0, so that storing it makes text entries of its own.
  void MakeEvent(TEvent& out, bool keepTextIDs) const;
  // The reverse; the scheduled event keeps its ID, its schedule and its own text IDs, so that the two
  // entries never share a text entry.
  void AssignEvent(const TEvent& event);

  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }
};

}  // namespace quenz
