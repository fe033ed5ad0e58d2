/*
 * Gives entries their stored header form, their memory and their texts. Entry objects come from
 * the current pool when there is one with room, otherwise from the heap, and deletion asks the
 * pool which case applies. The text operations of an entry all run through VisitTexts, which hands
 * out each text together with its ID. A text record keeps its UTF-16 units behind a single word,
 * units_, which Allocate sets, Text reads and Free resets; its header fields follow from the unit
 * count through UpdateLayout.
 */
#include "entry.h"

#include <algorithm>
#include <bit>

#include "core_db.h"
#include "entry_pool.h"

namespace quenz {

// The fields take 40 bytes: three of 8, three of 4, two flags of 1 and two zero bytes. Parse reads
// the same order, so the two must change together.
void THeader::Write(ByteWriter& out) const {
  out.U64(ID);
  out.U64(LastModDate);
  out.U64(OwnerID);
  out.U32(Type);
  out.U32(SecondaryType);
  out.U32(Size);
  out.Bool(Hidden);
  out.Bool(ReadOnly);
  out.Zeros(2);
}

// The caller must have kSize bytes at hand, as no length is passed. The two zero bytes at the end
// are left unread.
THeader THeader::Parse(const uint8_t* bytes) {
  ByteReader in(bytes, kSize);
  THeader h;
  in.U64(h.ID);
  in.U64(h.LastModDate);
  in.U64(h.OwnerID);
  in.U32(h.Type);
  in.U32(h.SecondaryType);
  in.U32(h.Size);
  in.Bool(h.Hidden);
  in.Bool(h.ReadOnly);
  return h;
}

// A pool that returns null is no failure: the entry then goes to the heap, which is why operator
// delete asks Owns instead of assuming the pool.
void* TBaseEntry::operator new(size_t n) {
  if (TEntryPool* pool = TEntryPool::Current())
    if (void* at = pool->Allocate(n)) return at;
  return ::operator new(n);
}

void TBaseEntry::operator delete(void* p, size_t n) noexcept {
  if (p == nullptr) return;
  // Only while the scope of a load is open can an entry of its pool be dropped this way (one made and
  // refused at once); the store holds the ones it keeps through handles that know where they live.
  if (TEntryPool* pool = TEntryPool::Current(); pool != nullptr && pool->Owns(p)) {
    pool->Unallocate(p, n);
    return;
  }
  ::operator delete(p);
}

TBaseEntry::TBaseEntry(uint32_t type, uint32_t version, uint32_t dataSize) {
  Header.Type = type;
  Header.SecondaryType = version;
  Header.Size = dataSize;
}

void TBaseEntry::WriteHeader(ByteWriter& out) { Header.Write(out); }

// The visitor gets the ID by reference, so the ID that SetText returns is stored back into the
// entry.
void TBaseEntry::StoreTexts(TCoreDB& db) {
  VisitTexts([&](uint64_t& id, TTextSlot text) { id = db.SetText(id, text.View()); });
}

// An ID of 0 means that no text is stored. The IDs keep their values here; ResetTextIDs is what
// zeroes them.
void TBaseEntry::DeleteTexts(TCoreDB& db) {
  VisitTexts([&](uint64_t& id, TTextSlot) {
    if (id != 0) db.DeleteText(id);
  });
}

void TBaseEntry::ClearTexts() {
  VisitTexts([](uint64_t&, TTextSlot text) { text.Clear(); });
}

void TBaseEntry::ResetTextIDs() {
  VisitTexts([](uint64_t& id, TTextSlot) { id = 0; });
}

// A slot is either wide or compact: where Wide gives null, the text is read into its compact form.
void TBaseEntry::LoadTexts(TCoreDB& db) {
  VisitTexts([&](uint64_t& id, TTextSlot text) {
    if (std::u32string* wide = text.Wide()) {
      db.GetText(id, *wide);
    } else {
      db.GetText(id, *text.Compact());
    }
  });
}

void TBaseEntry::SetAccess(bool readOnly, bool hidden, uint64_t ownerID) {
  Header.ReadOnly = readOnly;
  Header.Hidden = hidden;
  Header.OwnerID = ownerID;
}

// An entry type without texts keeps this default, which turns the text operations above into
// no-ops.
void TBaseEntry::VisitTexts(const TextVisitor&) {}

TStringEntry::TStringEntry(std::u32string_view text) : TBaseEntry(kTypeString, 0, 0) {
  const std::u16string units = EncodeUtf16String(text);
  if (char16_t* out = Allocate(units.size())) std::copy(units.begin(), units.end(), out);
  UpdateLayout();
}

// The header comes over with the base, so only the units need copying. Where they go depends on
// where this entry lives, not on where the other one does.
TStringEntry::TStringEntry(const TStringEntry& other) : TBaseEntry(other) {
  const std::u16string_view units = other.Text();
  if (char16_t* out = Allocate(units.size())) std::copy(units.begin(), units.end(), out);
}

TStringEntry& TStringEntry::operator=(const TStringEntry& other) {
  if (this == &other) return *this;
  TBaseEntry::operator=(other);
  const std::u16string_view units = other.Text();
  if (char16_t* out = Allocate(units.size())) std::copy(units.begin(), units.end(), out);
  return *this;
}

// Units of a pool stay where they are: a text moved out of the store takes a copy of them.
TStringEntry::TStringEntry(TStringEntry&& other) : TBaseEntry(other) { *this = std::move(other); }

TStringEntry& TStringEntry::operator=(TStringEntry&& other) {
  if (this == &other) return *this;
  TBaseEntry::operator=(other);
  if ((other.units_ & kPooledUnits) != 0) {
    const std::u16string_view units = other.Text();
    if (char16_t* out = Allocate(units.size())) std::copy(units.begin(), units.end(), out);
  } else {
    Free();
    units_ = other.units_;
  }
  // Heap units now belong to this entry, and a second owner would delete them again. Pooled units
  // were copied, and the source merely lets go of them.
  other.units_ = 0;
  return *this;
}

// Pooled units are not handed back one by one; only a heap block is deleted.
void TStringEntry::Free() {
  if ((units_ & kPooledUnits) == 0) delete[] Block();
  units_ = 0;
}

// Returns room for count units, or null for a count of 0. The old units are released first, so the
// source of a copy must not be this entry's own text.
char16_t* TStringEntry::Allocate(size_t count) {
  Free();
  if (count == 0) return nullptr;
  if (TEntryPool* pool = TEntryPool::Current(); pool != nullptr && pool->Owns(this)) {
    if (CountFitsWord(count)) {
      void* units = pool->Allocate(count * sizeof(char16_t));
      if (units != nullptr && AddressFitsWord(units)) {
        // Address, flags and count share the word, so the units need no count in front of them.
        units_ = reinterpret_cast<uintptr_t>(units) | kPooledUnits | kCountInWord |
                 (static_cast<uintptr_t>(count) << kCountShift);
        return static_cast<char16_t*>(units);
      }
      // An address that leaves the word no room: the units take a count of their own after all.
      if (units != nullptr) pool->Unallocate(units, count * sizeof(char16_t));
    }
    if (auto* block = static_cast<char16_t*>(pool->Allocate((count + 2) * sizeof(char16_t)))) {
      units_ = reinterpret_cast<uintptr_t>(block) | kPooledUnits;
      block[0] = static_cast<char16_t>(count & 0xFFFF);
      block[1] = static_cast<char16_t>(count >> 16);
      return block + 2;
    }
  }
  // Reached by entries outside the current pool and when the pool gives no block. Two leading
  // units hold the count, low half first: 70000 is stored as 0x1170 and 1. Without kPooledUnits in
  // the word, Free deletes the block.
  auto* block = new char16_t[count + 2];
  units_ = reinterpret_cast<uintptr_t>(block);
  block[0] = static_cast<char16_t>(count & 0xFFFF);
  block[1] = static_cast<char16_t>(count >> 16);
  return block + 2;
}

size_t TStringEntry::PooledBytes(size_t count) {
  if (count == 0) return 0;
  const size_t bytes = (count + (CountFitsWord(count) ? 0 : 2)) * sizeof(char16_t);
  // Rounds up to a multiple of kAlignment, which has to be a power of two for this mask. With an
  // alignment of 8, 10 bytes would become 16.
  return (bytes + TEntryPool::kAlignment - 1) & ~(TEntryPool::kAlignment - 1);
}

std::u16string_view TStringEntry::Text() const {
  const char16_t* block = Block();
  if (block == nullptr) return {};
  if ((units_ & kCountInWord) != 0) return {block, static_cast<size_t>(units_ >> kCountShift)};
  const size_t count = static_cast<size_t>(block[0]) | (static_cast<size_t>(block[1]) << 16);
  return {block + 2, count};
}

std::u32string TStringEntry::Decoded() const {
  const std::u16string_view units = Text();
  return DecodeUtf16(units.data(), units.size());
}

// For a text, SecondaryType holds the number of units and Size the number of bytes: 5 units give 5
// and 10.
void TStringEntry::UpdateLayout() {
  const size_t units = Text().size();
  Header.SecondaryType = static_cast<uint32_t>(units);
  Header.Size = static_cast<uint32_t>(2 * units);
}

// The layout is refreshed first so that the header agrees with the units WriteData puts out.
void TStringEntry::WriteHeader(ByteWriter& out) {
  UpdateLayout();
  Header.Write(out);
}

void TStringEntry::WriteData(ByteWriter& out) const {
  const std::u16string_view units = Text();
  // Texts are most of a database's records: on a little-endian machine the units are their bytes already.
  if constexpr (std::endian::native == std::endian::little) {
    out.Bytes(units.data(), units.size() * sizeof(char16_t));
  } else {
    for (char16_t unit : units) out.U16(static_cast<uint16_t>(unit));
  }
}

// On false the entry keeps its old text. The byte count is formed in 64 bits, since 0x80000000
// units doubled in 32 bits would wrap to 0 and pass the check.
bool TStringEntry::ReadData(ByteReader& in, uint32_t units) {
  // Check before allocating: a hostile count must not drive an allocation beyond the bytes present.
  if (static_cast<uint64_t>(units) * 2 > in.Remaining()) return false;
  const uint8_t* bytes = in.Current();
  // Each unit is put together low byte first, whatever the machine's byte order: 0x34, 0x12 gives
  // 0x1234.
  if (char16_t* out = Allocate(units))
    for (uint32_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  in.Skip(static_cast<size_t>(units) * 2);
  UpdateLayout();
  return true;
}

// The text row has zeros in its middle columns, as a text's SecondaryType and Size vary with its
// length.
const TEntryTypeInfo kEntryTypes[17] = {
    {kTypeString, 0, 0, kGroupTexts},
    {kTypeCurrency, 0, 32, kGroupMain},
    {kTypeAccount, 1, 56, kGroupMain},
    {kTypeAccGroup, 1, 40, kGroupMain},
    {kTypeCategory, 0, 32, kGroupMain},
    {kTypeExRate, 0, 32, kGroupExRates},
    {kTypeBudget, 1, 104, kGroupMain},
    {kTypeBudgetFilter, 0, 24, kGroupChildren},
    {kTypeLoan, 2, 128, kGroupMain},
    {kTypeEvent, 1, 72, kGroupEvents},
    {kTypeTag, 0, 16, kGroupChildren},
    {kTypeUser, 0, 64, kGroupUsers},
    {kTypeSortOrder, 0, 24, kGroupChildren},
    {kTypeTransaction, 1, 168, kGroupTransactions},
    {kTypeScheduledTransaction, 2, 208, kGroupMain},
    {kTypeSplit, 0, 72, kGroupMain},
    {kTypeScheduledEvent, 1, 112, kGroupMain},
};

// Gives 0 for a type that the table does not list.
uint32_t GroupOfType(uint32_t type) {
  for (const auto& info : kEntryTypes)
    if (info.Type == type) return info.Group;
  return 0;
}

}  // namespace quenz
