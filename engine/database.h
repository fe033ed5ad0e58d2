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
#include <string>
#include <utility>
#include <vector>

#include "account.h"
#include "core_db.h"
#include "db_header.h"
#include "streams.h"
#include "time_interval.h"
#include "user.h"

namespace quenz {

class TQuenzDB : public TCoreDB {
 public:
  // Display order and expanded state by entry ID, for the current user only; emptied at login.
  std::map<uint64_t, std::pair<uint32_t, bool>> SortOrderCache;
  // The whole database refuses changes.
  bool ReadOnly = false;
  // The current user's default currency, default account and period.
  TDBUserSettings UserSettings;

  std::unique_ptr<TBaseEntry> CreateEntry(uint32_t type) override;
  uint32_t GetTypeGroup(uint32_t type) override;
  // Stub until display orders exist: every entry keeps the order and expanded state it was given.
  void GetSortOrder(uint64_t entryID, uint32_t& order, bool& expanded) override;

  // Rebuilds the exchange-rate cache from the stored rates. Empty until exchange rates are built.
  void RebuildExRates();
  // Posts the due occurrences of the schedules. Empty until the scheduler is built.
  void ProcessScheduled();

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
  // Merges a body at the current position as a merge does: 0, or -1 when it cannot be read.
  int MergeBody(IInputStream& in, uint32_t version);
};

}  // namespace quenz
