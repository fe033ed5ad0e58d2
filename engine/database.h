#pragma once
// The database classes: TQuenzDB adds the entry factory and the settings of a finance database to the entry
// store, and the database texts; DataBase adds the database file and change images (load, save, merge,
// partial save and merge), their compression, new databases, users with the owner password, and the
// current period.
//
// Results of the file operations are int codes:
//    0  success; also saving or merging while no database is open
//    1  a merge met a file of format version 280 to 399 (nothing merged)
//    3  the file or change image belongs to another database; a change image with a wrong magic or a
//       format version above 440
//    6  the change list is empty: no change image written
//   -1  not a database file of this system, a body that cannot be decompressed or whose records cannot be
//       read, a change image whose records cannot be read
//   -2  the file cannot be opened or written whole; a change image cannot be decompressed
//   -3  a load met format version 280 to 399
//   -5  format version below 280
//   -6  format version above 440
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "account.h"
#include "core_db.h"
#include "db_header.h"
#include "exrates.h"
#include "qdate.h"
#include "schedule.h"
#include "event.h"
#include "transaction.h"
#include "streams.h"
#include "time_interval.h"
#include "uninitialized_allocator.h"
#include "user.h"

namespace quenz {

class IAccounts;
class ICategories;
class ICurrencies;
class ISplits;
class ITransactions;
class TAccGroup;
class TBudget;
class TCategory;
struct TCategories;
class TCurrency;
class TEvent;
class TExRate;
class TLoan;
class TScheduledEvent;
class TScheduledTransaction;
class TSortOrder;
class TSplit;
class TTransaction;
class TTransactionRecord;
struct TNameSuggestion;
struct TSuggestion;

// One day of a balance history.
struct TBalanceDay {
  double Balance = 0;  // the running balance at the end of the day
  // The day's counted movements.
  double Change = 0;
  double Incomes = 0;
  double Expenses = 0;
  bool Touched = false;  // a transaction of the day moved an account of the set
};

class TQuenzDB : public TCoreDB {
 public:
  // Display order and expanded state by entry ID, for the current user only; emptied at login and whenever
  // the stored display orders have changed since it was filled.
  std::map<uint64_t, std::pair<uint32_t, bool>> SortOrderCache;
  // The whole database refuses changes.
  bool ReadOnly = false;
  // The current user's default currency, default account and period.
  TDBUserSettings UserSettings;

  std::unique_ptr<TBaseEntry> CreateEntry(uint32_t type) override;
  uint32_t GetTypeGroup(uint32_t type) override;

  // ---- Scheduler (scheduler.cpp) ----------------------------------------------------------------------

  // Posts the due occurrences of every scheduled transaction and event, up to today.
  void ProcessScheduled();
  // Posts the due occurrences of every scheduled transaction; appends those after today up to the limit
  // to `ghosts` as unposted occurrences.
  void PostScheduledTransactions(QDate limit, std::vector<TTransaction>& ghosts);
  void PostScheduledEvents(QDate limit, std::vector<TEvent>& ghosts);
  // Walks the schedule from its BeginDate up to the limit (or its EndDate when that comes first). With
  // firstOnly, returns the first occurrence and leaves the dates alone; otherwise files every occurrence
  // through AddOccurrence and returns day 0, as it does when there is none. A Day of 0 becomes 1 in the
  // schedule. Only days from 1900-01-01 to 2199-12-31 occur, so that a damaged record cannot make the walk
  // run for billions of days.
  static QDate GetOccurrences(TSchedule& schedule, QDate limit, std::vector<QDate>& due,
                              std::vector<QDate>& future, bool firstOnly);
  // One occurrence: on or before today it is due (unless the schedule is a ghost) and BeginDate moves past
  // it; after today it is a future one and nothing changes.
  static void AddOccurrence(QDate date, TSchedule& schedule, QDate today, std::vector<QDate>& due,
                            std::vector<QDate>& future);
  // Posts the next occurrence of one schedule now, dated today, as one undoable step: the ID of the new
  // entry, or 0 when the schedule cannot be read (or, for a transaction, has no account left).
  uint64_t PostNextScheduledTransaction(uint64_t scheduledTransactionID);
  uint64_t PostNextScheduledEvent(uint64_t scheduledEventID);

  // ---- Visibility and write protection (visibility.cpp) -----------------------------------------------
  //
  // Whether an entry is hidden from, or read-only for, the current user, including what it inherits from the
  // entries it refers to. Every answer is read afresh from the store. The owner (user 0) sees everything and
  // may change everything, unless the whole database is read-only: then every read-only test answers true.
  // An ID that names no entry of the kind answers false and passes nothing on.

  // Parent steps after which a walk up a category chain gives up with a negative answer.
  static constexpr uint32_t kMaxParentSteps = 100000;

  // By the entry's own flags alone.
  bool IsEntryReadOnly(const THeader& header);
  // A foreign hidden account group is read-only as well.
  bool IsAccountGroupHidden(uint64_t id);
  bool IsAccountGroupHidden(const TAccGroup& group);
  bool IsAccountGroupReadOnly(uint64_t id);
  bool IsAccountGroupReadOnly(const TAccGroup& group);
  // An account's own flags, then its group's.
  bool IsAccountHidden(uint64_t id);
  bool IsAccountHidden(const TAccount& account);
  bool IsAccountReadOnly(uint64_t id);
  bool IsAccountReadOnly(const TAccount& account);
  // A category's own flags, then those of every ancestor up to the first ID that names no category. A chain
  // that returns to a category already met answers false, as does one longer than kMaxParentSteps. The
  // quadruple forms answer true when any of its four IDs does.
  bool IsCategoryHidden(uint64_t id);
  bool IsCategoryHidden(const TCategory& category);
  bool IsCategoryHidden(const TCategories& categories);
  bool IsCategoryReadOnly(uint64_t id);
  bool IsCategoryReadOnly(const TCategory& category);
  bool IsCategoryReadOnly(const TCategories& categories);
  // Whether the ID is the ancestor or lies below it; the two category trees 2 and 3 lie below 4. False for a
  // chain that returns on itself or is longer than kMaxParentSteps.
  bool IsChildCategory(uint64_t ancestorID, uint64_t id);
  // A split as the splits list judges it: by its own flags.
  bool IsSplitHidden(uint64_t id);
  bool IsSplitHidden(const TSplit& split);
  bool IsSplitFlaggedReadOnly(uint64_t id);
  bool IsSplitFlaggedReadOnly(const TSplit& split);
  // A split together with its account and its members, as the engine's own changes judge it.
  bool IsSplitReadOnly(uint64_t id);
  // A transaction as the transactions list judges it: its own flags, its split, its accounts (hidden when
  // both are, read-only when either is) and its categories. By ID, a scheduled transaction stands for the
  // occurrence it would post.
  bool IsTransactionHidden(uint64_t id);
  bool IsTransactionHidden(const TTransactionRecord& transaction);
  bool IsTransactionOrSplitReadOnly(uint64_t id);
  bool IsTransactionOrSplitReadOnly(const TTransactionRecord& transaction);
  // The engine's own test: flags, accounts and categories; the split is not consulted.
  bool IsTransactionReadOnly(uint64_t id);
  bool IsTransactionReadOnly(const TTransactionRecord& transaction);
  bool IsScheduledTransactionReadOnly(uint64_t id);
  // Their own flags or their categories.
  bool IsLoanReadOnly(uint64_t id);
  bool IsBudgetReadOnly(uint64_t id);
  // The accounts the user sees: those marked visible, or all of them; false (and empty) before login.
  bool GetVisibleAccountIDs(std::set<uint64_t>& out, bool all);

  // ---- Account balances (reports.cpp) -----------------------------------------------------------------

  // The accounts the user sees (also those not marked visible, with `all`), in display order, with their
  // group marks. With `withBalances`, due schedules are posted first and each account gets its balance and
  // cleared balance (in its own currency) and its expected income and expense: what is dated after today
  // or not posted yet, up to the limit. Without, all four are 0. Always true.
  virtual bool GetAccountBalances(std::vector<TAccount>& out, bool all, bool withBalances, QDate& limit);

  // ---- Transaction query (query.cpp) -----------------------------------------------------------------

  bool GetTransaction(uint64_t id, TTransaction& out, bool loadTexts);
  // Every transaction the current user may see, in ascending ID; false and an empty list before login.
  bool GetTransactions(std::vector<TTransaction>& out, bool loadTexts);
  // The transactions the user may see whose SplitID is the split's, in ascending ID; none for split 0.
  uint64_t GetSplitTransactions(uint64_t splitID, std::vector<TTransaction>& out, bool loadTexts);
  // The rows of a period for a set of accounts, with amounts and running balances in a display currency.
  virtual uint64_t QueryTransactions(std::vector<TTransaction>& out, uint64_t& currencyID, QDate& begin,
                                     QDate& end, std::set<uint64_t>& accounts,
                                     const std::vector<uint64_t>& categories,
                                     const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                                     const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags,
                                     bool checkBoxFilter, bool checkBoxValue, bool clearedFilter,
                                     uint32_t clearedValue, bool keepUncleared, bool withoutTexts,
                                     bool loanRowsOnly);

  // ---- Report queries (reports.cpp) -------------------------------------------------------------------
  //
  // All of them leave out what the current user may not see, and those of transactions or events post due
  // schedules first. An empty ID list does not filter; a non-empty one keeps an entry when one of its IDs is
  // the entry's category (family, payee, project, one of its tags) or an ancestor of it.

  // The next occurrence, within 10,000 days, of every scheduled transaction that passes the filters, as an
  // unposted row under a fresh ID with its Amount in the display currency for the account set (filled with
  // every account the user sees when empty). With the status filter, only schedules that still occur
  // (`active`) or only those that do not. The number of rows.
  virtual uint64_t QueryPlannedTransactions(std::vector<TTransaction>& out, uint64_t& currencyID,
                                            std::set<uint64_t>& accounts, const std::vector<uint64_t>& categories,
                                            const std::vector<uint64_t>& families,
                                            const std::vector<uint64_t>& payees,
                                            const std::vector<uint64_t>& projects,
                                            const std::vector<uint64_t>& tags, bool checkBoxFilter,
                                            bool checkBoxValue, bool clearedFilter, uint32_t clearedValue,
                                            bool statusFilter, bool active);
  // The events of a period (begin and end put in order in place), the occurrences not posted yet among
  // them; with keepOverdue also the flagged events of the first code 1 from before the period, up to today.
  // The code filters apply to flagged events only. Always true.
  virtual bool QueryEvents(std::vector<TEvent>& out, QDate& begin, QDate& end,
                           const std::vector<uint64_t>& categories, const std::vector<uint64_t>& families,
                           const std::vector<uint64_t>& payees, const std::vector<uint64_t>& projects,
                           const std::vector<uint64_t>& tags, bool secondCodeFilter, uint8_t secondCode,
                           bool firstCodeFilter, uint8_t firstCode, bool keepOverdue, bool withoutTexts);
  // The next occurrence of every scheduled event that passes the filters, as an unposted event under a
  // fresh ID; the status filter as for planned transactions. Always true.
  virtual bool QueryPlannedEvents(std::vector<TEvent>& out, const std::vector<uint64_t>& categories,
                                  const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                                  const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags,
                                  bool secondCodeFilter, uint8_t secondCode, bool firstCodeFilter,
                                  uint8_t firstCode, bool statusFilter, bool active);

  // The days that a balance history makes records for when it fills its gaps: 1900-01-01 to 2199-12-31, so
  // that a period of millions of days cannot exhaust memory.
  static constexpr int32_t kFirstHistoryDay = -25567;
  static constexpr int32_t kLastHistoryDay = 84005;
  // The balance of an account set (filled with every account the user sees when empty) in the display
  // currency at the end of every day from begin to end (put in order in place), with the day's counted
  // movements: cleared transactions, and with `withFutureUncleared` also uncleared ones after today; loan
  // transactions only with `withLoans`; transfers within the set only with `withInternalTransfers`.
  void QueryBalanceHistory(std::set<uint64_t>& accounts, uint64_t& currencyID, QDate& begin, QDate& end,
                           std::map<QDate, TBalanceDay>& out, bool withInternalTransfers, bool withLoans,
                           bool withFutureUncleared);
  // Copies of the scheduled transactions the user sees through their accounts and categories; with either
  // flag only those with an account on that side. The number of entries.
  uint64_t GetVisibleScheduledTransactions(std::vector<TScheduledTransaction>& out, bool withdrawSideOnly,
                                           bool targetSideOnly);
  // Uncleared transactions dated up to today, the members of one split counted once.
  uint64_t CountUnclearedDue();
  // Flagged events of the first code 1 dated up to today (due scheduled events posted first).
  uint64_t CountDueEvents();

  // ---- Budgets and loans (budgets.cpp) -----------------------------------------------------------------

  // The budgets that pass the filters, evaluated: each period's planned figure (carried over with rollover),
  // actual figure in the budget's currency and difference, the transactions it counted, and the forecast
  // of the period that holds today. periodType: below 0 any, 8 both two-week types. With the status filter,
  // only budgets whose current period is exceeded (`exceeded`) or only those that are not; with the kind
  // filter, only expense budgets (`expenseKind`) or only income budgets. Always true.
  bool QueryBudgets(std::vector<TBudget>& out, int32_t periodType, const std::vector<uint64_t>& categories,
                    const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                    const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags, bool statusFilter,
                    bool exceeded, bool kindFilter, bool expenseKind, uint64_t budgetID);
  // The loans that pass the filters, with their texts, balance, what is paid and what remains, and the
  // transactions that name them. With the status filter, only closed loans (`closed`) or only open ones,
  // but always the one named by loanID; with the direction filter, only borrowed (`borrowed`) or only lent
  // ones. Always true.
  bool QueryLoans(std::vector<TLoan>& out, const std::vector<uint64_t>& categories,
                  const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                  const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags, bool statusFilter,
                  bool closed, bool directionFilter, bool borrowed, uint64_t loanID);

  // ---- Exchange rates, display orders and typed entry access (exrates.cpp, typed_access.cpp) ----------

  // Every stored rate that the current user may see, by pair, each list in (Date, entry ID) order: the last
  // element is the rate in force. The rate operations rebuild it whenever the stored rates have changed
  // since it was built, by whatever path (saves, undo and redo, merges, loads, login).
  std::map<TExRateHeader, std::vector<TExRateValue>, ExRateCompare> ExRateCache;

  void RebuildExRates();
  // The factor that turns an amount in the first currency into the second. A pair without a usable stored
  // rate in force (in either direction) is derived through one currency that has stored rates with both:
  // the default currency when it has, else the first such currency by ID. 1.0 for equal currencies, and
  // for currency 0 and a pair without any such rate (HasExRate tells those apart).
  double GetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID);
  // Whether GetExRate has a rate for the pair, stored or derived: true for equal currencies, false for
  // currency 0 and for a pair whose 1.0 stands for no rate at all.
  bool HasExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID);
  // GetExRate between the currencies of two accounts (0 for an ID that names no account).
  double GetAccountsExRate(uint64_t firstAccountID, uint64_t secondAccountID);
  // One unit of `from` is worth `rate` units of `to`, from today. Keeps one stored entry per pair. False
  // when refused (equal currencies, currency 0, a rate that is no usable number, before login) or when the
  // store refused a write.
  bool SetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID, double rate);

  // Copies of every entry of the type that the current user may see, in ascending ID; false and an empty
  // list when the store refuses the listing (before login).
  bool GetScheduledTransactions(std::vector<TScheduledTransaction>& out, bool loadTexts);
  bool GetLoans(std::vector<TLoan>& out, bool loadTexts);
  bool GetBudgets(std::vector<TBudget>& out, bool loadTexts);
  bool GetEvents(std::vector<TEvent>& out, bool loadTexts);
  bool GetScheduledEvents(std::vector<TScheduledEvent>& out, bool loadTexts);
  bool GetCurrencies(std::vector<TCurrency>& out, bool loadTexts);
  bool GetExRates(std::vector<TExRate>& out, bool loadTexts);
  bool GetSortOrders(std::vector<TSortOrder>& out, bool loadTexts);
  bool GetAccounts(std::vector<TAccount>& out, bool loadTexts);

  // A copy of one entry; false, with `out` as it was, when the ID names no entry of that type.
  bool GetScheduledTransaction(uint64_t id, TScheduledTransaction& out, bool loadTexts);
  bool GetScheduledEvent(uint64_t id, TScheduledEvent& out, bool loadTexts);
  bool GetEvent(uint64_t id, TEvent& out, bool loadTexts);
  bool GetAccount(uint64_t id, TAccount& out, bool loadTexts);
  bool GetAccountGroup(uint64_t id, TAccGroup& out, bool loadTexts);
  bool GetCategory(uint64_t id, TCategory& out, bool loadTexts);
  bool GetSplit(uint64_t id, TSplit& out, bool loadTexts);
  bool GetLoan(uint64_t id, TLoan& out, bool loadTexts);
  bool GetBudget(uint64_t id, TBudget& out, bool loadTexts);
  // The recurrence of a scheduled transaction; a default one when the ID names none.
  TSchedule GetSchedule(uint64_t id);
  // Loads the texts of every transaction of the list that is not an unposted occurrence.
  void LoadTransactionTexts(std::vector<TTransaction>& list);

  // Saves a copy under its own ID (the ID, or 0 when the store refuses).
  uint64_t ModifyCategory(const TCategory& entry);
  uint64_t ModifyScheduledTransaction(const TScheduledTransaction& entry);
  uint64_t ModifyTransaction(const TTransaction& entry);
  uint64_t ModifyLoan(const TLoan& entry);
  uint64_t ModifyBudget(const TBudget& entry);
  uint64_t ModifyEvent(const TEvent& entry);
  uint64_t ModifyScheduledEvent(const TScheduledEvent& entry);
  uint64_t ModifyExRate(const TExRate& entry);
  uint64_t ModifySortOrder(const TSortOrder& entry);
  // Adds a copy under a fresh ID (the ID, or 0 when the store refuses).
  uint64_t AddExRate(const TExRate& entry);
  uint64_t AddSortOrder(const TSortOrder& entry);

  // All currencies, or the enabled ones, in name order with their texts; one currency named "<none>" when
  // there is none to give. Always true.
  bool GetSortedCurrencies(std::vector<TCurrency>& out, bool all);

  // ---- Accounts, categories and currencies (accounts.cpp, categories.cpp, currencies.cpp) -------------

  bool GetAccGroups(std::vector<TAccGroup>& out, bool loadTexts);
  // The account groups with their texts, in display order. Always true.
  bool GetSortedAccGroups(std::vector<TAccGroup>& out);
  // The currency and the icon of an account; 0 when the ID names no account.
  uint64_t GetAccountCurrency(uint64_t id);
  uint32_t GetAccountImage(uint64_t id);
  uint64_t ModifyAccount(const TAccount& entry);
  // Deletes an account and detaches it from the transactions the user sees: a side that names it is
  // emptied, and a transaction left with no account at all is deleted. False when the ID names no account
  // or the store refuses the deletion. No rights test of its own.
  bool DeleteAccount(uint64_t id);

  bool GetCategories(std::vector<TCategory>& out, bool loadTexts);
  // The last category met on the way up from the ID before the root or before an ID that names no
  // category: the top-level ancestor inside the root's tree. 0 for the root itself, an ID that names no
  // category, or a chain longer than kMaxParentSteps.
  uint64_t GetTopParent(uint64_t id, uint64_t rootID);
  // Whether any category the user may list, hidden ones included, has the ID as its parent.
  bool HasChildren(uint64_t id);
  // The direct children the user sees of a category or a fixed root: 4 stands for both sides, and a
  // category stored under 4 is a child of 2 and of 3 as well. With loadTextsAndSort, with their texts and
  // in display order (equal orders by ID). Always true.
  bool GetChildCategories(uint64_t parentID, std::vector<TCategory>& out, bool loadTextsAndSort);
  // Deletes a category: its children the user sees move up to its parent or, when recursive, are deleted
  // first; the entries that name it are given its parent (0 for a fixed root). No rights test of its own.
  bool DeleteCategory(uint64_t id, bool recursive);
  uint32_t GetCategoryImage(uint64_t id);
  // Puts the new ID in the first of the four IDs that holds the old one; false when none does.
  static bool ReplaceCategoryID(uint64_t oldID, uint64_t newID, TCategories& categories);
  // Whether the ID is one of the list's IDs or lies below one of them.
  bool IsInCategories(const std::vector<uint64_t>& ids, uint64_t id);
  uint64_t AddCategory(const TCategory& entry);

  bool GetCurrency(uint64_t id, TCurrency& out, bool loadTexts);
  uint64_t AddCurrency(const TCurrency& entry);
  uint64_t ModifyCurrency(const TCurrency& entry);

  // The display order and expanded state of an entry for the current user; both stay as the caller set
  // them when there is none.
  void GetSortOrder(uint64_t entryID, uint32_t& order, bool& expanded) override;
  // Stores them for the current user, keeping one record per user and entry. Does nothing before login.
  void SetSortOrder(uint64_t entryID, uint32_t order, bool expanded);

  // The earliest day of the data: the first visible transaction's date, no later than today and no earlier
  // than 1970-01-01; today when there is none.
  virtual QDate GetStartDate();

  // The five database texts. Slots 0 to 2 are the captions of the custom fields, 3 the cloud account and 4
  // the owner's password hint; any other slot number reads as the empty text and changes nothing.
  static constexpr uint32_t kSlotCount = 5;
  static constexpr uint32_t kSlotCloudAccount = 3;
  static constexpr uint32_t kSlotPasswordHint = 4;

  // The text of a text entry, or the empty text when there is none.
  std::u32string GetString(uint64_t id) const;
  std::u32string GetDBString(uint32_t slot) const;
  // An empty text deletes the slot's text entry. The slot's stamp rises, so that a merge takes the newer
  // text; the slot itself travels only with whole files. Not undoable.
  void SetDBString(uint32_t slot, const std::u32string& text);

  // ---- Transactions, splits and loans (transactions.cpp, splits.cpp) -------------------------------------

  // Copies stored as new entries under fresh IDs, whatever ID they carry: the new ID, 0 when refused.
  uint64_t AddTransaction(const TTransaction& transaction);
  uint64_t AddScheduledTransaction(const TScheduledTransaction& scheduled);
  uint64_t AddSplit(const TSplit& split);
  // Saves a copy under its own ID (the ID, or 0 when the store refuses).
  uint64_t ModifySplit(const TSplit& split);
  // Saves a split with the transactions of its in-memory list as its members, which replace the stored
  // ones; a new split (ID 0) takes its stored ID. Refused for an existing split that is read-only for the
  // user. True when every member was stored.
  virtual bool SaveSplit(TSplit& split);
  // Deletes the split and its members; refused when the split or a member is read-only for the user.
  bool DeleteSplit(uint64_t splitID);
  // Saves a loan and keeps its opening transaction in step with it: made, changed, or deleted when the
  // loan names no account. The loan's ID, 0 when the store refused it.
  uint64_t SaveLoan(const TLoan& loan);

  // ---- Suggestion builders (suggestions.cpp) ---------------------------------------------------------
  //
  // Lists from which an editor can suggest names and categories, over what the current user sees. Names
  // are exact keys of the indexes (names differing in case are distinct) and display lists are in
  // LessNoCase order, equal names in the order they were met. The side filter: expense alone passes
  // entries with a withdraw account and no target account, income alone the reverse, both only
  // transfers, neither everything.

  // A: the distinct names of the transactions, newest first until `limit` of them (0: all), whose category
  // lies under `categoryID` (0: any). B: one item for each named scheduled transaction. Both filtered by
  // side and in display order.
  void GetNameSuggestions(std::list<TNameSuggestion>& a, std::list<TNameSuggestion>& b, uint32_t limit,
                          uint64_t categoryID, bool expense, bool income);
  // Appends one item per kind and name, from the latest transaction of the name or, over them, from a
  // schedule; by kind, then name. Entries with a hidden account or category are left out. The number
  // appended.
  size_t GetDescriptionIndex(std::list<TSuggestion>& out);
  // `out`: one item per kind, category and name, from the schedules and then the transactions (the later
  // in ID order wins); by kind, category, then name. `recent`: the same keys among the transactions dated
  // less than 60 days before today (or later), each counting its uses beyond the first, most used first.
  // The size of `out`.
  size_t GetRecentDescriptions(std::list<TSuggestion>& out, std::vector<TSuggestion>& recent);
  // Replaces `out` by category items (kind 3) of every category whose parent is the root (2 and 3 also
  // take the categories of both sides, 4 those of either; 0 takes all); with `withAncestors`, also those
  // whose top-level ancestor's parent is. The number of items.
  size_t GetCategorySuggestions(uint64_t rootID, bool withAncestors, std::list<TSuggestion>& out);
  // Replaces `out` by the categories the user sees below the root, with their texts; a root of 2 or 3
  // gives both sides. Always true.
  bool GetCategoriesUnder(uint64_t rootID, std::list<TCategory>& out);

 protected:
  // The posting step of the transaction query: posts what has fallen due and hands back the occurrences
  // after today up to the limit.
  virtual void PostForQuery(QDate limit, std::vector<TTransaction>& ghosts);
  // From this many stored transactions on, the query's index is built on several threads, when the owner is
  // logged in (the lookups that hide entries from another user are no work for many threads). Tests lower
  // it, so that small databases are built that way too.
  size_t ParallelIndexFrom = 65536;
  // The keys worth one more of those threads in the steps after the walk; tests lower it too.
  size_t KeysPerIndexHelper = size_t{1} << 17;

 private:
  // What a cache was built from: the generation of its entry group and the user it was built for.
  struct TCacheSource {
    uint64_t Generation = 0;
    bool LoggedIn = false;
    uint64_t UserID = 0;
    friend bool operator==(const TCacheSource&, const TCacheSource&) = default;
  };
  TCacheSource SourceOf(uint32_t group) const { return {Generation(group), LoggedIn, CurrentUserID}; }
  // Empties the display-order cache when the stored display orders or the user changed since it was filled.
  void RefreshSortOrderCache();

  std::optional<TCacheSource> exRatesSource_;
  // The usable stored rates in force, from each currency to every currency it has one with (both
  // directions), rebuilt with ExRateCache: the currencies a missing pair may be derived through.
  std::map<uint64_t, std::map<uint64_t, double>> exRateLinks_;
  // GetExRate's answer, or false when the pair has no rate, stored or derived.
  bool FindExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID, double& rate);
  std::optional<TCacheSource> sortOrdersSource_;
  // The first display order of each entry for the current user, from one walk over the stored ones; empty
  // until a lookup misses the cache, reset with it.
  std::optional<std::unordered_map<uint64_t, std::pair<uint32_t, bool>>> sortOrderIndex_;

 public:
  // Per account, the signed sum of the cleared transactions dated on or before the day (targets in, withdrawals
  // out), each in its account's currency: what the accounts list shows beside the initial balances. Only
  // accounts that such a transaction names have a sum; transactions hidden from the user count for no one.
  std::map<uint64_t, double> ClearedAccountSums(QDate through);

 private:
  // What the period query keeps between calls, so that a query costs what its period holds rather than what
  // the database holds: the transactions the user sees by date, and per account
  // the running sums by date that the opening balance of any period is read from.
  struct TAccountDaySums {
    QDate Date;
    double Cleared = 0;    // the account's cleared amounts dated on or before Date, summed
    double Uncleared = 0;  // the same for the uncleared ones
  };
  struct TQueryIndex {
    // By date, the rows of one day in ascending ID; hidden rows are left out.
    std::vector<const TTransactionRecord*, UninitializedAllocator<const TTransactionRecord*>> ByDate;
    // The accounts the rows name, ascending; the sums of AccountIDs[i] are Sums[SumsBegin[i]] up to
    // Sums[SumsBegin[i + 1]], one per date on which the account has a row, ascending, dated by SumDates at
    // the same places (apart, so that no date is padded to the width of a sum).
    struct TDaySums {
      double Cleared = 0;
      double Uncleared = 0;
    };
    std::vector<uint64_t> AccountIDs;
    std::vector<uint32_t> SumsBegin;
    std::vector<QDate> SumDates;
    std::vector<TDaySums> Sums;
  };
  // Rebuilt when the transactions or the user changed since, and for a user other than the owner also when
  // the accounts or categories changed (they decide what he may see); valid until the store changes.
  const TQueryIndex& QueryIndex();
  // The account's sums over its rows dated before the day; zeros for an account without rows.
  static TAccountDaySums SumsBefore(const TQueryIndex& index, uint64_t accountID, QDate day);

  TQueryIndex queryIndex_;
  std::optional<TCacheSource> queryIndexSource_;
  uint64_t queryIndexMainGeneration_ = 0;
};

class DataBase : public TQuenzDB {
 public:
  // Decompression gives up beyond this much output, so that a small hostile input cannot exhaust memory.
  static constexpr uint64_t kMaxInflatedBytes = uint64_t{1} << 30;

  bool Opened = false;
  // User 0. Not stored as an entry: a load fills its password, hint and settings from the header.
  TUser Owner;

 private:
  // The collections, each holding a pointer back to this database.
  std::unique_ptr<ICurrencies> currencies_;
  std::unique_ptr<IAccounts> accounts_;
  std::unique_ptr<ICategories> categories_;
  std::unique_ptr<ITransactions> transactions_;
  std::unique_ptr<ISplits> splits_;

 public:
  // The current period of the document's window; loaded from and saved into the header.
  TimeInterval Interval;

  DataBase();
  ~DataBase() override;

  // The collections through which the views read and change entries.
  ICurrencies& Currencies() { return *currencies_; }
  IAccounts& Accounts() { return *accounts_; }
  ICategories& Categories() { return *categories_; }
  ITransactions& Transactions() { return *transactions_; }
  ISplits& Splits() { return *splits_; }

  // Forgets the open database: entries, history, text slots, header and owner; no user stays logged in.
  // The caches, the current settings and the period stay until the next load sets them. The room the
  // entries took goes with them.
  void Close();

  // New databases. A template that cannot be read as a database still gives a usable one: the built-in
  // currencies (USD, EUR and GBP enabled, USD the default) and one account "Main". Either way the database
  // is open with the owner logged in, has an identity of its own, and its period is the current month.
  int NewFromTemplate(IInputStream& in);
  // -2, and the database as it was, when the file cannot be opened; else 0.
  int NewFromTemplateFile(const char* path);
  // A copy of the account as a new entry: its ID, or 0 when refused.
  uint64_t AddAccount(const TAccount& account);

  // Makes a user current (0 = the owner) and forgets the undo history. For another user, that user's default
  // currency becomes the current one; false when there is no such user, who stays current all the same.
  bool Login(uint64_t userID);
  // A copy of the user record, its texts loaded when asked; false (out untouched) when there is none.
  bool GetUser(uint64_t userID, TUser& out, bool withTexts);
  // Saves a copy under the write rules; a refusal is not reported.
  void SaveUser(const TUser& user);
  // The user records the current user may see, in ascending ID; works before login.
  bool GetUsers(std::list<TUser>& out, bool withTexts);
  // The same with texts, after a copy of the owner when asked.
  void GetUsers(std::vector<TUser>& out, bool withOwner);
  // Whether any user record exists or the owner has a password.
  bool HasPassword();

  // The owner password: up to 60 UTF-16 units in the header, whole characters only.
  std::u32string GetAdminPassword() const;
  std::u32string GetPasswordHint() const;
  // For the owner, the password (cut to whole characters within 60 units) and the hint; for another user,
  // that user's record. An empty password removes the protection. Not undoable; nothing while closed or
  // read-only.
  void SetPassword(const std::u32string& password, const std::u32string& hint);
  // 0 Monday .. 6 Sunday.
  void SetFirstDayOfWeek(uint8_t day);

  // Whole database files.
  int Load(IInputStream& in);
  int LoadFile(const char* path);
  int Save(IOutputStream& out);
  // The first step of every save, which Save takes itself: the head takes the default account and the
  // period (they travel with the file but are no merged settings, so no new stamp), and the default
  // currency goes to the owner's head, with a new stamp when it changed, or, with another user logged in,
  // to that user's record. A caller that writes the head (WriteFileHeader) and the record stream itself
  // takes this step first.
  void PrepareHeadForSave();
  // Writes beside the file and replaces it only once the new file is complete on disk.
  int SaveFile(const char* path);
  int Merge(IInputStream& in);
  int MergeFile(const char* path);
  // Merges only the body of a file, with no check of its identity; leaves an undo step of type 1 open.
  int ReloadFile(const char* path);

  // Change images. The change list is kept unless the image was written whole.
  int SavePartial(IOutputStream& out);
  int SavePartialFile(const char* path);
  int MergePartial(IInputStream& in);
  int MergePartialFile(const char* path);

  // The record stream as one zlib stream, and back (merging it into the store).
  bool WriteCompressed(IOutputStream& out);
  bool ReadCompressed(IInputStream& in, bool reset);

  // zlib at level 1 through 64 KiB buffers. Deflate: 0, -1 for a short write, or zlib's code when it cannot
  // start. Inflate: 0 at the end of the zlib stream, -1 for a short write, -3 for input that is missing,
  // damaged or wants a dictionary, -4 when zlib runs out of memory or the output would exceed `limit`, or
  // zlib's code when it cannot start.
  static int Deflate(IInputStream& in, IOutputStream& out);
  static int Inflate(IInputStream& in, IOutputStream& out, uint64_t limit = kMaxInflatedBytes);

 protected:
  // The most output that decompressing a body or a change image may give.
  virtual uint64_t InflateLimit() const { return kMaxInflatedBytes; }
  // The stream through which the path forms write their file.
  virtual IOutputStream& FileOutput(OutputStream& file) { return file; }

 private:
  // After a load: the owner takes its password, hint and settings from the header and slot 4.
  void TakeOwnerFromHeader();
  // Saving with a user logged in keeps the current default currency in that user's record.
  void StoreUserDefaultCurrency();
  // The minimal database made when no template could be read.
  void AddBuiltInCurrenciesAndAccount();
  // Save without its trace line.
  int WriteDatabase(IOutputStream& out);
  // Close, keeping the room of the entries for the load that follows.
  void CloseForLoad();
  // Load, Merge and MergePartial, whose callers turn a failed allocation into a failed operation.
  int LoadDatabase(IInputStream& in);
  int MergeDatabase(IInputStream& in);
  int MergeChangeImage(IInputStream& in);
  // ReadCompressed(in, true) for a load, which clears the store whenever it fails: reads the records as
  // they inflate.
  bool LoadCompressedBody(IInputStream& in);
  // Merges a body at the current position as a merge does: 0, or -1 when it cannot be read.
  int MergeBody(IInputStream& in, uint32_t version);
};

}  // namespace quenz
