#pragma once
// The database classes: TQuenzDB adds the entry factory and the settings of a finance database to the entry
// store; DataBase adds the database file and change images (load, save, merge, partial save and merge),
// their compression and the current period.
//
// Results are int codes:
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
#include <map>
#include <memory>
#include <utility>

#include "core_db.h"
#include "db_header.h"
#include "streams.h"
#include "time_interval.h"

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
};

class DataBase : public TQuenzDB {
 public:
  // Decompression gives up beyond this much output, so that a small hostile input cannot exhaust memory.
  static constexpr uint64_t kMaxInflatedBytes = uint64_t{1} << 30;

  bool Opened = false;
  // The current period of the document's window; loaded from and saved into the header.
  TimeInterval Interval;

  DataBase() = default;
  ~DataBase() override;

  // Forgets the open database: entries, history, text slots and header; no user stays logged in.
  void Close();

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
  // The owner takes its password, hint and settings from the header after a load. Empty until the owner
  // is held as a user record.
  virtual void TakeOwnerFromHeader() {}
  // Saving with a user logged in stores the current default currency in that user's record. Empty until
  // user records exist.
  virtual void StoreUserDefaultCurrency() {}
  // The most output that decompressing a body or a change image may give.
  virtual uint64_t InflateLimit() const { return kMaxInflatedBytes; }
  // The stream through which the path forms write their file.
  virtual IOutputStream& FileOutput(OutputStream& file) { return file; }

 private:
  // Save without its trace line.
  int WriteDatabase(IOutputStream& out);
  // Merges a body at the current position as a merge does: 0, or -1 when it cannot be read.
  int MergeBody(IInputStream& in, uint32_t version);
};

}  // namespace quenz
