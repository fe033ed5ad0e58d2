#pragma once
// The database header: identity, header settings, the owner's saved settings and password, stored at a fixed
// place in the head of every database file. Also the two magic texts of database files and change images.
#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "qdate.h"

namespace quenz {

// The head of a database file starts with the body offset and the format version, then this text.
inline constexpr char kFileMagic[] = "Quenz DBE";
// A change image's inflated content starts with this text, then the format version and the database ID.
inline constexpr char kChangeImageMagic[] = "QDBPART";
// The format version every file and change image is written in.
inline constexpr uint32_t kFormatVersion = 440;

// A user's default currency, default account and saved period. Both dates default to today.
struct TDBUserSettings {
  static constexpr size_t kSize = 24;

  uint64_t DefaultCurrencyID = 0;
  uint64_t DefaultAccountID = 0;
  QDate BeginDate = QDate::Today();
  QDate EndDate = QDate::Today();

  void Write(ByteWriter& out) const;
  bool Read(ByteReader& in);

  friend bool operator==(const TDBUserSettings&, const TDBUserSettings&) = default;
};

// A new header is all zero but for the two dates of the owner's settings, which are today.
struct TDBHeader {
  static constexpr size_t kSize = 192;
  static constexpr size_t kPasswordUnits = 60;

  uint64_t ID = 0;
  uint64_t LastModDate = 0;  // stamp of the first day of the week and the default currency
  uint32_t Reserved1 = 0;
  uint8_t FirstDayOfWeek = 0;  // 0 Monday .. 6 Sunday; readers take 7 and above as Monday
  bool AutoSync = false;
  uint8_t Reserved2 = 0;
  uint8_t Reserved3 = 0;
  TDBUserSettings UserSettings;
  uint8_t PasswordLength = 0;  // units of Password in use; never above kPasswordUnits once read
  std::array<uint16_t, kPasswordUnits> Password{};  // UTF-16 units, unused ones zero
  uint64_t PasswordModDate = 0;
  bool ShowHidden = false;

  // Writes exactly kSize bytes.
  void Write(ByteWriter& out) const;
  // Reads kSize bytes; false when fewer were there.
  bool Read(ByteReader& in);

  friend bool operator==(const TDBHeader&, const TDBHeader&) = default;
};

}  // namespace quenz
