#pragma once
// The in-memory entry store of one database: stamped entries in seven groups, texts as entries of their
// own, deletion records that let a deletion survive a merge, numbered undo steps, the change list from which
// change images are written, and the reading and writing of record streams (the newer stamp wins).
//
// The store takes no locks: its owner serialises every access.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db_header.h"
#include "entry.h"
#include "entry_map.h"
#include "record_source.h"
#include "streams.h"

namespace quenz {

class TCoreDB {
 public:
  struct TUndoHistoryItem {
    struct TAdded {
      uint32_t Group = 0;
      uint64_t ID = 0;
      // How many versions the step had saved when the entry was created: those saved after it are versions
      // of an entry that did not exist before the step, and undo must not bring them back.
      size_t SavedBefore = 0;
    };
    uint32_t Type = 0;
    // Versions of entries that the step's actions replaced or deleted, in the order they happened.
    std::vector<TEntryPtr> SavedEntries;
    // Entries that the step's actions created.
    std::vector<TAdded> AddedEntries;
  };

  struct TAutomaticSyncItem {
    uint64_t ID = 0;
    bool IsDeleted = false;
    uint32_t Type = 0;
  };

  // One database text slot: the ID of its text entry and the stamp of its last change.
  struct TStringSlot {
    uint64_t ID = 0;
    uint64_t LastModDate = 0;
    friend bool operator==(const TStringSlot&, const TStringSlot&) = default;
  };

  using EntryMap = TEntryMap;

  uint64_t LastID = 0;
  uint32_t UndoIndex = 0;
  std::array<EntryMap, kGroupCount> Entries;
  TDeletionMap Deleted;
  std::map<uint32_t, TUndoHistoryItem> UndoHistory;
  std::vector<TAutomaticSyncItem> SyncItems;
  bool LoggedIn = false;
  uint64_t CurrentUserID = 0;
  std::array<TStringSlot, 5> Strings{};
  TDBHeader Header;

  TCoreDB();
  virtual ~TCoreDB();
  // Test seam: the stores made from now on draw their fresh IDs from this seed (each store, in the order
  // they are made, a seed of its own), so that a test's run repeats; std::nullopt returns to the system's
  // randomness.
  static void SeedIDsForTesting(std::optional<uint64_t> seed);
  TCoreDB(const TCoreDB&) = delete;
  TCoreDB& operator=(const TCoreDB&) = delete;

  // The entry factory and the group of a type code, provided by the database class.
  virtual std::unique_ptr<TBaseEntry> CreateEntry(uint32_t type) = 0;
  virtual uint32_t GetTypeGroup(uint32_t type) = 0;
  // The display order and expanded state of an entry for the current user; both stay as they are when
  // there is none.
  virtual void GetSortOrder(uint64_t entryID, uint32_t& order, bool& expanded) = 0;

  uint64_t Now() const;
  uint64_t NewID();

  // The handle is always empty on return: the store owns the entry, or destroyed it when refusing it.
  uint64_t SaveEntry(std::unique_ptr<TBaseEntry>& entry, uint64_t stamp);
  uint64_t AddEntry(std::unique_ptr<TBaseEntry>& entry, uint64_t id, uint64_t stamp);
  // AddEntry for an entry whose ID every copy of the database derives alike (the occurrence of a schedule
  // on its day): the texts and tag records it stores take IDs derived from that ID, and its stamp, so that
  // copies that add it store identical records, and no copy's texts are left behind unreferenced when the
  // versions meet. A derived ID that something else holds here gives way to a fresh one.
  uint64_t AddDerivedEntry(std::unique_ptr<TBaseEntry>& entry, uint64_t id, uint64_t stamp);
  bool DeleteEntry(uint32_t group, uint64_t id);

  const TBaseEntry* GetEntry(uint64_t id, uint32_t group) const;
  bool HasEntry(uint64_t id, uint32_t group) const;
  // Changes made through this pointer are neither stamped nor recorded.
  TBaseEntry* GetEntryForWrite(uint64_t id, uint32_t group);
  bool GetEntries(uint32_t type, uint32_t group, std::vector<const TBaseEntry*>& out) const;
  // The entries GetEntries would list, handed to `visit` one by one in the same order: for walks over a
  // large group that read each entry once and keep few of them.
  template <class Visit>
  bool VisitEntries(uint32_t type, uint32_t group, Visit&& visit) const {
    if (group >= kGroupCount) return false;
    if (group != kGroupUsers && !LoggedIn) return false;
    for (const auto& [id, entry] : Entries[group])
      if (entry->Header.Type == type && MaySee(entry->Header)) visit(*entry);
    return true;
  }
  bool GetChildEntries(uint64_t parentID, uint32_t type, std::vector<const TBaseEntry*>& out) const;
  bool ReplaceChildEntries(uint64_t parentID, uint32_t type, std::vector<std::unique_ptr<TBaseEntry>>& list);

  uint64_t SetText(uint64_t id, std::u32string_view text);
  bool GetText(uint64_t id, std::u32string& out) const;
  bool GetText(uint64_t id, TText& out) const;
  bool DeleteText(uint64_t id);

  void BeginUndo(uint32_t type);
  void DropUndo();
  void ClearUndo();
  void Undo();
  void Redo();
  uint32_t GetUndoType();
  uint32_t GetRedoType() const;
  // Read access for the document layer, which keeps its undo menu in step with the engine.
  uint32_t GetUndoIndex() const { return UndoIndex; }
  bool HasUndoStep(uint32_t number) const { return UndoHistory.count(number) != 0; }

  // Grows with every change to the entries of a group: saves, deletions, undo and redo, merged records,
  // Clear, and every hand-out for writing in place. Caches built from a group compare it to tell that they
  // are out of date, whichever path changed the store.
  uint64_t Generation(uint32_t group) const { return group < kGroupCount ? generations_[group] : 0; }

  void SetCurrentUser(uint64_t userID);
  // Clear keeps the room that loaded entries took, for the next load to fill again; ReleaseEntryRoom
  // gives it back (only while the store holds no entry and no undo step).
  void Clear();
  void ReleaseEntryRoom();
  // Turns a loaded template into a new database: a new header (identity of its own, no password, no
  // stamps), only the kinds of entries asked for kept, and no history (undo steps, change list, deletion
  // records). Currencies and exchange rates always stay; tags and display orders always go. Only the
  // owner may do it.
  void PruneForNewFile(bool clearAccounts, bool clearCategories, bool clearTransactions, bool clearSchedules,
                       bool clearLoans, bool clearBudgets, bool clearUsers, bool clearEvents);

  // The most data bytes a text record may claim: far beyond any text a person writes, far below what a
  // damaged length field asks for.
  static constexpr uint32_t kMaxTextBytes = 16u << 20;
  // The most data bytes of a record of the entry's type that are read; a longer record's rest is passed over.
  static uint32_t MaxRecordSize(const TBaseEntry& entry);

  bool LoadEntries(IInputStream& in, bool resetLastID);
  // LoadEntries over any record source.
  bool LoadRecords(TRecordSource& in, bool resetLastID);
  // Both return false when the stream refused a write.
  bool WriteEntries(IOutputStream& out);
  // WriteEntries for a caller that lets other users of the store in while the walk runs: `pause` is called
  // between two entries every kPauseEvery of them and answers whether it let anyone in. Should an entry
  // group have changed by then, the walk gives up at once, before it reads the store again: false, with
  // `changed` set and only part of a record stream written. The deletion records are written last, with no
  // pause among them.
  static constexpr int kPauseEvery = 256;
  bool WriteEntries(IOutputStream& out, const std::function<bool()>& pause, bool& changed);
  bool WriteChanges(IOutputStream& out);
  // About the bytes the next WriteEntries writes: those of the last one, or of the largest record stream
  // read since (0 before either), and never more than the records held can take. Only for sizing a buffer
  // ahead; edits since make it differ.
  uint64_t RecordStreamSizeHint() const;

  // What the last reading of a record stream (a load, a merge, a change image) went through against what
  // it kept, so that a caller can tell a stream that is mostly padding from one that is mostly data.
  struct TReadTally {
    // The bytes the stream decompressed to, when it was compressed (0 for an uncompressed stream).
    uint64_t InflatedBytes = 0;
    // The bytes of the records loaded or merged, headers included: only the part of a record that its
    // layout reads here, and no data for a deletion record.
    uint64_t KeptBytes = 0;
    // Records passed over: unknown types, no ID.
    uint64_t SkippedRecords = 0;
  };
  const TReadTally& LastRead() const { return lastRead_; }

  // The 1024-byte head of a database file: false when the stream refused a write.
  bool WriteFileHeader(IOutputStream& out);
  // Checks the magic and the format version and reads the header of versions 400 to 440: 0 for the current
  // version, 2 for an older one with a header, 1 for 280 to 399 (no header), -1 not a database file, -5 too
  // old, -6 too new.
  int ReadFileHeader(IInputStream& in, TDBHeader& h, uint32_t& version);

 protected:
  // Filled by LoadRecords (its kept and skipped counts) and by the readers of compressed streams.
  TReadTally lastRead_;

  // Whether the current user may change an entry with this header.
  bool MayWrite(const THeader& h) const {
    return CurrentUserID == 0 || h.OwnerID == CurrentUserID || !h.ReadOnly;
  }
  bool MaySee(const THeader& h) const { return CurrentUserID == 0 || h.OwnerID == CurrentUserID || !h.Hidden; }

 private:
  TUndoHistoryItem& CurrentStep();
  bool IdInUse(uint64_t id) const;
  // Reads one record's data: at most `size` bytes, never allocating for bytes that do not arrive.
  bool ReadRecordData(TRecordSource& in, uint32_t size, std::vector<uint8_t>& data);
  // The record loop of LoadRecords: false when a record is damaged.
  bool ReadRecords(TRecordSource& in);
  void MergeDeletion(const THeader& record);
  void MergeEntry(std::unique_ptr<TBaseEntry> entry);
  // Whether a merged version with the same stamp as the stored one replaces it: only for the stamps of
  // posted occurrences, and then the one whose record bytes are larger, whichever copy merges.
  static bool PostedVersionWins(TBaseEntry& mine, TBaseEntry& theirs);
  void Touch(uint32_t group) {
    if (group < kGroupCount) ++generations_[group];
  }
  // The child records of one parent, ascending ID, from the index below (built first when it is stale).
  const std::vector<uint64_t>* ChildrenOf(uint64_t parentID) const;
  // Whether the index still describes the child group: nothing touched the group since it was last built
  // or kept up to date.
  bool ChildIndexCurrent() const { return childIndexGeneration_ == generations_[kGroupChildren]; }
  // Keeps a current index current across one change that the store itself made to the child group, after
  // the change's Touch: the record left one parent's list, joined another's, or both.
  void KeepChildIndex(bool wasCurrent, std::optional<uint64_t> removedFrom, std::optional<uint64_t> addedTo,
                      uint64_t id);

  // While AddDerivedEntry stores an entry: what the IDs of its texts and tag records derive from.
  struct TDerivedRecords {
    uint64_t OwnerID = 0;
    uint64_t Stamp = 0;
    uint32_t NextText = 0;
    uint32_t NextChild = 0;
  };
  // The ID of the record in `slot` of the entry being added by AddDerivedEntry; 0 when it is held here.
  uint64_t DerivedID(uint32_t slot) const;

  std::optional<TDerivedRecords> derived_;
  // Where a load places the entries it reads (entry_pool.h). Reused by the next load once Clear has
  // dropped them all; the destructor drops the entries before the pool goes.
  TEntryPool pool_;

  std::mt19937_64 random_;
  uint64_t streamSizeHint_ = 0;
  std::array<uint64_t, kGroupCount> generations_{};
  // Child records (tags, budget filters, display orders) by parent: without it every tag lookup, and every
  // save or deletion of a tagged entry, walks the whole child group. Changes made by saves and deletions
  // keep it up to date; any other change to the group (merges, undo, writes in place) leaves it stale,
  // and the next lookup builds it afresh.
  mutable std::unordered_map<uint64_t, std::vector<uint64_t>> childIndex_;
  mutable uint64_t childIndexGeneration_ = UINT64_MAX;
};

}  // namespace quenz
