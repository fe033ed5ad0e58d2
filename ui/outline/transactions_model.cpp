/*
 * Serves a transactions outline to Qt views as a tree whose rows are made only when shown. A
 * Loader reads a period slice by slice through Builder into a Snapshot: flat entries, groups and
 * shared texts. makeView derives a View from it, holding for every group the shown children,
 * filtered and sorted, and the totals. The model turns these lists into Items with ViewNodes,
 * batch by batch. A row reference is an index into the entries, or into the groups when kGroupBit
 * is set; group 0 is the root. Replacing the snapshot or the view drops the items inside a model
 * reset.
 */
#include "transactions_model.h"

#include <QLocale>
#include <QSize>
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "account.h"
#include "amount_format.h"
#include "category.h"
#include "conversions.h"
#include "currency.h"
#include "database.h"
#include "document.h"
#include "localized_string.h"
#include "split.h"
#include "transaction.h"
#include "work_queue.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Indexed by column number, so the order must match the column constants of the header.
// columnOfIdentifier searches the same array to get from a name back to its number.
constexpr std::array<const char16_t*, TransactionsModel::ColumnCount> kIdentifiers = {
    u"Name", u"Date", u"Time", u"Category", u"Payee", u"Amount", u"Quantity", u"Price", u"Balance", u"Comment"};
// The row property each column sorts by: the Time column sorts by the row's date and time like the Date
// column, the Category and Payee columns by the names they show.
constexpr std::array<const char16_t*, TransactionsModel::ColumnCount> kSortKeys = {
    u"Name", u"Date", u"Date", u"CategoryName", u"PayeeName", u"Amount", u"Quantity", u"Price", u"Balance", u"Comment"};

using Model = TransactionsModel;
using Entry = Model::Entry;
using Group = Model::Group;
using Snapshot = Model::Snapshot;

// Longer periods are read in slices of this many days, each its own turn on the queue's thread.
constexpr int32_t kSliceDays = 366;
// A period longer than this is first shown by its first slice in display order, of kFirstSliceDays.
constexpr int32_t kQuickPeriodDays = 400;
constexpr int32_t kFirstSliceDays = 31;

// The medium date style with the weekday's short name first ("Sat, Dec 19, 2026"): the locale's long
// format with its weekday taken out and the month's name shortened.
QString MediumDayFormat(const QLocale& locale) {
  // For example "dddd, MMMM d, yyyy" loses "dddd, " and becomes "MMMM d, yyyy", then "MMM d,
  // yyyy", and ends as "ddd, MMM d, yyyy".
  QString format = locale.dateFormat(QLocale::LongFormat);
  // The forms with a comma or a space are tried before the bare "dddd", so that the separator
  // leaves together with the weekday. Only the first form that matches is taken out.
  for (const QString& weekday : {u"dddd, "_s, u"dddd "_s, u", dddd"_s, u" dddd"_s, u"dddd"_s}) {
    if (format.contains(weekday)) {
      format.remove(weekday);
      break;
    }
  }
  format.replace(u"MMMM"_s, u"MMM"_s);
  return u"ddd, "_s + format.trimmed();
}

// A currency that cannot be read gives the values of a default record, so callers get something to
// format with and need no error path.
Model::Currency ReadCurrency(quenz::DataBase& db, uint64_t id) {
  quenz::TCurrency record;
  if (!db.GetCurrency(id, record, true)) record = quenz::TCurrency{};
  Model::Currency currency;
  // A damaged record may claim any number of decimals; a double carries no more than 17 digits.
  currency.decimals = std::min<int>(record.Data.Decimals, 17);
  currency.symbol = stringWithwstring(record.Symbol);
  currency.alignRight = record.Data.AlignRight;
  return currency;
}

// The engine keeps its texts as UTF-16 units, lone surrogates included, which is what a QString holds:
// copied as they stand.
QStringView StoredText(quenz::DataBase& db, uint64_t id) {
  // Text ID 0, a missing entry and an entry of another type all read as an empty text. The
  // returned view owns nothing, so each caller here copies it into the snapshot's texts before it
  // asks the database for anything else.
  const quenz::TBaseEntry* e = id == 0 ? nullptr : db.GetEntry(id, quenz::kGroupTexts);
  if (e == nullptr || e->Header.Type != quenz::kTypeString) return {};
  const std::u16string_view units = static_cast<const quenz::TStringEntry*>(e)->Text();
  return QStringView(units.data(), static_cast<qsizetype>(units.size()));
}

// The key is the ID as the row stores it, even if it names nothing; groupRows decides what becomes
// of such rows. 0 means that the row belongs to no group, which is also the answer for a groupBy
// outside 2 to 6.
uint64_t GroupKey(const quenz::TTransaction& t, int groupBy) {
  switch (groupBy) {
    case 2:
      return t.Data.SplitID;
    case 3:
      return t.Categories.CategoryID;
    case 4:
      return t.Categories.FamilyID;
    case 5:
      return t.Categories.PayeeID;
    case 6:
      return t.Categories.ProjectID;
    default:
      return 0;
  }
}

// Reads the rows of a load and puts them under their group rows, the tree the facade's query gives.
class Builder {
 public:
  Builder(quenz::DataBase& db, Snapshot& s)
      : db_(db), s_(s), accounts_(s.request.accounts.begin(), s.request.accounts.end()) {}

  // Appends the rows of one period to the entries. group() starts a new day whenever the date
  // differs from that of the entry before, so the slices have to be read in ascending date order.
  void readSlice(quenz::QDate begin, quenz::QDate end) {
    std::vector<quenz::TTransaction> rows;
    uint64_t currency = s_.request.currencyID;
    const std::vector<uint64_t> none;
    // The texts are read below, once a row, straight from the store.
    db_.QueryTransactions(rows, currency, begin, end, accounts_, none, none, none, none, none, false, false, false, 0,
                          false, true, false);
    s_.entries.reserve(s_.entries.size() + rows.size());
    for (const quenz::TTransaction& t : rows) {
      Entry e;
      e.id = t.Header.ID;
      e.withdraw = t.Data.WithdrawAccountID;
      e.target = t.Data.TargetAccountID;
      e.split = t.Data.SplitID;
      e.schedule = t.ScheduleID;
      // category() turns an ID that names nothing into 0, while the key below keeps the stored ID.
      // The two may therefore differ for the same row.
      e.category = category(t.Categories.CategoryID);
      e.payee = category(t.Categories.PayeeID);
      e.key = GroupKey(t, s_.request.groupBy);
      e.withdrawAmount = t.Data.WithdrawAmount;
      e.targetAmount = t.Data.TargetAmount;
      e.quantity = t.Data.Quantity;
      e.amount = t.Amount;
      e.balance = t.Balance;
      e.date = t.Data.Date.Val;
      e.time = t.Data.Time.Val;
      e.cleared = t.Data.Cleared != 0;
      e.ghost = t.IsGhost;
      const QStringView name = StoredText(db_, t.Data.NameID);
      e.name = s_.texts.add(name);
      // Folded once at load, so that a search in fillView needs only a substring test for each
      // row. The search text is folded the same way there; both sides have to stay alike.
      e.folded = name.isEmpty() ? 0 : s_.folded.add(name.toString().toCaseFolded());
      e.comment = s_.texts.add(StoredText(db_, t.Data.CommentID));
      // Notes the label and currency of both accounts while the database is at hand. Sorter and
      // makeItem later find them in the snapshot without asking the database.
      account(e.withdraw);
      account(e.target);
      s_.entries.push_back(e);
    }
  }

  // Builds the tree once all slices are in. Groups are addressed by index throughout, because
  // s_.groups grows here and a reference into it would not survive the next add().
  void group() {
    s_.groups.clear();
    s_.groups.emplace_back();  // the root
    std::vector<uint32_t> headings;
    if (s_.request.byDays) {
      int32_t day = INT32_MIN;
      uint32_t untimed = 0;
      for (uint32_t i = 0; i < s_.entries.size(); ++i) {
        Entry& e = s_.entries[i];
        if (e.date != day) {
          day = e.date;
          untimed = 0;
          Group g;
          g.type = ViewNode::kDay;
          g.date = day;
          headings.push_back(add(std::move(g)));
        }
        // A time of 0 counts as no time. Such rows are numbered within their day, so three of them
        // get 1, 2 and 3, and the count starts again with the next day.
        if (e.time == 0) e.time = ++untimed;
        s_.groups[headings.back()].children.push_back(i);
      }
      // A day lists its rows from the last to the first.
      for (uint32_t h : headings) std::reverse(s_.groups[h].children.begin(), s_.groups[h].children.end());
    } else {
      // These three headings are made even when no row falls under them, and in this order, which
      // sortView leaves as it is.
      Group income, expenses, transfers;
      income.type = ViewNode::kIncome;
      expenses.type = ViewNode::kExpenses;
      transfers.type = ViewNode::kTransfers;
      headings = {add(std::move(income)), add(std::move(expenses)), add(std::move(transfers))};
      for (uint32_t i = 0; i < s_.entries.size(); ++i) {
        const Entry& e = s_.entries[i];
        // Both accounts set makes a transfer, no withdraw account an income, and the rest are
        // expenses. A row with withdraw account 5 and target account 0 goes under expenses.
        const uint32_t h = e.withdraw != 0 && e.target != 0 ? headings[2] : e.withdraw == 0 ? headings[0] : headings[1];
        s_.groups[h].children.push_back(i);
      }
    }
    const int groupBy = s_.request.groupBy;
    // Each heading is grouped by itself, so the same split or category can have a row of its own
    // under several days or headings.
    if (groupBy >= 2 && groupBy <= 6)
      for (uint32_t h : headings) groupRows(h, groupBy);
    // Done last, since groupRows only changes what lies below a heading; the headings keep the
    // indexes they were given.
    for (uint32_t h : headings) s_.groups[0].children.push_back(h | Model::kGroupBit);
  }

 private:
  // Returns the plain index. Whoever stores it as a child has to add kGroupBit, or it would be
  // read as the index of an entry.
  uint32_t add(Group g) {
    s_.groups.push_back(std::move(g));
    return uint32_t(s_.groups.size() - 1);
  }

  // The ID a row names of a category or payee that exists; 0 for none.
  uint64_t category(uint64_t id) {
    if (id == 0) return 0;
    auto it = s_.categories.constFind(id);
    // A category that cannot be loaded is remembered too, with a label of ID 0, so the database is
    // asked only once for each ID however many rows name it.
    if (it == s_.categories.constEnd()) {
      Model::Label label;
      quenz::TCategory c;
      if (db_.GetCategory(id, c, false))
        label = Model::Label{c.Header.ID, s_.texts.add(StoredText(db_, c.Data.NameID)), c.Data.ImageIndex};
      it = s_.categories.insert(id, label);
    }
    return it->id;
  }

  void account(uint64_t id) {
    if (id == 0 || s_.accounts.contains(id)) return;
    Model::Label label;
    quenz::TAccount a;
    if (db_.GetAccount(id, a, false)) {
      label = Model::Label{a.Header.ID, s_.texts.add(StoredText(db_, a.Data.NameID)), a.Data.ImageIndex};
      s_.accountCurrency.insert(id, a.Data.CurrencyID);
      if (!s_.currencies.count(a.Data.CurrencyID)) s_.currencies.emplace(a.Data.CurrencyID, ReadCurrency(db_, a.Data.CurrencyID));
    } else {
      // The account's record could not be loaded, but its currency is asked for separately. The
      // label keeps ID 0, which the lookups treat as no account name.
      s_.accountCurrency.insert(id, db_.GetAccountCurrency(id));
    }
    s_.accounts.insert(id, label);
  }

  // Takes over the record. Both texts are read through its IDs before it is moved into the group,
  // and the group row is left without a parent until linkCategories or groupRows places it.
  uint32_t makeCategory(quenz::TCategory&& c) {
    Group g;
    g.type = ViewNode::kCategory;
    g.name = s_.texts.add(StoredText(db_, c.Data.NameID));
    g.comment = s_.texts.add(StoredText(db_, c.Data.CommentID));
    g.category = std::make_shared<quenz::TCategory>(std::move(c));
    return add(std::move(g));
  }

  // Gathers the rows of one heading by the group-by field: rows without a key stay, the others move into
  // split or category rows, which follow the rows that stayed in ascending ID order.
  void groupRows(uint32_t heading, int groupBy) {
    std::map<uint64_t, uint32_t> groups;
    std::set<uint64_t> unloadable;
    std::vector<uint32_t> stay;
    // The list is moved out because the heading gets a new one at the end, made of the rows that
    // stay and the group rows.
    const std::vector<uint32_t> rows = std::move(s_.groups[heading].children);
    for (uint32_t ref : rows) {
      // This reference stays valid while add() grows the groups, since the entries are a separate
      // vector that does not change here.
      const Entry& e = s_.entries[ref];
      const uint64_t key = e.key;
      if (key == 0 || unloadable.count(key) != 0) {
        stay.push_back(ref);
        continue;
      }
      auto found = groups.find(key);
      if (found == groups.end()) {
        uint32_t made = 0;
        if (groupBy == 2) {
          // A split ID that names no split still gathers its rows, under a split with ID 0.
          auto split = std::make_shared<quenz::TSplit>();
          db_.GetSplit(key, *split, false);
          // The split row takes its time, and below its balance, from the first of its rows met
          // here. Days list their rows from last to first, so under a day that is the day's last
          // row of the split.
          split->Data.Time = quenz::QTime(e.time);
          Group g;
          g.type = ViewNode::kSplit;
          QStringView name = StoredText(db_, split->Data.NameID);
          g.name = name.isEmpty() ? s_.texts.add(LocalizedString(23009, u"Split"_s)) : s_.texts.add(name);
          g.comment = s_.texts.add(StoredText(db_, split->Data.CommentID));
          g.balance = e.balance;
          g.split = std::move(split);
          made = add(std::move(g));
        } else {
          quenz::TCategory c;
          if (!db_.GetCategory(key, c, false)) {
            // Remembered so that later rows with the same key stay under the heading without
            // another failing read.
            unloadable.insert(key);
            stay.push_back(ref);
            continue;
          }
          made = makeCategory(std::move(c));
        }
        found = groups.emplace(key, made).first;
      }
      s_.groups[found->second].children.push_back(ref);
    }
    // Marks by group index which rows found a parent category. It stays empty for splits, so after
    // the resize all of them count as unattached and go directly under the heading.
    std::vector<bool> attached;
    if (groupBy != 2) linkCategories(groups, attached);
    attached.resize(s_.groups.size(), false);
    // The map runs in ascending ID order, which gives the group rows their order. Ancestors added
    // by linkCategories are in it as well, so a topmost one is listed here.
    for (const auto& [id, g] : groups)
      if (!attached[g]) stay.push_back(g | Model::kGroupBit);
    s_.groups[heading].children = std::move(stay);
  }

  // Puts the category rows of one heading under the rows of their parents, carrying each chain up to the
  // first ancestor that already has a row or to the first parent that is no stored category, adding rows
  // for ancestors that hold no rows of their own. A chain that loops is cut where it would close.
  void linkCategories(std::map<uint64_t, uint32_t>& nodes, std::vector<bool>& attached) {
    // Maps a category to one above it in the tree built so far. It serves only the loop test:
    // top() shortens the paths in it, so an entry need not name the direct parent.
    std::unordered_map<uint64_t, uint64_t> placedUnder;
    // Finds the topmost category above id, then points every category on the way straight at it,
    // so that repeated questions about deep chains stay cheap.
    auto top = [&placedUnder](uint64_t id) {
      uint64_t root = id;
      for (auto up = placedUnder.find(root); up != placedUnder.end(); up = placedUnder.find(root)) root = up->second;
      while (id != root) {
        auto up = placedUnder.find(id);
        id = up->second;
        up->second = root;
      }
      return root;
    };
    auto isAttached = [&](uint32_t g) { return g < attached.size() && attached[g]; };
    // Example: rows name only category 10, whose parent is 20, whose parent is 30, which has
    // parent 0. Rows for 20 and 30 are added, 10 goes under 20 and 20 under 30, and 30 is left for
    // the heading. If 10 and 20 name each other, 10 goes under 20, then top(10) is 20 and the walk
    // stops with 20 on top.
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
      uint64_t id = it->first;
      // Bounds the walk up a single chain. A category where the walk ends unattached is not lost:
      // groupRows lists it directly under the heading.
      for (uint32_t steps = 0; steps < quenz::TQuenzDB::kMaxParentSteps; ++steps) {
        const uint32_t node = nodes.at(id);
        // A category that already has a parent row was carried upwards on an earlier walk, so
        // nothing remains to be done above it.
        if (isAttached(node)) break;
        const uint64_t parentID = s_.groups[node].category->Data.RootID;
        auto parent = nodes.find(parentID);
        if (parent == nodes.end()) {
          quenz::TCategory c;
          if (!db_.GetCategory(parentID, c, false)) break;  // a fixed root, 0 or a missing parent
          // Inserting into a std::map leaves the outer iterator valid. The outer loop will still
          // visit an added ancestor with a higher ID, and finds it attached or tries its parent
          // again.
          parent = nodes.emplace(parentID, makeCategory(std::move(c))).first;
        } else if (top(parentID) == id) {
          break;  // the parent lies in this node's own subtree: the chain loops here
        }
        s_.groups[parent->second].children.push_back(node | Model::kGroupBit);
        if (attached.size() <= node) attached.resize(s_.groups.size(), false);
        attached[node] = true;
        placedUnder[id] = parentID;
        id = parentID;
      }
    }
  }

  quenz::DataBase& db_;
  Snapshot& s_;
  std::set<uint64_t> accounts_;
};

// Sort keys of rows that are no ViewNode yet.
enum class Key { None, Date, Name, Comment, CategoryName, PayeeName, WithdrawAccountName, TargetAccountName, Amount,
                 Quantity, Balance, Price, WithdrawAmount, TargetAmount, Tax, Cleared, ID, Type, CategoryID, PayeeID };

// A name not listed gives Key::None, which compares all rows as equal, so an unknown descriptor
// has no influence on the order.
Key KeyOf(const QString& k) {
  static const std::pair<const char16_t*, Key> kKeys[] = {
      {u"Date", Key::Date}, {u"Name", Key::Name}, {u"Comment", Key::Comment}, {u"CategoryName", Key::CategoryName},
      {u"PayeeName", Key::PayeeName}, {u"WithdrawAccountName", Key::WithdrawAccountName},
      {u"TargetAccountName", Key::TargetAccountName}, {u"Amount", Key::Amount}, {u"Quantity", Key::Quantity},
      {u"Balance", Key::Balance}, {u"Price", Key::Price}, {u"WithdrawAmount", Key::WithdrawAmount},
      {u"TargetAmount", Key::TargetAmount}, {u"Tax", Key::Tax}, {u"Cleared", Key::Cleared}, {u"ID", Key::ID},
      {u"Type", Key::Type}, {u"CategoryID", Key::CategoryID}, {u"PayeeID", Key::PayeeID}};
  for (const auto& [name, key] : kKeys)
    if (k == QStringView(name)) return key;
  return Key::None;
}

// The price of one unit, derived and not stored: an expense of 12 for a quantity of 4 gives 3. A
// quantity of 0 or less and a transfer give 0, which also avoids the division by zero.
double PriceOf(const Entry& e) {
  if (e.quantity <= 0) return 0;
  if (e.withdraw == 0) return e.targetAmount / e.quantity;  // an income
  if (e.target == 0) return e.withdrawAmount / e.quantity;  // an expense
  return 0;
}

// The time is cut to whole seconds before it is scaled back: date 1 with time 1500 gives (86400 +
// 1) * 1000 = 86401000. The date is widened first because the product would not fit 32 bits.
int64_t MSecs(int32_t date, uint32_t time) { return (int64_t(date) * 86400 + time / 1000) * 1000; }

// Orders row references, entries and groups alike, for std::stable_sort. It keeps references to
// the snapshot and the view, so both must outlive it, and the view's totals have to be complete
// before sorting starts.
class Sorter {
 public:
  Sorter(const Snapshot& s, const Model::View& v, const std::vector<ViewNodeSortDescriptor>& descriptors) : s_(s), v_(v) {
    for (const ViewNodeSortDescriptor& d : descriptors) keys_.push_back({KeyOf(d.key), d.ascending, d.caseSensitivity});
  }
  // The first descriptor that tells the rows apart decides. If none does, neither row is less than
  // the other, and the stable sort leaves them in the order they had.
  bool operator()(uint32_t a, uint32_t b) const {
    for (const auto& k : keys_) {
      const int c = compare(a, b, k.key, k.cs);
      if (c != 0) return k.ascending ? c < 0 : c > 0;
    }
    return false;
  }

 private:
  struct K {
    Key key;
    bool ascending;
    Qt::CaseSensitivity cs;
  };
  const Entry* entry(uint32_t ref) const { return ref & Model::kGroupBit ? nullptr : &s_.entries[ref]; }
  const Group* group(uint32_t ref) const { return ref & Model::kGroupBit ? &s_.groups[ref & ~Model::kGroupBit] : nullptr; }
  QStringView label(const QHash<uint64_t, Model::Label>& labels, uint64_t id) const {
    const auto it = labels.constFind(id);
    // An ID without a label and a label of ID 0 both sort as an empty name, just as makeItem shows
    // them.
    return it == labels.constEnd() || it->id == 0 ? QStringView() : s_.texts.view(it->name);
  }
  QStringView textOf(uint32_t ref, Key key) const {
    if (const Entry* e = entry(ref)) {
      switch (key) {
        case Key::Name: return s_.texts.view(e->name);
        case Key::Comment: return s_.texts.view(e->comment);
        case Key::CategoryName: return label(s_.categories, e->category);
        case Key::PayeeName: return label(s_.categories, e->payee);
        case Key::WithdrawAccountName: return label(s_.accounts, e->withdraw);
        case Key::TargetAccountName: return label(s_.accounts, e->target);
        default: return {};
      }
    }
    const Group* g = group(ref);
    if (key == Key::Name) return s_.texts.view(g->name);
    if (key == Key::Comment) return s_.texts.view(g->comment);
    // Groups have no category, payee or account names; under those keys they compare as empty
    // texts, before any name when ascending.
    return {};
  }
  double numberOf(uint32_t ref, Key key) const {
    if (const Entry* e = entry(ref)) {
      switch (key) {
        case Key::Date: return double(MSecs(e->date, e->time));
        case Key::Amount: return e->amount;
        case Key::Quantity: return e->quantity;
        case Key::Balance: return e->balance;
        case Key::Price: return PriceOf(*e);
        case Key::WithdrawAmount: return e->withdrawAmount;
        case Key::TargetAmount: return e->targetAmount;
        case Key::Cleared: return e->cleared ? 1 : 0;
        case Key::Type: return ViewNode::kTransaction;
        default: return 0;
      }
    }
    const uint32_t gi = ref & ~Model::kGroupBit;
    const Group& g = s_.groups[gi];
    switch (key) {
      case Key::Date:
        if (g.type == ViewNode::kDay) return double(MSecs(g.date, 0));
        if (g.split) return double(MSecs(g.split->Data.Date.Val, g.split->Data.Time.Val));
        return -9.3e18;  // no date: before every date
      // A group's amount and quantity come from the view, not the snapshot, because they depend on
      // which rows the filter lets through.
      case Key::Amount: return v_.amount[gi];
      case Key::Quantity: return v_.quantity[gi];
      case Key::Balance: return g.balance;
      case Key::Cleared: return 1;
      case Key::Type: return g.type;
      default: return 0;
    }
  }
  // Groups answer to Key::ID only, with the ID of their split or category record. Days and the
  // fixed headings have none and give 0.
  uint64_t idOf(uint32_t ref, Key key) const {
    if (const Entry* e = entry(ref)) return key == Key::ID ? e->id : key == Key::CategoryID ? e->category : key == Key::PayeeID ? e->payee : 0;
    if (key != Key::ID) return 0;
    const Group& g = *group(ref);
    return g.split ? g.split->Header.ID : g.category ? g.category->Header.ID : 0;
  }
  int compare(uint32_t a, uint32_t b, Key key, Qt::CaseSensitivity cs) const {
    switch (key) {
      case Key::None:
        return 0;
      case Key::Name:
      case Key::Comment:
      case Key::CategoryName:
      case Key::PayeeName:
      case Key::WithdrawAccountName:
      case Key::TargetAccountName: {
        const int c = textOf(a, key).compare(textOf(b, key), cs);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      case Key::ID:
      case Key::CategoryID:
      case Key::PayeeID: {
        const uint64_t x = idOf(a, key), y = idOf(b, key);
        return x < y ? -1 : (y < x ? 1 : 0);
      }
      case Key::Date: {
        // Whole milliseconds, compared as integers.
        const int64_t x = int64_t(numberOf(a, key)), y = int64_t(numberOf(b, key));
        return x < y ? -1 : (y < x ? 1 : 0);
      }
      default: {
        const double x = numberOf(a, key), y = numberOf(b, key);
        return x < y ? -1 : (y < x ? 1 : 0);
      }
    }
  }
  const Snapshot& s_;
  const Model::View& v_;
  std::vector<K> keys_;
};

}  // namespace

// Empty texts take no space and share index 0. The text must not be a view into this same store,
// because the insert may move the units it points to.
uint32_t TransactionsModel::Texts::add(QStringView text) {
  if (text.isEmpty()) return 0;
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  units_.insert(units_.end(), units, units + text.size());
  offsets_.push_back(units_.size());
  // Each text adds one end offset, and its index is that of the offset where it starts, the one
  // before the end just added.
  return uint32_t(offsets_.size() - 2);
}

QString TransactionsModel::columnIdentifier(int column) {
  if (column < 0 || column >= ColumnCount) return {};
  return QString::fromUtf16(kIdentifiers[size_t(column)]);
}

int TransactionsModel::columnOfIdentifier(const QString& identifier) {
  for (int c = 0; c < ColumnCount; ++c)
    if (identifier == QStringView(kIdentifiers[size_t(c)])) return c;
  // -1 is no valid column; columnIdentifier and sortKey answer it with an empty string.
  return -1;
}

QString TransactionsModel::sortKey(int column) {
  if (column < 0 || column >= ColumnCount) return {};
  return QString::fromUtf16(kSortKeys[size_t(column)]);
}

QString TransactionsModel::formatQuantity(double quantity) {
  // The shortest digits that give the same number back, without an exponent: 2.5 stays 2.5 and is
  // not padded with zeros.
  return QLocale().toString(quantity, 'f', QLocale::FloatingPointShortest);
}

QString TransactionsModel::formatAmount(double value, const Currency& currency) {
  // The leading :: picks the free function; without it the name would find the members of this
  // class first.
  return ::formatAmount(value, currency.decimals, currency.symbol, currency.alignRight);
}

QString TransactionsModel::format(double value, uint64_t currencyID) const {
  if (snapshot_) {
    const auto it = snapshot_->currencies.find(currencyID);
    if (it != snapshot_->currencies.end()) return formatAmount(value, it->second);
  }
  // Reached without a snapshot or for a currency the load did not read. The number is then shown
  // with the settings of a default Currency.
  return formatAmount(value, Currency{});
}

// Only days and the fixed headings get a title here. Splits and categories show the name stored
// with their group instead.
QString TransactionsModel::groupTitle(const ViewNode& node) {
  switch (node.Type) {
    case ViewNode::kTransfers:
      return LocalizedString(1090, u"Transfers"_s);
    case ViewNode::kIncome:
      return LocalizedString(1038, u"Income"_s);
    case ViewNode::kExpenses:
      return LocalizedString(1039, u"Expenses"_s);
    case ViewNode::kDay: {
      const QLocale locale;
      return locale.toString(node.Date.date(), MediumDayFormat(locale));
    }
    default:
      return {};
  }
}

// Picks the part of a long period that is worth showing before the rest is read. False means that
// the period is short enough to load in one go, and the slice is left unset.
bool TransactionsModel::firstSlice(const Request& request, quenz::QDate begin, quenz::QDate end,
                                   quenz::QDate* sliceBegin, quenz::QDate* sliceEnd) {
  if (end < begin) std::swap(begin, end);
  if (end.Val - begin.Val < kQuickPeriodDays) return false;
  // The days come last first when a date order is asked for them; else the first days come first.
  const bool lastFirst = request.byDays ? !request.descriptors.empty() && request.descriptors.front().key == u"Date" &&
                                              !request.descriptors.front().ascending
                                        : true;
  // Both ends belong to the slice, hence the 1: a period from day 0 to day 999 gives days 969 to
  // 999 from the end, or days 0 to 30 from the beginning, 31 days each.
  if (lastFirst) {
    *sliceBegin = quenz::QDate::FromVal(end.Val - kFirstSliceDays + 1);
    *sliceEnd = end;
  } else {
    *sliceBegin = begin;
    *sliceEnd = quenz::QDate::FromVal(begin.Val + kFirstSliceDays - 1);
  }
  return true;
}

// The builder refers to the snapshot, so it is declared after it and destroyed before it. next is
// the first day not read yet, and end the last day to read, inclusive.
struct TransactionsModel::Loader::State {
  std::shared_ptr<Snapshot> snapshot = std::make_shared<Snapshot>();
  std::unique_ptr<Builder> builder;
  int32_t next = 0, end = 0;
  bool done = false;
};

// Only prepares the load; rows are read by readNext. The database has to outlive the loader, since
// the builder keeps a reference to it.
TransactionsModel::Loader::Loader(quenz::DataBase& db, const Request& request, quenz::QDate begin, quenz::QDate end)
    : state_(std::make_unique<State>()) {
  if (end < begin) std::swap(begin, end);
  Snapshot& s = *state_->snapshot;
  s.request = request;
  // Fixed once for the load, so that all rows made from this snapshot agree on what lies in the
  // future, even after midnight.
  s.today = quenz::QDate::Today();
  s.currencies.emplace(request.currencyID, ReadCurrency(db, request.currencyID));
  state_->builder = std::make_unique<Builder>(db, s);
  state_->next = begin.Val;
  state_->end = end.Val;
}

TransactionsModel::Loader::~Loader() = default;

// Reads one slice and tells whether more are left, so that a caller can let other work run between
// two calls. Further calls after the last slice do nothing and return false.
bool TransactionsModel::Loader::readNext() {
  State& st = *state_;
  if (st.done) return false;
  // Days 0 to 999 are read as 0 to 365, 366 to 731 and 732 to 999. The sum is made in 64 bits
  // because it could pass the 32-bit range for a period that ends near its limit.
  const int32_t to = int32_t(std::min<int64_t>(int64_t(st.next) + kSliceDays - 1, st.end));
  st.builder->readSlice(quenz::QDate::FromVal(st.next), quenz::QDate::FromVal(to));
  if (to >= st.end) st.done = true;
  else st.next = to + 1;
  return !st.done;
}

// Reads whatever slices are left, so a caller may skip readNext altogether. The snapshot is handed
// over, which leaves the loader without one: call this once, as the last step.
std::shared_ptr<TransactionsModel::Snapshot> TransactionsModel::Loader::finish() {
  while (readNext()) {
  }
  state_->builder->group();
  state_->snapshot->entries.shrink_to_fit();
  return std::move(state_->snapshot);
}

// Loads the document's whole interval in a single exclusive turn on the queue, interval included,
// and uses the result after that turn. The slices give no other work a chance in between here.
std::shared_ptr<TransactionsModel::Snapshot> TransactionsModel::build(Document& document, const Request& request) {
  std::shared_ptr<Snapshot> snapshot;
  document.queue().exclusive([&] {
    const quenz::TimeInterval period = document.database()->Interval;
    Loader loader(*document.database(), request, period.BeginDate, period.EndDate);
    snapshot = loader.finish();
  });
  return snapshot;
}

namespace {

// Whether a view sorted by `a` keeps its order when rows leave it, as one sorted by `b`: the same order, and
// no key that a group takes from the rows shown below it (its totals).
bool OrderKeptByFewerRows(const std::vector<ViewNodeSortDescriptor>& a, const std::vector<ViewNodeSortDescriptor>& b) {
  // A group's amount and quantity are sums over its shown rows. If a search hides some of them, a
  // group that stood first may belong last, so such an order has to be sorted again.
  for (const ViewNodeSortDescriptor& d : b)
    if (d.key == u"Amount" || d.key == u"Quantity") return false;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.key == y.key && x.ascending == y.ascending && x.caseSensitivity == y.caseSensitivity;
  });
}

}  // namespace

// Makes a view without touching the model. It returns null once cancelled says so. A base view is
// an optional shortcut: it saves the filtering if the text is the same, or the sorting if the text
// only got longer.
std::shared_ptr<TransactionsModel::View> TransactionsModel::makeView(
    const Snapshot& s, const QString& text, const std::vector<ViewNodeSortDescriptor>& descriptors,
    const std::function<bool()>& cancelled, const View* base) {
  auto view = std::make_shared<View>();
  view->filter = text;
  view->descriptors = descriptors;
  // Views are indexed by group number, so a base with another number of groups belongs to a
  // different tree and cannot be used.
  if (base && base->shown.size() != s.groups.size()) base = nullptr;
  if (base && base->filter == text) {
    // The same rows in another order: sorted from the order they are shown in, as a stable sort of the
    // shown list does.
    view->shown = base->shown;
    view->amount = base->amount;
    view->quantity = base->quantity;
    // Rows that compare equal now stand in the order of the base, not in that of the tree. With
    // the mark cleared, a later search will not narrow this view, which could leave ties in
    // another order than a fresh search would.
    view->facadeOrder = false;
  } else if (const QString needle = text.toCaseFolded();
             base && base->facadeOrder && !needle.isEmpty() && needle.contains(base->filter.toCaseFolded()) &&
             OrderKeptByFewerRows(base->descriptors, descriptors)) {
    // A longer text shows a part of what the shorter one shows, in the same order: only those rows are
    // looked at again, and they need no sorting.
    if (!fillView(s, *view, cancelled, base)) return nullptr;
    return view;
  } else if (!fillView(s, *view, cancelled)) {
    return nullptr;
  }
  sortView(s, *view, descriptors, cancelled);
  if (cancelled && cancelled()) return nullptr;
  return view;
}

// Fills the shown children and the totals of every group. An empty text keeps all rows, groups
// without children included. Returns false when cancelled; the view is then only partly filled and
// must be dropped.
bool TransactionsModel::fillView(const Snapshot& s, View& v, const std::function<bool()>& cancelled,
                                 const View* from) {
  View* view = &v;
  const QString& text = v.filter;
  const size_t n = s.groups.size();
  // Sized for all groups, so that a group's index works in the view too. Groups that are not
  // reached keep an empty list and totals of 0.
  view->shown.resize(n);
  view->amount.assign(n, 0);
  view->quantity.assign(n, 0);
  // The children looked at: every child of a group, or only those a wider search shows.
  const auto childrenOf = [&](uint32_t g) -> const std::vector<uint32_t>& {
    return from ? from->shown[g] : s.groups[g].children;
  };
  const QString needle = text.toCaseFolded();
  // Children before parents, from an explicit stack: a category chain may be deep.
  std::vector<uint32_t> order;
  order.reserve(n);
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const uint32_t g = stack.back();
    stack.pop_back();
    order.push_back(g);
    for (uint32_t ref : childrenOf(g))
      if (ref & kGroupBit) stack.push_back(ref & ~kGroupBit);
  }
  size_t checked = 0;
  // Backwards through a list in which parents stand before their children: when a group's turn
  // comes, the lists and totals of the groups below it are finished.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const uint32_t g = *it;
    std::vector<uint32_t>& shown = view->shown[g];
    double amount = 0, quantity = 0;
    for (uint32_t ref : childrenOf(g)) {
      if (ref & kGroupBit) {
        const uint32_t c = ref & ~kGroupBit;
        // In a search a group is shown only for the rows below it. Its own name is not looked at,
        // so a category whose name matches but whose rows do not is left out.
        if (!needle.isEmpty() && view->shown[c].empty()) continue;
        shown.push_back(ref);
        amount += view->amount[c];
        quantity += view->quantity[c];
      } else {
        const Entry& e = s.entries[ref];
        if (!needle.isEmpty() && !s.folded.view(e.folded).contains(needle)) continue;
        shown.push_back(ref);
        // Rows that are not cleared are shown but do not count. With cleared rows of 10 and 5 and
        // an uncleared one of 7, the group's amount is 15.
        if (e.cleared) {
          amount += e.amount;
          quantity += e.quantity;
        }
      }
    }
    view->amount[g] = amount;
    view->quantity[g] = quantity;
    checked += childrenOf(g).size();
    // Asking after every group would cost too much with many small ones, so the question comes
    // once more than 65536 children were looked at since the last time.
    if (checked > 65536) {
      checked = 0;
      if (cancelled && cancelled()) return false;
    }
  }
  return true;
}

// Sorts the shown lists in place, group by group. It expects the totals of the view to be final,
// whether from fillView or copied from a base.
void TransactionsModel::sortView(const Snapshot& s, View& v, const std::vector<ViewNodeSortDescriptor>& descriptors,
                                 const std::function<bool()>& cancelled) {
  View* view = &v;
  if (!descriptors.empty()) {
    const Sorter less(s, *view, descriptors);
    const bool byDays = s.request.byDays;
    // A date order while grouped by days orders the days themselves; otherwise the top rows keep the
    // facade's order and only what lies below them is sorted.
    std::vector<uint32_t> pending;
    if (byDays && descriptors.front().key == u"Date") {
      pending.push_back(0);
    } else {
      for (uint32_t ref : view->shown[0])
        if (ref & kGroupBit) pending.push_back(ref & ~kGroupBit);
    }
    while (!pending.empty()) {
      const uint32_t g = pending.back();
      pending.pop_back();
      std::vector<uint32_t>& shown = view->shown[g];
      // Stable, so that rows the descriptors do not tell apart keep the order they came in.
      // Entries and group rows are sorted together in one list.
      std::stable_sort(shown.begin(), shown.end(), less);
      for (uint32_t ref : shown)
        if (ref & kGroupBit) pending.push_back(ref & ~kGroupBit);
      // Leaves the view half sorted. makeView asks cancelled again afterwards and drops the view,
      // so the callback has to go on answering true once it has done so.
      if (cancelled && shown.size() > 4096 && cancelled()) return;
    }
  }
}

// ---- Rows made when shown -----------------------------------------------------------------------------

TransactionsModel::TransactionsModel(QObject* parent) : QAbstractItemModel(parent) {}

TransactionsModel::~TransactionsModel() = default;

// Starts over with nothing but a root item. Both indexes hold plain pointers to items and are
// cleared before the items go. Call it only between beginResetModel and endResetModel.
void TransactionsModel::resetItems() {
  byNode_.clear();
  partly_.clear();
  rootItem_.reset();
  if (!snapshot_ || !view_) return;
  rootItem_ = std::make_unique<Item>();
  rootItem_->node = ViewNode::create();
  rootItem_->node->Cleared = true;
  // The bit alone refers to group 0, the root of the tree.
  rootItem_->ref = kGroupBit;
  updateGroupNodes(rootItem_.get());
  if (!view_->shown[0].empty()) partly_.insert(rootItem_.get());
}

// Takes over a load together with its view. Without a view, one is made here from the filter and
// order of the request; without a snapshot, the model becomes empty.
void TransactionsModel::setSnapshot(std::shared_ptr<Snapshot> snapshot, std::shared_ptr<View> view) {
  beginResetModel();
  snapshot_ = std::move(snapshot);
  view_ = snapshot_ ? std::move(view) : nullptr;
  if (snapshot_ && !view_) view_ = makeView(*snapshot_, snapshot_->request.filter, snapshot_->request.descriptors);
  resetItems();
  fetchFirstRows();
  endReset();
}

void TransactionsModel::fetchFirstRows() {
  if (!rootItem_) return;
  // Inside the reset: the first top rows, and the first rows of each (the outline shows every top row
  // expanded), without a signal of their own.
  resetting_ = true;
  // fetch leaves out its own insert signals while resetting_ is set; Qt allows no row insertion to
  // be announced inside a reset.
  fetch(rootItem_.get(), {}, kTopBatch);
  for (auto& top : rootItem_->children) fetch(top.get(), {}, kChildBatch);
  resetting_ = false;
}

// Receivers of the reset signal may ask for rows at once. The raised count makes fetchNext put
// these requests aside, and they are served when the signal has returned.
void TransactionsModel::endReset() {
  ++emitting_;
  endResetModel();
  --emitting_;
  drainFetches();
}

void TransactionsModel::drainFetches() {
  while (emitting_ == 0 && !pendingFetches_.empty()) {
    // Copied and removed before it is served, because fetch calls this method again when its own
    // signals are done and would otherwise find the same request.
    const PendingFetch f = pendingFetches_.front();
    pendingFetches_.erase(pendingFetches_.begin());
    // An index that became invalid belongs to a row that has gone, for example through a reset.
    // The root is told apart by its flag, since its index is never valid.
    if (!f.root && !f.parent.isValid()) continue;
    const QModelIndex parent = f.root ? QModelIndex() : QModelIndex(f.parent);
    if (canFetchMore(parent)) fetch(parent.isValid() ? item(parent) : rootItem_.get(), parent,
                                    parent.isValid() ? kChildBatch : kTopBatch);
  }
}

// Shows the same snapshot with another filter or order. The view has to come from the current
// snapshot, as its lists refer to that one's entries and groups.
void TransactionsModel::setView(std::shared_ptr<View> view) {
  if (!snapshot_ || !view) return;
  beginResetModel();
  view_ = std::move(view);
  resetItems();
  fetchFirstRows();
  endReset();
}

// Filters and sorts at once on the calling thread, without a base view or a way to cancel. The
// shared lock keeps recalculate from changing entries while they are read.
void TransactionsModel::filter(const QString& text, const std::vector<ViewNodeSortDescriptor>& descriptors) {
  if (!snapshot_) return;
  std::shared_ptr<View> view;
  {
    const std::shared_lock lock(snapshot_->mutex);
    view = makeView(*snapshot_, text, descriptors);
  }
  setView(std::move(view));
}

ViewNodePtr TransactionsModel::root() const { return rootItem_ ? rootItem_->node : nullptr; }

// The references that belong under an item, made or not. Null for an entry, which can have no
// children.
const std::vector<uint32_t>* TransactionsModel::shownOf(const Item* it) const {
  if (!it || !view_ || !(it->ref & kGroupBit)) return nullptr;
  return &view_->shown[it->ref & ~kGroupBit];
}

// Makes the item of one reference from the snapshot alone, without the database. The caller still
// has to set its row number, link its node to the parent and register it in byNode_.
std::unique_ptr<TransactionsModel::Item> TransactionsModel::makeItem(Item* parent, uint32_t ref) {
  auto it = std::make_unique<Item>();
  it->parent = parent;
  it->ref = ref;
  ViewNodePtr row = ViewNode::create();
  Look& look = it->look;
  const Snapshot& s = *snapshot_;
  row->Cleared = true;
  row->CategoryName = u""_s;
  row->PayeeName = u""_s;
  row->WithdrawAccountName = u""_s;
  row->TargetAccountName = u""_s;
  if (ref & kGroupBit) {
    const Group& g = s.groups[ref & ~kGroupBit];
    row->Type = g.type;
    switch (g.type) {
      case ViewNode::kDay:
        row->Date = dateWithQDate(quenz::QDate::FromVal(g.date));
        break;
      case ViewNode::kSplit:
        row->ID = g.split->Header.ID;
        // The node shares the record with the snapshot's group, so rows made again later from the
        // same snapshot get the same record.
        row->Split = g.split;
        row->Date = dateWithDateTime(g.split->Data.Date, g.split->Data.Time);
        row->Balance = g.balance;
        look.future = g.split->Data.Date.Val > s.today.Val;
        look.dimmed = look.future;
        break;
      case ViewNode::kCategory:
        row->ID = g.category->Header.ID;
        row->Category = g.category;
        break;
      default:
        break;
    }
    row->Name = s.texts.text(g.name);
    row->Comment = s.texts.text(g.comment);
    if (g.type < 0) look.title = groupTitle(*row);
  } else {
    const Entry& e = s.entries[ref];
    // Put together from the entry and not read anew. Only the fields set here are filled: text
    // IDs, family and project keep their defaults, and the names are found in the node.
    auto t = std::make_shared<quenz::TTransaction>();
    t->Header.ID = e.id;
    t->Data.WithdrawAccountID = e.withdraw;
    t->Data.TargetAccountID = e.target;
    t->Data.SplitID = e.split;
    t->Data.Date = quenz::QDate::FromVal(e.date);
    t->Data.Time = quenz::QTime(e.time);
    t->Data.WithdrawAmount = e.withdrawAmount;
    t->Data.TargetAmount = e.targetAmount;
    t->Data.Quantity = e.quantity;
    t->Data.Cleared = e.cleared ? 1 : 0;
    t->Categories.CategoryID = e.category;
    t->Categories.PayeeID = e.payee;
    t->ScheduleID = e.schedule;
    t->IsGhost = e.ghost;
    t->Amount = e.amount;
    t->Balance = e.balance;
    row->Type = ViewNode::kTransaction;
    row->ID = e.id;
    row->Transaction = t;
    row->Date = dateWithDateTime(t->Data.Date, t->Data.Time);
    row->Cleared = e.cleared;
    row->Amount = e.amount;
    row->Quantity = e.quantity;
    row->WithdrawAmount = e.withdrawAmount;
    row->TargetAmount = e.targetAmount;
    row->Balance = e.balance;
    row->Price = PriceOf(e);
    row->Name = s.texts.text(e.name);
    row->Comment = s.texts.text(e.comment);
    // Without a usable label this returns 0 and leaves name and icon as they are, so a row with an
    // unknown category has CategoryID 0 and an empty name.
    auto label = [&](const QHash<uint64_t, Label>& labels, uint64_t id, QString& name, uint32_t& icon) {
      const auto l = labels.constFind(id);
      if (l == labels.constEnd() || l->id == 0) return uint64_t(0);
      name = s.texts.text(l->name);
      icon = l->icon;
      return l->id;
    };
    label(s.accounts, e.withdraw, row->WithdrawAccountName, row->WithdrawAccountIcon);
    label(s.accounts, e.target, row->TargetAccountName, row->TargetAccountIcon);
    row->CategoryID = label(s.categories, e.category, row->CategoryName, row->CategoryIcon);
    row->PayeeID = label(s.categories, e.payee, row->PayeeName, row->PayeeIcon);
    look.future = e.date > s.today.Val;
    look.dimmed = look.future || !e.cleared;
    look.ghost = e.ghost;
    look.withdrawCurrency = e.withdraw != 0 ? s.accountCurrency.value(e.withdraw) : 0;
    look.targetCurrency = e.target != 0 ? s.accountCurrency.value(e.target) : 0;
    using Kind = Look::Kind;
    // With exactly one account requested, a transfer is shown as a single amount in the display
    // currency; otherwise amountText shows both sides, each in its account's currency.
    if (e.withdraw != 0 && e.target != 0)
      look.kind = s.request.accounts.size() == 1 ? Kind::TransferOneAmount : Kind::Transfer;
    else if (e.withdraw == 0)
      // No account on either side counts as an income, as the tree files it under income.
      look.kind = Kind::Income;
    else
      look.kind = Kind::Expense;
  }
  it->node = row;
  if (ref & kGroupBit) updateGroupNodes(it.get());
  look.positive = row->Amount >= kPositiveThreshold;
  return it;
}

// Copies the totals of the view into the node. Nodes hold copies, so this must follow every change
// of the view's totals.
void TransactionsModel::updateGroupNodes(Item* it) {
  if (!(it->ref & kGroupBit)) return;
  const uint32_t g = it->ref & ~kGroupBit;
  it->node->Amount = view_->amount[g];
  it->node->Quantity = view_->quantity[g];
  it->look.positive = it->node->Amount >= kPositiveThreshold;
}

// Makes up to count further children of parent, after those it already has. Rows are made strictly
// from the front, so the number of children is also the position of the next one.
void TransactionsModel::fetch(Item* parent, const QModelIndex& parentIndex, int count) {
  const std::vector<uint32_t>* shown = shownOf(parent);
  if (!shown) return;
  const int first = int(parent->children.size());
  // With 120 shown rows, 100 of them made and a count of 50, rows 100 to 119 are made. If none are
  // left, last falls below first and nothing is announced.
  const int last = std::min<int>(int(shown->size()), first + count) - 1;
  if (last < first) return;
  // Rows made inside a reset are part of it.
  const bool announce = !resetting_;
  if (announce) {
    ++emitting_;
    beginInsertRows(parentIndex, first, last);
  }
  ViewNode& p = *parent->node;
  for (int r = first; r <= last; ++r) {
    std::unique_ptr<Item> child = makeItem(parent, (*shown)[size_t(r)]);
    child->row = r;
    child->node->Parent = parent->node;
    p.AllNodes.push_back(child->node);
    p.FilteredNodes.push_back(child->node);
    byNode_.emplace(child->node.get(), child.get());
    // partly_ holds the items with rows still to be made. A new child enters it if anything is
    // shown below it, and the parent leaves it below once its list is complete.
    if (const std::vector<uint32_t>* below = shownOf(child.get()); below && !below->empty()) partly_.insert(child.get());
    parent->children.push_back(std::move(child));
  }
  if (parent->children.size() >= shown->size()) partly_.erase(parent);
  if (announce) {
    endInsertRows();
    // Lowered only after endInsertRows, whose signal may bring new requests; these are served
    // next. Receivers can change the tree here, so parent is not used any more.
    --emitting_;
    drainFetches();
  }
}

// Only column 0 carries children, in line with index() and rowCount().
bool TransactionsModel::canFetchMore(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return false;
  const Item* it = parent.isValid() ? item(parent) : rootItem_.get();
  const std::vector<uint32_t>* shown = shownOf(it);
  return shown && it->children.size() < shown->size();
}

void TransactionsModel::fetchMore(const QModelIndex& parent) {
  // The view asks on every layout of a row's children; it gets the first batch of a row it shows. The
  // batches after it come as the outline scrolls near them (fetchNext).
  if (rowCount(parent) > 0) return;
  fetchNext(parent);
}

void TransactionsModel::fetchNext(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Asked while a change is being announced (by a receiver of its signal): made right after it, so
  // that no change begins inside another.
  if (emitting_ > 0) {
    // An invalid index stands for the root, but also for a row that goes away while the request
    // waits; the flag keeps the two apart.
    pendingFetches_.push_back({QPersistentModelIndex(parent), !parent.isValid()});
    return;
  }
  Item* it = parent.isValid() ? item(parent) : rootItem_.get();
  fetch(it, parent, parent.isValid() ? kChildBatch : kTopBatch);
}

void TransactionsModel::fetchAll(const QModelIndex& parent) {
  // Persistent indexes, because each batch inserts rows and tells receivers about it while others
  // wait on this stack.
  std::vector<QPersistentModelIndex> pending{QPersistentModelIndex(parent)};
  while (!pending.empty()) {
    const QModelIndex p = pending.back();
    pending.pop_back();
    // The row has gone in the meantime. Without this test its invalid index would be taken for the
    // root and load the entire outline.
    if (parent.isValid() && !p.isValid()) continue;
    while (canFetchMore(p)) fetchNext(p);
    for (int r = rowCount(p) - 1; r >= 0; --r) pending.emplace_back(index(r, 0, p));
  }
}

QModelIndexList TransactionsModel::partlyFetched() const {
  QModelIndexList list;
  for (Item* it : partly_) list.push_back(it == rootItem_.get() ? QModelIndex() : indexOfItem(it));
  return list;
}

// Takes an item and everything below it out of the two indexes. It has to run while the items
// still exist, since it reads their nodes and children.
void TransactionsModel::forget(Item* it) {
  std::vector<Item*> stack{it};
  while (!stack.empty()) {
    Item* i = stack.back();
    stack.pop_back();
    byNode_.erase(i->node.get());
    partly_.erase(i);
    for (auto& c : i->children) stack.push_back(c.get());
  }
}

// Drops the made rows below a row to free their memory; they can be fetched again, because the
// view's list is untouched. The root has no item() of its own, so its rows cannot be released this
// way.
void TransactionsModel::releaseChildren(const QModelIndex& parent) {
  Item* it = item(parent);
  if (!it || it->children.empty()) return;
  ++emitting_;
  beginRemoveRows(parent, 0, int(it->children.size()) - 1);
  for (auto& c : it->children) forget(c.get());
  // Released off the stack of calls: a deep subtree frees without recursion (ViewNode's own release).
  std::vector<std::unique_ptr<Item>> gone = std::move(it->children);
  it->children.clear();
  it->node->AllNodes.clear();
  it->node->FilteredNodes.clear();
  // The rows are still shown according to the view, only no longer made, so the item counts as
  // partly fetched again.
  if (const std::vector<uint32_t>* shown = shownOf(it); shown && !shown->empty()) partly_.insert(it);
  // The children are moved out before their item is destroyed, so each destructor finds nothing
  // below it, however deep the tree is.
  while (!gone.empty()) {
    std::unique_ptr<Item> g = std::move(gone.back());
    gone.pop_back();
    for (auto& c : g->children) gone.push_back(std::move(c));
  }
  endRemoveRows();
  --emitting_;
  drainFetches();
}

// Brings entries, totals and made rows up to date after an edit. Rows are neither filtered nor
// sorted again; they stay where they are until a new view is set.
void TransactionsModel::recalculate(const ViewNode* edited) {
  if (!snapshot_ || !view_) return;
  if (edited) {
    const auto found = byNode_.find(edited);
    if (found != byNode_.end() && !(found->second->ref & kGroupBit)) {
      // Views may be made from this snapshot under a shared lock, as filter() does, so changing an
      // entry needs the lock alone.
      const std::unique_lock lock(snapshot_->mutex);
      Entry& e = snapshot_->entries[found->second->ref];
      // The edit arrives in the node; the entry has to follow, because the totals below and rows
      // made later are taken from the entries.
      e.cleared = edited->Cleared;
      e.amount = edited->Amount;
      e.quantity = edited->Quantity;
      e.withdrawAmount = edited->WithdrawAmount;
      e.targetAmount = edited->TargetAmount;
      found->second->look.dimmed = found->second->look.future || !e.cleared;
    }
  }
  // Every total again, over what is shown: a pass over the shown rows without making any.
  View& v = *view_;
  std::vector<uint32_t> order;
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const uint32_t g = stack.back();
    stack.pop_back();
    order.push_back(g);
    for (uint32_t ref : v.shown[g])
      if (ref & kGroupBit) stack.push_back(ref & ~kGroupBit);
  }
  // Children before parents again, as in fillView, so that each group adds up totals that are
  // already new.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    double amount = 0, quantity = 0;
    for (uint32_t ref : v.shown[*it]) {
      if (ref & kGroupBit) {
        amount += v.amount[ref & ~kGroupBit];
        quantity += v.quantity[ref & ~kGroupBit];
      } else if (const Entry& e = snapshot_->entries[ref]; e.cleared) {
        amount += e.amount;
        quantity += e.quantity;
      }
    }
    v.amount[*it] = amount;
    v.quantity[*it] = quantity;
  }
  // Only rows that were made hold copies of these numbers. The others will read the new ones from
  // view and entries when makeItem makes them.
  for (auto& [node, it] : byNode_) {
    if (it->ref & kGroupBit) updateGroupNodes(it);
    else if (const Entry& e = snapshot_->entries[it->ref]; it->node->Quantity > 0 || e.quantity > 0)
      it->node->Price = PriceOf(e);
  }
  if (rootItem_) updateGroupNodes(rootItem_.get());
  reloadItem(nullptr);
}

// Announces changed contents of one row, or with null of every row made so far. A node that has no
// row in this model is ignored.
void TransactionsModel::reloadItem(const ViewNode* n) {
  if (!rootItem_) return;
  if (n) {
    const QModelIndex first = indexOf(n, 0);
    if (first.isValid()) Q_EMIT dataChanged(first, first.siblingAtColumn(ColumnCount - 1));
    return;
  }
  std::vector<Item*> stack{rootItem_.get()};
  while (!stack.empty()) {
    Item* parent = stack.back();
    stack.pop_back();
    if (parent->children.empty()) continue;
    const QModelIndex parentIndex = parent == rootItem_.get() ? QModelIndex() : indexOfItem(parent);
    // A single range covers only children of one parent, so each parent with made children gets a
    // signal of its own.
    Q_EMIT dataChanged(index(0, 0, parentIndex), index(int(parent->children.size()) - 1, ColumnCount - 1, parentIndex));
    for (auto& child : parent->children) stack.push_back(child.get());
  }
}

// Null for an invalid index too, so callers have to map that to the root themselves.
TransactionsModel::Item* TransactionsModel::item(const QModelIndex& index) const {
  if (!rootItem_ || !index.isValid() || index.model() != this) return nullptr;
  return static_cast<Item*>(index.internalPointer());
}

// Uses the row number stored in the item, which holds because rows are only added at the end or
// released all together.
QModelIndex TransactionsModel::indexOfItem(Item* it, int column) const {
  if (!it || it == rootItem_.get() || !it->parent) return {};
  return createIndex(it->row, column, it);
}

ViewNode* TransactionsModel::node(const QModelIndex& index) const {
  Item* it = item(index);
  return it ? it->node.get() : nullptr;
}

const TransactionsModel::Look* TransactionsModel::look(const QModelIndex& index) const {
  Item* it = item(index);
  return it ? &it->look : nullptr;
}

QModelIndex TransactionsModel::indexOf(const ViewNode* n, int column) const {
  if (!n) return {};
  const auto it = byNode_.find(n);
  if (it == byNode_.end()) return {};
  return indexOfItem(it->second, column);
}

// Finds only rows that were made. A row that is shown by the view but not fetched yet has no
// index, matching what rowCount() reports.
QModelIndex TransactionsModel::index(int row, int column, const QModelIndex& parent) const {
  if (!rootItem_ || column < 0 || column >= ColumnCount || row < 0) return {};
  if (parent.isValid() && parent.column() != 0) return {};
  Item* p = parent.isValid() ? item(parent) : rootItem_.get();
  if (!p || row >= int(p->children.size())) return {};
  return createIndex(row, column, p->children[size_t(row)].get());
}

QModelIndex TransactionsModel::parent(const QModelIndex& child) const {
  Item* it = item(child);
  if (!it || !it->parent || it->parent == rootItem_.get()) return {};
  return createIndex(it->parent->row, 0, it->parent);
}

int TransactionsModel::rowCount(const QModelIndex& parent) const {
  if (!rootItem_) return 0;
  if (!parent.isValid()) return int(rootItem_->children.size());
  if (parent.column() != 0) return 0;
  Item* p = item(parent);
  return p ? int(p->children.size()) : 0;
}

int TransactionsModel::columnCount(const QModelIndex&) const { return ColumnCount; }

// Answers from the view's list and not from the made children, so that a row can be expanded
// before any of its children exist.
bool TransactionsModel::hasChildren(const QModelIndex& parent) const {
  if (!rootItem_) return false;
  if (parent.isValid() && parent.column() != 0) return false;
  const Item* it = parent.isValid() ? item(parent) : rootItem_.get();
  const std::vector<uint32_t>* shown = shownOf(it);
  return shown && !shown->empty();
}

// Tells which columns apply to a kind of row. text() and isEditable() ask this first, so a column
// refused here is both empty and locked.
bool TransactionsModel::hasCell(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  if (!n) return false;
  const int column = index.column();
  switch (n->Type) {
    case ViewNode::kDay:
    case ViewNode::kExpenses:
    case ViewNode::kIncome:
    case ViewNode::kTransfers:
      return column == NameColumn;
    case ViewNode::kTransaction:
      if (column == QuantityColumn || column == PriceColumn) return !(n->Transaction && n->Transaction->IsTransfer());
      return true;
    case ViewNode::kSplit:
      return column != PriceColumn && column != CategoryColumn && column != PayeeColumn;
    case ViewNode::kCategory:
      return column == NameColumn || column == CommentColumn || column == AmountColumn || column == QuantityColumn;
    default:
      return false;
  }
}

// Without a cell there is no text; past that test the index is known to have a node, so the two
// dereferences below cannot meet null.
QString TransactionsModel::text(const QModelIndex& index) const {
  if (!hasCell(index)) return {};
  const ViewNode& n = *node(index);
  const Look& l = *look(index);
  // Negative types are the days and the fixed headings, whose title was made together with the
  // item.
  if (n.Type < 0) return l.title;
  switch (index.column()) {
    case NameColumn:
      return displayString(n.Name);
    case CommentColumn:
      return displayString(n.Comment);
    // Dates need no engine: made for the rows drawn, not for every row of a load.
    case DateColumn:
      return QLocale().toString(n.Date.date(), QLocale::ShortFormat);
    case TimeColumn:
      return QLocale().toString(n.Date.time(), QLocale::ShortFormat);
    case AmountColumn:
      return amountText(n, l);
    case BalanceColumn:
      return format(n.Balance, snapshot_->request.currencyID);
    case QuantityColumn:
      return formatQuantity(n.Quantity);
    case PriceColumn:
      // In the currency of the withdraw account, else of the target account, else no text.
      if (n.Transaction && n.Transaction->Data.WithdrawAccountID != 0) return format(n.Price, l.withdrawCurrency);
      if (n.Transaction && n.Transaction->Data.TargetAccountID != 0) return format(n.Price, l.targetCurrency);
      return {};
    case CategoryColumn:
      return displayString(n.CategoryName);
    case PayeeColumn:
      return displayString(n.PayeeName);
    default:
      return {};
  }
}

// The total of a day or heading, which has no amount cell of its own. All other rows give an empty
// string.
QString TransactionsModel::headerAmount(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  return n && n->Type < 0 ? format(n->Amount, snapshot_->request.currencyID) : QString();
}

QString TransactionsModel::amountText(const ViewNode& n, const Look& l) const {
  const uint64_t display = snapshot_->request.currencyID;
  switch (l.kind) {
    case Look::Kind::Transfer:
      return format(n.WithdrawAmount, l.withdrawCurrency) + u" ➝ "_s + format(n.TargetAmount, l.targetCurrency);
    case Look::Kind::Expense:
      // The stored withdraw amount is negated for display, so an expense of 12 is shown as -12.
      return format(-n.WithdrawAmount, l.withdrawCurrency);
    case Look::Kind::Income:
      return format(n.TargetAmount, l.targetCurrency);
    case Look::Kind::TransferOneAmount:
    case Look::Kind::Other:
      return format(n.Amount, display);
  }
  return {};
}

bool TransactionsModel::dimmed(const QModelIndex& index) const {
  const Look* l = look(index);
  return l && l->dimmed;
}

// The tests run from general to special: rows that do not count yet are grey in whatever column is
// asked, and only then does the sign or kind of the amount choose a colour.
TransactionsModel::Tone TransactionsModel::amountTone(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  if (!n) return Tone::Label;
  const Look& l = *look(index);
  if (n->Type == ViewNode::kCategory) return l.positive ? Tone::Green : Tone::Label;
  if (n->Type != ViewNode::kTransaction && n->Type != ViewNode::kSplit) return Tone::Label;
  if (l.dimmed) return Tone::Secondary;
  if (index.column() != AmountColumn) return Tone::Label;  // prices
  if (n->Type == ViewNode::kSplit) return l.positive ? Tone::Green : Tone::Label;
  if (l.kind == Look::Kind::Income) return Tone::Green;
  if (l.kind == Look::Kind::TransferOneAmount && l.positive) return Tone::Green;
  return Tone::Label;
}

QVariant TransactionsModel::data(const QModelIndex& index, int role) const {
  const ViewNode* n = node(index);
  if (!n) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return text(index);
    case Qt::SizeHintRole:
      // Only the height is given, with headings a little taller than other rows; the width of -1
      // leaves that part of the hint unset.
      return QSize(-1, n->Type < 0 ? 22 : 18);
    default:
      return {};
  }
}

QVariant TransactionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::TextAlignmentRole) {
    // Over the numbers, which stand right-aligned.
    const bool numbers = section == AmountColumn || section == QuantityColumn || section == PriceColumn ||
                         section == BalanceColumn;
    return QVariant::fromValue(Qt::Alignment((numbers ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
  }
  if (role != Qt::DisplayRole) return {};
  const QString identifier = columnIdentifier(section);
  return LocalizedStringForKey(identifier, identifier);
}

Qt::ItemFlags TransactionsModel::flags(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  // The root takes drops too (a drop below the last row).
  if (!n) return index.isValid() ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (isEditable(index)) flags |= Qt::ItemIsEditable;
  if (n->Type == ViewNode::kTransaction || n->Type == ViewNode::kSplit || n->Type == ViewNode::kCategory)
    flags |= Qt::ItemIsDragEnabled;
  // Transactions and the transfers heading take no drops, everything else does. Whether a
  // particular drop is accepted is decided later by the validate hook.
  if (n->Type != ViewNode::kTransaction && n->Type != ViewNode::kTransfers) flags |= Qt::ItemIsDropEnabled;
  return flags;
}

// A cell has to exist before it can be edited, so a transfer's quantity and price are already
// ruled out by hasCell().
bool TransactionsModel::isEditable(const QModelIndex& index) const {
  if (!hasCell(index)) return false;
  const ViewNode& n = *node(index);
  const Look& l = *look(index);
  const bool rowKind = n.Type == ViewNode::kTransaction || n.Type == ViewNode::kSplit || n.Type == ViewNode::kCategory;
  switch (index.column()) {
    case NameColumn:
    case CommentColumn:
      return rowKind;
    case DateColumn:
    case TimeColumn:
      // A ghost row keeps its date and time fixed, while its texts and numbers stay open to
      // editing.
      return (n.Type == ViewNode::kTransaction || n.Type == ViewNode::kSplit) && !l.ghost;
    case AmountColumn:
      // Transfers are left out because their cell can stand for two amounts, one for each account,
      // and a single edited number could not be assigned.
      return n.Type == ViewNode::kTransaction && (l.kind == Look::Kind::Expense || l.kind == Look::Kind::Income);
    case QuantityColumn:
    case PriceColumn:
    case CategoryColumn:
    case PayeeColumn:
      return n.Type == ViewNode::kTransaction;
    default:
      return false;
  }
}

QStringList TransactionsModel::mimeTypes() const { return dragHooks_.types; }

QMimeData* TransactionsModel::mimeData(const QModelIndexList& indexes) const {
  return dragHooks_.mimeData ? dragHooks_.mimeData(indexes) : nullptr;
}

bool TransactionsModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                        const QModelIndex& parent) const {
  // The position inside the parent is ignored; only the parent counts. Without a validate hook,
  // and for any action but a move, the answer is no.
  return action == Qt::MoveAction && dragHooks_.validate && dragHooks_.validate(data, parent);
}

bool TransactionsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent) {
  // Checked again here, so the drop hook runs only for data that the validate hook accepts for
  // this parent.
  if (!canDropMimeData(data, action, row, column, parent) || !dragHooks_.drop) return false;
  return dragHooks_.drop(data, parent);
}
