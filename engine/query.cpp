// Reads of transactions and the period query behind every view of transactions: due schedules posted, the
// occurrences still to come added, the opening balance of the period, what the user may not see dropped,
// the rows sorted and numbered, a running balance carried and the filters applied.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "account.h"
#include "database.h"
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

const std::vector<TQuenzDB::TTransactionRow>& TQuenzDB::TransactionRows() {
  const TCacheSource now = SourceOf(kGroupTransactions);
  if (transactionRowsSource_ && *transactionRowsSource_ == now) return transactionRows_;
  transactionRows_.clear();
  transactionRowAccounts_.assign(1, 0);
  // Exactly one row per stored transaction at most: growing by doubling would leave up to half the rows'
  // room unused for as long as the cache lives.
  transactionRows_.reserve(Entries[kGroupTransactions].size());
  std::unordered_map<uint64_t, uint32_t> positions{{0, 0}};
  // Most rows name an account the row before named too: the last two answers are kept in front of the map,
  // whose lookups (try_emplace makes no node for an ID it holds) are what the walk costs beside the entries.
  std::array<std::pair<uint64_t, uint32_t>, 2> recent{{{0, 0}, {0, 0}}};
  auto position = [&](uint64_t id) {
    if (recent[0].first == id) return recent[0].second;
    if (recent[1].first == id) {
      std::swap(recent[0], recent[1]);
      return recent[0].second;
    }
    auto [at, fresh] = positions.try_emplace(id, static_cast<uint32_t>(transactionRowAccounts_.size()));
    if (fresh) transactionRowAccounts_.push_back(id);
    recent[1] = recent[0];
    recent[0] = {id, at->second};
    return at->second;
  };
  // The first query after a load walks every transaction, scattered over the heap: the walk asks for the
  // entries well before it reads them, as the save's walk does.
  if (LoggedIn) {
    constexpr int kAhead = 16;
    const auto& group = Entries[kGroupTransactions];
    const auto end = group.end();
    auto far = group.begin();
    // The lines the row is read from: the header, and the record's block as far as the cleared flag.
    const TTransactionRecord layout;
    const size_t reach = static_cast<size_t>(reinterpret_cast<const char*>(&layout.Data.Cleared) -
                                             reinterpret_cast<const char*>(static_cast<const TBaseEntry*>(&layout)));
    auto prefetch = [reach](const TBaseEntry& entry) {
      const char* at = reinterpret_cast<const char*>(&entry);
      for (size_t line = 0; line < reach; line += 64) __builtin_prefetch(at + line);
      __builtin_prefetch(at + reach);
    };
    for (int i = 0; i < kAhead && far != end; ++i, ++far) prefetch(*far->second);
    for (auto it = group.begin(); it != end; ++it) {
      if (far != end) prefetch(*(far++)->second);
      const TBaseEntry& e = *it->second;
      if (e.Header.Type != kTypeTransaction || !MaySee(e.Header)) continue;
      const auto* t = dynamic_cast<const TTransactionRecord*>(&e);
      if (t == nullptr) continue;
      transactionRows_.push_back({t, t->Data.WithdrawAmount, t->Data.TargetAmount,
                                  position(t->Data.WithdrawAccountID), position(t->Data.TargetAccountID),
                                  t->Data.Date, t->Data.Cleared});
    }
  }
  transactionRowsSource_ = now;
  return transactionRows_;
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
  // The same for a packed row, its accounts looked up by position.
  double Amount(const TQuenzDB::TTransactionRow& row, const std::vector<uint64_t>& accountIDs) {
    double amount = 0;
    if (row.WithdrawAccount != 0) {
      const AccountFacts& facts = AccountAt(row.WithdrawAccount, accountIDs);
      if (facts.InSet) amount -= row.WithdrawAmount * facts.Rate;
    }
    if (row.TargetAccount != 0) {
      const AccountFacts& facts = AccountAt(row.TargetAccount, accountIDs);
      if (facts.InSet) amount += row.TargetAmount * facts.Rate;
    }
    return amount;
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

  const AccountFacts& AccountAt(uint32_t position, const std::vector<uint64_t>& accountIDs) {
    if (byPosition_.size() < accountIDs.size()) byPosition_.resize(accountIDs.size(), nullptr);
    const AccountFacts*& facts = byPosition_[position];
    if (facts == nullptr) facts = &Account(accountIDs[position]);
    return *facts;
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
  std::vector<const AccountFacts*> byPosition_;  // by position in the packed rows' account list
  struct Memo {
    uint64_t ID = 0;
    const AccountFacts* Facts = nullptr;
  };
  static constexpr int kMemoBits = 8;
  std::array<Memo, size_t{1} << kMemoBits> memo_{};
  std::unordered_map<uint64_t, bool> categoryHidden_;
};

// A row of the period before it is copied out: where it comes from and its sort key, kept together so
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

}  // namespace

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

  // The stored transactions are read in place: only the rows of the period are copied, those before it
  // only add to the opening balance. The posted ones come first and the occurrences after them, as the
  // balance is summed in that order.
  QueryContext context(*this, accounts, currencyID);
  std::vector<PendingRow> pending;
  const std::vector<TTransactionRow>& stored = TransactionRows();
  const std::vector<uint64_t>& rowAccounts = TransactionRowAccounts();

  if (loanRowsOnly) {
    auto take = [&](const TTransactionRecord& t) {
      if (t.Data.LoanID != 0 && !context.Hidden(t)) pending.push_back(Pending(t));
    };
    for (const TTransactionRow& row : stored) take(*row.Entry);
    for (const TTransaction& g : ghosts) take(g);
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

  auto take = [&](const TTransactionRecord& t, QDate date, uint8_t cleared, double amount) {
    if (date < begin) {
      if (cleared != 0 || date > today) {
        balance += amount;
        return;
      }
      if (!keepUncleared) return;
    }
    pending.push_back(Pending(t));
  };
  for (const TTransactionRow& row : stored) {
    if (row.Date > end || context.Hidden(*row.Entry)) continue;
    take(*row.Entry, row.Date, row.Cleared, context.Amount(row, rowAccounts));
  }
  for (const TTransaction& g : ghosts) {
    if (g.Data.Date > end || context.Hidden(g)) continue;
    take(g, g.Data.Date, g.Data.Cleared, context.Amount(g));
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
