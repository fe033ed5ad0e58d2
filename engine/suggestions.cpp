// The suggestion builders: names with the category last used for them, the indexes of descriptions by kind
// and category with their recent uses, and the categories under a root; and the CRC-32 and absolute-value
// helpers.
#include "suggestions.h"

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "category.h"
#include "database.h"
#include "name_order.h"
#include "qdate.h"
#include "transaction.h"

namespace quenz {

namespace {

constexpr uint64_t kBothSides = 4;
// A transaction dated this many days before today or earlier no longer counts as a recent use.
constexpr int64_t kRecentDays = 60;

uint32_t KindOf(const TTransaction& t) {
  if (t.Data.WithdrawAccountID == 0) return kSuggestionIncome;
  return t.Data.TargetAccountID == 0 ? kSuggestionExpense : kSuggestionTransfer;
}

bool PassesSide(const TTransaction& t, bool expense, bool income) {
  const bool withdraw = t.Data.WithdrawAccountID != 0;
  const bool target = t.Data.TargetAccountID != 0;
  if (expense && income) return withdraw && target;
  if (expense) return withdraw && !target;
  if (income) return target && !withdraw;
  return true;
}

// The order of the period query: date, time, split, ID.
void SortByDate(std::vector<TTransaction>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TTransaction& a, const TTransaction& b) {
    return std::tie(a.Data.Date, a.Data.Time, a.Data.SplitID, a.Header.ID) <
           std::tie(b.Data.Date, b.Data.Time, b.Data.SplitID, b.Header.ID);
  });
}

template <class T>
void SortForDisplay(std::list<T>& list) {
  // std::list::sort is stable: equal names keep the order they were met in.
  list.sort([](const T& a, const T& b) { return LessNoCase(a.Name, b.Name); });
}

// Whether a category's parent lets it into the list of the root.
bool KeptUnder(uint64_t parentID, uint64_t rootID) {
  if (rootID == 0) return true;
  if (rootID == kBothSides) return parentID == 2 || parentID == 3 || parentID == kBothSides;
  if (rootID == 2 || rootID == 3) return parentID == rootID || parentID == kBothSides;
  return parentID == rootID;
}

}  // namespace

// ---- Name suggestions -------------------------------------------------------------------------------------

namespace {

TNameSuggestion MakeNameSuggestion(TQuenzDB& db, const TTransaction& t, std::u32string name) {
  TNameSuggestion s;
  s.Name = std::move(name);
  s.ID = t.Header.ID;
  s.WithdrawAccountID = t.Data.WithdrawAccountID;
  s.TargetAccountID = t.Data.TargetAccountID;
  s.FamilyID = t.Categories.FamilyID;
  TCategory category;
  if (db.GetCategory(t.Categories.CategoryID, category, true)) {
    s.CategoryID = category.Header.ID;
    s.ImageIndex = category.Data.ImageIndex;
    s.Order = category.Order;
    s.CategoryName = std::move(category.Name);
  }
  return s;
}

}  // namespace

void TQuenzDB::GetNameSuggestions(std::list<TNameSuggestion>& a, std::list<TNameSuggestion>& b, uint32_t limit,
                                  uint64_t categoryID, bool expense, bool income) {
  std::vector<TTransaction> transactions;
  GetTransactions(transactions, false);
  if (limit != 0) SortByDate(transactions);

  std::map<std::u32string, TNameSuggestion> taken;
  for (auto it = transactions.rbegin(); it != transactions.rend(); ++it) {
    if (limit != 0 && taken.size() >= limit) break;
    const TTransaction& t = *it;
    if (!PassesSide(t, expense, income)) continue;
    if (categoryID != 0 && !IsChildCategory(categoryID, t.Categories.CategoryID)) continue;
    std::u32string name = GetString(t.Data.NameID);
    if (name.empty() || taken.count(name) != 0) continue;
    TNameSuggestion s = MakeNameSuggestion(*this, t, name);
    taken.emplace(std::move(name), std::move(s));
  }
  a.clear();
  for (auto& [name, s] : taken) a.push_back(std::move(s));
  SortForDisplay(a);

  b.clear();
  std::vector<TScheduledTransaction> schedules;
  GetScheduledTransactions(schedules, false);
  for (const TScheduledTransaction& t : schedules) {
    if (!PassesSide(t, expense, income)) continue;
    std::u32string name = GetString(t.Data.NameID);
    if (!name.empty()) b.push_back(MakeNameSuggestion(*this, t, std::move(name)));
  }
  SortForDisplay(b);
}

// ---- Description indexes ----------------------------------------------------------------------------------

namespace {

// The name of an entry the user may suggest from: empty when one of its accounts or categories is hidden
// from him, as when it has no name.
std::u32string SuggestibleName(TQuenzDB& db, const TTransaction& t) {
  if (db.IsAccountHidden(t.Data.WithdrawAccountID) || db.IsAccountHidden(t.Data.TargetAccountID) ||
      db.IsCategoryHidden(t.Categories))
    return {};
  return db.GetString(t.Data.NameID);
}

TSuggestion MakeSuggestion(const TTransaction& t, uint32_t kind, const std::u32string& name) {
  TSuggestion s;
  s.Kind = kind;
  s.ID = t.Header.ID;
  s.CategoryID = t.Categories.CategoryID;
  s.Name = name;
  return s;
}

}  // namespace

size_t TQuenzDB::GetDescriptionIndex(std::list<TSuggestion>& out) {
  std::map<std::pair<uint32_t, std::u32string>, TSuggestion> index;
  auto take = [&](const TTransaction& t) {
    std::u32string name = SuggestibleName(*this, t);
    if (name.empty()) return;
    const uint32_t kind = KindOf(t);
    TSuggestion s = MakeSuggestion(t, kind, name);
    index.insert_or_assign({kind, std::move(name)}, std::move(s));
  };

  std::vector<TTransaction> transactions;
  GetTransactions(transactions, false);
  SortByDate(transactions);
  for (const TTransaction& t : transactions) take(t);
  std::vector<TScheduledTransaction> schedules;
  GetScheduledTransactions(schedules, false);
  for (const TScheduledTransaction& t : schedules) take(t);

  for (auto& [key, s] : index) out.push_back(std::move(s));
  return index.size();
}

size_t TQuenzDB::GetRecentDescriptions(std::list<TSuggestion>& out, std::vector<TSuggestion>& recent) {
  const QDate today = QDate::Today();
  out.clear();
  recent.clear();

  using Key = std::tuple<uint32_t, uint64_t, std::u32string>;
  std::map<Key, TSuggestion> full;
  std::map<Key, TSuggestion> recentIndex;
  auto take = [&](const TTransaction& t, bool countsUses) {
    std::u32string name = SuggestibleName(*this, t);
    if (name.empty()) return;
    const uint32_t kind = KindOf(t);
    Key key{kind, t.Categories.CategoryID, std::move(name)};
    TSuggestion s = MakeSuggestion(t, kind, std::get<2>(key));
    if (countsUses && t.Data.Date - today > -kRecentDays) {
      auto [it, made] = recentIndex.try_emplace(key, s);
      if (!made) {
        const uint32_t uses = it->second.Uses;
        it->second = s;
        it->second.Uses = uses + 1;
      }
    }
    full.insert_or_assign(std::move(key), std::move(s));
  };

  std::vector<TScheduledTransaction> schedules;
  GetScheduledTransactions(schedules, false);
  for (const TScheduledTransaction& t : schedules) take(t, false);
  std::vector<TTransaction> transactions;
  GetTransactions(transactions, false);
  for (const TTransaction& t : transactions) take(t, true);

  recent.reserve(recentIndex.size());
  for (auto& [key, s] : recentIndex) recent.push_back(std::move(s));
  std::sort(recent.begin(), recent.end(), [](const TSuggestion& x, const TSuggestion& y) { return x.Uses > y.Uses; });
  for (auto& [key, s] : full) out.push_back(std::move(s));
  return out.size();
}

// ---- Categories -------------------------------------------------------------------------------------------

size_t TQuenzDB::GetCategorySuggestions(uint64_t rootID, bool withAncestors, std::list<TSuggestion>& out) {
  out.clear();
  std::vector<TCategory> categories;
  GetCategories(categories, false);
  for (const TCategory& c : categories) {
    const uint64_t parentID = c.Data.RootID;
    bool kept = KeptUnder(parentID, rootID);
    // The walk to the top gives up on a parent chain that loops only after the step limit, which for every
    // category of a long loop would add up to an effective hang; the chain must reach the root or a side
    // for the top to qualify, and that test ends as soon as the walk comes round.
    if (!kept && withAncestors && (IsChildCategory(rootID, parentID) || IsChildCategory(kBothSides, parentID))) {
      TCategory top;
      if (GetCategory(GetTopParent(parentID, rootID), top, false)) kept = KeptUnder(top.Data.RootID, rootID);
    }
    if (!kept) continue;
    TSuggestion s;
    s.Kind = kSuggestionCategory;
    s.ID = c.Header.ID;
    s.CategoryID = parentID;
    s.Name = GetString(c.Data.NameID);
    s.ImageIndex = c.Data.ImageIndex;
    out.push_back(std::move(s));
  }
  return out.size();
}

bool TQuenzDB::GetCategoriesUnder(uint64_t rootID, std::list<TCategory>& out) {
  std::vector<TCategory> categories;
  GetCategories(categories, false);
  out.assign(categories.begin(), categories.end());
  // Either side stands for both, so that a category may be moved to the other side.
  const uint64_t ancestorID = rootID == 2 || rootID == 3 ? kBothSides : rootID;
  out.remove_if([&](const TCategory& c) {
    return c.Header.ID == rootID || IsCategoryHidden(c) || !IsChildCategory(ancestorID, c.Header.ID);
  });
  for (TCategory& c : out) c.LoadTexts(*this);
  return true;
}

// ---- Small helpers ----------------------------------------------------------------------------------------

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

double AbsValue(double value) { return value < 0 ? -value : value; }

}  // namespace quenz
