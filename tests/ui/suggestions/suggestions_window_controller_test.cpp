// The suggestion pop-ups on a real document made from the English template: what they offer for a typed
// text and in which order, how the keyboard and the mouse choose, what the owner of the field is told, the
// height and place of the pop-up, the first keystroke before the candidates arrive, and how the lists
// follow the document's changes.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account.h"
#include "accounts.h"
#include "categories.h"
#include "category_search_controller.h"
#include "database.h"
#include "description_search_controller.h"
#include "document.h"
#include "notifications.h"
#include "popover.h"
#include "suggestions_table_cell.h"
#include "suggestions_table_controller.h"
#include "suggestions_window.h"
#include "suggestions_window_controller.h"
#include "transactions.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// These IDs must match the categories the English template makes. CategoryMatchTest pins how they
// relate: "gi" finds "Gifts" and "Gifts received" under 4, but just "Gifts" under 2 and just
// "Gifts received" under 3. Payees live under 7 and do not turn up under 4.
constexpr uint64_t kExpenseRoot = 2;
constexpr uint64_t kIncomeRoot = 3;
constexpr uint64_t kBothSides = 4;
constexpr uint64_t kPayees = 7;

// A form with the three completed fields and a button, recording the keys that reach it (those the fields
// did not consume).
class Form : public QWidget {
 public:
  Form() {
    auto* layout = new QVBoxLayout(this);
    description = new QLineEdit(this);
    category = new QLineEdit(this);
    payee = new QLineEdit(this);
    other = new QPushButton(u"Other"_s, this);
    for (QWidget* widget : std::initializer_list<QWidget*>{description, category, payee, other}) {
      layout->addWidget(widget);
    }
    // The stretch takes up the spare height, so the fields keep their natural size at the top of
    // the window instead of being spread over its 420 pixels.
    layout->addStretch(1);
    setGeometry(200, 150, 360, 420);
  }

  // The widgets are Qt children of the form and go with it. These plain pointers must not be used
  // once the form is destroyed.
  QLineEdit* description = nullptr;
  QLineEdit* category = nullptr;
  QLineEdit* payee = nullptr;
  QPushButton* other = nullptr;
  QList<int> keys;

 protected:
  // A key press that the focused child ignores is passed by Qt to its parent, so what lands here
  // is what neither the pop-up nor the field took. The base class is not called and the event
  // stays accepted, which ends its journey at the form.
  void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

// What the owner of the fields is told.
struct CategoryCall {
  // Empty when the owner was told with a null pointer, that is, when the text of the field stands
  // for no chosen category.
  std::optional<Suggestion> suggestion;
  uint64_t parent = 0;
  QLineEdit* field = nullptr;
};
struct CanceledCall {
  uint64_t parent = 0;
  QLineEdit* field = nullptr;
};

// Records what the pop-ups' controllers send.
class Owner : public QObject {
 public:
  void listen(DescriptionSearchController* controller) {
    // Sender and receiver live on the same thread, so the slot runs inside the signal. A test can
    // look at the records right after a key click without turning the event loop.
    connect(controller, &DescriptionSearchController::descriptionSuggested, this, &Owner::descriptionSuggested);
  }
  void listen(CategorySearchController* controller) {
    connect(controller, &CategorySearchController::categorySuggested, this, &Owner::categorySuggested);
    connect(controller, &CategorySearchController::categorySuggestionCanceled, this,
            &Owner::categorySuggestionCanceled);
  }
  void descriptionSuggested(const Suggestion& suggestion, QLineEdit* textField) {
    descriptions.push_back({suggestion, textField});
  }
  void categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit* textField) {
    // The suggestion is copied out of the pointer, so the record does not depend on how long the
    // sender keeps its object. A null pointer becomes an empty optional.
    categories.push_back({suggestion ? std::optional<Suggestion>(*suggestion) : std::nullopt, parent, textField});
  }
  void categorySuggestionCanceled(uint64_t parent, QLineEdit* textField) { canceled.push_back({parent, textField}); }

  std::vector<std::pair<Suggestion, QLineEdit*>> descriptions;
  std::vector<CategoryCall> categories;
  std::vector<CanceledCall> canceled;
};

// A pop-up that offers the same rows for any text that is not empty.
class FixedSuggestions : public SuggestionsWindowController {
 public:
  SuggestionList rows;
  // Needs no document: a test fills `rows`, and the base class does the rest with the field, the
  // window and the table as for the real controllers.
  SuggestionList suggestionsForText(const QString& text) override { return text.isEmpty() ? SuggestionList() : rows; }
};

// Makes a description row, which carries an entry ID and is drawn 34 pixels high. The category
// members are left as they are, so a test that wants a second line in the cell sets them itself.
Suggestion Tall(const QString& name, uint64_t id) {
  Suggestion suggestion;
  suggestion.entryID = id;
  suggestion.entryName = name;
  suggestion.words = Suggestion::splitWords(name);
  return suggestion;
}
// Makes a category row, drawn 24 pixels high. The entry name and entry ID stay unset, as they do
// in the candidates of a category field.
Suggestion Small(const QString& name, uint64_t id) {
  Suggestion suggestion;
  suggestion.categoryID = id;
  suggestion.categoryName = name;
  suggestion.words = Suggestion::splitWords(name);
  return suggestion;
}

QStringList Names(const SuggestionList& rows) {
  QStringList names;
  // A row without an entry name is listed by its category name, so one helper serves descriptions,
  // categories and payees.
  for (const Suggestion& row : rows) names << (row.entryName.isEmpty() ? row.categoryName : row.entryName);
  return names;
}

// Holds the document's work queue until released (or destroyed), so that a test decides when a read of
// the candidates may run.
class QueueGate {
 public:
  explicit QueueGate(Document& document) {
    // A shared future can be copied into the block, which then holds the shared state on its own
    // and does not reach into the gate object.
    std::shared_future<void> opened = gate_.get_future().share();
    // Blocks queued after this one wait behind it. While the gate is closed, the main thread must
    // not call sync() on the queue, nor settle(), because it would then wait for a block that it
    // alone can release.
    document.queue().async([opened] { opened.wait(); });
  }
  // Lets a test release the queue by ending a scope, and releases it too when a failed ASSERT
  // leaves the test early.
  ~QueueGate() { open(); }
  void open() {
    // Setting a promise twice throws, and open() runs a second time from the destructor whenever a
    // test has already called it by hand.
    if (!opened_) gate_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> gate_;
  bool opened_ = false;
};

class SuggestionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // The cache root and the template folders are static settings of Document, so they are put in
    // place before the first document is made.
    Document::setCacheRoot(folder_.filePath(u"cache"_s));
    Document::setTemplateFolders({});
    document_ = std::make_unique<Document>();
    ASSERT_EQ(document_->newFromTemplate({u"en-US"_s}), 0);
    fill();

    form_ = std::make_unique<Form>();
    form_->show();
    form_->activateWindow();
    // A field reports focus only in the active window, and the pop-up closes when that window
    // loses the keyboard, so no test may start typing before the form is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));

    // The three controllers are children of the form and are deleted with it. Each is connected to
    // the owner before it gets a field, so that no call is missed.
    descriptions_ = new DescriptionSearchController(form_.get());
    owner_.listen(descriptions_);
    descriptions_->setDatabase(document_.get());
    descriptions_->attachTextField(form_->description);
    categories_ = new CategorySearchController(form_.get());
    owner_.listen(categories_);
    categories_->setDatabase(document_.get());
    // The category and payee controllers are of one class. The parent ID alone decides which
    // candidates each offers, and it comes back to the owner with each call.
    categories_->setParentID(kBothSides);
    categories_->attachTextField(form_->category);
    payees_ = new CategorySearchController(form_.get());
    owner_.listen(payees_);
    payees_->setDatabase(document_.get());
    payees_->setParentID(kPayees);
    payees_->attachTextField(form_->payee);
  }

  void TearDown() override {
    // The form goes first because it owns the controllers, which were given a plain pointer to the
    // document. The cache root is cleared last, when the document that could use it is gone.
    form_.reset();
    document_.reset();
    Document::setCacheRoot({});
  }

  // The transactions and payees the suggestions are made of, on top of the template's categories.
  void fill() {
    // The database is worked on inside a block of the document's queue, and sync() returns when
    // the block is done. That is why the lambda may capture by reference.
    document_->queue().sync([&] {
      quenz::DataBase& db = *document_->database();
      for (const auto& category : db.Categories().GetSubtree(kBothSides)) {
        // Keyed by name so that the tests need not know the template's IDs. Should a name occur
        // twice in the subtree, the later ID would stay.
        category_[db.GetString(category->Data.NameID)] = category->Header.ID;
      }
      quenz::TAccount wallet;
      wallet.Name = U"Wallet";
      wallet_ = db.Accounts().Add(wallet);
      quenz::TAccount bank;
      bank.Name = U"Bank";
      bank_ = db.Accounts().Add(bank);
      for (const char32_t* name : {U"Green Grocer", U"Gas Station Shell", U"Lidl"}) {
        payee_[name] = db.Categories().AddByName(name, kPayees);
      }
    });
    // Looking up a missing key with [] gives 0, so this catches a template without the expected
    // names before the transactions are built on them.
    ASSERT_NE(category_[U"Groceries"], 0u) << "the English template's categories";
    // Each name serves a case: "green market" sorts before "Grocery store" only if case is
    // ignored, "Supermarket" matches "gr" through its category alone, the double space in "Coffee
    // with Greg" makes an empty word, and the blanks around "Restaurant dinner" must be trimmed
    // away.
    addTransaction(U"Grocery store", 0, U"Groceries");
    addTransaction(U"green market", 0, U"Groceries");
    addTransaction(U"Weekly groceries", 0, U"Food");
    addTransaction(U"Supermarket", 0, U"Groceries");
    addTransaction(U"Coffee  with Greg", 0, U"Coffee and snacks");
    addTransaction(U"  Restaurant dinner \n", 0, U"Restaurants");
    addTransaction(U"Gas refill", 0, U"Fuel");
    addTransaction(U"Salary March", 1, U"Salary");
    addTransaction(U"Gratuity", 1, U"Bonus");
    addTransaction(U"To savings", 2, U"");
  }

  // A transaction of a kind (0 expense, 1 income, 2 transfer) in a category of the template; its ID.
  uint64_t addTransaction(const std::u32string& name, int kind, const std::u32string& category) {
    uint64_t id = 0;
    document_->queue().sync([&] {
      quenz::TTransaction transaction;
      transaction.Name = name;
      // The accounts make the kind: an expense has just the account it leaves, an income just the
      // one it reaches, and a transfer has both. An ID of 0 stands for no account.
      transaction.Data.WithdrawAccountID = kind == 1 ? 0 : wallet_;
      transaction.Data.TargetAccountID = kind == 0 ? 0 : bank_;
      // at() throws for a name the template does not have, where [] would quietly file the
      // transaction under 0.
      transaction.Categories.CategoryID = category.empty() ? 0 : category_.at(category);
      id = document_->database()->Transactions().Add(transaction, quenz::TSchedule());
    });
    EXPECT_NE(id, 0u);
    return id;
  }

  // Posts the update notification the way a change on the queue does.
  void postUpdate() {
    // Returns once the notification is posted, not once the lists have been read again. A test
    // that needs the new candidates calls settle() afterwards.
    document_->queue().sync([&] { document_->post(kUpdateDataNotification); });
  }

  // Lets every read on its way arrive: the queue runs dry and the main thread takes what it handed over.
  void settle() {
    // One round runs the queued blocks and then delivers their results to the main thread. A
    // delivered result may queue more work, which the following rounds pick up. Three rounds do
    // for the small document here; the test with the big list waits in a loop of its own.
    for (int round = 0; round < 3; ++round) {
      document_->queue().sync([] {});
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  template <class Controller>
  void load(Controller& controller) {
    controller.loadData();
    settle();
    // A failed ASSERT in a helper returns from the helper only, and the test goes on with its next
    // line.
    ASSERT_TRUE(controller.suggestions().has_value());
  }

  // Focuses a field and types into it as a user does.
  void type(QLineEdit* field, const QString& text) {
    if (!field->hasFocus()) {
      // This focus reason leaves the text unselected, so the typed characters are added to it;
      // coming by the Tab key would select the text and the first character would replace it. A
      // field that already has focus is left alone, which keeps its open pop-up undisturbed
      // between two calls.
      field->setFocus(Qt::OtherFocusReason);
      ASSERT_TRUE(field->hasFocus());
    }
    QTest::keyClicks(field, text);
  }

  // Types and waits until the candidates have arrived and the pop-up answered them.
  void typeSettled(QLineEdit* field, const QString& text) {
    type(field, text);
    settle();
  }

  static QStringList shown(SuggestionsWindowController& controller) {
    // A hidden pop-up counts as showing nothing, whatever rows its table still holds from the last
    // text.
    return controller.isVisible() ? Names(controller.suggestionsTableController()->suggestions()) : QStringList();
  }

  // Declared first and so destroyed last: the folder with the cache is removed after the other
  // members are gone.
  QTemporaryDir folder_;
  std::unique_ptr<Document> document_;
  std::map<std::u32string, uint64_t> category_;
  std::map<std::u32string, uint64_t> payee_;
  uint64_t wallet_ = 0;
  uint64_t bank_ = 0;
  std::unique_ptr<Form> form_;
  Owner owner_;
  // Owned by the form, and dangling once TearDown() has reset it.
  DescriptionSearchController* descriptions_ = nullptr;
  CategorySearchController* categories_ = nullptr;
  CategorySearchController* payees_ = nullptr;
};

// ---- What is offered, and in which order -------------------------------------------------------------------

struct DescriptionCase {
  const char* name;
  // 0 for expenses, 1 for incomes, 2 for transfers, the same numbers addTransaction() takes, and
  // -1 for no filter by kind.
  int64_t entryType;
  const char16_t* text;
  QStringList expected;
};

// Shown by its name: the listing of the tests (and ctest's names made from it) stays the same on every build.
void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.name; }

// SuggestionsTest already is a gtest Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class DescriptionMatchTest : public SuggestionsTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DescriptionMatchTest, NamesThenWordsThenCategoriesEachByName) {
  const DescriptionCase& c = GetParam();
  descriptions_->setEntryType(c.entryType);
  load(*descriptions_);
  // Asks the controller directly, with no typing and no window in between, so a failure here
  // points to the matching or the order rather than to the pop-up.
  EXPECT_EQ(Names(descriptions_->suggestionsForText(QString::fromUtf16(c.text))), c.expected);
}

// A row is listed once, at its best match. With "GROC", "Grocery store" matches by name and also
// by its category, yet stands first only; "Weekly groceries" follows by its second word; "green
// market" and "Supermarket" come last through "Groceries". Likewise "rest" gives "Restaurant
// dinner" once, though its category "Restaurants" matches too.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionMatchTest,
    ::testing::Values(
        // Name matches sorted without regard to case, then a second word ("Greg" after an empty piece),
        // then a match by category ("Supermarket" is filed under "Groceries").
        DescriptionCase{"expenses_gr", 0, u"gr",
                        {u"green market"_s, u"Grocery store"_s, u"Coffee  with Greg"_s, u"Weekly groceries"_s,
                         u"Supermarket"_s}},
        DescriptionCase{"category_match_comes_last", 0, u"GROC",
                        {u"Grocery store"_s, u"Weekly groceries"_s, u"green market"_s, u"Supermarket"_s}},
        DescriptionCase{"trimmed_query", 0, u"  groc \n", {u"Grocery store"_s, u"Weekly groceries"_s,
                                                          u"green market"_s, u"Supermarket"_s}},
        DescriptionCase{"trimmed_name", 0, u"rest", {u"Restaurant dinner"_s}},
        DescriptionCase{"incomes_only", 1, u"gr", {u"Gratuity"_s}},
        DescriptionCase{"transfers_only", 2, u"to", {u"To savings"_s}},
        DescriptionCase{"every_kind", -1, u"gr",
                        {u"Gratuity"_s, u"green market"_s, u"Grocery store"_s, u"Coffee  with Greg"_s,
                         u"Weekly groceries"_s, u"Supermarket"_s}},
        DescriptionCase{"expense_filter_hides_income", 0, u"sal", {}},
        DescriptionCase{"white_space_only", -1, u"   ", {}},
        DescriptionCase{"empty", -1, u"", {}},
        DescriptionCase{"no_match", -1, u"zz", {}}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

struct CategoryCase {
  const char* name;
  uint64_t parent;
  const char16_t* text;
  QStringList expected;
};

void PrintTo(const CategoryCase& c, std::ostream* out) { *out << c.name; }

class CategoryMatchTest : public SuggestionsTest, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(CategoryMatchTest, NamesThenWordsEachByName) {
  const CategoryCase& c = GetParam();
  // A controller of its own, with no field attached, shows that reading and matching need just a
  // document and a parent ID.
  CategorySearchController controller;
  controller.setDatabase(document_.get());
  controller.setParentID(c.parent);
  load(controller);
  EXPECT_EQ(Names(controller.suggestionsForText(QString::fromUtf16(c.text))), c.expected);
}

// For "tr", "Transport" and "Travel" start with the text, and "Public transport" follows because
// its second word does. The query " in " is trimmed to "in", which puts "Other income" after the
// two names that start with it. "g" lists "Green Grocer" once although both of its words match.
INSTANTIATE_TEST_SUITE_P(
    Cases, CategoryMatchTest,
    ::testing::Values(
        CategoryCase{"names_then_words", kBothSides, u"tr", {u"Transport"_s, u"Travel"_s, u"Public transport"_s}},
        CategoryCase{"words_sorted", kBothSides, u"AND",
                     {u"Coffee and snacks"_s, u"Furniture and repairs"_s, u"Internet and phone"_s,
                      u"Taxes and fees"_s}},
        CategoryCase{"both_sides", kBothSides, u"gi", {u"Gifts"_s, u"Gifts received"_s}},
        CategoryCase{"expense_side", kExpenseRoot, u"gi", {u"Gifts"_s}},
        CategoryCase{"income_side", kIncomeRoot, u"gi", {u"Gifts received"_s}},
        CategoryCase{"income_word", kBothSides, u" in ", {u"Interest"_s, u"Internet and phone"_s, u"Other income"_s}},
        CategoryCase{"payees_only", kPayees, u"g", {u"Gas Station Shell"_s, u"Green Grocer"_s}},
        CategoryCase{"no_payee_among_categories", kBothSides, u"lid", {}},
        CategoryCase{"white_space_only", kBothSides, u" ", {}}),
    [](const ::testing::TestParamInfo<CategoryCase>& info) { return std::string(info.param.name); });

TEST_F(SuggestionsTest, CandidatesCarryWhatTheRowsShow) {
  load(*descriptions_);
  const SuggestionList rows = descriptions_->suggestionsForText(u"coffee"_s);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_NE(rows[0].entryID, 0u);
  EXPECT_EQ(rows[0].Type, 0);
  // The double space leaves an empty piece between "Coffee" and "with". It is kept in the list,
  // and the matching must step over it to reach "Greg".
  EXPECT_EQ(rows[0].words, QStringList({u"Coffee"_s, QString(), u"with"_s, u"Greg"_s}));
  EXPECT_EQ(rows[0].categoryName, u"Coffee and snacks"_s);
  EXPECT_EQ(rows[0].categoryID, category_[U"Coffee and snacks"]);

  load(*payees_);
  const SuggestionList payees = payees_->suggestionsForText(u"lidl"_s);
  ASSERT_EQ(payees.size(), 1);
  // A payee or category row belongs to no transaction, so its entry ID is 0 and its name is found
  // in the category members.
  EXPECT_EQ(payees[0].entryID, 0u);
  EXPECT_TRUE(payees[0].entryName.isEmpty());
  EXPECT_EQ(payees[0].categoryID, payee_[U"Lidl"]);
  EXPECT_EQ(payees[0].words, QStringList({u"Lidl"_s}));
}

// ---- Typing, the keyboard and the mouse --------------------------------------------------------------------

TEST_F(SuggestionsTest, TypingOpensThePopUpUnderTheFieldWithoutTakingTheKeyboard) {
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  EXPECT_EQ(shown(*descriptions_), QStringList({u"green market"_s, u"Grocery store"_s, u"Coffee  with Greg"_s,
                                                u"Weekly groceries"_s, u"Supermarket"_s}));
  const QRect frame = descriptions_->window()->geometry();
  const QPoint fieldBottom = form_->description->mapToGlobal(QPoint(0, form_->description->height()));
  // The pop-up starts 2 pixels below the lower edge of the field, with the same left edge and the
  // same width.
  EXPECT_EQ(frame.topLeft(), fieldBottom + QPoint(0, 2));
  EXPECT_EQ(frame.width(), form_->description->width());
  // All five rows are descriptions of 34 pixels each, which makes 170.
  EXPECT_EQ(frame.height(), 5 * 34);
  EXPECT_EQ(descriptions_->window()->parentElement(), form_->description);
  // The keyboard stays in the field.
  EXPECT_EQ(QApplication::activeWindow(), form_.get());
  EXPECT_TRUE(form_->description->hasFocus());

  // Narrowing the text narrows the list; the window shrinks from the bottom.
  type(form_->description, u"o"_s);
  // No settle() is needed now: the candidates are already there, and the list is rebuilt within
  // the key click. With "gro", "Coffee  with Greg" drops out, and "green market" no longer matches
  // by name but still does through "Groceries", so it moves below "Weekly groceries".
  EXPECT_EQ(shown(*descriptions_), QStringList({u"Grocery store"_s, u"Weekly groceries"_s, u"green market"_s,
                                                u"Supermarket"_s}));
  EXPECT_EQ(descriptions_->window()->geometry().topLeft(), frame.topLeft());
  EXPECT_EQ(descriptions_->window()->height(), 4 * 34);

  // A text that matches nothing, and an emptied field, show no pop-up.
  type(form_->description, u"zz"_s);
  EXPECT_FALSE(descriptions_->isVisible());
  // The link to the field exists while the pop-up is shown and is undone when it closes.
  EXPECT_EQ(descriptions_->window()->parentElement(), nullptr);
  form_->description->selectAll();
  QTest::keyClick(form_->description, Qt::Key_Backspace);
  EXPECT_FALSE(descriptions_->isVisible());
  // Blanks are trimmed from the query, so two spaces count as an empty text.
  type(form_->description, u"  "_s);
  EXPECT_FALSE(descriptions_->isVisible());
}

TEST_F(SuggestionsTest, KeyboardChoosesARow) {
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  SuggestionsTableController* table = descriptions_->suggestionsTableController();
  // Counts whether Return reached the field. The field would send this signal if the pop-up let
  // the key through.
  QSignalSpy returns(form_->description, &QLineEdit::returnPressed);

  // Up and Down stop at the ends; Down with nothing selected selects the first row.
  const std::vector<std::pair<Qt::Key, int>> moves = {{Qt::Key_Up, 0},   {Qt::Key_Down, 1}, {Qt::Key_Down, 2},
                                                      {Qt::Key_Up, 1},   {Qt::Key_Up, 0},   {Qt::Key_Up, 0},
                                                      {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 3},
                                                      {Qt::Key_Down, 4}, {Qt::Key_Down, 4}, {Qt::Key_Up, 3},
                                                      {Qt::Key_Up, 2},   {Qt::Key_Up, 1}};
  // The list has five rows, 0 to 4. The first Up finds nothing selected and lands on row 0; a
  // further Up at row 0 and a further Down at row 4 change nothing. The walk ends on row 1,
  // "Grocery store", which Return then chooses.
  for (const auto& [key, row] : moves) {
    QTest::keyClick(form_->description, key);
    EXPECT_EQ(table->selectedRow(), row) << key;
  }
  QTest::keyClick(form_->description, Qt::Key_Return);

  EXPECT_FALSE(descriptions_->isVisible());
  ASSERT_EQ(owner_.descriptions.size(), 1u);
  EXPECT_EQ(owner_.descriptions[0].first.entryName, u"Grocery store"_s);
  EXPECT_EQ(owner_.descriptions[0].first.categoryID, category_[U"Groceries"]);
  EXPECT_EQ(owner_.descriptions[0].second, form_->description);
  // The keys were the pop-up's: neither the field nor the form saw them.
  EXPECT_EQ(returns.count(), 0);
  EXPECT_TRUE(form_->keys.isEmpty());
}

TEST_F(SuggestionsTest, MouseChoosesARow) {
  typeSettled(form_->category, u"tr"_s);
  ASSERT_TRUE(categories_->isVisible());
  QListView* list = categories_->suggestionsTableController()->tableView();
  const QRect row = list->visualRect(list->model()->index(2, 0));
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(row.height(), 24);
  // Typing "tr" has already told the owner twice that no category is chosen. Those calls are
  // dropped, so that the count below is that of the click alone.
  owner_.categories.clear();
  // visualRect() gives coordinates of the viewport, so the click has to go to the viewport and not
  // to the list.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());

  EXPECT_FALSE(categories_->isVisible());
  ASSERT_EQ(owner_.categories.size(), 1u);
  ASSERT_TRUE(owner_.categories[0].suggestion.has_value());
  EXPECT_EQ(owner_.categories[0].suggestion->categoryName, u"Public transport"_s);
  EXPECT_EQ(owner_.categories[0].suggestion->categoryID, category_[U"Public transport"]);
  EXPECT_EQ(owner_.categories[0].parent, kBothSides);
  EXPECT_EQ(owner_.categories[0].field, form_->category);
  // Choosing with the mouse must not move the keyboard out of the field.
  EXPECT_TRUE(form_->category->hasFocus());
}

TEST_F(SuggestionsTest, ChosenCategoryComesWithTheParentOfItsField) {
  typeSettled(form_->payee, u"gr"_s);
  ASSERT_EQ(shown(*payees_), QStringList({u"Green Grocer"_s}));
  owner_.categories.clear();
  QTest::keyClick(form_->payee, Qt::Key_Down);
  QTest::keyClick(form_->payee, Qt::Key_Return);
  ASSERT_EQ(owner_.categories.size(), 1u);
  ASSERT_TRUE(owner_.categories[0].suggestion.has_value());
  EXPECT_EQ(owner_.categories[0].suggestion->categoryID, payee_[U"Green Grocer"]);
  EXPECT_EQ(owner_.categories[0].parent, kPayees);
  EXPECT_EQ(owner_.categories[0].field, form_->payee);

  // The same steps in the other field must report the other parent. This shows that the two
  // controllers keep their parent IDs apart though they share an owner.
  typeSettled(form_->category, u"groc"_s);
  ASSERT_EQ(shown(*categories_), QStringList({u"Groceries"_s}));
  owner_.categories.clear();
  QTest::keyClick(form_->category, Qt::Key_Down);
  QTest::keyClick(form_->category, Qt::Key_Return);
  ASSERT_EQ(owner_.categories.size(), 1u);
  EXPECT_EQ(owner_.categories[0].suggestion->categoryID, category_[U"Groceries"]);
  EXPECT_EQ(owner_.categories[0].parent, kBothSides);
}

TEST_F(SuggestionsTest, EscapeClosesThePopUpAndGoesOnToTheForm) {
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  QTest::keyClick(form_->description, Qt::Key_Escape);
  EXPECT_FALSE(descriptions_->isVisible());
  // Escape both closes the pop-up and goes on to the form, unlike Return, Up and Down, which end
  // at the pop-up.
  EXPECT_EQ(form_->keys, QList<int>({Qt::Key_Escape}));
  EXPECT_TRUE(owner_.descriptions.empty());

  // A category field tells its owner, with or without a pop-up.
  form_->keys.clear();
  typeSettled(form_->category, u"tr"_s);
  ASSERT_TRUE(categories_->isVisible());
  QTest::keyClick(form_->category, Qt::Key_Escape);
  EXPECT_FALSE(categories_->isVisible());
  // This second Escape finds no pop-up, yet it too must reach the owner, which makes two
  // cancelations.
  QTest::keyClick(form_->category, Qt::Key_Escape);
  ASSERT_EQ(owner_.canceled.size(), 2u);
  for (const CanceledCall& call : owner_.canceled) {
    EXPECT_EQ(call.parent, kBothSides);
    EXPECT_EQ(call.field, form_->category);
  }
  EXPECT_EQ(form_->keys, QList<int>({Qt::Key_Escape, Qt::Key_Escape}));
}

TEST_F(SuggestionsTest, EscapeInAFieldNeverTypedInStillTellsTheOwner) {
  form_->payee->setFocus();
  // Nothing was typed and no pop-up was opened before this key, so the controller must know the
  // field and its parent from attachTextField() and setParentID() alone.
  QTest::keyClick(form_->payee, Qt::Key_Escape);
  ASSERT_EQ(owner_.canceled.size(), 1u);
  EXPECT_EQ(owner_.canceled[0].parent, kPayees);
  EXPECT_EQ(owner_.canceled[0].field, form_->payee);
}

TEST_F(SuggestionsTest, NewNamesAreTheOwnersOwn) {
  QSignalSpy returns(form_->category, &QLineEdit::returnPressed);
  typeSettled(form_->category, u"Pets"_s);
  EXPECT_FALSE(categories_->isVisible());
  // Every keystroke tells the owner that the text names no chosen category.
  ASSERT_EQ(owner_.categories.size(), 4u);
  for (const CategoryCall& call : owner_.categories) {
    EXPECT_FALSE(call.suggestion.has_value());
    EXPECT_EQ(call.parent, kBothSides);
    EXPECT_EQ(call.field, form_->category);
  }
  // Return without a pop-up is the field's: the owner takes the typed name.
  QTest::keyClick(form_->category, Qt::Key_Return);
  EXPECT_EQ(returns.count(), 1);
  // The count stays at four: without a pop-up, Return adds no call from the controller, and the
  // owner has to act on the field's own signal.
  EXPECT_EQ(owner_.categories.size(), 4u);

  QSignalSpy descriptionReturns(form_->description, &QLineEdit::returnPressed);
  typeSettled(form_->description, u"Brand new thing"_s);
  EXPECT_FALSE(descriptions_->isVisible());
  QTest::keyClick(form_->description, Qt::Key_Return);
  EXPECT_EQ(descriptionReturns.count(), 1);
  EXPECT_TRUE(owner_.descriptions.empty());
}

TEST_F(SuggestionsTest, ReturnWithNoRowSelectedClosesAndChoosesNothing) {
  QSignalSpy returns(form_->description, &QLineEdit::returnPressed);
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  // Opening the pop-up selects no row. Return therefore cannot put a suggestion in place of what
  // was typed unless a row was picked first.
  ASSERT_EQ(descriptions_->suggestionsTableController()->selectedRow(), -1);
  QTest::keyClick(form_->description, Qt::Key_Return);
  EXPECT_FALSE(descriptions_->isVisible());
  EXPECT_TRUE(owner_.descriptions.empty());
  // The pop-up was open, so it consumed the key even though nothing was chosen. The field sends
  // its own signal for a Return pressed after that.
  EXPECT_EQ(returns.count(), 0);

  typeSettled(form_->category, u"tr"_s);
  ASSERT_TRUE(categories_->isVisible());
  owner_.categories.clear();
  QTest::keyClick(form_->category, Qt::Key_Return);
  EXPECT_FALSE(categories_->isVisible());
  // A category field reports this Return with an empty suggestion, while a description field
  // reports nothing at all.
  ASSERT_EQ(owner_.categories.size(), 1u);
  EXPECT_FALSE(owner_.categories[0].suggestion.has_value());
  EXPECT_EQ(owner_.categories[0].parent, kBothSides);
}

TEST_F(SuggestionsTest, CompletionKeyOpensAndClosesThePopUp) {
  // The text was put there by the owner, not typed: only the completion key asks for suggestions.
  form_->description->setText(u"gas"_s);
  form_->description->setFocus();
  QTest::keyClick(form_->description, Qt::Key_Space, Qt::ControlModifier);
  // The first request starts the reading of the candidates, so the pop-up opens when they arrive.
  // The later F5 opens it at once from the list already held.
  settle();
  ASSERT_TRUE(descriptions_->isVisible());
  EXPECT_EQ(shown(*descriptions_), QStringList({u"Gas refill"_s}));
  QTest::keyClick(form_->description, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_FALSE(descriptions_->isVisible());
  QTest::keyClick(form_->description, Qt::Key_F5);
  EXPECT_TRUE(descriptions_->isVisible());
  QTest::keyClick(form_->description, Qt::Key_F5);
  EXPECT_FALSE(descriptions_->isVisible());
  // Only the modifier itself went on to the form.
  EXPECT_EQ(form_->keys, QList<int>({Qt::Key_Control, Qt::Key_Control}));
  // The space of the completion key must not end up in the text.
  EXPECT_EQ(form_->description->text(), u"gas"_s);
}

TEST_F(SuggestionsTest, KeysOfThePopUpAreNoShortcutsOfTheWindow) {
  QAction refresh(u"Refresh"_s);
  // Qt asks the focused widget by a shortcut override event whether it wants a key before it
  // triggers a shortcut. The pop-up has to claim its keys at that point; handling the key press
  // alone would come too late, as the action would have taken the key.
  refresh.setShortcut(QKeySequence(Qt::Key_F5));
  QAction down(u"Next"_s);
  down.setShortcut(QKeySequence(Qt::Key_Down));
  form_->addAction(&refresh);
  form_->addAction(&down);
  QSignalSpy refreshed(&refresh, &QAction::triggered);
  QSignalSpy moved(&down, &QAction::triggered);
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  QTest::keyClick(form_->description, Qt::Key_Down);
  EXPECT_EQ(descriptions_->suggestionsTableController()->selectedRow(), 0);
  QTest::keyClick(form_->description, Qt::Key_F5);
  EXPECT_FALSE(descriptions_->isVisible());
  EXPECT_EQ(refreshed.count(), 0);
  EXPECT_EQ(moved.count(), 0);
}

TEST_F(SuggestionsTest, UpAndDownAreTheFieldsOwnEvenWithoutAPopUp) {
  form_->description->setFocus();
  QTest::keyClick(form_->description, Qt::Key_Down);
  QTest::keyClick(form_->description, Qt::Key_Up);
  // Both keys are consumed although nothing is shown, so they cannot make the form move on to
  // another control.
  EXPECT_TRUE(form_->keys.isEmpty());
  EXPECT_EQ(descriptions_->suggestionsTableController()->selectedRow(), -1);
}

// ---- Clicks and the field's window -------------------------------------------------------------------------

TEST_F(SuggestionsTest, ClickElsewhereInTheWindowClosesThePopUpAndIsSwallowed) {
  QSignalSpy clicks(form_->other, &QPushButton::clicked);
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  // Clicks as the window system delivers them: to the window, at a point of it.
  const auto click = [&](QWidget* target) {
    // Sent to the native window rather than to the target widget, so the click takes the path on
    // which the pop-up can catch it before Qt hands it to a child. The target's center is mapped
    // to the form because the position is relative to that window.
    QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, {}, target->mapTo(form_.get(), target->rect().center()));
  };
  // A click in the field itself keeps the pop-up.
  click(form_->description);
  EXPECT_TRUE(descriptions_->isVisible());
  click(form_->other);
  EXPECT_FALSE(descriptions_->isVisible());
  // The click that closes the pop-up does nothing else: the button is not pressed and, as the next
  // check shows, the focus stays where it was.
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_TRUE(form_->description->hasFocus());
  // With the pop-up gone, clicks reach their targets again.
  click(form_->other);
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(SuggestionsTest, ClickOnTheListOfAFieldInAPopoverChoosesAndKeepsThePopover) {
  auto* editor = new QWidget;
  auto* field = new QLineEdit(editor);
  field->setGeometry(10, 10, 240, 24);
  editor->setFixedSize(260, 60);
  auto* popover = new Popover(editor);
  popover->showRelativeToRect(QRect(20, 20, 80, 24), form_.get(), RectEdge::MaxY);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
  // Turns null if the popover is deleted, so the checks after each click can tell that without
  // touching a dead object.
  QPointer<Popover> alive(popover);
  descriptions_->attachTextField(field);
  SuggestionsWindow* window = descriptions_->window();
  QListView* list = descriptions_->suggestionsTableController()->tableView();
  // Gives the place of a row in screen coordinates, since the two clicks below are sent to
  // different windows and each needs the point in its own coordinates.
  const auto rowOnScreen = [&](int row) {
    return list->viewport()->mapToGlobal(list->visualRect(list->model()->index(row, 0)).center());
  };

  // The popover holds the mouse: a click on the list is delivered to the list's window, and Qt would
  // hand it to the popover as a click outside it.
  field->setFocus();
  typeSettled(field, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  // The first of two routes a click can take: it is sent straight to the list's window, and must
  // choose the row without closing the popover.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, window->mapFromGlobal(rowOnScreen(1)));
  ASSERT_TRUE(alive);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_FALSE(descriptions_->isVisible());
  ASSERT_EQ(owner_.descriptions.size(), 1u);
  EXPECT_EQ(owner_.descriptions[0].first.entryName, u"Grocery store"_s);
  EXPECT_EQ(owner_.descriptions[0].second, field);

  // Or the window system hands it to the popover's window, which holds the grab.
  field->clear();
  typeSettled(field, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  // The same point on the list, now expressed in the popover's coordinates. It must be recognized
  // as a click on row 2 of the list, not as a click beside the popover that would close it.
  QTest::mouseClick(popover->windowHandle(), Qt::LeftButton, {}, popover->mapFromGlobal(rowOnScreen(2)));
  ASSERT_TRUE(alive);
  EXPECT_TRUE(popover->isVisible());
  ASSERT_EQ(owner_.descriptions.size(), 2u);
  EXPECT_EQ(owner_.descriptions[1].first.entryName, u"Coffee  with Greg"_s);
}

TEST_F(SuggestionsTest, ClickInAnotherWindowClosesThePopUpAndIsDelivered) {
  QWidget elsewhere;
  elsewhere.setGeometry(700, 150, 200, 100);
  auto* button = new QPushButton(u"Elsewhere"_s, &elsewhere);
  elsewhere.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
  // Showing the second window may have made it the active one, so the form is activated again
  // before typing.
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  QSignalSpy clicks(button, &QPushButton::clicked);

  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  // The button is a direct child of the window, so its geometry is already in the window's
  // coordinates.
  QTest::mouseClick(elsewhere.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
  EXPECT_FALSE(descriptions_->isVisible());
  // Unlike a click within the form, this one closes the pop-up and still reaches its button.
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(SuggestionsTest, FieldsWindowLosingTheKeyboardClosesThePopUp) {
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  QWidget elsewhere;
  elsewhere.setGeometry(700, 150, 200, 100);
  elsewhere.show();
  // No click is involved here: the change of the active window must be enough to close the pop-up.
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  EXPECT_FALSE(descriptions_->isVisible());
}

TEST_F(SuggestionsTest, PopUpTravelsWithItsWindow) {
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  form_->move(form_->pos() + QPoint(40, 30));
  form_->resize(form_->width() + 60, form_->height());
  // Lets the move and the new layout take effect. The wider form makes the field wider, and the
  // pop-up must take both the new place and the new width.
  QCoreApplication::processEvents();
  ASSERT_TRUE(descriptions_->isVisible());
  EXPECT_EQ(descriptions_->window()->geometry().topLeft(),
            form_->description->mapToGlobal(QPoint(0, form_->description->height())) + QPoint(0, 2));
  EXPECT_EQ(descriptions_->window()->width(), form_->description->width());
}

TEST_F(SuggestionsTest, LeavingTheFieldClosesThePopUp) {
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  form_->category->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(descriptions_->isVisible());
}

TEST_F(SuggestionsTest, OneControllerServesTheFieldsOfTheOutlineInTurn) {
  // The outline makes a new editor for every edit and attaches its one controller to each.
  auto* second = new QLineEdit(form_.get());
  form_->layout()->addWidget(second);
  // The layout places the new field when its event is handled. Until then the field has no proper
  // position to put a pop-up under.
  QCoreApplication::processEvents();
  descriptions_->attachTextField(second);
  typeSettled(form_->description, u"gr"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  // The pop-up is still open under the first field when typing starts in the second. The
  // controller has to move it over and answer with the second field's text.
  type(second, u"gas"_s);
  ASSERT_TRUE(descriptions_->isVisible());
  EXPECT_EQ(descriptions_->parentTextField(), second);
  EXPECT_EQ(descriptions_->window()->geometry().topLeft(),
            second->mapToGlobal(QPoint(0, second->height())) + QPoint(0, 2));
  EXPECT_EQ(shown(*descriptions_), QStringList({u"Gas refill"_s}));
  // An editor that goes takes its pop-up with it.
  delete second;
  EXPECT_FALSE(descriptions_->isVisible());
}

// ---- The candidates arrive later ---------------------------------------------------------------------------

TEST_F(SuggestionsTest, FirstKeystrokesShowNothingUntilTheCandidatesArrive) {
  QueueGate gate(*document_);
  type(form_->description, u"g"_s);
  EXPECT_FALSE(descriptions_->suggestions().has_value());
  EXPECT_FALSE(descriptions_->isVisible());
  type(form_->description, u"r"_s);
  // The second key comes while the first key's read is still waiting, and it must not start
  // another.
  EXPECT_FALSE(descriptions_->isVisible());
  // One read is on its way behind the gate, however many keys were typed.
  EXPECT_EQ(document_->queue().pendingBlocks(), 2);
  // The gate has to open before settle(), which would otherwise wait on the queue for good.
  gate.open();
  settle();
  EXPECT_TRUE(descriptions_->suggestions().has_value());
  ASSERT_TRUE(descriptions_->isVisible());
  EXPECT_EQ(shown(*descriptions_).first(), u"green market"_s);
}

TEST_F(SuggestionsTest, CandidatesArrivingAfterTheFieldWasLeftShowNothing) {
  {
    QueueGate gate(*document_);
    type(form_->description, u"gr"_s);
    // The field loses the focus while the gate still holds the read, so the candidates are certain
    // to arrive after it was left.
    form_->other->setFocus(Qt::TabFocusReason);
  }
  settle();
  // The list is kept for the next typing even though no pop-up may open for it now.
  EXPECT_TRUE(descriptions_->suggestions().has_value());
  EXPECT_FALSE(descriptions_->isVisible());
}

TEST_F(SuggestionsTest, ListsFollowTheDocumentAfterTheUpdateNotification) {
  typeSettled(form_->description, u"gr"_s);
  typeSettled(form_->category, u"gr"_s);
  QTest::keyClick(form_->category, Qt::Key_Escape);

  // Added: a description and a category.
  addTransaction(U"Gravel for the garden", 0, U"Home");
  uint64_t grooming = 0;
  document_->queue().sync([&] { grooming = document_->database()->Categories().AddByName(U"Grooming", kExpenseRoot); });
  // Deleted: the one transaction named "Grocery store" and the category "Groceries".
  uint64_t groceryStore = 0;
  // The ID is taken from the candidates themselves, which also proves that the row was offered
  // before it was deleted.
  for (const Suggestion& row : *descriptions_->suggestions()) {
    if (row.entryName == u"Grocery store"_s) groceryStore = row.entryID;
  }
  ASSERT_NE(groceryStore, 0u);
  document_->queue().sync([&] {
    ASSERT_TRUE(document_->database()->Transactions().Delete(groceryStore));
    ASSERT_TRUE(document_->database()->Categories().Delete(category_[U"Groceries"], false));
  });
  // A single notification stands for the two additions and the two deletions, and both controllers
  // must answer it.
  postUpdate();
  settle();

  // The old text is removed first, so that the new characters make up the query "gr" again.
  form_->description->clear();
  typeSettled(form_->description, u"gr"_s);
  const QStringList descriptions = shown(*descriptions_);
  EXPECT_TRUE(descriptions.contains(u"Gravel for the garden"_s)) << descriptions.join(u", ").toStdString();
  EXPECT_FALSE(descriptions.contains(u"Grocery store"_s));

  form_->category->clear();
  typeSettled(form_->category, u"gr"_s);
  EXPECT_EQ(shown(*categories_), QStringList({u"Grooming"_s}));
  // Looks through the whole candidate list and not just the rows matching "gr", so a leftover of
  // the deleted category is found under whatever name.
  for (const Suggestion& row : *categories_->suggestions()) EXPECT_NE(row.categoryID, category_[U"Groceries"]);
  EXPECT_NE(grooming, 0u);
}

TEST_F(SuggestionsTest, AnotherDocumentsNotificationReadsNothing) {
  load(*descriptions_);
  Document other;
  other.newFromTemplate({u"en-US"_s});
  // This row is added without a notification from its own document. If the controller answered the
  // other document's notification, it would read the list again and the row would show up below.
  addTransaction(U"Gravel for the garden", 0, U"Home");
  other.queue().sync([&] { other.post(kUpdateDataNotification); });
  settle();
  EXPECT_TRUE(descriptions_->suggestionsForText(u"gravel"_s).isEmpty());
}

// A big document: the list is read in parts, and an edit queued while it is read goes between two of them
// instead of waiting for the whole list; the edit's rows are in the list that arrives, and the list read
// before stays offered until then.
TEST_F(SuggestionsTest, AnEditGoesBetweenThePartsOfABigListAndTheListFollowsIt) {
  document_->queue().sync([&] {
    quenz::ITransactions& transactions = document_->database()->Transactions();
    // Enough rows that the list is read in several blocks. They all share one name and one
    // category.
    for (int i = 0; i < 30000; ++i) {
      quenz::TTransaction transaction;
      transaction.Name = U"Bulk purchase";
      transaction.Data.WithdrawAccountID = wallet_;
      transaction.Categories.CategoryID = category_.at(U"Food");
      ASSERT_NE(transactions.Add(transaction, quenz::TSchedule()), 0u);
    }
  });
  const auto listArrived = [&] {
    // Each round waits for the blocks queued so far and then takes their results. The limit of
    // 1000 rounds makes a list that never arrives fail the test instead of hanging it.
    for (int round = 0; round < 1000 && descriptions_->suggestions() == std::nullopt; ++round) {
      document_->queue().sync([] {});
      QCoreApplication::processEvents();
    }
    return descriptions_->suggestions().has_value();
  };
  type(form_->description, u"gr"_s);
  ASSERT_TRUE(listArrived());
  const QStringList before = Names(*descriptions_->suggestions());
  uint64_t groceryStore = 0;
  for (const Suggestion& row : *descriptions_->suggestions())
    if (row.entryName == u"Grocery store"_s) groceryStore = row.entryID;
  ASSERT_NE(groceryStore, 0u);

  // The document changed: the list is read again, and an edit comes right after that read was asked for.
  int queuedBehindTheEdit = -1;
  std::promise<void> edited;
  {
    // With the queue held, the notification and the edit are both in place before any block runs.
    // The test then does not depend on how fast the first part of the read is.
    QueueGate gate(*document_);
    document_->post(kUpdateDataNotification);
    document_->queue().async([&] {
      quenz::DataBase& db = *document_->database();
      quenz::TTransaction transaction;
      transaction.Name = U"Gravel for the garden";
      transaction.Data.WithdrawAccountID = wallet_;
      transaction.Categories.CategoryID = category_.at(U"Home");
      db.Transactions().Add(transaction, quenz::TSchedule());
      db.Transactions().Delete(groceryStore);
      // Less the edit itself, which is running.
      queuedBehindTheEdit = document_->queue().pendingBlocks() - 1;
      edited.set_value();
    });
  }
  // Waiting for the promise makes the count safe to read on this thread. It does not wait for the
  // read, whose remaining parts are still to come.
  edited.get_future().wait();
  // The edit ran while parts of the read were still queued behind it.
  EXPECT_GT(queuedBehindTheEdit, 0);
  QCoreApplication::processEvents();
  // The results taken so far must not show a half-read list: the names are still exactly those
  // from before the change.
  EXPECT_EQ(Names(*descriptions_->suggestions()), before);

  // No notification after the edit: the read itself saw the change and started again.
  for (int round = 0; round < 1000 && Names(*descriptions_->suggestions()) == before; ++round) {
    document_->queue().sync([] {});
    QCoreApplication::processEvents();
  }
  const QStringList after = Names(*descriptions_->suggestions());
  EXPECT_TRUE(after.contains(u"Gravel for the garden"_s)) << after.join(u", ").toStdString();
  EXPECT_FALSE(after.contains(u"Grocery store"_s));
  EXPECT_TRUE(after.contains(u"Bulk purchase"_s));
  // One name came and one went, so the size is unchanged. A read that mixed parts from before and
  // after the edit could drop or repeat rows and would show here.
  EXPECT_EQ(after.size(), before.size());
}

// ---- The list ----------------------------------------------------------------------------------------------

struct HeightCase {
  const char* name;
  int tall;   // rows of descriptions first
  int small;  // then rows of categories
  double height;
};

void PrintTo(const HeightCase& c, std::ostream* out) { *out << c.name; }

class HeightTest : public ::testing::TestWithParam<HeightCase> {};

TEST_P(HeightTest, PopUpIsAsTallAsItsFirstTenRows) {
  const HeightCase& c = GetParam();
  Form form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  FixedSuggestions controller;
  // The tall rows go first, so in the mixed case the first ten rows are the eight tall ones and
  // two of the small ones.
  for (int i = 0; i < c.tall; ++i) controller.rows << Tall(u"Description %1"_s.arg(i), 1000 + i);
  for (int i = 0; i < c.small; ++i) controller.rows << Small(u"Category %1"_s.arg(i), 2000 + i);
  controller.attachTextField(form.description);
  form.description->setFocus();
  // Any character will do, as this controller offers its rows for each text that is not empty. It
  // has no document to read, so the pop-up is up when the click returns.
  QTest::keyClick(form.description, Qt::Key_A);

  EXPECT_DOUBLE_EQ(controller.suggestionsTableController()->tableHeight(), c.height);
  if (c.tall + c.small == 0) {
    EXPECT_FALSE(controller.isVisible());
    return;
  }
  ASSERT_TRUE(controller.isVisible());
  EXPECT_EQ(controller.window()->height(), static_cast<int>(c.height));
  QListView* list = controller.suggestionsTableController()->tableView();
  // Every row shown is whole: the first ten fill the window exactly.
  const int lastShown = std::min(c.tall + c.small, 10) - 1;
  // QRect::bottom() is the last pixel inside the rectangle, one less than top plus height, hence
  // the + 1.
  EXPECT_EQ(list->visualRect(list->model()->index(lastShown, 0)).bottom() + 1, static_cast<int>(c.height));
}

// The heights add up from rows of 34 and 24 pixels: 2 * 34 + 24 = 92, ten small rows make 240, and
// 8 * 34 + 2 * 24 = 320. Rows after the tenth add nothing.
INSTANTIATE_TEST_SUITE_P(Cases, HeightTest,
                         ::testing::Values(HeightCase{"two_tall_one_small", 2, 1, 92.0},
                                           HeightCase{"one_small", 0, 1, 24.0},
                                           HeightCase{"fifteen_small_count_ten", 0, 15, 240.0},
                                           HeightCase{"fifteen_mixed_count_the_first_ten", 8, 7, 8 * 34.0 + 2 * 24.0},
                                           HeightCase{"none", 0, 0, 0.0}),
                         [](const ::testing::TestParamInfo<HeightCase>& info) { return std::string(info.param.name); });

TEST(SuggestionsTableControllerTest, UpAndDownInAnEmptyListDoNothing) {
  SuggestionsTableController table;
  table.moveDown();
  table.moveUp();
  EXPECT_EQ(table.selectedRow(), -1);
  EXPECT_FALSE(table.selectedSuggestion().has_value());
  EXPECT_DOUBLE_EQ(table.tableHeight(), 0.0);

  // Nor does the field's key, which is still consumed.
  FixedSuggestions controller;
  QLineEdit field;
  // The result says that the key was consumed. It is true even with an empty list and a field that
  // was never attached.
  EXPECT_TRUE(controller.control(&field, SuggestionsWindowController::TextCommand::MoveDown));
  EXPECT_TRUE(controller.control(&field, SuggestionsWindowController::TextCommand::MoveUp));
  EXPECT_EQ(controller.suggestionsTableController()->selectedRow(), -1);
}

TEST(SuggestionsTableControllerTest, ModelKeepsItsBookkeepingAndTheSelectedRowThroughReloads) {
  SuggestionsTableController table;
  // Follows each change of the model from here on and ends the test run at the first one that
  // breaks the item-model rules.
  QAbstractItemModelTester tester(table.tableView()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  SuggestionList five;
  for (int i = 0; i < 5; ++i) five << Small(u"Row %1"_s.arg(i), 100 + i);
  table.setSuggestions(five);
  table.moveDown();
  table.moveDown();
  ASSERT_EQ(table.selectedRow(), 1);
  // A reload keeps a selected row that is still there; its suggestion is the new one.
  table.setSuggestions(five.mid(2));
  EXPECT_EQ(table.selectedRow(), 1);
  EXPECT_EQ(table.selectedSuggestion()->categoryName, u"Row 3"_s);
  // Just one row is left, so the selected row 1 no longer exists and the selection must be empty
  // rather than point past the end.
  table.setSuggestions(five.mid(0, 1));
  EXPECT_FALSE(table.selectedSuggestion().has_value());
  table.setSuggestions({});
  table.setSuggestions(five + five + five);
  EXPECT_EQ(table.tableView()->model()->rowCount(), 15);
  // Three copies of the five rows follow each other, so row 7 is the third row of the second copy,
  // "Row 2".
  EXPECT_EQ(table.tableView()->model()->index(7, 0).data().toString(), u"Row 2"_s);
}

TEST(SuggestionsTableControllerTest, RowViewsShowTheirSuggestion) {
  SuggestionsTableController table;
  Suggestion described = Tall(u"Grocery store"_s, 11);
  described.categoryName = u"Groceries"_s;
  described.categoryID = 501;
  Suggestion withoutCategory = Tall(u"To savings"_s, 12);
  // Has an entry ID but no name. It still gets the description cell, and its category name takes
  // the place of the missing name.
  Suggestion unnamed = Tall(QString(), 13);
  unnamed.categoryName = u"Fuel"_s;
  unnamed.categoryID = 502;
  const Suggestion category = Small(u"<b>Pets</b>"_s, 503);
  table.setSuggestions({described, withoutCategory, unnamed, category});

  auto* cell = qobject_cast<SuggestionsTableCell*>(table.viewForRow(0));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->identifier(), u"SuggestionCell"_s);
  EXPECT_EQ(cell->name()->text(), u"Grocery store"_s);
  EXPECT_EQ(cell->comment()->text(), u"Groceries"_s);
  // The table is never shown, so isVisible() would be false for any label. isHidden() tells
  // whether the label itself was hidden.
  EXPECT_FALSE(cell->comment()->isHidden());
  EXPECT_FALSE(cell->categoryImage()->pixmap().isNull());
  // Measured in device-independent pixels, so the check also holds on a screen with a scale
  // factor.
  EXPECT_EQ(cell->categoryImage()->pixmap().deviceIndependentSize().toSize(), QSize(24, 24));

  cell = qobject_cast<SuggestionsTableCell*>(table.viewForRow(1));
  EXPECT_EQ(cell->name()->text(), u"To savings"_s);
  EXPECT_TRUE(cell->comment()->isHidden());

  cell = qobject_cast<SuggestionsTableCell*>(table.viewForRow(2));
  EXPECT_EQ(cell->name()->text(), u"Fuel"_s);
  // The category is already shown as the name, so the second line is hidden instead of repeating
  // it.
  EXPECT_TRUE(cell->comment()->isHidden());

  cell = qobject_cast<SuggestionsTableCell*>(table.viewForRow(3));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->identifier(), u"SuggestionSmallCell"_s);
  EXPECT_EQ(cell->name()->text(), u"<b>Pets</b>"_s);
  // Plain text keeps a name that looks like markup as it was typed; a label left to detect the
  // format itself would show it in bold without the tags.
  EXPECT_EQ(cell->name()->textFormat(), Qt::PlainText);
  // The small cell has no second line at all, so code that handles both kinds of cell must check
  // this pointer.
  EXPECT_EQ(cell->comment(), nullptr);
  EXPECT_EQ(cell->categoryImage()->pixmap().deviceIndependentSize().toSize(), QSize(18, 18));
  // There are four rows, so index 4 is just past the end and gives no view.
  EXPECT_EQ(table.viewForRow(4), nullptr);
}

TEST(SuggestionsWindowControllerTest, KeysBecomeCommands) {
  using Command = SuggestionsWindowController::TextCommand;
  // The keypad modifier does not matter, as Enter and Down on the keypad show. With Shift or
  // Control the same keys stay the field's own editing keys, and a plain space is text; just
  // Control makes it the completion key.
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    Command command;
  } cases[] = {
      {Qt::Key_Escape, Qt::NoModifier, Command::CancelOperation},
      {Qt::Key_Return, Qt::NoModifier, Command::InsertNewline},
      {Qt::Key_Enter, Qt::KeypadModifier, Command::InsertNewline},
      {Qt::Key_Up, Qt::NoModifier, Command::MoveUp},
      {Qt::Key_Down, Qt::KeypadModifier, Command::MoveDown},
      {Qt::Key_Space, Qt::ControlModifier, Command::Complete},
      {Qt::Key_F5, Qt::NoModifier, Command::Complete},
      {Qt::Key_Space, Qt::NoModifier, Command::Other},
      {Qt::Key_Down, Qt::ShiftModifier, Command::Other},
      {Qt::Key_Return, Qt::ControlModifier, Command::Other},
      {Qt::Key_A, Qt::NoModifier, Command::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SuggestionsWindowController::commandForKey(c.key, c.modifiers), c.command) << c.key;
  }
}

TEST(SuggestionsWindowControllerTest, FieldNotBeingEditedHasNoLiveText) {
  QWidget window;
  auto* field = new QLineEdit(u"gr"_s, &window);
  auto* other = new QLineEdit(&window);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  other->setFocus();
  // The text is there but the field has no focus, so it is not being edited and must not open a
  // pop-up.
  EXPECT_FALSE(SuggestionsWindowController::liveText(field).has_value());
  field->setFocus();
  EXPECT_EQ(SuggestionsWindowController::liveText(field), u"gr"_s);
  // The field keeps its focus here, so this shows that being read-only is enough on its own to
  // give no live text.
  field->setReadOnly(true);
  EXPECT_FALSE(SuggestionsWindowController::liveText(field).has_value());
  EXPECT_FALSE(SuggestionsWindowController::liveText(nullptr).has_value());
}

}  // namespace
