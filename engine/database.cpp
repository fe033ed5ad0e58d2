#include "database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "accounts.h"
#include "categories.h"
#include "currencies.h"
#include "splits.h"
#include "trace.h"
#include "transactions.h"

namespace quenz {

namespace {

constexpr uint64_t kSlotsOffset = 512;
constexpr uint64_t kBodyOffset = 1024;

using Slots = std::array<TCoreDB::TStringSlot, 5>;

// The text slots at the current position: five {ID, stamp} pairs from version 440, five IDs before.
Slots ReadSlots(IInputStream& in, uint32_t version) {
  const bool stamped = version >= kFormatVersion;
  uint8_t raw[80] = {};
  in.Read(raw, stamped ? 80 : 40);
  ByteReader view(raw, sizeof raw);
  Slots slots{};
  for (auto& slot : slots) {
    view.U64(slot.ID);
    if (stamped) view.U64(slot.LastModDate);
  }
  return slots;
}

}  // namespace

std::unique_ptr<TBaseEntry> TQuenzDB::CreateEntry(uint32_t type) { return CreateRegisteredEntry(type); }

uint32_t TQuenzDB::GetTypeGroup(uint32_t type) { return GroupOfType(type); }


DataBase::DataBase() {
  // The five collections, in this order: transactions (today as the form's date, cleared as its state),
  // currencies, categories, accounts, splits.
  transactions_ = std::make_unique<quenz::Transactions>(this);
  currencies_ = std::make_unique<quenz::Currencies>(this);
  categories_ = std::make_unique<quenz::Categories>(this);
  accounts_ = std::make_unique<quenz::Accounts>(this);
  splits_ = std::make_unique<quenz::Splits>(this);
}

DataBase::~DataBase() {
  Close();
  // The collections go before the owner and the store, in the reverse order of their making.
  splits_.reset();
  accounts_.reset();
  categories_.reset();
  currencies_.reset();
  transactions_.reset();
}

void DataBase::Close() {
  if (!Opened) return;
  Owner = TUser{};
  Clear();
  Opened = false;
  ReadOnly = false;
  LoggedIn = false;
}

void DataBase::TakeOwnerFromHeader() {
  Owner = TUser{};
  const size_t units = std::min<size_t>(Header.PasswordLength, TDBHeader::kPasswordUnits);
  // The units are UTF-16: a character outside the basic plane is a pair, read back as one character.
  Owner.Password = DecodeUtf16(Header.Password.data(), units);
  Owner.Hint = GetDBString(kSlotPasswordHint);
  Owner.Data.UserSettings = Header.UserSettings;
}

void DataBase::StoreUserDefaultCurrency() {
  TUser user;
  if (!GetUser(CurrentUserID, user, true)) return;
  if (user.Data.UserSettings.DefaultCurrencyID == UserSettings.DefaultCurrencyID) return;
  user.Data.UserSettings.DefaultCurrencyID = UserSettings.DefaultCurrencyID;
  SaveUser(user);
}

int DataBase::Load(IInputStream& in) {
  try {
    return LoadDatabase(in);
  } catch (const std::bad_alloc&) {
    // A file that needs more memory than there is fails as a damaged one does: nothing of it stays.
    Close();
    Clear();
    LoggedIn = false;
    return -1;
  }
}

int DataBase::LoadDatabase(IInputStream& in) {
  Close();
  // A load holds exactly the file, also when something was put into a database that was never opened.
  Clear();
  LoggedIn = false;

  uint32_t version = 0;
  int code = ReadFileHeader(in, Header, version);
  if (code != 0 && code != 2) {
    if (code == 1) code = -3;
    Trace("open failed: %d", code);
    return code;
  }

  in.Seek(kSlotsOffset);
  Strings = ReadSlots(in, version);

  in.Seek(kBodyOffset);
  const bool bodyRead = version <= 429 ? LoadEntries(in, true) : LoadCompressedBody(in);
  if (!bodyRead) {
    // A damaged body leaves nothing behind, so that the caller can turn to a backup instead of saving a
    // truncated database over the file.
    Clear();
    return -1;
  }

  Opened = true;
  if (version >= 400 && version <= 429) Header.FirstDayOfWeek = 1;
  TakeOwnerFromHeader();
  UserSettings.DefaultCurrencyID = Header.UserSettings.DefaultCurrencyID;
  UserSettings.DefaultAccountID = Header.UserSettings.DefaultAccountID;
  UserSettings.BeginDate = Header.UserSettings.BeginDate;
  UserSettings.EndDate = Header.UserSettings.EndDate;
  Interval.BeginDate = Header.UserSettings.BeginDate;
  Interval.EndDate = Header.UserSettings.EndDate;
  return 0;
}

void DataBase::PrepareHeadForSave() {
  // The default account and the period travel with the file but are no merged settings: no new stamp.
  Header.UserSettings.DefaultAccountID = UserSettings.DefaultAccountID;
  Header.UserSettings.BeginDate = Interval.BeginDate;
  Header.UserSettings.EndDate = Interval.EndDate;

  if (CurrentUserID != 0) {
    StoreUserDefaultCurrency();
  } else if (Header.UserSettings.DefaultCurrencyID != UserSettings.DefaultCurrencyID) {
    Header.UserSettings.DefaultCurrencyID = UserSettings.DefaultCurrencyID;
    Header.LastModDate = std::max(Header.LastModDate + 1, Now());
  }
}

int DataBase::WriteDatabase(IOutputStream& out) {
  PrepareHeadForSave();
  if (!WriteFileHeader(out)) return -2;
  // Bytes still buffered by the stream count only once it took them.
  return WriteCompressed(out) && out.Flush() ? 0 : -2;
}

int DataBase::Save(IOutputStream& out) {
  if (!Opened) return 0;
  const int code = WriteDatabase(out);
  Trace("saved: %d", code);
  return code;
}

int DataBase::MergeBody(IInputStream& in, uint32_t version) {
  in.Seek(kBodyOffset);
  return (version >= 430 ? ReadCompressed(in, false) : LoadEntries(in, false)) ? 0 : -1;
}

int DataBase::Merge(IInputStream& in) {
  if (!Opened) return 0;
  const uint32_t undoIndex = UndoIndex;
  try {
    return MergeDatabase(in);
  } catch (const std::bad_alloc&) {
    // What was merged before stays, as after any failed merge; the record reading's own step goes.
    while (UndoIndex > undoIndex && HasUndoStep(UndoIndex)) DropUndo();
    return -1;
  }
}

int DataBase::MergeDatabase(IInputStream& in) {
  lastRead_ = {};
  TDBHeader h;
  uint32_t version = 0;
  const int code = ReadFileHeader(in, h, version);
  if (code != 0 && code != 2) return code;
  if (h.ID != Header.ID) return 3;

  Slots slots = Strings;
  if (version >= kFormatVersion) {
    in.Seek(kSlotsOffset);
    slots = ReadSlots(in, version);
  }

  const int result = MergeBody(in, version);
  // The head's settings are taken only from a copy whose body merged whole, so that a damaged copy cannot
  // bring in a password or texts that its records do not carry.
  if (result == 0) {
    // Strictly newer stamps only: on equal stamps the open database keeps its own.
    if (h.LastModDate > Header.LastModDate) {
      Header.LastModDate = h.LastModDate;
      Header.FirstDayOfWeek = h.FirstDayOfWeek;
      Header.UserSettings.DefaultCurrencyID = h.UserSettings.DefaultCurrencyID;
    }
    if (h.PasswordModDate > Header.PasswordModDate) {
      Header.PasswordModDate = h.PasswordModDate;
      Header.PasswordLength = h.PasswordLength;
      Header.Password = h.Password;
    }
    for (size_t i = 0; i < Strings.size(); ++i)
      if (slots[i].LastModDate > Strings[i].LastModDate) Strings[i] = slots[i];
  }

  RebuildExRates();
  ProcessScheduled();
  return result;
}

int DataBase::SavePartial(IOutputStream& out) {
  if (SyncItems.empty()) return 6;

  OutputStream image;
  {
    ByteWriter lead(image);
    lead.Bytes(kChangeImageMagic, std::strlen(kChangeImageMagic));
    lead.U32(kFormatVersion);
    lead.U64(Header.ID);
    if (!lead.Flush()) return -2;
  }
  // Writing the records empties the change list; it comes back unless the image reaches out whole, so
  // that the changes go out with the next image.
  std::vector<TAutomaticSyncItem> pending = SyncItems;
  if (!WriteChanges(image)) {
    SyncItems = std::move(pending);
    return -2;
  }
  InputStream source;
  source.AttachBuffer(image.TakeBuffer());
  // Nothing is dropped before the stream has taken the last byte: a small image may sit whole in its
  // buffer until the flush.
  if (Deflate(source, out) != 0 || !out.Flush()) {
    SyncItems = std::move(pending);
    return -2;
  }
  return 0;
}

int DataBase::MergePartial(IInputStream& in) {
  const uint32_t undoIndex = UndoIndex;
  try {
    return MergeChangeImage(in);
  } catch (const std::bad_alloc&) {
    while (UndoIndex > undoIndex && HasUndoStep(UndoIndex)) DropUndo();
    return -1;
  }
}

}  // namespace quenz
