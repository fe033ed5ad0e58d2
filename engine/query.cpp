// Reads of transactions and the period query behind every view of transactions: due schedules posted, the
// occurrences still to come added, the opening balance of the period, what the user may not see dropped,
// the rows sorted and numbered, a running balance carried and the filters applied.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "account.h"
#include "database.h"
#include "run_parts.h"
#include "transaction.h"
#include "typed_access.h"

namespace quenz {

bool TQuenzDB::GetTransaction(uint64_t id, TTransaction& out, bool loadTexts) {
  return typed::ReadTyped(*this, id, kTypeTransaction, kGroupTransactions, out, loadTexts);
}

bool TQuenzDB::GetTransactions(std::vector<TTransaction>& out, bool loadTexts) {
  return typed::ListTyped(*this, kTypeTransaction, kGroupTransactions, out, loadTexts);
}

uint64_t TQuenzDB::GetSplitTransactions(uint64_t splitID, std::vector<TTransaction>& out, bool loadTexts) {
  out.clear();
  if (splitID == 0) return 0;
  std::vector<TTransaction> all;
  GetTransactions(all, false);
  for (TTransaction& t : all) {
    if (t.Data.SplitID != splitID) continue;
    out.push_back(std::move(t));
    if (loadTexts) out.back().LoadTexts(*this);
  }
  return out.size();
}

void TQuenzDB::PostForQuery(QDate limit, std::vector<TTransaction>& ghosts) {
  PostScheduledTransactions(limit, ghosts);
}

namespace {

// What one query needs to know of the accounts and categories its rows name. The store does not change
// while the rows are worked through, so each is looked up once per query rather than once per row.
class QueryContext {
 public:
  QueryContext(TQuenzDB& db, const std::set<uint64_t>& accounts, uint64_t currencyID)
      : db_(db), accounts_(accounts), currencyID_(currencyID) {}

  // Hidden from the user through its accounts (both of a transfer, the only one otherwise) or through its
  // categories.
  bool Hidden(const TTransactionRecord& t) {
    // The owner sees everything: both lookups below answer false for the owner.
    if (db_.CurrentUserID == 0) return false;
    const uint64_t w = t.Data.WithdrawAccountID;
    const uint64_t a = t.Data.TargetAccountID;
    const bool withdrawHidden = w != 0 && Account(w).Hidden;
    const bool targetHidden = a != 0 && Account(a).Hidden;
    if ((withdrawHidden && targetHidden) || (withdrawHidden && a == 0) || (targetHidden && w == 0)) return true;
    const TCategories& c = t.Categories;
    return CategoryHidden(c.CategoryID) || CategoryHidden(c.FamilyID) || CategoryHidden(c.PayeeID) ||
           CategoryHidden(c.ProjectID);
  }

  // The row's signed effect on the account set, in the display currency.
  double Amount(const TTransactionRecord& t) {
    return Amount(t.Data.WithdrawAccountID, t.Data.WithdrawAmount, t.Data.TargetAccountID, t.Data.TargetAmount);
  }
  double Amount(uint64_t w, double withdrawAmount, uint64_t a, double targetAmount) {
    double amount = 0;
    if (w != 0) {
      const AccountFacts& facts = Account(w);
      if (facts.InSet) amount -= withdrawAmount * facts.Rate;
    }
    if (a != 0) {
      const AccountFacts& facts = Account(a);
      if (facts.InSet) amount += targetAmount * facts.Rate;
    }
    return amount;
  }
  // From the account's currency into the display currency.
  double Rate(uint64_t id) { return Account(id).Rate; }

 private:
  struct AccountFacts {
    bool Hidden = false;
    bool InSet = false;  // one of the query's accounts
    double Rate = 1.0;  // from the account's currency into the display currency
  };

  const AccountFacts& Account(uint64_t id) {
    // Every row asks twice: a small direct-mapped memo in front of the map answers most of them.
    Memo& memo = memo_[(id * 0x9E3779B97F4A7C15ull) >> (64 - kMemoBits)];
    if (memo.Facts != nullptr && memo.ID == id) return *memo.Facts;
    auto it = accountFacts_.find(id);
    if (it != accountFacts_.end()) {
      memo = {id, &it->second};
      return it->second;
    }
    AccountFacts facts;
    TAccount account;
    // An ID that names no account has currency 0, whose rate is 1.
    const uint64_t currency = db_.GetAccount(id, account, false) ? account.Data.CurrencyID : 0;
    facts.Rate = db_.GetExRate(currency, currencyID_);
    facts.Hidden = db_.IsAccountHidden(id);
    facts.InSet = accounts_.count(id) != 0;
    const AccountFacts& stored = accountFacts_.emplace(id, facts).first->second;
    memo = {id, &stored};
    return stored;
  }

  bool CategoryHidden(uint64_t id) {
    if (id == 0) return false;
    auto it = categoryHidden_.find(id);
    if (it != categoryHidden_.end()) return it->second;
    const bool hidden = db_.IsCategoryHidden(id);
    categoryHidden_.emplace(id, hidden);
    return hidden;
  }

  TQuenzDB& db_;
  const std::set<uint64_t>& accounts_;
  uint64_t currencyID_;
  // Node-based: the memo keeps pointers to the facts while the map grows.
  std::unordered_map<uint64_t, AccountFacts> accountFacts_;
  struct Memo {
    uint64_t ID = 0;
    const AccountFacts* Facts = nullptr;
  };
  static constexpr int kMemoBits = 8;
  std::array<Memo, size_t{1} << kMemoBits> memo_{};
  std::unordered_map<uint64_t, bool> categoryHidden_;
};

// A row of the result before it is copied out: where it comes from and its sort key, kept together so
// that sorting touches neither the stored transactions nor copies of them. Only the rows that pass the
// filters are copied, each once, in their final order.
struct PendingRow {
  const TTransactionRecord* Source = nullptr;
  QDate Date;
  QTime Time;
  uint64_t SplitID = 0;
  uint64_t ID = 0;
};

PendingRow Pending(const TTransactionRecord& t) { return {&t, t.Data.Date, t.Data.Time, t.Data.SplitID, t.Header.ID}; }

// By date, time, split and ID; rows equal in all four keep the order they were found in.
void SortPending(std::vector<PendingRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const PendingRow& a, const PendingRow& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    if (a.Time != b.Time) return a.Time < b.Time;
    if (a.SplitID != b.SplitID) return a.SplitID < b.SplitID;
    return a.ID < b.ID;
  });
}

// Whether the ID is one of the list or lies below one of them.
bool Covered(TQuenzDB& db, const std::vector<uint64_t>& list, uint64_t id) {
  for (uint64_t f : list)
    if (db.IsChildCategory(f, id)) return true;
  return false;
}

// The index's walk is split between a few threads at most: beyond that the memory, not the threads, sets
// the pace.
constexpr size_t kIndexThreads = 8;
// The walk's parts for each of its threads, which take them one after another as they finish: a thread
// that the machine holds up walks fewer parts instead of holding up the end (in equal shares one thread of
// eight took twice as long as the others, now and then, at a million transactions).
constexpr size_t kIndexPartsPerThread = 4;

}  // namespace

const TQuenzDB::TQueryIndex& TQuenzDB::QueryIndex() {
  const TCacheSource now = SourceOf(kGroupTransactions);
  // The owner sees every transaction whatever the accounts and categories say.
  const uint64_t mainGeneration = CurrentUserID == 0 ? 0 : Generation(kGroupMain);
  if (queryIndexSource_ && *queryIndexSource_ == now && queryIndexMainGeneration_ == mainGeneration)
    return queryIndex_;
  queryIndex_ = TQueryIndex{};
  queryIndexSource_ = now;
  queryIndexMainGeneration_ = mainGeneration;
  if (!LoggedIn) return queryIndex_;

  // What the build needs of every transaction, read in one walk: the walk over entries scattered on the
  // heap is what the build costs, the rest works on this array.
  struct Key {
    const TTransactionRecord* Entry;
    double WithdrawAmount;
    double TargetAmount;
    QDate Date;
    uint32_t Withdraw;  // position of the account ID in `accountIDs`
    uint32_t Target;
    bool Cleared;
  };
  const auto& group = Entries[kGroupTransactions];
  // The walk waits on memory far more than it computes: for the owner, whom no lookup of the store hides
  // anything from, it is split into parts of whole blocks that threads walk side by side, each part into its
  // own stretch of the keys with its own numbering of the accounts. The parts are taken in walk order
  // afterwards, so the keys, and all built from them, are those of one walk, whichever thread walked which.
  struct Part {
    size_t Begin = 0;  // the part's first block, and how many
    size_t Blocks = 0;
    size_t Slot = 0;   // where its keys start, and how many it wrote
    size_t Count = 0;
    std::vector<uint64_t> AccountIDs{0};
    std::vector<uint32_t> Positions;  // a part's account numbers turned into those of the whole walk
    int64_t First = INT64_MAX;
    int64_t Last = INT64_MIN;
  };
  const size_t blockCount = group.BlockCount();
  size_t threads = 1;
  if (CurrentUserID == 0 && group.size() >= ParallelIndexFrom)
    threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, kIndexThreads);
  const size_t parts = std::max<size_t>(1, std::min(threads == 1 ? 1 : threads * kIndexPartsPerThread, blockCount));
  threads = std::min(threads, parts);
  std::vector<Part> split(parts);
  for (size_t p = 0, slot = 0; p < parts; ++p) {
    Part& part = split[p];
    part.Begin = blockCount * p / parts;
    part.Blocks = blockCount * (p + 1) / parts - part.Begin;
    part.Slot = slot;
    for (size_t b = part.Begin; b < part.Begin + part.Blocks; ++b) slot += group.BlockSize(b);
  }
  // Raw room, left untouched until the walk writes its keys into it: the threads fault its pages in side by
  // side as they write, where constructing the array first would have one thread fault them all. (Freed on
  // the spot: given back on a thread of its own while the next build faults in its own room, it cost every
  // build after an edit more than the unmapping it saved the first.)
  struct FreeRoom {
    void operator()(Key* room) const { ::operator delete(room); }
  };
  const std::unique_ptr<Key, FreeRoom> keyStore(
      static_cast<Key*>(::operator new(std::max<size_t>(group.size(), 1) * sizeof(Key))));
  Key* const keyData = keyStore.get();
  static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_destructible_v<Key>);
  const std::set<uint64_t> noAccounts;
  QueryContext visibility(*this, noAccounts, 0);
  auto walk = [&](Part& part) {
    std::unordered_map<uint64_t, uint32_t> positions{{0, 0}};
    // Most rows name an account the row before named too: the last two answers are kept in front of the map.
    std::array<std::pair<uint64_t, uint32_t>, 2> recent{{{0, 0}, {0, 0}}};
    auto position = [&](uint64_t id) {
      if (recent[0].first == id) return recent[0].second;
      if (recent[1].first == id) {
        std::swap(recent[0], recent[1]);
        return recent[0].second;
      }
      auto [at, fresh] = positions.try_emplace(id, static_cast<uint32_t>(part.AccountIDs.size()));
      if (fresh) part.AccountIDs.push_back(id);
      recent[1] = recent[0];
      recent[0] = {id, at->second};
      return at->second;
    };
    // The walk asks for the entries well before it reads them, as the save's walk does.
    constexpr int kAhead = 16;
    const auto begin = group.BlockBegin(part.Begin);
    const auto end = group.BlockBegin(part.Begin + part.Blocks);
    auto far = begin;
    // The lines the key is read from: the header, and the record's block as far as the cleared flag.
    const TTransactionRecord layout;
    const size_t reach = static_cast<size_t>(reinterpret_cast<const char*>(&layout.Data.Cleared) -
                                             reinterpret_cast<const char*>(static_cast<const TBaseEntry*>(&layout)));
    auto prefetch = [reach](const TBaseEntry& entry) {
      const char* at = reinterpret_cast<const char*>(&entry);
      for (size_t line = 0; line < reach; line += 64) __builtin_prefetch(at + line);
      __builtin_prefetch(at + reach);
    };
    for (int i = 0; i < kAhead && far != end; ++i, ++far) prefetch(*far->second);
    Key* out = keyData + part.Slot;
    for (auto it = begin; it != end; ++it) {
      if (far != end) prefetch(*(far++)->second);
      const TBaseEntry& e = *it->second;
      if (e.Header.Type != kTypeTransaction || !MaySee(e.Header)) continue;
      // Nearly every stored transaction is a record as it was read: its class is told by one comparison, where
      // a cast that searches the class tree took a fourteenth of the index's time.
      const auto* t = typeid(e) == typeid(TTransactionRecord) ? static_cast<const TTransactionRecord*>(&e)
                                                              : dynamic_cast<const TTransactionRecord*>(&e);
      if (t == nullptr || visibility.Hidden(*t)) continue;
      new (out++) Key{t, t->Data.WithdrawAmount, t->Data.TargetAmount, t->Data.Date,
                      position(t->Data.WithdrawAccountID), position(t->Data.TargetAccountID), t->Data.Cleared != 0};
      part.First = std::min<int64_t>(part.First, t->Data.Date.Val);
      part.Last = std::max<int64_t>(part.Last, t->Data.Date.Val);
    }
    part.Count = static_cast<size_t>(out - (keyData + part.Slot));
  };
  // `work` for each of `count` items, taken in turn by the threads as they become free.
  auto shared = [](size_t threads, size_t count, const auto& work) {
    threads = std::min(threads, count);
    if (threads <= 1) {
      for (size_t i = 0; i < count; ++i) work(i);
      return;
    }
    std::atomic<size_t> next{0};
    RunParts(threads, [&](size_t) {
      for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
           i = next.fetch_add(1, std::memory_order_relaxed))
        work(i);
    });
  };
  shared(threads, parts, [&](size_t p) { walk(split[p]); });

  // The accounts numbered in the order the whole walk met them first; the span of the dates.
  std::vector<uint64_t> accountIDs{0};
  std::unordered_map<uint64_t, uint32_t> positions{{0, 0}};
  int64_t first = INT64_MAX;
  int64_t last = INT64_MIN;
  for (Part& part : split) {
    part.Positions.reserve(part.AccountIDs.size());
    for (uint64_t id : part.AccountIDs) {
      auto [at, fresh] = positions.try_emplace(id, static_cast<uint32_t>(accountIDs.size()));
      if (fresh) accountIDs.push_back(id);
      part.Positions.push_back(at->second);
    }
    first = std::min(first, part.First);
    last = std::max(last, part.Last);
  }
  // The work after the walk is split between as many of the walk's threads as its size is worth: for a
  // hundred thousand keys a step takes less than handing it to other threads would.
  size_t found = 0;
  for (const Part& part : split) found += part.Count;
  const size_t helpers = std::clamp<size_t>(found / std::max<size_t>(KeysPerIndexHelper, 1), 1, threads);
  // Each item of a step writes only its own part of the index, so the index is the same whichever helper
  // takes which item.
  auto spread = [helpers, &shared](size_t count, const auto& work) { shared(helpers, count, work); };
  // A key of part p in the whole walk's numbering of the accounts (the first part's is that numbering). Done
  // where a step reads every key anyway: a pass of its own over tens of megabytes of keys costs as much.
  auto renumber = [&split, parts](size_t p, Key& k) {
    if (parts == 1) return;
    k.Withdraw = split[p].Positions[k.Withdraw];
    k.Target = split[p].Positions[k.Target];
  };
  // The parts' keys closed up behind each other, where the walk skipped entries.
  size_t kept = 0;
  for (Part& part : split) {
    if (part.Slot != kept && part.Count != 0)
      std::memmove(static_cast<void*>(keyData + kept), keyData + part.Slot, part.Count * sizeof(Key));
    part.Slot = kept;
    kept += part.Count;
  }
  const std::span<const Key> keys(keyData, kept);
  const size_t n = keys.size();
  if (n == 0) return queryIndex_;
  TQueryIndex& index = queryIndex_;

  // The accounts by ID; position 0, no account, has no sums.
  const size_t accounts = accountIDs.size() - 1;
  std::vector<uint32_t> byID(accounts);
  for (uint32_t p = 0; p < accounts; ++p) byID[p] = p + 1;
  std::sort(byID.begin(), byID.end(), [&](uint32_t a, uint32_t b) { return accountIDs[a] < accountIDs[b]; });
  std::vector<uint32_t> rank(accountIDs.size(), 0);
  index.AccountIDs.reserve(accounts);
  for (uint32_t r = 0; r < accounts; ++r) {
    rank[byID[r]] = r;
    index.AccountIDs.push_back(accountIDs[byID[r]]);
  }
  index.SumsBegin.assign(accounts + 1, 0);

  const uint64_t span = static_cast<uint64_t>(last - first) + 1;
  const uint64_t bound = 4 * uint64_t{n} + 65536;
  // Dates usually span a few thousand days and the accounts are few: the rows are ordered by a counting
  // sort, and each account's amounts of a day are added up on their own, in the order the walk read the
  // keys, before the day joins the account's running sums; wider spans are sorted by comparison and summed
  // in date order. The days on which each account has a row are marked in a bit set, which gives every
  // account's day its place in the sums at once. (This once added into a table of every account and day:
  // the same additions, so the same sums to the last bit, but megabytes of fresh pages, most of them days
  // without a row.)
  //
  // The work waits on memory, and is spread over the helpers: each part of the walk's keys is counted,
  // marked and sorted into place on its own, and the days, once sorted, are added up in stretches side by
  // side; a day is added up by one thread, in walk order, so the sums do not depend on how many threads
  // there were.
  if (span <= bound && uint64_t{accounts} * span <= bound) {
    auto day = [first](QDate d) { return static_cast<size_t>(d.Val - first); };
    const size_t words = static_cast<size_t>((span + 63) / 64);
    // Per part: its rows of each day, and the days its rows give each account.
    std::vector<std::vector<uint32_t>> counts(parts);
    std::vector<std::vector<uint64_t>> partMarks(parts);
    spread(parts, [&](size_t p) {
      std::vector<uint32_t>& count = counts[p];
      std::vector<uint64_t>& marks = partMarks[p];
      count.assign(span, 0);
      marks.assign(accounts * words, 0);
      auto mark = [&](uint32_t account, size_t d) {
        if (account != 0) marks[rank[account] * words + d / 64] |= uint64_t{1} << (d % 64);
      };
      for (Key& k : std::span<Key>(keyData + split[p].Slot, split[p].Count)) {
        renumber(p, k);
        const size_t d = day(k.Date);
        ++count[d];
        mark(k.Withdraw, d);
        mark(k.Target, d);
      }
    });
    std::vector<uint64_t> marked = std::move(partMarks[0]);
    for (size_t p = 1; p < parts; ++p)
      for (size_t w = 0; w < marked.size(); ++w) marked[w] |= partMarks[p][w];
    partMarks.clear();
    // Where each day's rows begin, and within a day where each part's begin: the parts in walk order.
    std::vector<uint32_t> dayBegin(span + 1, 0);
    for (size_t d = 0, at = 0; d < span; ++d) {
      dayBegin[d] = static_cast<uint32_t>(at);
      for (size_t p = 0; p < parts; ++p) {
        const uint32_t c = counts[p][d];
        counts[p][d] = static_cast<uint32_t>(at);
        at += c;
      }
    }
    dayBegin[span] = static_cast<uint32_t>(n);
    // The marked days before each word, counted over the accounts in order: an account's sums begin where
    // its first word's count stands.
    std::vector<uint32_t> before(accounts * words);
    uint32_t total = 0;
    for (size_t w = 0; w < marked.size(); ++w) {
      before[w] = total;
      total += static_cast<uint32_t>(std::popcount(marked[w]));
    }
    for (size_t r = 0; r < accounts; ++r) index.SumsBegin[r] = before[r * words];
    index.SumsBegin[accounts] = total;
    index.Sums.assign(total, TQueryIndex::TDaySums{});
    index.SumDates.resize(total);
    // Stable: the keys of one day stay in walk order. Both arrays are written whole by the parts, which
    // fault their pages in side by side.
    index.ByDate.resize(n);
    std::vector<uint32_t, UninitializedAllocator<uint32_t>> byDate(n);
    spread(parts, [&](size_t p) {
      std::vector<uint32_t>& next = counts[p];
      for (size_t i = split[p].Slot, end = i + split[p].Count; i < end; ++i) {
        const uint32_t at = next[day(keys[i].Date)]++;
        index.ByDate[at] = keys[i].Entry;
        byDate[at] = static_cast<uint32_t>(i);
      }
    });
    counts.clear();
    auto add = [&](uint32_t account, size_t d, double amount, bool cleared) {
      if (account == 0) return;
      const size_t w = rank[account] * words + d / 64;
      const uint64_t below = (uint64_t{1} << (d % 64)) - 1;
      TQueryIndex::TDaySums& cell = index.Sums[before[w] + static_cast<uint32_t>(std::popcount(marked[w] & below))];
      (cleared ? cell.Cleared : cell.Uncleared) += amount;
    };
    spread(parts, [&](size_t p) {
      for (size_t d = span * p / parts, to = span * (p + 1) / parts; d < to; ++d)
        for (uint32_t at = dayBegin[d]; at < dayBegin[d + 1]; ++at) {
          const Key& k = keys[byDate[at]];
          add(k.Withdraw, d, -k.WithdrawAmount, k.Cleared);
          add(k.Target, d, k.TargetAmount, k.Cleared);
        }
    });
    // Each day's amounts joined to the account's running sums, in date order.
    spread(accounts, [&](size_t r) {
      TQueryIndex::TDaySums running;
      uint32_t at = index.SumsBegin[r];
      for (size_t w = 0; w < words; ++w) {
        for (uint64_t bits = marked[r * words + w]; bits != 0; bits &= bits - 1, ++at) {
          const size_t d = w * 64 + static_cast<size_t>(std::countr_zero(bits));
          TQueryIndex::TDaySums& cell = index.Sums[at];
          running.Cleared += cell.Cleared;
          running.Uncleared += cell.Uncleared;
          cell = running;
          index.SumDates[at] = QDate::FromVal(static_cast<int32_t>(first + static_cast<int64_t>(d)));
        }
      }
    });
    return queryIndex_;
  }

  spread(parts, [&](size_t p) {
    for (Key& k : std::span<Key>(keyData + split[p].Slot, split[p].Count)) renumber(p, k);
  });
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a].Date < keys[b].Date; });
  index.ByDate.reserve(n);
  for (uint32_t i : order) index.ByDate.push_back(keys[i].Entry);
  // One pass counts the dates of each account, the second fills the running sums in date order.
  std::vector<uint32_t> days(accounts, 0);
  {
    std::vector<QDate> lastDay(accounts);
    auto count = [&](uint32_t p, QDate date) {
      if (p == 0) return;
      const uint32_t r = rank[p];
      if (days[r] == 0 || lastDay[r] != date) ++days[r];
      lastDay[r] = date;
    };
    for (uint32_t i : order) {
      count(keys[i].Withdraw, keys[i].Date);
      count(keys[i].Target, keys[i].Date);
    }
  }
  for (size_t r = 0; r < accounts; ++r) index.SumsBegin[r + 1] = index.SumsBegin[r] + days[r];
  index.Sums.resize(index.SumsBegin[accounts]);
  index.SumDates.resize(index.SumsBegin[accounts]);
  std::vector<uint32_t> next(index.SumsBegin.begin(), index.SumsBegin.end() - 1);
  auto add = [&](uint32_t p, QDate date, double amount, bool cleared) {
    if (p == 0) return;
    const uint32_t r = rank[p];
    uint32_t& at = next[r];
    if (at == index.SumsBegin[r] || index.SumDates[at - 1] != date) {
      TQueryIndex::TDaySums sums;
      if (at != index.SumsBegin[r]) sums = index.Sums[at - 1];
      index.SumDates[at] = date;
      index.Sums[at++] = sums;
    }
    TQueryIndex::TDaySums& sums = index.Sums[at - 1];
    (cleared ? sums.Cleared : sums.Uncleared) += amount;
  };
  for (uint32_t i : order) {
    const Key& k = keys[i];
    add(k.Withdraw, k.Date, -k.WithdrawAmount, k.Cleared);
    add(k.Target, k.Date, k.TargetAmount, k.Cleared);
  }
  return queryIndex_;
}

TQuenzDB::TAccountDaySums TQuenzDB::SumsBefore(const TQueryIndex& index, uint64_t accountID, QDate day) {
  const auto account = std::lower_bound(index.AccountIDs.begin(), index.AccountIDs.end(), accountID);
  if (account == index.AccountIDs.end() || *account != accountID) return {};
  const size_t r = static_cast<size_t>(account - index.AccountIDs.begin());
  const auto first = index.SumDates.begin() + index.SumsBegin[r];
  const auto last = index.SumDates.begin() + index.SumsBegin[r + 1];
  const auto after = std::lower_bound(first, last, day);
  if (after == first) return {};
  const size_t at = static_cast<size_t>(after - index.SumDates.begin()) - 1;
  return {index.SumDates[at], index.Sums[at].Cleared, index.Sums[at].Uncleared};
}

std::map<uint64_t, double> TQuenzDB::ClearedAccountSums(QDate through) {
  std::map<uint64_t, double> sums;
  if (!LoggedIn) return sums;
  if (CurrentUserID == 0) {
    // The owner is handed every transaction: the query's running sums answer at once.
    const TQueryIndex& index = QueryIndex();
    for (size_t r = 0; r < index.AccountIDs.size(); ++r) {
      const TAccountDaySums before = SumsBefore(index, index.AccountIDs[r], through + 1);
      if (index.SumDates[index.SumsBegin[r]] <= through) sums.emplace(index.AccountIDs[r], before.Cleared);
    }
    return sums;
  }
  // Another user: what the accounts list hides is not what the query hides (a row of a hidden account
  // without a second account stays, a row of a hidden split goes), so the transactions are walked.
  for (const auto& [id, entry] : Entries[kGroupTransactions]) {
    if (entry->Header.Type != kTypeTransaction || !MaySee(entry->Header)) continue;
    const auto* t = dynamic_cast<const TTransactionRecord*>(entry.get());
    if (t == nullptr || t->Data.Date > through || t->Data.Cleared == 0 || IsTransactionHidden(*t)) continue;
    if (t->Data.WithdrawAccountID != 0) sums[t->Data.WithdrawAccountID] -= t->Data.WithdrawAmount;
    if (t->Data.TargetAccountID != 0) sums[t->Data.TargetAccountID] += t->Data.TargetAmount;
  }
  return sums;
}

uint64_t TQuenzDB::QueryTransactions(std::vector<TTransaction>& out, uint64_t& currencyID, QDate& begin, QDate& end,
                                     std::set<uint64_t>& accounts, const std::vector<uint64_t>& categories,
                                     const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                                     const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags,
                                     bool checkBoxFilter, bool checkBoxValue, bool clearedFilter,
                                     uint32_t clearedValue, bool keepUncleared, bool withoutTexts,
                                     bool loanRowsOnly) {
  if (end < begin) std::swap(begin, end);
  if (accounts.empty()) GetVisibleAccountIDs(accounts, true);
  const QDate today = QDate::Today();

  std::vector<TTransaction> ghosts;
  PostForQuery(end, ghosts);

  double balance = 0.0;
  for (uint64_t id : accounts) {
    TAccount account;
    if (GetAccount(id, account, false))
      balance += account.Data.InitialBalance * GetExRate(account.Data.CurrencyID, currencyID);
  }

  // The stored transactions are read in place through the query's index: only the rows of the period are
  // copied, and the rows before it reach the opening balance through the running sums of each account.
  QueryContext context(*this, accounts, currencyID);
  const TQueryIndex& index = QueryIndex();
  std::vector<PendingRow> pending;

  if (loanRowsOnly) {
    for (const TTransactionRecord* t : index.ByDate)
      if (t->Data.LoanID != 0) pending.push_back(Pending(*t));
    for (const TTransaction& g : ghosts)
      if (g.Data.LoanID != 0 && !context.Hidden(g)) pending.push_back(Pending(g));
    SortPending(pending);
    std::vector<TTransaction> result;
    result.reserve(pending.size());
    for (const PendingRow& p : pending) result.emplace_back(*p.Source);
    out = std::move(result);
    return out.size();
  }

  // A row counts into a balance once it is cleared; one dated after today counts already, so that the
  // balances show what is planned.
  auto counts = [today](const TTransactionRecord& t) { return t.Data.Cleared != 0 || t.Data.Date > today; };

  const auto& rows = index.ByDate;
  const auto firstIn = std::lower_bound(rows.begin(), rows.end(), begin,
                                        [](const TTransactionRecord* t, QDate d) { return t->Data.Date < d; });
  const auto pastEnd = std::upper_bound(firstIn, rows.end(), end,
                                        [](QDate d, const TTransactionRecord* t) { return d < t->Data.Date; });
  for (uint64_t id : accounts) {
    const TAccountDaySums before = SumsBefore(index, id, begin);
    double sum = before.Cleared;
    // Uncleared rows count once they lie after today: those between today and the period.
    if (int64_t{begin.Val} > int64_t{today.Val} + 1)
      sum += before.Uncleared - SumsBefore(index, id, today + 1).Uncleared;
    if (sum != 0) balance += sum * context.Rate(id);
  }
  if (keepUncleared)
    for (auto it = rows.begin(); it != firstIn; ++it)
      if (!counts(**it)) pending.push_back(Pending(**it));
  for (auto it = firstIn; it != pastEnd; ++it) pending.push_back(Pending(**it));
  // The occurrences come after the posted rows, in the balance as in the order of equal rows.
  for (const TTransaction& g : ghosts) {
    if (g.Data.Date > end || context.Hidden(g)) continue;
    if (g.Data.Date < begin) {
      if (counts(g)) {
        balance += context.Amount(g);
        continue;
      }
      if (!keepUncleared) continue;
    }
    pending.push_back(Pending(g));
  }
  SortPending(pending);

  // Room for every row at once: growing would move all rows at every step, and pages reserved for rows
  // that the filters leave out are never touched.
  std::vector<TTransaction> result;
  result.reserve(pending.size());
  QDate previous = QDate::FromVal(0);
  uint32_t untimed = 0;
  for (const PendingRow& p : pending) {
    const TTransactionRecord& t = *p.Source;
    if (t.Data.Date != previous) untimed = 0;
    previous = t.Data.Date;
    // Rows of a day without a time keep their order when a view sorts by time.
    const QTime time = t.Data.Time.Val == 0 ? QTime(untimed++) : t.Data.Time;

    const double amount = context.Amount(t);
    if (counts(t)) balance += amount;

    // The filters come after the balance: a row left out still moved the balance of the rows after it.
    if (checkBoxFilter && t.Data.CustomCheckBox != checkBoxValue) continue;
    if (clearedFilter && static_cast<uint32_t>(static_cast<int8_t>(t.Data.Cleared)) != clearedValue) continue;
    if (accounts.count(t.Data.WithdrawAccountID) == 0 && accounts.count(t.Data.TargetAccountID) == 0) continue;
    if (!categories.empty() && !Covered(*this, categories, t.Categories.CategoryID)) continue;
    if (!families.empty() && !Covered(*this, families, t.Categories.FamilyID)) continue;
    if (!payees.empty() && !Covered(*this, payees, t.Categories.PayeeID)) continue;
    if (!projects.empty() && !Covered(*this, projects, t.Categories.ProjectID)) continue;

    result.emplace_back(t);
    TTransaction& row = result.back();
    row.Data.Time = time;
    row.Amount = amount;
    row.Balance = balance;
    if (!withoutTexts) row.LoadTexts(*this);
    if (!tags.empty()) {
      // An occurrence not posted yet has no tag records of its own: it shows those of its schedule.
      if (withoutTexts) row.LoadTags(row.IsGhost ? row.ScheduleID : row.Header.ID, *this);
      const bool tagged = std::any_of(row.Tags.begin(), row.Tags.end(),
                                      [&](uint64_t tag) { return Covered(*this, tags, tag); });
      if (!tagged) result.pop_back();
    }
  }

  out = std::move(result);
  return out.size();
}

}  // namespace quenz
