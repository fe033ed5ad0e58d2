#pragma once
// Entries: every stored thing of a database is an entry with a fixed 40-byte header and a fixed-layout data
// block of its class. Texts are entries of their own, referenced from their owners by ID.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bytes.h"
#include "text.h"

namespace quenz {

class TCoreDB;

// Entry type codes.
enum : uint32_t {
  kTypeDeleted = 1,
  kTypeString = 10,
  kTypeCurrency = 100,
  kTypeAccount = 101,
  kTypeAccGroup = 102,
  kTypeCategory = 103,
  kTypeExRate = 104,
  kTypeBudget = 105,
  kTypeBudgetFilter = 106,
  kTypeLoan = 107,
  kTypeEvent = 108,
  kTypeTag = 109,
  kTypeUser = 110,
  kTypeSortOrder = 111,
  kTypeTransaction = 200,
  kTypeScheduledTransaction = 201,
  kTypeSplit = 202,
  kTypeScheduledEvent = 203,
};

// Entry groups: the store keeps one ID-keyed map per group.
enum : uint32_t {
  kGroupMain = 0,  // currencies, accounts, account groups, categories, budgets, loans, splits, schedules
  kGroupTransactions = 1,
  kGroupEvents = 2,
  kGroupUsers = 3,
  kGroupChildren = 4,  // tags, budget filters, display orders
  kGroupExRates = 5,
  kGroupTexts = 6,
  kGroupCount = 7,
};

struct THeader {
  static constexpr size_t kSize = 40;

  uint64_t ID = 0;
  uint64_t LastModDate = 0;
  uint64_t OwnerID = 0;
  uint32_t Type = 0;
  uint32_t SecondaryType = 0;
  uint32_t Size = 0;
  bool Hidden = false;
  bool ReadOnly = false;

  void Write(ByteWriter& out) const;
  // Parses exactly kSize bytes.
  static THeader Parse(const uint8_t* bytes);

  friend bool operator==(const THeader&, const THeader&) = default;
};

// Asks for an entry whose data a read fills in at once: the fields a new entry takes from the clock (today's
// date, the time of day) are left at zero instead. A load makes a million entries, and asking the clock for
// each took a tenth of the time spent reading them.
struct TForReading {
  explicit TForReading() = default;
};

class TBaseEntry {
 public:
  THeader Header;

  TBaseEntry(uint32_t type, uint32_t version, uint32_t dataSize);
  virtual ~TBaseEntry() = default;
  TBaseEntry(const TBaseEntry&) = default;
  TBaseEntry& operator=(const TBaseEntry&) = default;

  // Entries made while a TEntryPool::Scope is open on the thread are placed in its pool (entry_pool.h);
  // all others take heap blocks of their own.
  static void* operator new(size_t n);
  static void operator delete(void* p, size_t n) noexcept;

  virtual void WriteHeader(ByteWriter& out);
  // Stores each text with TCoreDB::SetText under its ID and keeps the ID returned.
  virtual void StoreTexts(TCoreDB& db);
  // Deletes each text entry of this entry (the IDs stay, so that undo can bring the entry back whole).
  virtual void DeleteTexts(TCoreDB& db);
  // Empties the in-memory texts and other loaded state; the text IDs stay.
  virtual void ClearTexts();
  // Sets every text ID to 0, so that storing makes new text entries.
  virtual void ResetTextIDs();
  // Writes exactly Header.Size bytes.
  virtual void WriteData(ByteWriter& out) const = 0;
  // Reads the data block of the given stored layout version from a view of exactly the record's bytes.
  virtual bool ReadData(ByteReader& in, uint32_t version) = 0;
  virtual uint64_t GetParentID() const { return 0; }
  virtual uint32_t GetGroup() const = 0;
  // Fills the in-memory texts from their IDs.
  virtual void LoadTexts(TCoreDB& db);

  void SetID(uint64_t id) { Header.ID = id; }
  void SetAccess(bool readOnly, bool hidden, uint64_t ownerID);
  void AddLastModDate(uint64_t n) { Header.LastModDate += n; }

 protected:
  // Classes with texts list their (text ID field, text) pairs here; the default text operations walk them.
  using TextVisitor = std::function<void(uint64_t& id, TTextSlot text)>;
  virtual void VisitTexts(const TextVisitor& visit);
};

// A text: stored as UTF-16 units, SecondaryType the number of units and Size twice that. In memory too it
// keeps the units as stored, in one block holding their count and the units: a database holds as many
// texts as records, and this takes half the memory of the UTF-32 in which the entries hold their texts
// and a third less than a string object would. The store converts as texts are set and read.
class TStringEntry : public TBaseEntry {
 public:
  TStringEntry() : TBaseEntry(kTypeString, 0, 0) {}
  explicit TStringEntry(std::u32string_view text);
  TStringEntry(const TStringEntry& other);
  TStringEntry& operator=(const TStringEntry& other);
  TStringEntry(TStringEntry&& other);
  TStringEntry& operator=(TStringEntry&& other);
  ~TStringEntry() override { Free(); }

  // The stored units.
  std::u16string_view Text() const;
  // The text as the entries hold it.
  std::u32string Decoded() const;
  // Where the units live (null for the empty text), for a walk that asks the memory for them ahead of use.
  const void* Storage() const { return Block(); }
  // The bytes of the pool a text of `count` units takes beside the entry itself.
  static size_t PooledBytes(size_t count);

  void WriteHeader(ByteWriter& out) override;
  void StoreTexts(TCoreDB&) override {}
  void DeleteTexts(TCoreDB&) override {}
  void ClearTexts() override {}
  void ResetTextIDs() override {}
  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupTexts; }
  void LoadTexts(TCoreDB&) override {}

 private:
  // Room for `count` units; empty for the empty text. A text read into an entry of a pool takes its
  // units from the same pool.
  char16_t* Allocate(size_t count);
  void Free();
  void UpdateLayout();
  // The block's address: the count first, unless the word holds it.
  char16_t* Block() const {
    return reinterpret_cast<char16_t*>(units_ & ((units_ & kCountInWord) != 0 ? kAddressBits : ~kFlagBits));
  }
  // Whether the word can hold the count beside a block's address (both checked at run time: the word is
  // only as wide as a pointer, and addresses need not leave its upper bits free).
  static bool CountFitsWord(size_t count) { return kCountShift > 0 && count <= kMostCountInWord; }
  static bool AddressFitsWord(const void* block) {
    return kCountShift > 0 && (reinterpret_cast<uintptr_t>(block) & ~kAddressBits) == 0;
  }

  // The lowest bit marks a block of the pool, which the pool takes back as a whole. A block of the pool
  // holds just the units, and the word keeps their count in its upper bits (texts are most of a
  // database's records, and a count of their own takes a tenth of a usual text's room); every other block
  // (and a text too long for the word) holds the count in its first two units, low half first, the units
  // after.
  static constexpr uintptr_t kPooledUnits = 1;
  static constexpr uintptr_t kCountInWord = 2;
  static constexpr uintptr_t kFlagBits = kPooledUnits | kCountInWord;
  static constexpr int kCountShift = sizeof(uintptr_t) >= 8 ? 48 : 0;
  static constexpr size_t kMostCountInWord = kCountShift > 0 ? 0xFFFF : 0;
  static constexpr uintptr_t kAddressBits =
      (kCountShift > 0 ? (uintptr_t{1} << (kCountShift % (8 * sizeof(uintptr_t)))) - 1 : ~uintptr_t{0}) & ~kFlagBits;
  uintptr_t units_ = 0;
};

// One row of the type registry: the current layout of every entry type.
struct TEntryTypeInfo {
  uint32_t Type;
  uint32_t Version;   // current layout version (texts: their length)
  uint32_t DataSize;  // data bytes of the current layout (texts: twice their length)
  uint32_t Group;
};

// All 17 entry types, in type order.
extern const TEntryTypeInfo kEntryTypes[17];

// The registry's entry group of a type code; 0 for a code without a class.
uint32_t GroupOfType(uint32_t type);
// An entry of the class registered for the type code, to be read into (made TForReading where the class
// takes it, else default-constructed), or null (also for 1, deletions).
std::unique_ptr<TBaseEntry> CreateRegisteredEntry(uint32_t type);

}  // namespace quenz
