#pragma once
// What the fuzz targets, the seed maker and the regression test of the inputs the fuzzers found share: the
// sample database that the merge targets start from, and one check per kind of input. A check feeds the
// input to the engine and returns what went wrong, empty when nothing did; memory errors, leaks and
// undefined behaviour are left to the sanitizers. Every check starts from a fresh database, so that an input
// does the same whatever ran before it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account.h"
#include "budget.h"
#include "category.h"
#include "clock.h"
#include "currency.h"
#include "database.h"
#include "event.h"
#include "loan.h"
#include "receipts.h"
#include "sort_order.h"
#include "split.h"
#include "transaction.h"
#include "user.h"

namespace quenz::fuzz {

// The identity of the sample database: the change images and copies among the seeds carry it, so that
// their records get past the identity checks and into the merges.
inline constexpr uint64_t kSampleID = 0x51554E5A00F0221EULL;
// 2023-11-14 22:13:20 UTC: the stamps of the sample and of the seeds made from it.
inline constexpr int64_t kClockSeconds = 1700000000;

// UTC and a fixed clock, so that stamps, "today" and the sample are the same in every process.
inline void FixClock() {
  setenv("TZ", "UTC", 1);
  tzset();
  clock::SetForTesting(kClockSeconds, 0);
}

inline bool IsResultCode(int code) {
  switch (code) {
    case 0:
    case 1:
    case 3:
    case 6:
    case -1:
    case -2:
    case -3:
    case -5:
    case -6:
      return true;
    default:
      return false;
  }
}

inline std::vector<uint8_t> RecordStream(TCoreDB& db) {
  OutputStream out;
  db.WriteEntries(out);
  return out.TakeBuffer();
}

inline std::vector<uint8_t> SaveToMemory(DataBase& db, int* code = nullptr) {
  OutputStream out;
  const int result = db.Save(out);
  if (code != nullptr) *code = result;
  return out.TakeBuffer();
}

inline int LoadBytes(DataBase& db, std::vector<uint8_t> bytes) {
  InputStream in;
  in.AttachBuffer(std::move(bytes));
  return db.Load(in);
}

inline int MergeBytes(DataBase& db, std::vector<uint8_t> bytes) {
  InputStream in;
  in.AttachBuffer(std::move(bytes));
  return db.Merge(in);
}

inline int MergePartialBytes(DataBase& db, std::vector<uint8_t> bytes) {
  InputStream in;
  in.AttachBuffer(std::move(bytes));
  return db.MergePartial(in);
}

// What a failed load must leave: a closed database that holds nothing, not even the head of the file.
inline std::string ClosedAndEmpty(const DataBase& db) {
  if (db.Opened) return "the database is open";
  if (db.LoggedIn) return "a user is logged in";
  for (const auto& group : db.Entries)
    if (!group.empty()) return "entries are left";
  if (!db.Deleted.empty() || !db.SyncItems.empty()) return "deletion records or changes are left";
  if (!db.UndoHistory.empty() || db.UndoIndex != 0) return "undo steps are left";
  if (!(db.Header == TDBHeader{})) return "the header is left";
  for (const auto& slot : db.Strings)
    if (!(slot == TCoreDB::TStringSlot{})) return "a text slot is left";
  if (!db.Owner.Password.empty() || !db.Owner.Hint.empty()) return "the owner's password is left";
  return {};
}

// How much a check does after the operation: the fuzz targets also save what came in and load it back,
// the suite's sweeps over thousands of damaged files stop at the operation's own promises.
enum class Depth { WithRoundTrip, OperationOnly };

// Whatever a database holds must survive a save: the saved file loads again, into the same records.
inline std::string CheckSavesAndReloads(DataBase& db) {
  int code = 0;
  std::vector<uint8_t> file = SaveToMemory(db, &code);
  if (code != 0) return "saving to memory gave " + std::to_string(code);
  const std::vector<uint8_t> records = RecordStream(db);
  DataBase again;
  code = LoadBytes(again, std::move(file));
  if (code != 0) return "the saved file does not load again: " + std::to_string(code);
  if (RecordStream(again) != records) return "the saved file loads into other records";
  if (again.Header.ID != db.Header.ID) return "the saved file has another identity";
  return {};
}

namespace detail {

// Gives the IDs of a database made through the store (random ones) fixed values in the order they were
// made, wherever they appear in its record stream: the store never issues a smaller ID after a larger one.
inline std::vector<uint8_t> Renumber(DataBase& db, std::map<uint64_t, uint64_t>& ids) {
  std::vector<uint64_t> all;
  for (const auto& group : db.Entries)
    for (const auto& [id, entry] : group) all.push_back(id);
  for (const auto& [id, record] : db.Deleted) all.push_back(id);
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < all.size(); ++i) ids[all[i]] = 1000000 + 1000 * static_cast<uint64_t>(i);

  std::vector<uint8_t> stream = RecordStream(db);
  for (size_t at = 0; at + 8 <= stream.size();) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(stream[at + i]) << (8 * i);
    const auto found = ids.find(value);
    if (found == ids.end()) {
      ++at;
      continue;
    }
    for (size_t i = 0; i < 8; ++i) stream[at + i] = static_cast<uint8_t>(found->second >> (8 * i));
    at += 8;
  }
  return stream;
}

template <typename T>
uint64_t Add(DataBase& db, T entry) {
  std::unique_ptr<TBaseEntry> handle = std::make_unique<T>(std::move(entry));
  return db.SaveEntry(handle, db.Now());
}

}  // namespace detail

// A small database with an entry of every type, texts (one outside the basic plane), tags, budget filters,
// a display order, a user, a deletion record, database texts and an owner password. Its IDs and stamps are
// the same in every process with the clock fixed (FixClock).
inline void BuildSample(DataBase& out) {
  DataBase db;
  db.Opened = true;
  db.Login(0);
  // With the clock fixed, fresh IDs would start next to the stamps; far above them, no stamp is taken for
  // an ID when renumbering.
  db.LastID = uint64_t{1} << 62;

  uint64_t currencies[3] = {};
  const char32_t* codes[3] = {U"USD", U"EUR", U"GBP"};
  const char32_t* names[3] = {U"US Dollar", U"Euro", U"Pound \u00A3"};
  for (int i = 0; i < 3; ++i) {
    TCurrency currency;
    currency.SetCode(codes[i]);
    currency.Name = names[i];
    currency.Symbol = std::u32string(codes[i]) + U" ";
    currency.Data.Default = true;
    currency.Data.UpdateExRates = i < 2;
    currencies[i] = detail::Add(db, currency);
  }
  db.SetExRate(currencies[0], currencies[1], 0.92);

  TAccGroup group;
  group.Name = U"Cash";
  const uint64_t groupID = detail::Add(db, group);
  TAccount wallet;
  wallet.Name = U"Wallet \U0001F4B0";
  wallet.Data.CurrencyID = currencies[0];
  wallet.Data.GroupID = groupID;
  const uint64_t walletID = detail::Add(db, wallet);
  TAccount bank;
  bank.Name = U"Bank";
  bank.Comment = U"savings";
  bank.Data.CurrencyID = currencies[1];
  const uint64_t bankID = detail::Add(db, bank);

  TCategory food;
  food.Name = U"Food";
  food.Data.RootID = 2;
  const uint64_t foodID = detail::Add(db, food);
  TCategory fruit;
  fruit.Name = U"Fruit";
  fruit.Data.RootID = foodID;
  const uint64_t fruitID = detail::Add(db, fruit);

  TSplit split;
  split.Name = U"Market";
  split.Data.AccountID = walletID;
  const uint64_t splitID = detail::Add(db, split);

  TTransaction apples;
  apples.Name = U"Apples";
  apples.Comment = U"green";
  apples.Data.WithdrawAccountID = walletID;
  apples.Data.WithdrawAmount = 3.5;
  apples.Data.SplitID = splitID;
  apples.Categories.CategoryID = fruitID;
  apples.Tags = {foodID, fruitID};
  detail::Add(db, apples);
  TTransaction transfer;
  transfer.Name = U"Transfer";
  transfer.Data.WithdrawAccountID = walletID;
  transfer.Data.TargetAccountID = bankID;
  transfer.Data.WithdrawAmount = 100;
  transfer.Data.TargetAmount = 92;
  detail::Add(db, transfer);
  TTransaction gone;
  gone.Name = U"Gone";
  const uint64_t goneID = detail::Add(db, gone);

  TScheduledTransaction rent;
  rent.Name = U"Rent";
  rent.Data.WithdrawAccountID = bankID;
  rent.Data.WithdrawAmount = 700;
  rent.Schedule.ScheduleType = 4;
  rent.Schedule.Day = 1;
  rent.Schedule.End = true;
  detail::Add(db, rent);

  TLoan loan;
  loan.Name = U"Car";
  loan.Data.Amount = 5000;
  detail::Add(db, loan);
  TBudget budget;
  budget.Name = U"Groceries";
  budget.Data.CurrencyID = currencies[0];
  budget.Data.Amount = 300;
  TBudgetFilter filter;
  filter.Data.ItemID = foodID;
  filter.Data.Kind = TBudgetFilter::kCategory;
  budget.Filters.push_back(filter);
  detail::Add(db, budget);
  TEvent event;
  event.Name = U"Birthday";
  event.Tags = {foodID};
  detail::Add(db, event);
  TScheduledEvent yearly;
  yearly.Name = U"Anniversary";
  yearly.Schedule.ScheduleType = 2;
  yearly.Schedule.Day = 365;
  detail::Add(db, yearly);
  TUser user;
  user.Name = U"Guest";
  user.Password = U"guest";
  user.Hint = U"the usual";
  user.Data.UserSettings.DefaultCurrencyID = currencies[1];
  detail::Add(db, user);
  db.SetSortOrder(walletID, 2, true);

  db.DeleteEntry(kGroupTransactions, goneID);
  db.SetDBString(0, U"Custom field #1");
  db.SetPassword(U"s\u00E9cret", U"a hint");

  std::map<uint64_t, uint64_t> ids;
  std::vector<uint8_t> stream = detail::Renumber(db, ids);

  out.Close();
  out.Clear();
  InputStream records;
  records.AttachBuffer(std::move(stream));
  out.LoadEntries(records, true);
  out.Header = db.Header;
  out.Header.ID = kSampleID;
  out.Strings = db.Strings;
  for (auto& slot : out.Strings)
    if (slot.ID != 0) slot.ID = ids.at(slot.ID);
  out.Opened = true;
  out.UserSettings.DefaultCurrencyID = ids.at(currencies[0]);
  out.UserSettings.DefaultAccountID = ids.at(walletID);
  // Through a file, so that the owner and the settings are what a load makes of the head.
  std::vector<uint8_t> file = SaveToMemory(out);
  LoadBytes(out, std::move(file));
}

// The sample as a file, made once.
inline const std::vector<uint8_t>& SampleFile() {
  static const std::vector<uint8_t> file = [] {
    DataBase db;
    BuildSample(db);
    return SaveToMemory(db);
  }();
  return file;
}

// What tells that a merge changed nothing: the generations of the entry groups (every change of entries
// moves them), the deletion records, the head and the text slots.
struct Snapshot {
  std::vector<uint64_t> Generations;
  std::map<uint64_t, THeader> Deleted;
  TDBHeader Header;
  std::array<TCoreDB::TStringSlot, 5> Strings;

  explicit Snapshot(const DataBase& db)
      : Deleted(db.Deleted.begin(), db.Deleted.end()), Header(db.Header), Strings(db.Strings) {
    for (uint32_t g = 0; g < kGroupCount; ++g) Generations.push_back(db.Generation(g));
  }
  bool operator==(const Snapshot&) const = default;
};

// A database file, open with the owner logged in.
inline std::string Open(DataBase& db, const std::vector<uint8_t>& file) {
  const int code = LoadBytes(db, file);
  if (code != 0) return "the database to merge into does not load: " + std::to_string(code);
  db.Login(0);
  return {};
}

// Uses an open database as a document would, so that what came in also meets the code that reads and
// changes entries: every typed list with its texts, the sorted currencies, rates between them, the users,
// the display orders, the start date; then, in one undo step that is undone and redone, every scheduled
// transaction, budget and event saved back as it was read and a display order set; last a login as the
// first user, whose save keeps the default currency in the user's record, and back to the owner.
inline void Exercise(DataBase& db) {
  std::vector<TScheduledTransaction> schedules;
  db.GetScheduledTransactions(schedules, true);
  std::vector<TLoan> loans;
  db.GetLoans(loans, true);
  std::vector<TBudget> budgets;
  db.GetBudgets(budgets, true);
  std::vector<TEvent> events;
  db.GetEvents(events, true);
  std::vector<TScheduledEvent> scheduledEvents;
  db.GetScheduledEvents(scheduledEvents, true);
  std::vector<TExRate> rates;
  db.GetExRates(rates, true);
  std::vector<TSortOrder> orders;
  db.GetSortOrders(orders, true);
  std::vector<TCurrency> enabled;
  db.GetSortedCurrencies(enabled, false);
  std::vector<TCurrency> currencies;
  db.GetSortedCurrencies(currencies, true);
  for (size_t i = 0; i < currencies.size() && i < 4; ++i)
    for (size_t j = 0; j < currencies.size() && j < 4; ++j)
      db.GetExRate(currencies[i].Header.ID, currencies[j].Header.ID);
  std::vector<TUser> users;
  db.GetUsers(users, true);
  db.HasPassword();
  db.GetPasswordHint();
  for (uint32_t slot = 0; slot < TQuenzDB::kSlotCount; ++slot) db.GetDBString(slot);
  db.GetStartDate();
  size_t looked = 0;
  for (const auto& [id, entry] : db.Entries[kGroupMain]) {
    if (++looked > 16) break;
    uint32_t order = 0;
    bool expanded = false;
    db.GetSortOrder(id, order, expanded);
  }

  db.BeginUndo(3);
  for (const TScheduledTransaction& schedule : schedules) db.ModifyScheduledTransaction(schedule);
  for (const TBudget& budget : budgets) db.ModifyBudget(budget);
  for (const TEvent& event : events) db.ModifyEvent(event);
  if (!currencies.empty() && currencies.front().Header.ID != 0)
    db.SetSortOrder(currencies.front().Header.ID, 1, true);
  db.Undo();
  db.Redo();

  if (users.size() > 1) {
    db.Login(users[1].Header.ID);
    if (!currencies.empty()) db.UserSettings.DefaultCurrencyID = currencies.front().Header.ID;
    SaveToMemory(db);
    db.Login(0);
  }
}

// ---- One check per kind of input ------------------------------------------------------------------------

// A whole file: loaded, then (when it opened) used as a document would: the owner logs in and works with
// it, the database is saved to memory and the same file is merged into it; last the file also serves as
// the template of a new database.
inline std::string CheckLoad(const uint8_t* data, size_t size, Depth depth = Depth::WithRoundTrip) {
  const std::vector<uint8_t> bytes(data, data + size);
  DataBase db;
  const int code = LoadBytes(db, bytes);
  if (!IsResultCode(code)) return "load gave " + std::to_string(code);
  if (code != 0) {
    const std::string left = ClosedAndEmpty(db);
    return left.empty() ? left : "after a failed load " + left;
  }
  if (!db.Opened) return "a load that succeeded left the database closed";
  if (depth == Depth::OperationOnly) return {};
  db.Login(0);
  Exercise(db);
  int saved = 0;
  SaveToMemory(db, &saved);
  if (saved != 0) return "saving to memory gave " + std::to_string(saved);
  const uint64_t id = db.Header.ID;
  const int merged = MergeBytes(db, bytes);
  // The file loaded whole, so its body merges whole too.
  if (merged != 0) return "merging a file that loaded gave " + std::to_string(merged);
  if (!db.Opened || db.Header.ID != id) return "a merge closed the database or changed its identity";
  const std::string problem = CheckSavesAndReloads(db);
  if (!problem.empty()) return problem;

  // The same file as the template of a new database.
  DataBase fresh;
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>(bytes));
  if (fresh.NewFromTemplate(in) != 0 || !fresh.Opened || !fresh.LoggedIn || fresh.CurrentUserID != 0)
    return "a new database made from the file is not open for the owner";
  Exercise(fresh);
  return CheckSavesAndReloads(fresh);
}

// A whole file merged into an open database.
inline std::string CheckMergeInto(const std::vector<uint8_t>& base, const uint8_t* data, size_t size,
                                  Depth depth = Depth::WithRoundTrip) {
  DataBase db;
  std::string problem = Open(db, base);
  if (!problem.empty()) return problem;
  const uint64_t id = db.Header.ID;
  const Snapshot before(db);
  const int code = MergeBytes(db, std::vector<uint8_t>(data, data + size));
  if (!IsResultCode(code)) return "merge gave " + std::to_string(code);
  if (!db.Opened || db.Header.ID != id) return "a merge closed the database or changed its identity";
  // Refused before the body: nothing may have changed (and what was there saves and reloads).
  if (code != 0 && code != -1) return Snapshot(db) == before ? "" : "a refused merge changed the database";
  if (depth == Depth::OperationOnly) return {};
  Exercise(db);
  return CheckSavesAndReloads(db);
}

// A change image applied to an open database.
inline std::string CheckPartialInto(const std::vector<uint8_t>& base, const uint8_t* data, size_t size,
                                    Depth depth = Depth::WithRoundTrip) {
  DataBase db;
  std::string problem = Open(db, base);
  if (!problem.empty()) return problem;
  const uint64_t id = db.Header.ID;
  const Snapshot before(db);
  const size_t changes = db.SyncItems.size();
  const int code = MergePartialBytes(db, std::vector<uint8_t>(data, data + size));
  if (!IsResultCode(code)) return "partial merge gave " + std::to_string(code);
  if (!db.Opened || db.Header.ID != id) return "a partial merge closed the database or changed its identity";
  if (db.SyncItems.size() != changes) return "a change image put records into the change list";
  if (code != 0 && code != -1) return Snapshot(db) == before ? "" : "a refused change image changed the database";
  if (depth == Depth::OperationOnly) return {};
  Exercise(db);
  return CheckSavesAndReloads(db);
}

inline std::string CheckMerge(const uint8_t* data, size_t size) { return CheckMergeInto(SampleFile(), data, size); }
inline std::string CheckPartial(const uint8_t* data, size_t size) { return CheckPartialInto(SampleFile(), data, size); }

// A raw record stream read into a fresh database.
inline std::string CheckEntries(const uint8_t* data, size_t size) {
  DataBase db;
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>(data, data + size));
  db.LoadEntries(in, true);
  if (db.UndoIndex != 0 || !db.UndoHistory.empty()) return "reading records left an undo step behind";
  if (!db.SyncItems.empty()) return "reading records put them into the change list";
  db.Opened = true;
  db.Login(0);
  Exercise(db);
  return CheckSavesAndReloads(db);
}

// A receipt file, imported. Every amount of the splits must be a number.
inline std::string CheckReceiptFile(const std::string& path) {
  std::vector<TSplit> splits;
  LoadReceipts(path, splits);
  for (const TSplit& split : splits) {
    if (split.Transactions.empty()) return "a split without lines";
    if (!std::isfinite(split.Total)) return "a total that is no number";
    for (const TTransaction& line : split.Transactions)
      if (!std::isfinite(line.Data.WithdrawAmount) || !std::isfinite(line.Data.Quantity))
        return "a line amount that is no number";
  }
  return {};
}

// The import takes a path: the bytes go to a file in memory that is opened by its descriptor's path.
inline std::string CheckReceipt(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("receipt", MFD_CLOEXEC);
  if (fd < 0) return "no file in memory";
  if (ftruncate(fd, 0) != 0) return "the file in memory cannot be emptied";
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return "the file in memory cannot be written";
    done += static_cast<size_t>(n);
  }
  return CheckReceiptFile("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace quenz::fuzz
