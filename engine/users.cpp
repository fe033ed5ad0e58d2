// Users and login, the owner password with its hint, the first day of the week, and the database texts.
#include <algorithm>
#include <memory>

#include "database.h"

namespace quenz {

namespace {

// The longest prefix of whole characters that fits the header's password units. A character outside the
// basic plane takes two units and is never split, so a cut password still reads back as characters.
std::vector<uint16_t> PasswordUnits(const std::u32string& password) {
  std::vector<uint16_t> units;
  for (char32_t c : password) {
    const std::vector<uint16_t> one = EncodeUtf16(std::u32string(1, c));
    if (units.size() + one.size() > TDBHeader::kPasswordUnits) break;
    units.insert(units.end(), one.begin(), one.end());
  }
  return units;
}

}  // namespace

std::u32string TQuenzDB::GetString(uint64_t id) const {
  std::u32string text;
  GetText(id, text);
  return text;
}

std::u32string TQuenzDB::GetDBString(uint32_t slot) const {
  if (slot >= kSlotCount) return {};
  return GetString(Strings[slot].ID);
}

void TQuenzDB::SetDBString(uint32_t slot, const std::u32string& text) {
  if (ReadOnly || slot >= kSlotCount) return;
  BeginUndo(3);
  TStringSlot& s = Strings[slot];
  s.ID = SetText(s.ID, text);
  s.LastModDate = std::max(s.LastModDate + 1, Now());
  DropUndo();
}

bool DataBase::Login(uint64_t userID) {
  SetCurrentUser(userID);
  RebuildExRates();
  ProcessScheduled();
  SortOrderCache.clear();
  // The owner's settings came from the header with the load.
  if (userID == 0) return true;

  std::list<TUser> users;
  GetUsers(users, false);
  for (const TUser& user : users) {
    if (user.Header.ID != userID) continue;
    UserSettings.DefaultCurrencyID = user.Data.UserSettings.DefaultCurrencyID;
    return true;
  }
  return false;
}

bool DataBase::GetUser(uint64_t userID, TUser& out, bool withTexts) {
  const auto* user = dynamic_cast<const TUser*>(GetEntry(userID, kGroupUsers));
  if (user == nullptr || user->Header.Type != kTypeUser) return false;
  out = *user;
  if (withTexts) out.LoadTexts(*this);
  return true;
}

void DataBase::SaveUser(const TUser& user) {
  std::unique_ptr<TBaseEntry> copy = std::make_unique<TUser>(user);
  SaveEntry(copy, Now());
}

bool DataBase::GetUsers(std::list<TUser>& out, bool withTexts) {
  out.clear();
  std::vector<const TBaseEntry*> entries;
  GetEntries(kTypeUser, kGroupUsers, entries);
  for (const TBaseEntry* entry : entries) {
    const auto* user = dynamic_cast<const TUser*>(entry);
    if (user == nullptr) continue;
    out.push_back(*user);
    if (withTexts) out.back().LoadTexts(*this);
  }
  return true;
}

void DataBase::GetUsers(std::vector<TUser>& out, bool withOwner) {
  std::vector<TUser> result;
  if (withOwner) result.push_back(Owner);
  std::list<TUser> users;
  GetUsers(users, true);
  result.insert(result.end(), std::make_move_iterator(users.begin()), std::make_move_iterator(users.end()));
  out = std::move(result);
}

bool DataBase::HasPassword() {
  std::vector<TUser> users;
  GetUsers(users, false);
  return !users.empty() || !GetAdminPassword().empty();
}

std::u32string DataBase::GetAdminPassword() const {
  if (!Opened || Header.PasswordLength == 0) return {};
  const size_t units = std::min<size_t>(Header.PasswordLength, TDBHeader::kPasswordUnits);
  return DecodeUtf16(Header.Password.data(), units);
}

std::u32string DataBase::GetPasswordHint() const { return GetDBString(kSlotPasswordHint); }

void DataBase::SetPassword(const std::u32string& password, const std::u32string& hint) {
  if (!Opened || ReadOnly) return;

  if (CurrentUserID != 0) {
    TUser user;
    if (!GetUser(CurrentUserID, user, true)) return;
    user.Password = password;
    user.Hint = hint;
    BeginUndo(3);
    SaveUser(user);
    DropUndo();
    return;
  }

  const std::vector<uint16_t> units = PasswordUnits(password);
  Header.Password.fill(0);
  std::copy(units.begin(), units.end(), Header.Password.begin());
  Header.PasswordLength = static_cast<uint8_t>(units.size());
  Header.PasswordModDate = std::max(Header.PasswordModDate + 1, Now());
  // What the prompt compares with is what the header holds, so the owner object takes the stored form.
  Owner.Password = DecodeUtf16(units.data(), units.size());
  Owner.Hint = hint;
  SetDBString(kSlotPasswordHint, hint);
}

void DataBase::SetFirstDayOfWeek(uint8_t day) {
  if (!Opened || ReadOnly) return;
  Header.FirstDayOfWeek = day;
  Header.LastModDate = std::max(Header.LastModDate + 1, Now());
}

}  // namespace quenz
