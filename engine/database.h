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
#include "user.h"

namespace quenz {

class TBudget;
class TCategory;
class TCurrency;
class TEvent;
class TExRate;
class TLoan;
class TScheduledEvent;
class TScheduledTransaction;
class TSortOrder;
class TTransaction;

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

  // ---- Transaction query (query.cpp) -----------------------------------------------------------------

  bool GetTransaction(uint64_t id, TTransaction& out, bool loadTexts);
  bool GetTransactions(std::vector<TTransaction>& out, bool loadTexts);
  // The rows of a period for a set of accounts, with amounts and running balances in a display currency.
  virtual uint64_t QueryTransactions(std::vector<TTransaction>& out, uint64_t& currencyID, QDate& begin,
                                     QDate& end, std::set<uint64_t>& accounts,
                                     const std::vector<uint64_t>& categories,
                                     const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                                     const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags,
                                     bool checkBoxFilter, bool checkBoxValue, bool clearedFilter,
                                     uint32_t clearedValue, bool keepUncleared, bool withoutTexts,
                                     bool loanRowsOnly);

  // ---- Exchange rates, display orders and typed entry access (exrates.cpp, typed_access.cpp) ----------

  // Every stored rate that the current user may see, by pair, each list in (Date, entry ID) order: the last
  // element is the rate in force. The rate operations rebuild it whenever the stored rates have changed
  // since it was built, by whatever path (saves, undo and redo, merges, loads, login).
  std::map<TExRateHeader, std::vector<TExRateValue>, ExRateCompare> ExRateCache;

  void RebuildExRates();
  // The factor that turns an amount in the first currency into the second: 1.0 for equal currencies, for
  // currency 0 and for a pair without a usable rate.
  double GetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID);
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

  // A copy of one entry; false, with `out` as it was, when the ID names no entry of that type.
  bool GetScheduledTransaction(uint64_t id, TScheduledTransaction& out, bool loadTexts);
  bool GetScheduledEvent(uint64_t id, TScheduledEvent& out, bool loadTexts);
  bool GetEvent(uint64_t id, TEvent& out, bool loadTexts);
  // The recurrence of a scheduled transaction; a default one when the ID names none.
  TSchedule GetSchedule(uint64_t id);
  // Loads the texts of every transaction of the list that is not an unposted occurrence.
  void LoadTransactionTexts(std::vector<TTransaction>& list);

  // Saves a copy under its own ID (the ID, or 0 when the store refuses).
  uint64_t ModifyCategory(const TCategory& entry);
  uint64_t ModifyScheduledTransaction(const TScheduledTransaction& entry);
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
  std::optional<TCacheSource> sortOrdersSource_;
};

class DataBase : public TQuenzDB {
 public:
  // Decompression gives up beyond this much output, so that a small hostile input cannot exhaust memory.
  static constexpr uint64_t kMaxInflatedBytes = uint64_t{1} << 30;

  bool Opened = false;
  // User 0. Not stored as an entry: a load fills its password, hint and settings from the header.
  TUser Owner;
  // TODO(collections): the owned collection objects go here, in this order: currencies, accounts,
  // categories, transactions, splits; each holds a pointer back to this database.
  // The current period of the document's window; loaded from and saved into the header.
  TimeInterval Interval;

  DataBase();
  ~DataBase() override;

  // Forgets the open database: entries, history, text slots, header and owner; no user stays logged in.
  // The caches, the current settings and the period stay until the next load sets them.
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
  // ReadCompressed(in, true) for a load, which clears the store whenever it fails: reads the records as
  // they inflate.
  bool LoadCompressedBody(IInputStream& in);
  // Merges a body at the current position as a merge does: 0, or -1 when it cannot be read.
  int MergeBody(IInputStream& in, uint32_t version);
};

}  // namespace quenz
