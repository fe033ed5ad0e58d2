#include "db_header.h"

#include <algorithm>
#include <cstring>

#include "core_db.h"
#include "streams.h"

namespace quenz {

namespace {

// Fixed offsets of a database file's head.
constexpr uint64_t kHeaderOffset = 32;
constexpr uint64_t kSlotsOffset = 512;
constexpr uint64_t kBodyOffset = 1024;

bool Put(IOutputStream& out, const ByteWriter& block) {
  const auto& bytes = block.Bytes();
  return out.Write(bytes.data(), bytes.size()) == bytes.size();
}

// Pads with zero bytes up to an offset. Positions are reached by writing, as some streams cannot seek; a
// failed write or a failed stream (position -1) ends the head.
bool PadTo(IOutputStream& out, uint64_t offset) {
  static constexpr uint8_t kZero = 0;
  for (;;) {
    const int64_t at = out.Tell();
    if (at < 0) return false;
    if (static_cast<uint64_t>(at) >= offset) return true;
    if (out.Write(&kZero, 1) != 1) return false;
  }
}

// A magic field holds the text up to its first zero byte, or the whole field when it has none.
bool MagicIs(const uint8_t* field, size_t width, const char* magic) {
  const size_t used = std::find(field, field + width, uint8_t{0}) - field;
  return used == std::strlen(magic) && std::memcmp(field, magic, used) == 0;
}

}  // namespace

void TDBUserSettings::Write(ByteWriter& out) const {
  out.U64(DefaultCurrencyID);
  out.U64(DefaultAccountID);
  out.I32(BeginDate.Val);
  out.I32(EndDate.Val);
}

bool TDBUserSettings::Read(ByteReader& in) {
  in.U64(DefaultCurrencyID);
  in.U64(DefaultAccountID);
  in.I32(BeginDate.Val);
  in.I32(EndDate.Val);
  return in.Ok();
}

void TDBHeader::Write(ByteWriter& out) const {
  out.U64(ID);
  out.U64(LastModDate);
  out.U32(Reserved1);
  out.U8(FirstDayOfWeek);
  out.Bool(AutoSync);
  out.U8(Reserved2);
  out.U8(Reserved3);
  UserSettings.Write(out);
  out.U8(PasswordLength);
  out.Zeros(1);
  for (uint16_t unit : Password) out.U16(unit);
  out.Zeros(6);
  out.U64(PasswordModDate);
  out.Bool(ShowHidden);
  out.Zeros(7);
}

bool TDBHeader::Read(ByteReader& in) {
  in.U64(ID);
  in.U64(LastModDate);
  in.U32(Reserved1);
  in.U8(FirstDayOfWeek);
  in.Bool(AutoSync);
  in.U8(Reserved2);
  in.U8(Reserved3);
  UserSettings.Read(in);
  in.U8(PasswordLength);
  // The field has room for 60 units only; a larger count would read past the password.
  PasswordLength = std::min(PasswordLength, static_cast<uint8_t>(kPasswordUnits));
  in.Skip(1);
  for (uint16_t& unit : Password) in.U16(unit);
  in.Skip(6);
  in.U64(PasswordModDate);
  in.Bool(ShowHidden);
  in.Skip(7);
  return in.Ok();
}

bool TCoreDB::WriteFileHeader(IOutputStream& out) {
  ByteWriter lead;
  lead.U32(static_cast<uint32_t>(kBodyOffset));
  lead.U32(kFormatVersion);
  lead.Bytes(kFileMagic, std::strlen(kFileMagic));
  if (!Put(out, lead) || !PadTo(out, kHeaderOffset)) return false;

  ByteWriter header;
  Header.Write(header);
  if (!Put(out, header) || !PadTo(out, kSlotsOffset)) return false;

  ByteWriter slots;
  for (const TStringSlot& slot : Strings) {
    slots.U64(slot.ID);
    slots.U64(slot.LastModDate);
  }
  return Put(out, slots) && PadTo(out, kBodyOffset);
}

int TCoreDB::ReadFileHeader(IInputStream& in, TDBHeader& h, uint32_t& version) {
  // A truncated head is left to show itself as a wrong magic or a failing body.
  uint8_t lead[18] = {};
  in.Seek(0);
  in.Read(lead, sizeof lead);
  ByteReader fields(lead + 4, 4);
  fields.U32(version);
  if (!MagicIs(lead + 8, 10, kFileMagic)) return -1;
  if (version > kFormatVersion) return -6;
  if (version < 280) return -5;
  if (version < 400) return 1;

  uint8_t raw[TDBHeader::kSize] = {};
  in.Seek(kHeaderOffset);
  in.Read(raw, sizeof raw);
  ByteReader view(raw, sizeof raw);
  h.Read(view);
  return version == kFormatVersion ? 0 : 2;
}

}  // namespace quenz
