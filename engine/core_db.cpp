#include "core_db.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "clock.h"

namespace quenz {

namespace {
std::mutex gSeedMutex;
std::optional<uint64_t> gSeed;
uint64_t gStoresSeeded = 0;

uint64_t StoreSeed() {
  std::lock_guard lock(gSeedMutex);
  if (!gSeed) return std::random_device{}();
  return *gSeed + 0x9E3779B97F4A7C15ull * ++gStoresSeeded;
}
}  // namespace

void TCoreDB::SeedIDsForTesting(std::optional<uint64_t> seed) {
  std::lock_guard lock(gSeedMutex);
  gSeed = seed;
  gStoresSeeded = 0;
}

TCoreDB::TCoreDB() : random_(StoreSeed()) {}

TCoreDB::~TCoreDB() {
  // Entries of the pool are destroyed through their handles, before the pool's room goes.
  for (auto& group : Entries) group.clear();
  UndoHistory.clear();
}

uint64_t TCoreDB::Now() const {
  const uint64_t seconds = static_cast<uint64_t>(clock::LocalSecondsAsUtc());
  const uint64_t ticks = static_cast<uint64_t>(clock::ProcessorTicks()) % 1000;
  return seconds * 10000 + ticks * 10;
}

bool TCoreDB::IdInUse(uint64_t id) const {
  if (Deleted.count(id) != 0) return true;
  for (const auto& group : Entries)
    if (group.count(id) != 0) return true;
  return false;
}

uint64_t TCoreDB::NewID() {
  uint64_t c = Now() + std::uniform_int_distribution<uint64_t>(0, 9)(random_);
  if (LastID >= c) c = LastID + 3000 + std::uniform_int_distribution<uint64_t>(0, 6999)(random_);
  // A file may carry IDs close to 2^64, so the rule above can wrap; IDs already held are never issued twice.
  if (c <= LastID || c == 0 || IdInUse(c)) {
    std::uniform_int_distribution<uint64_t> any(1, UINT64_MAX);
    do {
      c = c > LastID && c < UINT64_MAX ? c + 1 : any(random_);
    } while (c == 0 || IdInUse(c));
  }
  LastID = std::max(LastID, c);
  return c;
}

TCoreDB::TUndoHistoryItem& TCoreDB::CurrentStep() { return UndoHistory[UndoIndex]; }

uint64_t TCoreDB::SaveEntry(std::unique_ptr<TBaseEntry>& handle, uint64_t stamp) {
  std::unique_ptr<TBaseEntry> e = std::move(handle);
  if (!e) return 0;

  if (e->Header.ID != 0) {
    auto del = Deleted.find(e->Header.ID);
    if (del != Deleted.end()) {
      stamp = std::max(del->second.LastModDate + 1, stamp);
      Deleted.erase(del);
    }
  }

  const uint32_t g = e->GetGroup();
  if (g >= kGroupCount) return 0;
  EntryMap& group = Entries[g];

  if (e->Header.ID == 0) e->Header.ID = NewID();
  auto it = group.find(e->Header.ID);
  std::optional<uint64_t> oldParent;
  if (it != group.end()) {
    TBaseEntry& o = *it->second;
    if (o.Header.Type != e->Header.Type) return 0;
    if (!MayWrite(o.Header)) return 0;
    const THeader old = o.Header;
    oldParent = o.GetParentID();
    CurrentStep().SavedEntries.push_back(std::move(it->second));
    group.erase(it);
    e->Header.LastModDate = std::max(old.LastModDate + 1, stamp);
    e->StoreTexts(*this);
    e->ClearTexts();
    if (CurrentUserID != 0) {
      e->Header.OwnerID = old.OwnerID;
      if (old.OwnerID != CurrentUserID) {
        e->Header.ReadOnly = old.ReadOnly;
        e->Header.Hidden = old.Hidden;
      }
    }
  } else {
    e->Header.LastModDate = stamp;
    e->ResetTextIDs();
    e->StoreTexts(*this);
    e->ClearTexts();
    TUndoHistoryItem& step = CurrentStep();
    step.AddedEntries.push_back({g, e->Header.ID, step.SavedEntries.size()});
  }

  const uint64_t id = e->Header.ID;
  const uint32_t type = e->Header.Type;
  const uint64_t parent = e->GetParentID();
  // Storing the texts may have touched other groups only, but look the slot up afresh all the same.
  Entries[g][id] = std::move(e);
  const bool indexed = g == kGroupChildren && ChildIndexCurrent();
  Touch(g);
  if (g == kGroupChildren) KeepChildIndex(indexed, oldParent, parent, id);
  SyncItems.push_back({id, false, type});
  return id;
}

uint64_t TCoreDB::AddEntry(std::unique_ptr<TBaseEntry>& handle, uint64_t id, uint64_t stamp) {
  if (!handle) return 0;
  handle->Header.ID = id;
  handle->ResetTextIDs();
  return SaveEntry(handle, stamp);
}

uint64_t TCoreDB::AddDerivedEntry(std::unique_ptr<TBaseEntry>& handle, uint64_t id, uint64_t stamp) {
  if (!handle || id == 0) return AddEntry(handle, id, stamp);
  derived_ = TDerivedRecords{id, stamp, 0, 0};
  const uint64_t added = AddEntry(handle, id, stamp);
  derived_.reset();
  return added;
}

namespace {
// Texts take slots 1 to 15 of a derived entry, tag records 16 to 63. Slot k lies k * 2^36 above the owner's
// ID: above every occurrence ID (below 2^33 for the days up to 2199, the wrapped ones of earlier days just
// below 2^64) and below the IDs the clock gives (above 10^13), each slot in a band of its own.
constexpr uint32_t kFirstChildSlot = 16;
constexpr uint32_t kSlotCount = 64;
constexpr unsigned kSlotShift = 36;
}  // namespace

uint64_t TCoreDB::DerivedID(uint32_t slot) const {
  if (!derived_ || slot == 0 || slot >= kSlotCount) return 0;
  const uint64_t id = derived_->OwnerID + (static_cast<uint64_t>(slot) << kSlotShift);
  return id == 0 || IdInUse(id) ? 0 : id;
}

bool TCoreDB::DeleteEntry(uint32_t g, uint64_t id) {
  if (id == 0 || g >= kGroupCount) return false;
  EntryMap& group = Entries[g];
  auto it = group.find(id);
  if (it == group.end()) return false;
  if (!MayWrite(it->second->Header)) return false;

  TBaseEntry* entry = it->second.get();  // stays alive in the undo step below
  CurrentStep().SavedEntries.push_back(std::move(it->second));
  group.erase(it);
  const bool indexed = g == kGroupChildren && ChildIndexCurrent();
  Touch(g);
  if (g == kGroupChildren) KeepChildIndex(indexed, entry->GetParentID(), std::nullopt, id);
  entry->DeleteTexts(*this);

  uint64_t s = std::max(entry->Header.LastModDate + 1, Now());
  auto del = Deleted.find(id);
  if (del != Deleted.end()) {
    s = std::max(del->second.LastModDate + 1, s);
  } else {
    del = Deleted.emplace(id, entry->Header).first;
  }
  THeader& record = del->second;
  record.LastModDate = s;
  record.Type = kTypeDeleted;
  record.SecondaryType = entry->Header.Type;
  record.Size = 0;

  SyncItems.push_back({id, true, entry->Header.Type});
  return true;
}

const TBaseEntry* TCoreDB::GetEntry(uint64_t id, uint32_t g) const {
  if (id == 0 || g >= kGroupCount) return nullptr;
  auto it = Entries[g].find(id);
  return it == Entries[g].end() ? nullptr : it->second.get();
}

bool TCoreDB::HasEntry(uint64_t id, uint32_t g) const { return GetEntry(id, g) != nullptr; }

TBaseEntry* TCoreDB::GetEntryForWrite(uint64_t id, uint32_t g) {
  TBaseEntry* e = const_cast<TBaseEntry*>(GetEntry(id, g));
  // The caller is about to change the entry unseen by the store.
  if (e != nullptr) Touch(g);
  return e;
}

bool TCoreDB::GetEntries(uint32_t type, uint32_t g, std::vector<const TBaseEntry*>& out) const {
  if (g >= kGroupCount) return false;
  if (g != kGroupUsers && !LoggedIn) return false;
  for (const auto& [id, entry] : Entries[g])
    if (entry->Header.Type == type && MaySee(entry->Header)) out.push_back(entry.get());
  return true;
}

const std::vector<uint64_t>* TCoreDB::ChildrenOf(uint64_t parentID) const {
  if (!ChildIndexCurrent()) {
    childIndex_.clear();
    for (const auto& [id, entry] : Entries[kGroupChildren]) childIndex_[entry->GetParentID()].push_back(id);
    childIndexGeneration_ = generations_[kGroupChildren];
  }
  auto found = childIndex_.find(parentID);
  return found == childIndex_.end() ? nullptr : &found->second;
}

void TCoreDB::KeepChildIndex(bool wasCurrent, std::optional<uint64_t> removedFrom, std::optional<uint64_t> addedTo,
                             uint64_t id) {
  if (!wasCurrent) return;
  if (removedFrom) {
    auto list = childIndex_.find(*removedFrom);
    if (list != childIndex_.end()) {
      auto at = std::lower_bound(list->second.begin(), list->second.end(), id);
      if (at != list->second.end() && *at == id) list->second.erase(at);
      if (list->second.empty()) childIndex_.erase(list);
    }
  }
  if (addedTo) {
    std::vector<uint64_t>& list = childIndex_[*addedTo];
    auto at = std::lower_bound(list.begin(), list.end(), id);
    if (at == list.end() || *at != id) list.insert(at, id);
  }
  childIndexGeneration_ = generations_[kGroupChildren];
}

bool TCoreDB::GetChildEntries(uint64_t parentID, uint32_t type, std::vector<const TBaseEntry*>& out) const {
  if (parentID == 0) return false;
  const std::vector<uint64_t>* children = ChildrenOf(parentID);
  if (children == nullptr) return true;
  for (uint64_t id : *children) {
    const TBaseEntry* entry = GetEntry(id, kGroupChildren);
    if (entry != nullptr && entry->Header.Type == type) out.push_back(entry);
  }
  return true;
}

bool TCoreDB::ReplaceChildEntries(uint64_t parentID, uint32_t type, std::vector<std::unique_ptr<TBaseEntry>>& list) {
  std::vector<std::unique_ptr<TBaseEntry>> items = std::move(list);
  list.clear();
  for (auto& item : items)
    if (item) item->Header.ID = 0;

  std::vector<uint64_t> surplus;
  size_t next = 0;
  // A copy: the saves and deletions below change the index.
  std::vector<uint64_t> children;
  if (const std::vector<uint64_t>* current = ChildrenOf(parentID)) children = *current;
  for (uint64_t id : children) {
    const TBaseEntry* entry = GetEntry(id, kGroupChildren);
    if (entry == nullptr || entry->Header.Type != type) continue;
    while (next < items.size() && !items[next]) ++next;
    if (next < items.size()) {
      items[next++]->Header.ID = id;
    } else {
      surplus.push_back(id);
    }
  }
  for (uint64_t id : surplus) DeleteEntry(kGroupChildren, id);
  for (auto& item : items) {
    if (!item) continue;
    uint64_t stamp = Now();
    if (item->Header.ID == 0) {
      item->ResetTextIDs();
      if (derived_) {
        item->Header.ID = DerivedID(kFirstChildSlot + derived_->NextChild++);
        stamp = derived_->Stamp;
      }
    }
    SaveEntry(item, stamp);
  }
  return true;
}

uint64_t TCoreDB::SetText(uint64_t id, std::u32string_view text) {
  // Counted for an empty text too: a text keeps the ID of its field whichever other fields are filled.
  const bool derived = derived_ && id == 0;
  const uint32_t slot = derived ? 1 + derived_->NextText++ : 0;
  if (text.empty()) {
    if (id != 0) DeleteEntry(kGroupTexts, id);
    return 0;
  }
  std::unique_ptr<TBaseEntry> entry = std::make_unique<TStringEntry>(text);
  entry->Header.ID = derived ? DerivedID(slot < kFirstChildSlot ? slot : 0) : id;
  entry->Header.OwnerID = CurrentUserID;
  return SaveEntry(entry, derived ? derived_->Stamp : Now());
}

bool TCoreDB::GetText(uint64_t id, std::u32string& out) const {
  out.clear();
  const TBaseEntry* e = GetEntry(id, kGroupTexts);
  if (e == nullptr || e->Header.Type != kTypeString) return false;
  out = static_cast<const TStringEntry*>(e)->Decoded();
  return true;
}

bool TCoreDB::GetText(uint64_t id, TText& out) const {
  const TBaseEntry* e = GetEntry(id, kGroupTexts);
  if (e == nullptr || e->Header.Type != kTypeString) {
    out.clear();
    return false;
  }
  out.AssignUtf16(static_cast<const TStringEntry*>(e)->Text());
  return true;
}

bool TCoreDB::DeleteText(uint64_t id) { return DeleteEntry(kGroupTexts, id); }

void TCoreDB::BeginUndo(uint32_t type) {
  // Everything above the cursor could only have been redone; a new step discards it, gaps included.
  UndoHistory.erase(UndoHistory.upper_bound(UndoIndex), UndoHistory.end());
  ++UndoIndex;
  TUndoHistoryItem& step = UndoHistory[UndoIndex];
  step = TUndoHistoryItem{};
  step.Type = type;
}

void TCoreDB::DropUndo() {
  if (UndoIndex == 0) return;
  auto it = UndoHistory.find(UndoIndex);
  if (it == UndoHistory.end()) return;
  UndoHistory.erase(it);
  --UndoIndex;
}

void TCoreDB::ClearUndo() {
  UndoHistory.clear();
  UndoIndex = 0;
}

void TCoreDB::Undo() {
  // Step 0 collects changes made while no step was open; they cannot be undone.
  if (UndoIndex == 0) return;
  auto it = UndoHistory.find(UndoIndex);
  if (it == UndoHistory.end()) return;
  std::vector<TUndoHistoryItem::TAdded> added = std::move(it->second.AddedEntries);
  std::vector<TEntryPtr> saved = std::move(it->second.SavedEntries);
  it->second.AddedEntries.clear();
  it->second.SavedEntries.clear();

  // An entry created in this step did not exist before it: whatever versions of it the step saved after
  // creating it (an add followed by an edit) are not to be restored.
  std::map<std::pair<uint32_t, uint64_t>, size_t> createdAt;
  for (const auto& a : added) {
    auto [pos, fresh] = createdAt.emplace(std::make_pair(a.Group, a.ID), a.SavedBefore);
    if (!fresh) pos->second = std::min(pos->second, a.SavedBefore);
  }

  for (const auto& a : added) DeleteEntry(a.Group, a.ID);

  for (size_t index = saved.size(); index-- > 0;) {
    TEntryPtr& version = saved[index];
    const uint64_t id = version->Header.ID;
    const uint32_t g = version->GetGroup();
    if (g >= kGroupCount) continue;
    auto created = createdAt.find({g, id});
    if (created != createdAt.end() && index >= created->second) continue;
    uint64_t t = Now();
    auto del = Deleted.find(id);
    if (del != Deleted.end()) {
      t = std::max(del->second.LastModDate + 1, t);
      Deleted.erase(del);
    }
    TUndoHistoryItem& step = UndoHistory[UndoIndex];
    auto cur = Entries[g].find(id);
    const uint32_t type = version->Header.Type;
    if (cur != Entries[g].end()) {
      version->Header.LastModDate = std::max(cur->second->Header.LastModDate + 1, t);
      step.SavedEntries.push_back(std::move(cur->second));
      cur->second = std::move(version);
    } else {
      version->Header.LastModDate = t;
      Entries[g].emplace(id, std::move(version));
      step.AddedEntries.push_back({g, id, step.SavedEntries.size()});
    }
    Touch(g);
    SyncItems.push_back({id, false, type});
  }
  --UndoIndex;
}

void TCoreDB::Redo() {
  if (UndoHistory.count(UndoIndex + 1) == 0) return;
  ++UndoIndex;
  Undo();
  ++UndoIndex;
}

uint32_t TCoreDB::GetUndoType() {
  while (UndoIndex > 0) {
    auto it = UndoHistory.find(UndoIndex);
    if (it == UndoHistory.end()) return 0;
    if (!it->second.AddedEntries.empty() || !it->second.SavedEntries.empty()) return it->second.Type;
    UndoHistory.erase(it);
    --UndoIndex;
  }
  return 0;
}

uint32_t TCoreDB::GetRedoType() const {
  auto it = UndoHistory.find(UndoIndex + 1);
  return it == UndoHistory.end() ? 0 : it->second.Type;
}

void TCoreDB::SetCurrentUser(uint64_t userID) {
  ClearUndo();
  CurrentUserID = userID;
  LoggedIn = true;
}

void TCoreDB::ReleaseEntryRoom() {
  for (const EntryMap& group : Entries)
    if (!group.empty()) return;
  if (UndoHistory.empty()) pool_.Release();
}

void TCoreDB::Clear() {
  for (auto& group : Entries) group.clear();
  for (uint32_t g = 0; g < kGroupCount; ++g) Touch(g);
  Deleted.clear();
  SyncItems.clear();
  UndoHistory.clear();
  // Nothing of the pool is alive now: the next load fills its chunks again.
  pool_.Reset();
  UndoIndex = 0;
  CurrentUserID = 0;
  Strings = {};
  Header = TDBHeader{};
  LastID = 0;
}

void TCoreDB::PruneForNewFile(bool clearAccounts, bool clearCategories, bool clearTransactions,
                              bool clearSchedules, bool clearLoans, bool clearBudgets, bool clearUsers,
                              bool clearEvents) {
  if (CurrentUserID != 0) return;

  Header = TDBHeader{};
  Header.ID = NewID();
  Header.Reserved1 = 10000;

  auto kept = [&](uint32_t type) {
    switch (type) {
      case kTypeCurrency:
      case kTypeExRate:
        return true;
      case kTypeAccount:
      case kTypeAccGroup:
        return !clearAccounts;
      case kTypeCategory:
        return !clearCategories;
      case kTypeUser:
        return !clearUsers;
      case kTypeTransaction:
      case kTypeSplit:
        return !clearTransactions && !clearAccounts;
      case kTypeScheduledTransaction:
        return !clearSchedules && !clearAccounts;
      case kTypeLoan:
        return !clearLoans;
      case kTypeBudget:
      case kTypeBudgetFilter:
        return !clearBudgets;
      case kTypeEvent:
      case kTypeScheduledEvent:
        return !clearEvents;
      default:
        return false;
    }
  };

  std::vector<TUndoHistoryItem::TAdded> doomed;
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    for (auto& [id, entry] : Entries[g]) {
      THeader& h = entry->Header;
      if (h.Type == kTypeString) continue;
      if (clearUsers) {
        h.OwnerID = 0;
        h.Hidden = false;
        h.ReadOnly = false;
      }
      if (!kept(h.Type)) doomed.push_back({g, id});
    }
  }
  // Deleting an entry also deletes its texts and child records, so some of the later ones may be gone.
  for (const auto& d : doomed) DeleteEntry(d.Group, d.ID);

  ClearUndo();
  SyncItems.clear();
  Deleted.clear();
  // Access flags may have changed in place above: caches built on visibility must not trust their state.
  for (uint32_t g = 0; g < kGroupCount; ++g) Touch(g);
}

uint64_t TMemoryRecordSource::Read(void* out, uint64_t n) {
  if (ended_) return 0;  // a buffer that met its end stays failed
  const size_t available = size_ - position_;
  const size_t count = n < available ? static_cast<size_t>(n) : available;
  if (count > 0) std::memcpy(out, data_ + position_, count);
  position_ += count;
  if (count < n) ended_ = true;
  return count;
}

bool TRecordSource::Skip(uint64_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    const uint64_t step = std::min<uint64_t>(n, sizeof scratch);
    if (Read(scratch, step) < step) return false;
    n -= step;
  }
  return true;
}

bool TStreamRecordSource::Skip(uint64_t n) {
  const int64_t at = in_.Tell();
  if (at < 0 || n > static_cast<uint64_t>(INT64_MAX - at) || !in_.Seek(static_cast<uint64_t>(at) + n))
    return TRecordSource::Skip(n);
  return true;
}

bool TMemoryRecordSource::Skip(uint64_t n) {
  if (ended_) return false;
  if (size_ - position_ < n) {
    position_ = size_;
    ended_ = true;
    return false;
  }
  position_ += static_cast<size_t>(n);
  return true;
}

const uint8_t* TMemoryRecordSource::Take(size_t n) {
  if (ended_ || size_ - position_ < n) return nullptr;
  const uint8_t* at = data_ + position_;
  position_ += n;
  return at;
}

bool TCoreDB::ReadRecordData(TRecordSource& in, uint32_t size, std::vector<uint8_t>& data) {
  constexpr size_t kChunk = 64 * 1024;
  data.clear();
  size_t have = 0;
  while (have < size) {
    const size_t want = std::min<size_t>(kChunk, size - have);
    data.resize(have + want);
    const uint64_t got = in.Read(data.data() + have, want);
    have += static_cast<size_t>(got);
    if (got < want) break;
  }
  data.resize(have);
  return have == size;
}

void TCoreDB::MergeDeletion(const THeader& h) {
  THeader record = h;
  record.Size = 0;  // a deletion record carries no data
  auto [del, inserted] = Deleted.emplace(record.ID, record);
  // Two copies that deleted one entry each hold a deletion of their own. The newer stamp stays, as in
  // every merge: keeping the first seen would let a version saved between the two deletions, arriving
  // later, bring the entry back here while the copy holding the newer deletion keeps it deleted.
  if (!inserted && del->second.LastModDate < record.LastModDate) del->second.LastModDate = record.LastModDate;
  std::unique_ptr<TBaseEntry> probe = CreateEntry(record.SecondaryType);
  if (!probe) return;
  const uint32_t g = probe->GetGroup() < kGroupCount ? probe->GetGroup() : 0;
  EntryMap& group = Entries[g];
  auto it = group.find(record.ID);
  if (it == group.end()) return;
  if (it->second->Header.LastModDate >= del->second.LastModDate) {
    Deleted.erase(del);
  } else {
    group.erase(it);
    Touch(g);
  }
}

namespace {
// Midnight of a day: the stamp of a posted occurrence, its texts and tags. The clock's stamps are seconds and
// ticks, and meet it only at a midnight with no ticks.
constexpr uint64_t kStampPerDay = 864000000;

std::vector<uint8_t> RecordBytes(TBaseEntry& entry) {
  ByteWriter out;
  entry.WriteHeader(out);
  entry.WriteData(out);
  return out.Bytes();
}
}  // namespace

bool TCoreDB::PostedVersionWins(TBaseEntry& mine, TBaseEntry& theirs) {
  // Two copies that post one day store one version, but not always the same: one that has lost an account
  // the schedule names posts without it, one that has not posts with it, both under the day's stamp. Each
  // would keep its own for good; every copy takes the larger record instead, so that all hold the same.
  if (mine.Header.LastModDate != theirs.Header.LastModDate || mine.Header.LastModDate % kStampPerDay != 0)
    return false;
  return RecordBytes(mine) < RecordBytes(theirs);
}

void TCoreDB::MergeEntry(std::unique_ptr<TBaseEntry> e) {
  const uint64_t id = e->Header.ID;
  const uint32_t g = e->GetGroup();
  if (g >= kGroupCount) return;
  EntryMap& group = Entries[g];
  if (!Deleted.empty()) {
    auto del = Deleted.find(id);
    if (del != Deleted.end()) {
      if (e->Header.LastModDate < del->second.LastModDate) {
        if (group.erase(id) != 0) Touch(g);
        return;
      }
      Deleted.erase(del);
    }
  }
  // A written file holds each group in ascending ID: such a record goes at the end without a search.
  const TEntryPool* pool = TEntryPool::Current();
  if (group.empty() || group.rbegin()->first < id) {
    group.emplace_hint(group.end(), id, TEntryPtr::Adopt(std::move(e), pool));
    Touch(g);
    return;
  }
  auto it = group.lower_bound(id);
  if (it != group.end() && it->first == id) {
    if (it->second->Header.LastModDate < e->Header.LastModDate || PostedVersionWins(*it->second, *e)) {
      it->second = TEntryPtr::Adopt(std::move(e), pool);
      Touch(g);
    }
    return;
  }
  group.emplace_hint(it, id, TEntryPtr::Adopt(std::move(e), pool));
  Touch(g);
}

uint64_t TCoreDB::RecordStreamSizeHint() const {
  // A stream read may repeat one record a million times, each copy counted as read but one kept: the hint
  // stays within what the records held take (about 140 bytes each on average, a text at most its limit),
  // so that the next save reserves nothing for what no save writes.
  constexpr uint64_t kRoomPerRecord = 1024;
  constexpr uint64_t kSlack = uint64_t{1} << 20;
  uint64_t records = Deleted.size();
  for (const auto& group : Entries) records += group.size();
  return std::min(streamSizeHint_, records * kRoomPerRecord + kSlack);
}

bool TCoreDB::LoadEntries(IInputStream& in, bool resetLastID) {
  TStreamRecordSource source(in);
  return LoadRecords(source, resetLastID);
}

bool TCoreDB::LoadRecords(TRecordSource& in, bool resetLastID) {
  const clock::LocalTimeCache localTime;  // every entry made below asks for today's date and the time
  // A load (the store holds nothing yet) places what it reads in the pool. A merge takes heap blocks: the
  // versions it replaces keep their room in the pool until the next load, so that merge after merge over
  // a long session cannot heap up room that nothing uses, beyond what the load itself took.
  std::optional<TEntryPool::Scope> pooled;
  const bool empty = std::all_of(Entries.begin(), Entries.end(), [](const EntryMap& g) { return g.empty(); });
  if (resetLastID && empty && UndoHistory.empty()) pooled.emplace(pool_);
  BeginUndo(1);
  if (resetLastID) LastID = 0;
  lastRead_ = {};
  bool ok = true;
  try {
    ok = ReadRecords(in);
  } catch (const std::bad_alloc&) {
    // A record stream that needs more memory than there is counts as unreadable; the caller decides what
    // becomes of the records merged before.
    ok = false;
  } catch (const std::length_error&) {
    ok = false;
  }
  DropUndo();
  if (pooled) {
    pooled.reset();
    pool_.Trim();
  }
  return ok;
}

uint32_t TCoreDB::MaxRecordSize(const TBaseEntry& entry) {
  // Every older layout of a type is smaller than its current one.
  return entry.Header.Type == kTypeString ? kMaxTextBytes : entry.Header.Size;
}

bool TCoreDB::ReadRecords(TRecordSource& in) {
  std::vector<uint8_t> data;
  uint8_t raw[THeader::kSize];
  if (in.Eof()) return true;
  uint64_t streamSize = 0;
  struct KeepHint {
    uint64_t& hint;
    uint64_t& kept;
    const uint64_t& size;
    ~KeepHint() {
      hint = std::max(hint, size);
      kept = size;
    }
  } keepHint{streamSizeHint_, lastRead_.KeptBytes, streamSize};
  for (;;) {
    const uint8_t* head = in.Take(THeader::kSize);
    if (head == nullptr) {
      if (in.Read(raw, sizeof raw) < sizeof raw) break;
      head = raw;
    }
    const THeader h = THeader::Parse(head);
    LastID = std::max(LastID, h.ID);
    // Only what is kept counts towards the hint: skipped records, and the parts of records that no layout
    // here reads, are never written again, and a stream of them must not make the next save reserve what
    // they took. A deletion record carries no data, whatever its size field claims.
    if (h.Type == kTypeDeleted) {
      if (h.ID != 0) {
        MergeDeletion(h);
        streamSize += THeader::kSize;
      } else {
        ++lastRead_.SkippedRecords;
      }
      if (in.Eof()) break;
      continue;
    }

    std::unique_ptr<TBaseEntry> e = h.Type == 0 ? nullptr : CreateEntry(h.Type);
    // A text longer than any text kept is damage, not data to wait for.
    if (e && e->Header.Type == kTypeString && h.Size > kMaxTextBytes) return false;
    if (!e || h.ID == 0) {
      // Unknown, empty or ID-less record: skip its data.
      ++lastRead_.SkippedRecords;
      if (!in.Skip(h.Size) || in.Eof()) break;
      continue;
    }

    // The next record starts after Size bytes however much of them the layout uses: a record of a longer
    // layout (another writer's, or one extended without a new version) is read for the layout known here
    // and the rest passed over as unknown records are.
    const uint32_t used = std::min(h.Size, MaxRecordSize(*e));
    // The record's bytes in place when the source holds them whole, else a copy of what arrives.
    const uint8_t* bytes = used > 0 ? in.Take(used) : nullptr;
    bool whole = true;
    size_t size = used;
    if (bytes == nullptr && used > 0) {
      whole = ReadRecordData(in, used, data);
      bytes = data.data();
      size = data.size();
    }
    ByteReader view(bytes, size);
    if (!e->ReadData(view, h.SecondaryType)) return false;
    if (whole && h.Size > used) whole = in.Skip(h.Size - used);
    e->Header.ID = h.ID;
    e->Header.LastModDate = h.LastModDate;
    e->Header.OwnerID = h.OwnerID;
    e->Header.Hidden = h.Hidden;
    e->Header.ReadOnly = h.ReadOnly;
    MergeEntry(std::move(e));
    streamSize += THeader::kSize + uint64_t{used};
    if (!whole || in.Eof()) break;
  }
  return true;
}

namespace {

// The entries lie scattered over the heap, and a text's units in a block of their own: a walk over all of
// them waits on memory at every record unless it asks for the next ones well before it writes them.
inline void PrefetchEntry(const TBaseEntry& entry) {
  const char* at = reinterpret_cast<const char*>(&entry);
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
  __builtin_prefetch(at + 128);
  __builtin_prefetch(at + 192);
}

inline void PrefetchEntryData(const TBaseEntry& entry) {
  if (entry.Header.Type == kTypeString)
    __builtin_prefetch(static_cast<const TStringEntry&>(entry).Storage());
}

}  // namespace

bool TCoreDB::WriteEntries(IOutputStream& out) {
  bool changed = false;
  return WriteEntries(out, {}, changed);
}

bool TCoreDB::WriteEntries(IOutputStream& out, const std::function<bool()>& pause, bool& changed) {
  changed = false;
  // How many entries ahead the memory is asked for: the entry first, its text's units half as far ahead,
  // by when the entry itself has arrived.
  constexpr int kAhead = 16;
  // Every change to an entry group counts in its generation before the change's call returns: a pause
  // that leaves them as they were left every entry, and every position in the groups, in place.
  const std::array<uint64_t, kGroupCount> generations = generations_;
  int untilPause = kPauseEvery;
  ByteWriter w(out);
  for (auto& group : Entries) {
    const auto end = group.end();
    auto far = group.begin();
    auto near = group.begin();
    for (int i = 0; i < kAhead && far != end; ++i, ++far) PrefetchEntry(*far->second);
    for (int i = 0; i < kAhead / 2 && near != end; ++i, ++near) PrefetchEntryData(*near->second);
    for (auto it = group.begin(); it != end; ++it) {
      if (pause && --untilPause == 0) {
        untilPause = kPauseEvery;
        if (pause() && generations_ != generations) {
          changed = true;
          return false;
        }
      }
      if (far != end) PrefetchEntry(*(far++)->second);
      if (near != end) PrefetchEntryData(*(near++)->second);
      it->second->WriteHeader(w);
      it->second->WriteData(w);
    }
  }
  for (const auto& [id, record] : Deleted) record.Write(w);
  streamSizeHint_ = w.Written();
  return w.Flush();
}

bool TCoreDB::WriteChanges(IOutputStream& out) {
  ByteWriter w(out);
  std::unordered_set<uint64_t> writtenEntries;
  std::unordered_set<uint64_t> writtenDeletions;
  for (const TAutomaticSyncItem& item : SyncItems) {
    if (item.IsDeleted) {
      if (!writtenDeletions.insert(item.ID).second) continue;
      auto del = Deleted.find(item.ID);
      if (del != Deleted.end()) del->second.Write(w);
    } else {
      if (!writtenEntries.insert(item.ID).second) continue;
      const uint32_t g = GetTypeGroup(item.Type);
      if (g >= kGroupCount) continue;
      auto it = Entries[g].find(item.ID);
      if (it == Entries[g].end()) continue;
      it->second->WriteHeader(w);
      it->second->WriteData(w);
    }
  }
  SyncItems.clear();
  return w.Flush();
}

}  // namespace quenz
