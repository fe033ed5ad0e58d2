/*
 * Fills an in-memory finance database with synthetic data drawn from a seed, and writes a database
 * out as a plain-text double-entry journal. Builder runs its steps in a fixed order, because
 * accounts, categories and payees must exist before the transactions that pick from them. One
 * random generator feeds all the steps, so adding, removing or moving a single draw changes
 * everything generated after it. A failed store sets a flag that Run checks at the end.
 * JournalWriter first collects lookup maps from the database and then streams the text, so it
 * works from the stored entries and not from the Builder.
 */
#include "generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "account.h"
#include "builtin_currencies.h"
#include "category.h"
#include "clock.h"
#include "currency.h"
#include "sort_order.h"
#include "split.h"
#include "transaction.h"

namespace quenz::bench {

namespace {

// Top-level categories and payees carry one of these as RootID. CategoryPath in the journal treats
// IDs from 1 to 100 as roots and stops climbing there, so generated IDs must lie above that range;
// being seconds times 10000, they do.
constexpr uint64_t kExpenseRoot = 2;
constexpr uint64_t kIncomeRoot = 3;
constexpr uint64_t kPayeeRoot = 7;
constexpr int64_t kSecondsPerDay = 86400;

// The last day of the data; the reference "now" is noon of the day after.
QDate LastDataDay() { return QDate(2024, 11, 31); }

// splitmix64: tiny, fast and the same everywhere (the standard distributions are not specified bit for
// bit, so they would make the data depend on the library).
class Rng {
 public:
  // The whole state is one number, so two generators with the same seed give the same sequence.
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Zero options give 0 without taking a draw, where any other n takes exactly one.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // Both ends are included: Range(3, 6) asks for Below(4), which gives 0 to 3, and so returns 3 to
  // 6.
  int Range(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint64_t>(hi - lo + 1))); }
  // The top 53 bits fill a double's precision exactly; the result can be 0 but stays below 1.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Takes one draw whatever p is, so changing a probability does not shift the draws by itself,
  // only through the branch it selects.
  bool Chance(double p) { return Unit() < p; }

 private:
  uint64_t state_;
};

// Picks indices with weights 1/(i+1)^s: a few accounts and categories get most of the transactions.
class Skewed {
 public:
  // Stores running sums of the weights. For n = 3 and s = 1 the weights 1, 1/2 and 1/3 become 1,
  // 1.5 and about 1.83; a larger s favours the first indices more strongly.
  Skewed(size_t n, double s) {
    double total = 0;
    for (size_t i = 0; i < n; ++i) cumulative_.push_back(total += 1.0 / std::pow(static_cast<double>(i + 1), s));
  }
  size_t Pick(Rng& rng) const {
    // Scales a draw to the total weight and finds the first running sum above it. With sums 1, 1.5
    // and 1.83, x = 1.2 lands on index 1. The list must hold at least one weight, since back() is
    // undefined on an empty vector.
    const double x = rng.Unit() * cumulative_.back();
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), x);
    // The min keeps the index inside the list should x not lie below the last sum.
    return std::min(static_cast<size_t>(it - cumulative_.begin()), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

// Phrase draws by position from this table, so adding, removing or reordering a word changes the
// texts for every seed. The accented, Cyrillic, Greek and Japanese words bring two- and three-byte
// UTF-8 sequences into the journal.
constexpr std::u32string_view kWords[] = {
    U"market", U"coffee", U"bread", U"fuel", U"rent", U"salary", U"gift", U"lunch", U"dinner", U"taxi",
    U"train", U"ticket", U"cinema", U"books", U"pharmacy", U"doctor", U"dentist", U"insurance", U"phone",
    U"internet", U"water", U"power", U"gas", U"garden", U"tools", U"paint", U"shoes", U"jacket", U"shirt",
    U"school", U"course", U"music", U"games", U"toys", U"pet", U"food", U"vet", U"hotel", U"flight",
    U"museum", U"parking", U"toll", U"repair", U"service", U"tyres", U"wash", U"bakery", U"butcher",
    U"fish", U"fruit", U"vegetables", U"cheese", U"wine", U"beer", U"tea", U"sugar", U"rice", U"pasta",
    U"soap", U"towels", U"kitchen", U"lamp", U"chair", U"table", U"sofa", U"bed", U"carpet", U"window",
    U"door", U"lock", U"key", U"bike", U"helmet", U"gym", U"pool", U"yoga", U"haircut", U"laundry",
    U"cleaning", U"newspaper", U"magazine", U"stamps", U"post", U"bank", U"fee", U"interest", U"bonus",
    U"refund", U"dividend", U"rental", U"deposit", U"transfer", U"savings", U"loan", U"credit", U"card",
    U"cash", U"wallet", U"travel", U"holiday", U"weekend", U"birthday", U"wedding", U"party", U"flowers",
    U"charity", U"church", U"club", U"tennis", U"golf", U"skiing", U"camping", U"fishing", U"hiking",
    U"stationery", U"printer", U"laptop", U"monitor", U"software", U"cloud", U"hosting", U"domain",
    U"subscription", U"streaming", U"concert", U"theatre", U"opera", U"zoo", U"park", U"beach", U"sauna",
    U"massage", U"glasses", U"vitamins", U"medicine", U"clinic", U"hospital", U"nursery", U"tuition",
    U"uniform", U"backpack", U"umbrella", U"battery", U"charger", U"cable", U"café", U"crème", U"naïve",
    U"Zürich", U"São Paulo", U"Köln", U"продукты", U"кафе", U"аптека", U"такси", U"подарок", U"зарплата",
    U"東京", U"寿司", U"ラーメン", U"Ελλάδα",
};

// Only ASCII letters are raised; a word that starts with another letter, such as a Cyrillic one,
// stays as it is.
std::u32string Capitalized(std::u32string_view word) {
  std::u32string out(word);
  if (!out.empty() && out[0] >= U'a' && out[0] <= U'z') out[0] = out[0] - U'a' + U'A';
  return out;
}

// Words are drawn with repetition, and only the first is capitalized. minWords must be at least 1
// for the result to be non-empty, and AddText stores nothing for an empty text.
std::u32string Phrase(Rng& rng, int minWords, int maxWords) {
  const int n = rng.Range(minWords, maxWords);
  std::u32string out;
  for (int i = 0; i < n; ++i) {
    const std::u32string_view w = kWords[rng.Below(std::size(kWords))];
    if (i == 0) {
      out += Capitalized(w);
    } else {
      out += U' ';
      out += w;
    }
  }
  return out;
}

// Rounded to the currency's smallest unit, so that the journal holds exactly the stored amounts.
double RoundTo(double value, int decimals) {
  // Only two scales exist: whole units for 0 decimals and hundredths for any other count. 1234.567
  // becomes 1235 or 1234.57.
  const double scale = decimals == 0 ? 1.0 : 100.0;
  return std::round(value * scale) / scale;
}

// The position in the table matters: asking for two currencies enables the first two rows. The
// shares are then taken relative to the enabled rows only, here 18 and 9 out of 27.
struct CurrencyPlan {
  std::u32string_view Code;
  int Decimals;
  // Home units for one unit of this currency, so dividing a home amount by it converts into the
  // currency: 17 / 0.0085 is 2000 JPY.
  double UsdPerUnit;  // starting rate against the home currency
  int AccountShare;   // accounts out of 40
};

// Home currency first.
constexpr std::array<CurrencyPlan, 6> kCurrencyPlans = {{
    {U"USD", 2, 1.0, 18},
    {U"EUR", 2, 1.10, 9},
    {U"GBP", 2, 1.30, 5},
    {U"CHF", 2, 1.05, 3},
    {U"JPY", 0, 0.0085, 3},
    {U"CAD", 2, 0.75, 2},
}};

constexpr std::array<std::u32string_view, 5> kGroupNames = {U"Cash", U"Bank", U"Cards", U"Savings",
                                                              U"Investments"};

// Fills one database for one set of options. Run resets the info and the database but not the
// generator, the last ID or the lookup maps, so each run needs a new Builder. The constructor's
// three arguments are held by reference and must outlive it.
class Builder {
 public:
  // The added constant keeps the state non-zero for seed 0, and the multiplication wraps, as
  // unsigned arithmetic does.
  Builder(const GeneratorOptions& options, DataBase& db, GeneratedInfo& info)
      : options_(options), db_(db), info_(info), rng_(options.Seed * 0x2545F4914F6CDD1Dull + 12345) {}

  // Returns false as soon as the steps are through if any entry could not be stored; the database
  // is then left partly filled.
  bool Run() {
    info_ = GeneratedInfo{};
    lastDay_ = LastDataDay();
    // Both ends count, hence the + 1. One year rounds to 365 days, which runs from 2 January to 31
    // December 2024, a leap year.
    firstDay_ = lastDay_ - static_cast<int64_t>(std::llround(options_.Years * 365.2425)) + 1;
    info_.FirstDay = firstDay_;
    info_.LastDay = lastDay_;

    // Starts from an empty database and marks it open by hand, since no file is loaded here.
    db_.Close();
    db_.Clear();
    db_.Opened = true;
    // Derived from the seed, so the same seed gives the same database ID.
    db_.Header.ID = 0x51E5C0DEull ^ (options_.Seed * 0x9E3779B97F4A7C15ull);
    db_.Header.Reserved1 = 10000;
    db_.Login(0);

    // Accounts, categories and the rest are dated 30 days before the first transaction, so that
    // their IDs come first. Entries made at one moment push the ID ahead by less than one second
    // each, so the 2,592,000 seconds of the gap leave room for at least that many.
    const int64_t setup = SecondsOf(firstDay_) - 30 * kSecondsPerDay;
    AddCurrencies(setup);
    AddAccounts(setup);
    AddCategories(setup);
    AddPayees(setup);
    AddDatabaseTexts(setup);
    AddTransactionsAndRates();
    // 36000 seconds is 10:00 on the last day. Transactions of that day may already have later IDs,
    // in which case NextID continues from the last one.
    AddScheduledTransactions(SecondsOf(lastDay_) + 36000);
    // Has to come before the lines below, because AccountIDs may be empty after a failure and
    // front() needs an element. After success there is at least one account.
    if (failed_) return false;

    // The defaults and the date range go both into the live settings and into the header's copy,
    // so that the two agree.
    db_.UserSettings.DefaultCurrencyID = info_.HomeCurrencyID;
    db_.UserSettings.DefaultAccountID = info_.AccountIDs.front();
    db_.Header.UserSettings.DefaultCurrencyID = info_.HomeCurrencyID;
    db_.Header.UserSettings.DefaultAccountID = info_.AccountIDs.front();
    db_.Header.LastModDate = StampAt(setup);
    // Months count from 0, so 11 is December and the interval covers the last month of the data.
    db_.Interval = TimeInterval(QDate(2024, 11, 1), lastDay_);
    db_.Header.UserSettings.BeginDate = db_.Interval.BeginDate;
    db_.Header.UserSettings.EndDate = db_.Interval.EndDate;
    db_.UserSettings.BeginDate = db_.Interval.BeginDate;
    db_.UserSettings.EndDate = db_.Interval.EndDate;

    // As loaded from a file: nothing to undo, nothing waiting for a change image.
    db_.ClearUndo();
    db_.SyncItems.clear();
    db_.SyncItems.shrink_to_fit();
    // The IDs were issued by NextID here, so the database is told the last one.
    db_.LastID = lastID_;

    // The first account has the largest weight in accountPick_, which makes it the expected
    // busiest one; nothing is counted.
    info_.BusiestAccountID = info_.AccountIDs.front();
    // Adds up over all groups and relies on info_ having been reset at the start of Run.
    for (const auto& group : db_.Entries) info_.Entries += group.size();
    info_.Texts = db_.Entries[kGroupTexts].size();
    return true;
  }

 private:
  // Val is taken as a day number, which gives midnight of that day in seconds.
  static int64_t SecondsOf(QDate d) { return static_cast<int64_t>(d.Val) * kSecondsPerDay; }

  // An ID as the store issues them at that moment (the stamp with a random digit, always rising).
  uint64_t NextID(int64_t seconds) {
    // The last four digits leave room for 10000 IDs in each second, of which the first takes only
    // 0 to 9.
    uint64_t c = static_cast<uint64_t>(seconds) * 10000 + rng_.Below(10);
    // A second entry at the same moment, or one dated earlier, would repeat or fall below the last
    // ID. It gets the last ID plus 3000 to 9999 instead, so IDs stay unique and rising even when
    // the given time goes backwards.
    if (lastID_ >= c) c = lastID_ + 3000 + rng_.Below(7000);
    lastID_ = c;
    return c;
  }
  // Gives a multiple of 10 from 0 to 990 above the second. Each call takes a draw, so stamps are
  // part of the random sequence too.
  uint64_t StampAt(int64_t seconds) { return static_cast<uint64_t>(seconds) * 10000 + rng_.Below(100) * 10; }

  // Stores the entry under its own ID, as made at that moment; its texts are not stored (the caller adds
  // them with AddText and links them).
  template <class T>
  T* Store(std::unique_ptr<T> entry, int64_t seconds) {
    // The ID and the group are taken first, because entry is empty after the move below.
    const uint64_t id = NextID(seconds);
    const uint32_t group = entry->GetGroup();
    std::unique_ptr<TBaseEntry> handle = std::move(entry);
    // Any other return value than the requested ID counts as a failure, since the links between
    // entries are built from these IDs.
    if (db_.AddEntry(handle, id, StampAt(seconds)) != id) {
      failed_ = true;
      return nullptr;
    }
    // Fetched again by ID, as the object handed to AddEntry is no longer this method's to use. A
    // result of another type than T comes out of the cast as null and fails the run.
    auto* stored = dynamic_cast<T*>(db_.GetEntryForWrite(id, group));
    if (stored == nullptr) failed_ = true;
    // Callers set text links through this pointer after storing the texts, so they rely on it
    // staying valid while further entries are added.
    return stored;
  }

  // A text entry of its own with a generated ID; 0 for the empty text, which is never stored.
  uint64_t AddText(const std::u32string& text, int64_t seconds) {
    // Zero means no link. After an earlier failure nothing more is stored, and no ID or draw is
    // used up.
    if (text.empty() || failed_) return 0;
    const uint64_t id = NextID(seconds);
    std::unique_ptr<TBaseEntry> entry = std::make_unique<TStringEntry>(text);
    if (db_.AddEntry(entry, id, StampAt(seconds)) != id) {
      failed_ = true;
      return 0;
    }
    return id;
  }

  // The order counts from 0 in the order of creation. The result of Store is not needed here,
  // because a failure is remembered in failed_.
  void AddDisplayOrder(uint64_t entryID, uint32_t order, int64_t seconds) {
    auto s = std::make_unique<TSortOrder>();
    s->Data.UserID = 0;
    s->Data.EntryID = entryID;
    s->Data.Order = order;
    s->Data.Expanded = true;
    Store(std::move(s), seconds);
  }

  void AddCurrencies(int64_t at) {
    // At least the home currency is enabled, and at most the whole plan table.
    const int enabled = std::clamp(options_.Currencies, 1, static_cast<int>(kCurrencyPlans.size()));
    // Every built-in currency is stored, but only those with a plan inside the enabled range are
    // switched on.
    for (const TBuiltInCurrency& row : BuiltInCurrencies) {
      auto c = std::make_unique<TCurrency>();
      c->Data.Default = true;
      c->Data.UpdateExRates = true;
      c->SetCode(std::u32string(row.Code));
      // Stays -1 for a currency without an enabled plan, which then keeps its default decimals.
      int plan = -1;
      for (int i = 0; i < enabled; ++i)
        if (kCurrencyPlans[i].Code == row.Code) plan = i;
      c->Data.Enabled = plan >= 0;
      if (plan >= 0) c->Data.Decimals = static_cast<uint8_t>(kCurrencyPlans[plan].Decimals);
      TCurrency* stored = Store(std::move(c), at);
      if (stored == nullptr) return;
      // The entry itself was moved into Store, so the text links go through the returned pointer.
      stored->Data.NameID = AddText(std::u32string(row.Name), at);
      stored->Data.SymbolID = AddText(std::u32string(row.Code) + U" ", at);
      // Kept by plan index, because the built-in table may list the currencies in another order
      // than the plans.
      if (plan >= 0) currencyOfPlan_[plan] = stored->Header.ID;
    }
    // A separate pass puts the IDs in plan order, with the home currency at index 0. AddAccounts
    // pairs CurrencyIDs with the plans by index, and AddExRate starts at index 1 to skip the home
    // currency.
    for (int i = 0; i < enabled; ++i) {
      info_.CurrencyIDs.push_back(currencyOfPlan_[i]);
      rateToHome_[currencyOfPlan_[i]] = kCurrencyPlans[i].UsdPerUnit;
      decimals_[currencyOfPlan_[i]] = kCurrencyPlans[i].Decimals;
    }
    info_.HomeCurrencyID = currencyOfPlan_[0];
  }

  void AddAccounts(int64_t at) {
    std::vector<uint64_t> groups;
    for (int g = 0; g < options_.AccountGroups; ++g) {
      auto group = std::make_unique<TAccGroup>();
      group->Data.CurrencyID = info_.HomeCurrencyID;
      group->Data.ImageIndex = static_cast<uint32_t>(rng_.Range(1, 1600));
      TAccGroup* stored = Store(std::move(group), at);
      if (stored == nullptr) return;
      // Names repeat after the fifth group, and from there the group's index is appended: index 5
      // becomes "Cash 5".
      std::u32string name(kGroupNames[g % kGroupNames.size()]);
      if (g >= static_cast<int>(kGroupNames.size())) name.append(U" ").append(Digits(g));
      stored->Data.NameID = AddText(name, at);
      groups.push_back(stored->Header.ID);
      AddDisplayOrder(stored->Header.ID, static_cast<uint32_t>(g), at);
    }

    // Accounts by currency: each plan's share, scaled to the number of accounts asked for.
    std::vector<uint64_t> currencyOfAccount;
    const size_t enabled = info_.CurrencyIDs.size();
    int shareTotal = 0;
    for (size_t i = 0; i < enabled; ++i) shareTotal += kCurrencyPlans[i].AccountShare;
    for (size_t i = 0; i < enabled; ++i) {
      // Integer division rounds down, and each enabled currency gets at least one account. Ten
      // accounts over all six plans give 4, 2, 1, 1, 1 and 1.
      const int n = std::max(1, options_.Accounts * kCurrencyPlans[i].AccountShare / shareTotal);
      for (int k = 0; k < n; ++k) currencyOfAccount.push_back(info_.CurrencyIDs[i]);
    }
    // Tops up what the rounding lost: twelve accounts give 5, 2, 1, 1, 1 and 1, which is 11, so
    // one more in the home currency is added.
    while (static_cast<int>(currencyOfAccount.size()) < options_.Accounts)
      currencyOfAccount.push_back(info_.HomeCurrencyID);
    // Cuts the surplus when the minimum of one per currency gives too many: three accounts over
    // six currencies keep the first three. At least one account remains even when none are asked
    // for, as the later steps need one.
    currencyOfAccount.resize(static_cast<size_t>(std::max(options_.Accounts, 1)));
    // The busiest account comes first and is in the home currency; interleave the rest.
    for (size_t i = currencyOfAccount.size() - 1; i > 1; --i)
      std::swap(currencyOfAccount[i], currencyOfAccount[1 + rng_.Below(i)]);

    for (size_t i = 0; i < currencyOfAccount.size(); ++i) {
      auto a = std::make_unique<TAccount>();
      a->Data.CurrencyID = currencyOfAccount[i];
      // About one account in ten has no group, written as 0; the journal puts it directly under
      // Assets.
      a->Data.GroupID = groups.empty() || rng_.Chance(0.1) ? 0 : groups[rng_.Below(groups.size())];
      a->Data.ImageIndex = rng_.Chance(0.6) ? static_cast<uint32_t>(rng_.Range(1, 1600)) : 0;
      // Up to 5000 home units, converted with the rate of the currency set above, which therefore
      // has to be set first.
      a->Data.InitialBalance = RoundTo(rng_.Unit() * 5000.0 / RateToHome(a->Data.CurrencyID), Decimals(a->Data.CurrencyID));
      // The first four accounts, which the weighted pick favours, stay visible.
      a->Data.Visible = i < 4 || !rng_.Chance(0.15);  // some closed accounts
      TAccount* stored = Store(std::move(a), at);
      if (stored == nullptr) return;
      // The number keeps account names apart even when two phrases are the same, so the journal
      // does not merge two accounts.
      stored->Data.NameID = AddText(Phrase(rng_, 1, 3) + U" " + Digits(static_cast<int>(i + 1)), at);
      if (rng_.Chance(0.3)) stored->Data.CommentID = AddText(Phrase(rng_, 2, 6), at);
      info_.AccountIDs.push_back(stored->Header.ID);
      // Lets the transaction steps find an account's currency without asking the database.
      accountCurrency_[stored->Header.ID] = stored->Data.CurrencyID;
      AddDisplayOrder(stored->Header.ID, static_cast<uint32_t>(i), at);
    }
  }

  // to_string yields ASCII characters only, which widen one to one.
  static std::u32string Digits(int n) {
    const std::string s = std::to_string(n);
    return std::u32string(s.begin(), s.end());
  }

  // A two-level tree under `root`: `top` parents sharing `total` categories in all.
  std::vector<uint64_t> AddTree(uint64_t root, int total, int top, int64_t at) {
    std::vector<uint64_t> leaves;
    std::vector<uint64_t> parents;
    // Keeps at least one parent, and no more parents than entries. With total 100 and top 10, the
    // first 10 entries are parents and the other 90 their children.
    top = std::clamp(top, 1, std::max(total, 1));
    for (int i = 0; i < total; ++i) {
      auto c = std::make_unique<TCategory>();
      const bool isParent = i < top;
      // The entry at index 0 is always a parent, so the list is not empty when the first child
      // draws from it.
      c->Data.RootID = isParent ? root : parents[rng_.Below(parents.size())];
      c->Data.ImageIndex = isParent || rng_.Chance(0.5) ? static_cast<uint32_t>(rng_.Range(1, 1600)) : 0;
      // Saved before the move, for the check of names among siblings below.
      const uint64_t parent = c->Data.RootID;
      TCategory* stored = Store(std::move(c), at);
      if (stored == nullptr) return leaves;
      // Names are unique among siblings, as a user keeps them, so that the journal's accounts match.
      std::u32string name = Phrase(rng_, 1, 2);
      while (!usedNames_.insert({parent, name}).second) name.append(U" ").append(Digits(rng_.Range(2, 99)));
      stored->Data.NameID = AddText(name, at);
      if (rng_.Chance(0.05)) stored->Data.CommentID = AddText(Phrase(rng_, 3, 8), at);
      (isParent ? parents : leaves).push_back(stored->Header.ID);
    }
    // Parents without children are used directly.
    for (uint64_t p : parents) leaves.push_back(p);
    // The children come first and all the parents follow, those that have children too. Because
    // the weights fall with the index, parents are picked least.
    return leaves;
  }

  void AddCategories(int64_t at) {
    // A fifth goes to income: 100 categories give 20 for income under 4 parents and 80 for
    // expenses under 8. Both trees get at least one entry, so there is something to pick from.
    const int income = std::max(1, options_.Categories / 5);
    const int expense = std::max(1, options_.Categories - income);
    expenseCategories_ = AddTree(kExpenseRoot, expense, expense / 10, at);
    incomeCategories_ = AddTree(kIncomeRoot, income, income / 5, at);
  }

  // Payees are stored as category entries under a root of their own, which is why the journal
  // looks them up among the categories. 150 payees make 10 parents with 140 children.
  void AddPayees(int64_t at) { payees_ = AddTree(kPayeeRoot, options_.Payees, options_.Payees / 15, at); }

  // The database keeps only the ID of each caption, while the text is an entry like any other. The
  // slots do not follow the numbers: slot 1 holds #3 and slot 2 holds #2.
  void AddDatabaseTexts(int64_t at) {
    const std::array<std::u32string, 3> captions = {U"Custom field #1", U"Custom field #3", U"Custom field #2"};
    for (size_t slot = 0; slot < captions.size(); ++slot) {
      db_.Strings[slot].ID = AddText(captions[slot], at);
      db_.Strings[slot].LastModDate = StampAt(at);
    }
  }

  // Home units per unit of the currency at the present point of the run; an unknown currency
  // counts as equal to the home currency.
  double RateToHome(uint64_t currency) const {
    const auto it = rateToHome_.find(currency);
    return it == rateToHome_.end() ? 1.0 : it->second;
  }
  int Decimals(uint64_t currency) const {
    const auto it = decimals_.find(currency);
    return it == decimals_.end() ? 2 : it->second;
  }

  // One stored rate of a pair with the home currency, moved by a small random walk.
  void AddExRate(size_t currencyIndex, QDate day) {
    // The index must be at least 1, since index 0 is the home currency itself.
    const uint64_t currency = info_.CurrencyIDs[currencyIndex];
    // A reference, so the walk continues from the last rate and transactions made afterwards
    // convert at the new one.
    double& rate = rateToHome_[currency];
    // The exponent lies within 0.01 of zero, so one step changes the rate by about 1% at most, and
    // the rate can never reach zero or turn negative.
    rate *= std::exp((rng_.Unit() - 0.5) * 0.02);
    auto r = std::make_unique<TExRate>();
    const uint64_t home = info_.HomeCurrencyID;
    // The pair is ordered by ID, the smaller first, whichever of the two is the home currency.
    r->Data.FirstCurrencyID = std::min(home, currency);
    r->Data.SecondCurrencyID = std::max(home, currency);
    // Units of the second currency per unit of the first.
    r->Data.Rate = currency < home ? rate : 1.0 / rate;
    r->Data.Date = day;
    Store(std::move(r), SecondsOf(day) + 8 * 3600);
  }

  // Schedules the dates of transactions and rates: events of the run in order, each a single transaction
  // or a split of 3 to 6 members.
  void AddTransactionsAndRates() {
    const uint64_t total = options_.Transactions;
    // Zero or a negative setting means no splits.
    uint64_t splits = options_.TransactionsPerSplit > 0 ? total / static_cast<uint64_t>(options_.TransactionsPerSplit) : 0;
    std::vector<uint8_t> events;  // 1: single, 3..6: split of that many
    uint64_t members = 0;
    std::vector<uint8_t> splitSizes;
    for (uint64_t s = 0; s < splits; ++s) {
      const auto k = static_cast<uint8_t>(rng_.Range(3, 6));
      // Stops before the members would exceed the number of transactions asked for, so there can
      // be fewer splits than planned.
      if (members + k > total) break;
      members += k;
      splitSizes.push_back(k);
    }
    // Singles make up the rest, so the events add up to exactly the total. With 100 transactions
    // and splits of 4, 3, 6, 5 and 4 members, 78 singles remain.
    events.assign(total - members, 1);
    events.insert(events.end(), splitSizes.begin(), splitSizes.end());
    // Shuffles the events so that splits are spread over the whole period; before this they all
    // stand at the end.
    for (size_t i = events.size(); i > 1; --i) std::swap(events[i - 1], events[rng_.Below(i)]);

    const int64_t days = lastDay_ - firstDay_ + 1;
    const size_t pairs = info_.CurrencyIDs.size() > 1 ? info_.CurrencyIDs.size() - 1 : 0;
    // With only the home currency there is no pair to rate, and this also keeps the modulo by
    // pairs below from being reached.
    const uint64_t rates = pairs == 0 ? 0 : static_cast<uint64_t>(options_.ExRates);
    uint64_t nextRate = 0;
    // Spreads the rates evenly: with 365 days and 730 rates, rate 3 falls on day 3 * 365 / 730 =
    // 1, the second day. The max avoids a division by zero.
    auto rateDay = [&](uint64_t k) { return firstDay_ + static_cast<int64_t>(k * static_cast<uint64_t>(days) / std::max<uint64_t>(rates, 1)); };

    // Built only now, because each needs the final length of its list. PickAccount,
    // ExpenseAmount's callers and the scheduled transactions depend on them.
    accountPick_ = std::make_unique<Skewed>(info_.AccountIDs.size(), 1.1);
    expensePick_ = std::make_unique<Skewed>(expenseCategories_.size(), 0.9);
    incomePick_ = std::make_unique<Skewed>(incomeCategories_.size(), 1.2);
    payeePick_ = std::make_unique<Skewed>(payees_.size(), 1.0);
    info_.TransactionIDs.reserve(total);

    uint64_t index = 0;
    for (uint8_t event : events) {
      // index counts transactions and not events, and stays below the total, so days never go
      // backwards and never pass the last day.
      const QDate day = firstDay_ + static_cast<int64_t>(index * static_cast<uint64_t>(days) / std::max<uint64_t>(total, 1));
      // Rates due up to this day go in first, so that the amounts of the day use them and IDs
      // follow the dates.
      while (nextRate < rates && rateDay(nextRate) <= day) {
        // Takes the currencies in turn, skipping the home currency: five pairs give 1, 2, 3, 4, 5
        // and then 1 again.
        AddExRate(1 + nextRate % pairs, rateDay(nextRate));
        ++nextRate;
      }
      if (event == 1) {
        AddSingle(day);
      } else {
        AddSplit(day, event);
      }
      // A split moves on by its number of members, as if they were that many singles.
      index += event;
      if (failed_) return;
    }
    // Stores the rates dated after the last event, or all of them when there are no transactions.
    while (nextRate < rates) {
      AddExRate(1 + nextRate % pairs, std::min(rateDay(nextRate), lastDay_));
      ++nextRate;
    }
  }

  uint64_t PickAccount() { return info_.AccountIDs[accountPick_->Pick(rng_)]; }

  QTime PickTime() {
    // Entered through the forms, most transactions carry the time of day they were entered.
    if (rng_.Chance(0.1)) return QTime(0);
    // Between 07:00:00 and 22:59:59, in milliseconds.
    return QTime(static_cast<uint32_t>(rng_.Range(7 * 3600, 23 * 3600 - 1)) * 1000);
  }

  // The median is exp(0.5 * ln 800), about 28 home units, so small purchases dominate as they do
  // in real books.
  double ExpenseAmount(uint64_t account) {
    // Log-uniform between 1 and 800 in the home currency, then in the account's currency.
    const double home = std::exp(rng_.Unit() * std::log(800.0));
    // The lower bound, one smallest unit of the currency, keeps rounding from producing an expense
    // of zero.
    return std::max(RoundTo(home / RateToHome(accountCurrency_[account]), Decimals(accountCurrency_[account])),
                    Decimals(accountCurrency_[account]) == 0 ? 1.0 : 0.01);
  }

  // Fills the texts of a stored transaction (names for most, comments for some).
  void AddTransactionTexts(TTransaction& t, int64_t at, bool named) {
    // Called once the transaction is stored, so the texts get later IDs than the transaction they
    // belong to.
    if (named) t.Data.NameID = AddText(Phrase(rng_, 1, 3), at);
    if (rng_.Chance(0.15)) t.Data.CommentID = AddText(Phrase(rng_, 2, 8), at);
    if (rng_.Chance(0.03)) t.Data.CustomText1ID = AddText(Phrase(rng_, 1, 2), at);
  }

  // Shared by singles, split members and scheduled transactions. The last two set Cleared to 1
  // afterwards, whatever was drawn here.
  void FillCommon(TTransaction& t, QDate day, QTime time) {
    t.Data.Date = day;
    t.Data.Time = time;
    t.Data.Quantity = 1.0;
    // The last weeks are not reconciled yet.
    t.Data.Cleared = lastDay_ - day < 21 && rng_.Chance(0.4) ? 0 : 1;
    t.Data.CustomCheckBox = rng_.Chance(0.02);
  }

  void AddSingle(QDate day) {
    auto t = std::make_unique<TTransaction>();
    FillCommon(*t, day, PickTime());
    // One draw decides the kind: 78% expenses, 10% income and 12% transfers.
    const double kind = rng_.Unit();
    if (kind < 0.78) {  // expense
      const uint64_t account = PickAccount();
      t->Data.WithdrawAccountID = account;
      t->Data.WithdrawAmount = ExpenseAmount(account);
      t->Data.Amount = t->Data.WithdrawAmount;
      t->Data.CurrencyID = accountCurrency_[account];
      // The 3% without a category appear in the journal under Expenses:Unknown.
      t->Categories.CategoryID = rng_.Chance(0.97) ? expenseCategories_[expensePick_->Pick(rng_)] : 0;
      if (rng_.Chance(0.7)) t->Categories.PayeeID = payees_[payeePick_->Pick(rng_)];
    } else if (kind < 0.88) {  // income
      const uint64_t account = PickAccount();
      const int decimals = Decimals(accountCurrency_[account]);
      t->Data.TargetAccountID = account;
      // Between about 55 and 4915 home units, from exp(4) to exp(8.5), then converted to the
      // account's currency.
      t->Data.TargetAmount =
          std::max(RoundTo(std::exp(4.0 + rng_.Unit() * 4.5) / RateToHome(accountCurrency_[account]), decimals), 1.0);
      t->Data.Amount = t->Data.TargetAmount;
      t->Data.CurrencyID = accountCurrency_[account];
      t->Categories.CategoryID = incomeCategories_[incomePick_->Pick(rng_)];
      if (rng_.Chance(0.4)) t->Categories.PayeeID = payees_[payeePick_->Pick(rng_)];
    } else {  // transfer
      const uint64_t from = PickAccount();
      uint64_t to = PickAccount();
      for (int tries = 0; to == from && tries < 8; ++tries) to = PickAccount();
      // After eight failed retries the next account in the list is taken, wrapping from the last
      // to the first. With a single account both sides stay the same.
      if (to == from) to = info_.AccountIDs[(std::find(info_.AccountIDs.begin(), info_.AccountIDs.end(), from) -
                                              info_.AccountIDs.begin() + 1) % info_.AccountIDs.size()];
      const uint64_t fromCurrency = accountCurrency_[from];
      const uint64_t toCurrency = accountCurrency_[to];
      t->Data.WithdrawAccountID = from;
      t->Data.TargetAccountID = to;
      t->Data.WithdrawAmount = std::max(RoundTo(std::exp(3.0 + rng_.Unit() * 4.0) / RateToHome(fromCurrency),
                                                Decimals(fromCurrency)), 1.0);
      // Converts the rounded withdrawal through the home currency: 100 USD at 0.0085 give 11764.7,
      // stored as 11765 JPY. Between equal currencies the rounding brings back the withdrawn
      // amount.
      t->Data.TargetAmount = RoundTo(t->Data.WithdrawAmount * RateToHome(fromCurrency) / RateToHome(toCurrency),
                                     Decimals(toCurrency));
      t->Data.Amount = t->Data.WithdrawAmount;
      t->Data.CurrencyID = fromCurrency;
    }
    // The entry counts as made one minute after its own time of day. This is computed before the
    // move, while t still holds the transaction.
    const int64_t at = SecondsOf(day) + static_cast<int64_t>(t->Data.Time.Val / 1000) + 60;
    TTransaction* stored = Store(std::move(t), at);
    if (stored == nullptr) return;
    AddTransactionTexts(*stored, at, rng_.Chance(0.85));
    info_.TransactionIDs.push_back(stored->Header.ID);
    ++info_.Transactions;
  }

  void AddSplit(QDate day, int members) {
    const uint64_t account = PickAccount();
    const QTime time = PickTime();
    const int64_t at = SecondsOf(day) + static_cast<int64_t>(time.Val / 1000) + 120;
    auto s = std::make_unique<TSplit>();
    s->Data.Date = day;
    s->Data.Time = time;
    s->Data.AccountID = account;
    s->Data.Cleared = 1;
    s->Data.DocumentNumber = static_cast<uint32_t>(rng_.Range(1, 99999));
    // The head is stored before its members, because each member carries its ID.
    TSplit* split = Store(std::move(s), at);
    if (split == nullptr) return;
    // Drawn once, so all members of the receipt share one payee, as they share account, date and
    // time.
    const uint64_t payee = payees_[payeePick_->Pick(rng_)];
    split->Data.NameID = AddText(Phrase(rng_, 1, 2) + U" receipt", at);
    if (rng_.Chance(0.2)) split->Data.CommentID = AddText(Phrase(rng_, 2, 6), at);
    // Copied, so that the loop does not depend on the pointer while more entries are stored.
    const uint64_t splitID = split->Header.ID;
    ++info_.Splits;

    for (int m = 0; m < members; ++m) {
      auto t = std::make_unique<TTransaction>();
      FillCommon(*t, day, time);
      t->Data.Cleared = 1;
      t->Data.SplitID = splitID;
      t->Data.WithdrawAccountID = account;
      t->Data.WithdrawAmount = ExpenseAmount(account);
      t->Data.Amount = t->Data.WithdrawAmount;
      t->Data.CurrencyID = accountCurrency_[account];
      t->Categories.CategoryID = expenseCategories_[expensePick_->Pick(rng_)];
      t->Categories.PayeeID = payee;
      TTransaction* stored = Store(std::move(t), at);
      if (stored == nullptr) return;
      AddTransactionTexts(*stored, at, true);
      info_.TransactionIDs.push_back(stored->Header.ID);
      // Members count as transactions too, so Transactions includes SplitMembers.
      ++info_.Transactions;
      ++info_.SplitMembers;
    }
  }

  void AddScheduledTransactions(int64_t at) {
    const QDate today = LastDataDay() + 1;
    for (int i = 0; i < options_.ScheduledTransactions && !failed_; ++i) {
      auto s = std::make_unique<TScheduledTransaction>();
      // Starts 1 to 60 days after the reference day.
      FillCommon(*s, today + rng_.Range(1, 60), PickTime());
      s->Data.Cleared = 1;
      TSchedule& r = s->Schedule;
      // Every recurrence kind, and every kind of transaction, in turn.
      static constexpr std::array<uint8_t, 4> kKinds = {2, 3, 4, 0};
      // The recurrence follows i modulo 4 and the kind of transaction i modulo 3. As 4 and 3 share
      // no factor, twelve entries in a row cover every combination.
      r.ScheduleType = kKinds[static_cast<size_t>(i) % kKinds.size()];
      // Nothing falls due before the reference day, so that posting never changes the benchmark data.
      r.BeginDate = s->Data.Date;
      r.End = rng_.Chance(0.3);
      // Filled in even when End is false.
      r.EndDate = r.BeginDate + rng_.Range(30, 1000);
      r.Ghost = i % 10 == 9;
      switch (r.ScheduleType) {
        case 2:
          r.Day = static_cast<uint16_t>(rng_.Range(1, 30));
          break;
        case 3:
          for (bool& d : r.WeekDays) d = rng_.Chance(0.4);
          // Sets one day in any case, since the draws above can leave the whole week empty.
          r.WeekDays[static_cast<size_t>(rng_.Below(7))] = true;
          r.WeekType = static_cast<int8_t>(rng_.Below(3));
          break;
        case 4: {
          static constexpr std::array<uint16_t, 6> kDays = {1, 5, 15, 28, 32, 33};
          r.Day = kDays[rng_.Below(kDays.size())];
          // Restricts about a third of these to every third month, at indices 0, 3, 6 and so on;
          // the others keep the default months.
          if (rng_.Chance(0.3))
            for (size_t m = 0; m < r.Months.size(); ++m) r.Months[m] = m % 3 == 0;
          break;
        }
        default:
          break;
      }
      const uint64_t account = PickAccount();
      switch (i % 3) {
        case 0:
          s->Data.WithdrawAccountID = account;
          s->Data.WithdrawAmount = ExpenseAmount(account);
          s->Categories.CategoryID = expenseCategories_[expensePick_->Pick(rng_)];
          break;
        case 1:
          s->Data.TargetAccountID = account;
          // A fixed 2000 home units: 2000 / 0.0085 gives 235294 JPY.
          s->Data.TargetAmount = RoundTo(2000.0 / RateToHome(accountCurrency_[account]), Decimals(accountCurrency_[account]));
          s->Categories.CategoryID = incomeCategories_[incomePick_->Pick(rng_)];
          break;
        default: {
          // Drawn evenly over the accounts, unlike the weighted PickAccount.
          uint64_t to = info_.AccountIDs[rng_.Below(info_.AccountIDs.size())];
          if (to == account) to = info_.AccountIDs[(rng_.Below(info_.AccountIDs.size() - 1) + 1) % info_.AccountIDs.size()];
          s->Data.WithdrawAccountID = account;
          s->Data.TargetAccountID = to;
          s->Data.WithdrawAmount = ExpenseAmount(account);
          s->Data.TargetAmount = RoundTo(s->Data.WithdrawAmount * RateToHome(accountCurrency_[account]) /
                                             RateToHome(accountCurrency_[to]),
                                         Decimals(accountCurrency_[to]));
          break;
        }
      }
      s->Data.CurrencyID = accountCurrency_[account];
      // Income sets only the target side, so its amount is taken from there.
      s->Data.Amount = s->Data.WithdrawAmount != 0 ? s->Data.WithdrawAmount : s->Data.TargetAmount;
      TScheduledTransaction* stored = Store(std::move(s), at);
      if (stored == nullptr) return;
      stored->Data.NameID = AddText(Phrase(rng_, 1, 3), at);
      if (rng_.Chance(0.3)) stored->Data.CommentID = AddText(Phrase(rng_, 2, 6), at);
    }
  }

  const GeneratorOptions& options_;
  DataBase& db_;
  GeneratedInfo& info_;
  Rng rng_;
  // Once set it is never cleared, so a failure deep in a step still reaches Run.
  bool failed_ = false;
  uint64_t lastID_ = 0;
  QDate firstDay_;
  QDate lastDay_;

  std::array<uint64_t, kCurrencyPlans.size()> currencyOfPlan_{};
  // Starts with the plan's rates and moves with each stored rate, so its values depend on how far
  // the run has come.
  std::map<uint64_t, double> rateToHome_;
  std::map<uint64_t, int> decimals_;
  std::map<uint64_t, uint64_t> accountCurrency_;
  std::vector<uint64_t> expenseCategories_;
  std::vector<uint64_t> incomeCategories_;
  std::vector<uint64_t> payees_;
  // Pairs of parent ID and name: the same name may appear under two parents but not twice under
  // one.
  std::set<std::pair<uint64_t, std::u32string>> usedNames_;
  // The four pickers are empty until AddTransactionsAndRates creates them, so nothing may pick
  // before that step.
  std::unique_ptr<Skewed> accountPick_;
  std::unique_ptr<Skewed> expensePick_;
  std::unique_ptr<Skewed> incomePick_;
  std::unique_ptr<Skewed> payeePick_;
};

// ---- Journal -------------------------------------------------------------------------------------------

void AppendUtf8(std::string& out, char32_t c) {
  // Each range takes one more byte, with six bits in each byte after the first. U+00E9 becomes C3
  // A9, and U+6771 becomes E6 9D B1.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A text that cannot break the journal syntax: one line, no comment or separator characters, no runs of
// spaces (two spaces end an account name).
std::string Clean(const std::u32string& text, bool accountPart) {
  std::string out;
  // A run of white space is only remembered here and written as one space before the next
  // character, so leading and trailing space disappears. As an account part, "  A:  b; " becomes
  // "A- b-".
  bool space = false;
  for (char32_t c : text) {
    if (c == U'\n' || c == U'\r' || c == U'\t' || c == U' ') {
      space = true;
      continue;
    }
    // A colon separates account levels, and brackets around an account have a meaning of their own
    // in journals, so both are replaced only in account names; descriptions keep them.
    if (c == U';' || c == U'|' || (accountPart && (c == U':' || c == U'(' || c == U')' || c == U'[' || c == U']')))
      c = U'-';
    if (space && !out.empty()) out += ' ';
    space = false;
    AppendUtf8(out, c);
  }
  return out;
}

std::string Code(const TCurrency& c) {
  std::string out;
  for (char32_t ch : c.GetCode()) AppendUtf8(out, ch);
  // XXX is the ISO 4217 code for no currency, and it keeps an amount from standing without a
  // commodity.
  return out.empty() ? "XXX" : out;
}

std::string DateText(QDate d) {
  char buf[32];
  // Month counts from 0, so one is added; Day already counts from 1.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.Year()), d.Month() + 1, d.Day());
  return buf;
}

std::string AmountText(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Keeps pointers to entries of the database, which must not change while Run is at work.
class JournalWriter {
 public:
  JournalWriter(DataBase& db, std::ostream& out) : db_(db), out_(out) {}

  bool Run() {
    std::vector<const TBaseEntry*> entries;
    db_.GetEntries(kTypeCurrency, kGroupMain, entries);
    for (const TBaseEntry* e : entries) {
      const auto* c = dynamic_cast<const TCurrency*>(e);
      // Cut down to 0 or 2 decimals, the two precisions that RoundTo produces.
      if (c != nullptr) currencies_[c->Header.ID] = {Code(*c), c->Data.Decimals == 0 ? 0 : 2};
    }
    entries.clear();
    db_.GetEntries(kTypeAccGroup, kGroupMain, entries);
    for (const TBaseEntry* e : entries) groups_[e->Header.ID] = Clean(db_.GetString(static_cast<const TAccGroup*>(e)->Data.NameID), true);
    entries.clear();
    db_.GetEntries(kTypeCategory, kGroupMain, entries);
    // Holds the payees as well, since they are category entries.
    for (const TBaseEntry* e : entries) categories_[e->Header.ID] = static_cast<const TCategory*>(e);

    entries.clear();
    db_.GetEntries(kTypeAccount, kGroupMain, entries);
    // Opening balances are dated on the first transaction's day, so that they precede all
    // movements; without transactions that is today.
    QDate first = QDate::Today();
    std::vector<const TBaseEntry*> transactions;
    db_.GetEntries(kTypeTransaction, kGroupTransactions, transactions);
    for (const TBaseEntry* e : transactions) first = std::min(first, static_cast<const TTransactionRecord*>(e)->Data.Date);

    out_ << "; Quenz Finance database as a double-entry journal\n\n";
    // The display precision of each currency, which the rates of the price directives would widen.
    std::set<uint64_t> used;
    for (const TBaseEntry* e : entries) used.insert(static_cast<const TAccount*>(e)->Data.CurrencyID);
    for (uint64_t c : used) {
      const auto& [code, decimals] = Currency(c);
      // "1000." says plainly that the period is the decimal mark, also for a currency without decimals.
      out_ << "commodity " << (decimals == 0 ? std::string("1000.") : AmountText(1000, decimals)) << ' ' << code
           << '\n';
    }
    out_ << '\n';
    for (const TBaseEntry* e : entries) {
      const auto* a = static_cast<const TAccount*>(e);
      std::string name = "Assets";
      const auto g = groups_.find(a->Data.GroupID);
      if (g != groups_.end()) name.append(":").append(g->second);
      name.append(":").append(Clean(db_.GetString(a->Data.NameID), true));
      // Recorded for every account, with or without an opening balance, because WriteTransaction
      // finds names and currencies here.
      accounts_[a->Header.ID] = {name, a->Data.CurrencyID};
      // Two postings with opposite signs, so the opening entry balances to zero.
      if (a->Data.InitialBalance != 0) {
        const auto& [code, decimals] = Currency(a->Data.CurrencyID);
        out_ << DateText(first) << " * Opening balance\n    " << name << "  "
             << AmountText(a->Data.InitialBalance, decimals) << ' ' << code << "\n    Equity:Opening Balances  "
             << AmountText(-a->Data.InitialBalance, decimals) << ' ' << code << "\n\n";
      }
    }

    entries.clear();
    db_.GetEntries(kTypeExRate, kGroupExRates, entries);
    for (const TBaseEntry* e : entries) {
      const auto* r = static_cast<const TExRate*>(e);
      // Eight decimals, because at two a rate such as 0.0085 would shrink to 0.01.
      out_ << "P " << DateText(r->Data.Date) << ' ' << Currency(r->Data.FirstCurrencyID).first << ' '
           << AmountText(r->Data.Rate, 8) << ' ' << Currency(r->Data.SecondCurrencyID).first << '\n';
    }
    out_ << '\n';

    // A stored transaction is held as its record: a whole transaction only after an edit.
    std::vector<const TTransactionRecord*> sorted;
    sorted.reserve(transactions.size());
    for (const TBaseEntry* e : transactions) sorted.push_back(static_cast<const TTransactionRecord*>(e));
    // Stable, so transactions with the same date and time keep the order in which the database
    // gave them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TTransactionRecord* a, const TTransactionRecord* b) {
      if (a->Data.Date != b->Data.Date) return a->Data.Date < b->Data.Date;
      return a->Data.Time.Val < b->Data.Time.Val;
    });
    for (const TTransactionRecord* t : sorted) {
      WriteTransaction(*t);
      if (!out_) return false;
    }
    // Flushing first brings out errors of buffered output, so true means that the stream accepted
    // everything.
    return static_cast<bool>(out_.flush());
  }

 private:
  const std::pair<std::string, int>& Currency(uint64_t id) {
    // Static, so that a reference to it can be returned for an unknown currency.
    static const std::pair<std::string, int> none{"XXX", 2};
    const auto it = currencies_.find(id);
    return it == currencies_.end() ? none : it->second;
  }

  std::string CategoryPath(uint64_t id, bool income) {
    const auto cached = paths_.find(id);
    if (cached != paths_.end()) return cached->second;
    std::string path;
    uint64_t at = id;
    uint64_t root = income ? kIncomeRoot : kExpenseRoot;
    // Climbs from the category to its root. The limit of 100 steps ends the loop even if entries
    // refer to each other in a circle.
    for (int depth = 0; depth < 100 && at >= 101; ++depth) {
      const auto it = categories_.find(at);
      if (it == categories_.end()) break;
      // Each parent goes in front: "Fuel" below "Car" becomes first "Fuel" and then "Car:Fuel",
      // and under root 2 the result is "Expenses:Car:Fuel".
      path = Clean(db_.GetString(it->second->Data.NameID), true) + (path.empty() ? "" : ":" + path);
      at = it->second->Data.RootID;
    }
    // A root actually reached takes precedence over the one assumed from the direction of the
    // money.
    if (at > 0 && at < 101) root = at;
    const std::string top = root == kIncomeRoot ? "Income" : "Expenses";
    const std::string full = path.empty() ? top + ":Unknown" : top + ":" + path;
    paths_[id] = full;
    return full;
  }

  void Posting(const std::string& account, double amount, uint64_t currency) {
    const auto& [code, decimals] = Currency(currency);
    // Two spaces end the account name. The line is left open, so that a transfer can add its total
    // price.
    out_ << "    " << account << "  " << AmountText(amount, decimals) << ' ' << code;
  }

  void WriteTransaction(const TTransactionRecord& t) {
    // In journal syntax the star marks a cleared transaction and the exclamation mark a pending
    // one.
    out_ << DateText(t.Data.Date) << (t.Data.Cleared != 0 ? " * " : " ! ");
    std::string payee;
    if (t.Categories.PayeeID != 0) {
      const auto it = categories_.find(t.Categories.PayeeID);
      if (it != categories_.end()) payee = Clean(db_.GetString(it->second->Data.NameID), false);
    }
    const std::string name = Clean(db_.GetString(t.Data.NameID), false);
    if (!payee.empty()) out_ << payee << " | ";
    out_ << (name.empty() ? std::string("(no description)") : name) << '\n';
    const std::string comment = Clean(db_.GetString(t.Data.CommentID), false);
    if (!comment.empty()) out_ << "    ; " << comment << '\n';

    const auto withdraw = accounts_.find(t.Data.WithdrawAccountID);
    const auto target = accounts_.find(t.Data.TargetAccountID);
    // An account ID that is not in the map is treated like no account.
    const bool hasWithdraw = t.Data.WithdrawAccountID != 0 && withdraw != accounts_.end();
    const bool hasTarget = t.Data.TargetAccountID != 0 && target != accounts_.end();
    if (hasWithdraw && hasTarget) {
      const uint64_t from = withdraw->second.second;
      const uint64_t to = target->second.second;
      Posting(withdraw->second.first, -t.Data.WithdrawAmount, from);
      out_ << '\n';
      Posting(target->second.first, t.Data.TargetAmount, to);
      // The total price lets two currencies balance: 11765 JPY @@ 100.00 USD cancels the
      // withdrawal of 100.00 USD. It is left out when both sides are equal.
      if (from != to || t.Data.WithdrawAmount != t.Data.TargetAmount) {
        const auto& [code, decimals] = Currency(from);
        out_ << " @@ " << AmountText(t.Data.WithdrawAmount, decimals) << ' ' << code;
      }
      out_ << '\n';
    } else if (hasWithdraw) {
      const uint64_t currency = withdraw->second.second;
      // The expense category takes the positive amount and the account the negative one, so the
      // two cancel.
      Posting(CategoryPath(t.Categories.CategoryID, false), t.Data.WithdrawAmount, currency);
      out_ << '\n';
      Posting(withdraw->second.first, -t.Data.WithdrawAmount, currency);
      out_ << '\n';
    } else if (hasTarget) {
      const uint64_t currency = target->second.second;
      Posting(target->second.first, t.Data.TargetAmount, currency);
      out_ << '\n';
      // Income is negative in double-entry journals, as it is the source of the money.
      Posting(CategoryPath(t.Categories.CategoryID, true), -t.Data.TargetAmount, currency);
      out_ << '\n';
    }
    out_ << '\n';
  }

  DataBase& db_;
  std::ostream& out_;
  std::map<uint64_t, std::pair<std::string, int>> currencies_;
  std::map<uint64_t, std::string> groups_;
  std::map<uint64_t, const TCategory*> categories_;
  std::map<uint64_t, std::pair<std::string, uint64_t>> accounts_;  // name, currency
  std::map<uint64_t, std::string> paths_;
};

}  // namespace

int64_t ReferenceNowSeconds() { return static_cast<int64_t>((LastDataDay() + 1).Val) * kSecondsPerDay + 12 * 3600; }

bool Generate(const GeneratorOptions& options, DataBase& db, GeneratedInfo& info) {
  // Login and the store read the clock; fixed, they give the same database whenever it is made, and the
  // scheduled transactions (which start after the reference day) never fall due.
  clock::SetForTesting(ReferenceNowSeconds(), 0);
  // The clock remains fixed after this returns, for whatever the caller does next with the
  // database.
  Builder builder(options, db, info);
  return builder.Run();
}

bool GenerateFile(const GeneratorOptions& options, const std::string& path, GeneratedInfo& info) {
  DataBase generated;
  // The file is written only if generating succeeded; SaveFile reports success as 0.
  return Generate(options, generated, info) && generated.SaveFile(path.c_str()) == 0;
}

// Reads digits with an optional k or m suffix: "250k" gives 250000. An empty text, "k" alone or
// "1.5m" is refused, and out is left untouched on failure.
bool ParseCount(const std::string& text, uint64_t& out) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Makes sure that value * 10 + 9 still fits, so the next digit cannot overflow whatever it is.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return false;
  uint64_t scale = 1;
  if (i < text.size()) {
    if (text[i] == 'k' || text[i] == 'K') scale = 1000;
    else if (text[i] == 'm' || text[i] == 'M') scale = 1000000;
    else return false;
    ++i;
  }
  // Refuses anything after the suffix, and a product that would not fit in 64 bits.
  if (i != text.size() || value > UINT64_MAX / scale) return false;
  out = value * scale;
  return true;
}

bool WriteJournal(DataBase& db, std::ostream& out) {
  JournalWriter writer(db, out);
  return writer.Run();
}

}  // namespace quenz::bench
