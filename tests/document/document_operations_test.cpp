// The change path and the named changes of the views, without any window: one undo step per change,
// opened in queue order, the update notification posted and the change image asked for once, and a write
// whose entry is gone reported and announced by nothing.
#include <QThread>
#include <functional>

#include "categories.h"
#include "currencies.h"
#include "document_fixture.h"
#include "document_operations.h"
#include "split.h"
#include "splits.h"
#include "transactions.h"
#include "view_node.h"

namespace {

// The entries every case starts from.
struct Seeded {
  // Zero stands for an entry not made. The IDs belong to the document of the latest fresh() call,
  // which fills them again.
  uint64_t usd = 0, eur = 0;
  uint64_t cash = 0;  // an account in dollars
  uint64_t bank = 0;  // an account group
  uint64_t food = 0;  // a category
  uint64_t split = 0;
  uint64_t lunch = 0;  // an expense of `cash`, in no split
};

// Gives each case a real document and the means to watch it. An operation may return before its
// write has run on the document's queue, so a case has to call settle() or wait on a spy before it
// looks at counts or results.
class DocumentOperationsTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    // The base SetUp must come first: it sets the folders and checks the temporary folder in which
    // fresh() saves its file.
    fresh();
  }

 public:
  // A new document with the seeded entries, each in a file of its own; the spies count from here.
  void fresh() {
    // The spies go before the document whose signal images_ watches. The explicit reset of
    // document_ closes the old document before the new one is made; a plain assignment would keep
    // it alive until makeFile() had returned.
    posted_.reset();
    images_.reset();
    document_.reset();
    // The counter is raised before use, so the first document of a test is operations1.zrv and the
    // next operations2.zrv, both in the same folder.
    document_ = makeFile(QStringLiteral("operations%1.zrv").arg(++documents_));
    document_->setAutosaveEnabled(false);
    // The entries are written straight to the database instead of through DocumentOperations.
    // sync() returns after the block has run, so ids_ is filled when the checks below read it.
    document_->queue().sync([&] {
      quenz::DataBase& db = *document_->database();
      db.Login(0);
      // The currencies come first because the account stores the dollar's ID; likewise the account
      // and the category must exist before the split and the transaction that refer to them.
      ids_.usd = currency(db, U"Test dollar", "USD");
      ids_.eur = currency(db, U"Test euro", "EUR");
      quenz::TAccount cash;
      cash.Name = U"Cash";
      cash.Data.CurrencyID = ids_.usd;
      ids_.cash = db.Accounts().Add(cash);
      auto group = std::make_unique<quenz::TAccGroup>();
      group->Name = U"Bank";
      // AddEntry() is given a pointer of the base type, so ownership moves from group to handle,
      // and group is null from here on.
      std::unique_ptr<quenz::TBaseEntry> handle = std::move(group);
      ids_.bank = db.AddEntry(handle, 0, db.Now());
      ids_.food = db.Categories().AddByName(U"Food", quenz::kCategoriesRoot);
      quenz::TSplit split;
      split.Name = U"Trip";
      split.Data.Date = quenz::QDate(2026, 2, 3);
      split.Data.AccountID = ids_.cash;
      ids_.split = db.Splits().Add(split);
      // Lunch gets no split ID, although it shares its account with the split. That lets moveRows
      // and makeGroup show their effect as a change of SplitID.
      quenz::TTransaction lunch;
      lunch.Name = U"Lunch";
      lunch.Data.Date = quenz::QDate(2026, 2, 2);
      lunch.Data.WithdrawAccountID = ids_.cash;
      lunch.Data.WithdrawAmount = 12;
      lunch.Categories.CategoryID = ids_.food;
      ids_.lunch = db.Transactions().Add(lunch, quenz::TSchedule{});
    });
    // A zero ID counts as a failed insert and ends fresh() before the spies are made.
    ASSERT_NE(ids_.lunch, 0u);
    ASSERT_NE(ids_.split, 0u);
    ASSERT_NE(ids_.bank, 0u);
    // Made last, so what the seeding posts or asks for is not counted. posted_ listens to the
    // center shared by all documents, while images_ listens to this document alone.
    posted_ = std::make_unique<QSignalSpy>(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
    images_ = std::make_unique<QSignalSpy>(document_.get(), &Document::autosyncDataRequested);
  }

  // Adds a currency and returns its ID. The code is widened character by character from exactly
  // three characters, "USD" becoming U"USD", so a shorter string must not be passed.
  static uint64_t currency(quenz::DataBase& db, const std::u32string& name, const char* code) {
    quenz::TCurrency c;
    c.Name = name;
    c.SetCode(std::u32string(code, code + 3));
    return db.Currencies().Add(c);
  }

  // Built anew for each call from the current pointer, because fresh() replaces the document and
  // an object kept from before would still refer to the old one.
  DocumentOperations operations() const { return DocumentOperations(document_.get()); }

  // Counts from the last fresh(). The first signal argument is the notification's name and the
  // second its document; both must match, since other notifications and other documents pass
  // through the same center.
  int updatesPosted() const {
    int count = 0;
    for (const auto& args : *posted_)
      if (args.at(0).toString() == kUpdateDataNotification && args.at(1).value<Document*>() == document_.get())
        ++count;
    return count;
  }
  // Lets the queue's blocks and what they hand to the main thread run.
  void settle() {
    // The empty block returns once the blocks queued before it have run. The wait then runs the
    // event loop for what they handed to the main thread, which may queue more work, so both steps
    // are done a second time.
    document_->queue().sync([] {});
    QTest::qWait(30);
    document_->queue().sync([] {});
    QCoreApplication::processEvents();
  }
  // Runs a query on the queue and hands back its result. T needs a default value, and callers must
  // name it, because it cannot be deduced from a lambda. Capturing by reference works because
  // sync() waits for the block.
  template <class T>
  T read(const std::function<T(quenz::DataBase&)>& query) {
    T value{};
    document_->queue().sync([&] { value = query(*document_->database()); });
    return value;
  }
  // For a deleted transaction the result has Header.ID 0, and the checks use that to tell that it
  // is gone.
  quenz::TTransaction transaction(uint64_t id) {
    return read<quenz::TTransaction>([id](quenz::DataBase& db) { return db.Transactions().Get(id); });
  }
  bool accountNamed(const std::u32string& name) { return hasAccount(*document_, name); }

  // Starts at zero for each test, as GoogleTest builds a new fixture object for each one, and is
  // not reset by fresh().
  int documents_ = 0;
  // Declared before the spies so that it is destroyed after them. The temporary folder belongs to
  // the base class and therefore outlives the document and its open file.
  std::unique_ptr<Document> document_;
  Seeded ids_;
  std::unique_ptr<QSignalSpy> posted_;
  std::unique_ptr<QSignalSpy> images_;
};

// One row of the table. done is asked twice, after the change and again after its undo, so it must
// read the database afresh and must be false for the seeded state.
struct OperationCase {
  const char* name;
  // Compared through Document::undoActionName() with the text on the undo stack, so it fixes which
  // name the step carries.
  int undoCode;
  // False for editRow and setRates, which give their result to the caller instead: the one through
  // a report, the other as its return value.
  bool announces;  // posts the update notification itself
  std::function<void(const DocumentOperations&, const Seeded&)> run;
  std::function<bool(DocumentOperationsTest&, const Seeded&)> done;
};

// An ID of 0 makes saveAccount add an account, any other ID updates that one. saveAccountGroup
// takes the group's ID as a separate argument and gets only the new name from here.
quenz::TAccount named(const std::u32string& name, uint64_t id = 0) {
  quenz::TAccount account;
  account.Header.ID = id;
  account.Name = name;
  return account;
}

// Each row runs on a document of its own, so one may delete what another needs and their order
// does not matter. The lambdas capture nothing from outside; the IDs are passed in because they
// exist only once fresh() has run.
const OperationCase kOperations[] = {
    {"saveTransaction adds", Document::kUndoAdd, true,
     [](const DocumentOperations& ops, const Seeded& ids) {
       quenz::TTransaction t;
       t.Name = U"Dinner";
       t.Data.Date = quenz::QDate(2026, 2, 4);
       t.Data.WithdrawAccountID = ids.cash;
       t.Data.WithdrawAmount = 30;
       quenz::TCategory payee;
       payee.Name = U"Bistro";  // made by its name
       quenz::TCategory food;
       // The category is given by its ID alone, the payee by its name alone, so one save covers
       // both an existing category and a new one.
       food.Header.ID = ids.food;
       ops.saveTransaction(t, {}, food, payee);
     },
     [](DocumentOperationsTest& test, const Seeded&) {
       return test.read<bool>([](quenz::DataBase& db) {
         std::vector<quenz::TTransaction> all;
         db.GetTransactions(all, true);
         // The case has no ID for the new row, so it looks for the name. The payee must have been
         // created and LastDate must be 4 February 2026, the row's own date. After the undo no row
         // matches and the result is false.
         for (const quenz::TTransaction& t : all)
           if (t.Name == U"Dinner") return t.Categories.PayeeID != 0 && db.Transactions().LastDate == t.Data.Date;
         return false;
       });
     }},
    {"saveTransaction updates", Document::kUndoEdit, true,
     [](const DocumentOperations& ops, const Seeded& ids) {
       quenz::TTransaction t;
       // The ID of an existing row turns the save into an update. The amount goes from 12 to 14,
       // and the undo must bring back a value other than 14.
       t.Header.ID = ids.lunch;
       t.Name = U"Late lunch";
       t.Data.Date = quenz::QDate(2026, 2, 2);
       t.Data.WithdrawAccountID = ids.cash;
       t.Data.WithdrawAmount = 14;
       quenz::TCategory food;
       food.Header.ID = ids.food;
       ops.saveTransaction(t, {}, food, {});
     },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       return test.transaction(ids.lunch).Data.WithdrawAmount == 14;
     }},
    {"deleteRows", Document::kUndoDelete, true,
     [](const DocumentOperations& ops, const Seeded& ids) { ops.deleteRows({ids.lunch}, {}, {ids.split}); },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       // Both the transaction and the split must be gone, though they were passed in separate
       // lists, and the test allows a single undo step for the two.
       return test.transaction(ids.lunch).Header.ID == 0 &&
              test.read<uint64_t>([&](quenz::DataBase& db) { return db.Splits().Get(ids.split).Header.ID; }) == 0;
     }},
    {"editRow", Document::kUndoEdit, false,
     [](const DocumentOperations& ops, const Seeded& ids) {
       RowEdit edit;
       edit.type = ViewNode::kTransaction;
       edit.entryID = ids.lunch;
       edit.name = QStringLiteral("Brunch");
       // The time is given in UTC, so the date does not depend on the time zone of the machine.
       edit.date = QDateTime(QDate(2026, 2, 2), QTime(11, 0), Qt::UTC);
       edit.withdrawAmount = 9;
       edit.categoryID = ids.food;
       edit.payeeName = QStringLiteral("Cafe");
       // No context and no report: the case looks at the stored row instead of the returned
       // RowWritten.
       ops.editRow(edit, nullptr, {});
     },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       return test.transaction(ids.lunch).Name == U"Brunch";
     }},
    {"moveRows", Document::kUndoEdit, true,
     [](const DocumentOperations& ops, const Seeded& ids) {
       DropTarget target;
       target.type = ViewNode::kSplit;
       target.id = ids.split;
       ops.moveRows({{ViewNode::kTransaction, ids.lunch}}, target);
     },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       return test.transaction(ids.lunch).Data.SplitID == ids.split;
     }},
    {"makeGroup", Document::kUndoEdit, true,
     [](const DocumentOperations& ops, const Seeded& ids) { ops.makeGroup({ids.lunch}, U"Group"); },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       // The group shows up as a split that is neither none nor the seeded one. Making it and
       // moving the row into it must share one step, which is named as an edit.
       const uint64_t split = test.transaction(ids.lunch).Data.SplitID;
       return split != 0 && split != ids.split;
     }},
    {"saveAccount adds", Document::kUndoAdd, true,
     [](const DocumentOperations& ops, const Seeded&) { ops.saveAccount(named(U"Savings")); },
     [](DocumentOperationsTest& test, const Seeded&) { return test.accountNamed(U"Savings"); }},
    {"saveAccount updates", Document::kUndoEdit, true,
     [](const DocumentOperations& ops, const Seeded& ids) { ops.saveAccount(named(U"Wallet", ids.cash)); },
     [](DocumentOperationsTest& test, const Seeded&) { return test.accountNamed(U"Wallet"); }},
    {"saveAccountGroup rewrites", Document::kUndoEdit, true,
     [](const DocumentOperations& ops, const Seeded& ids) { ops.saveAccountGroup(ids.bank, named(U"Banks")); },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       return test.read<bool>([&](quenz::DataBase& db) {
         quenz::TAccGroup group;
         return db.GetAccountGroup(ids.bank, group, true) && group.Name == U"Banks";
       });
     }},
    {"saveAccountGroup adds", Document::kUndoAdd, true,
     [](const DocumentOperations& ops, const Seeded&) { ops.saveAccountGroup(0, named(U"Brokers")); },
     [](DocumentOperationsTest& test, const Seeded&) {
       return test.read<bool>([](quenz::DataBase& db) {
         std::vector<quenz::TAccGroup> groups;
         db.GetAccGroups(groups, true);
         for (const quenz::TAccGroup& g : groups)
           if (g.Name == U"Brokers") return true;
         return false;
       });
     }},
    {"deleteAccount", Document::kUndoDelete, true,
     [](const DocumentOperations& ops, const Seeded& ids) { ops.deleteAccount(ids.cash); },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       // Lunch and the split still refer to this account, so whatever else the deletion changes
       // must belong to the same undo step.
       return test.read<uint64_t>([&](quenz::DataBase& db) { return db.Accounts().Get(ids.cash).Header.ID; }) == 0;
     }},
    {"deleteAccountGroup", Document::kUndoDelete, true,
     [](const DocumentOperations& ops, const Seeded& ids) { ops.deleteAccountGroup(ids.bank); },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       return !test.read<bool>([&](quenz::DataBase& db) {
         quenz::TAccGroup group;
         return db.GetAccountGroup(ids.bank, group, false);
       });
     }},
    {"moveAccounts onto a group", Document::kUndoEdit, true,
     [](const DocumentOperations& ops, const Seeded& ids) {
       // moveAccounts is given positions in this list, not IDs: 1 is the cash account to move and
       // 2 the group that receives it.
       const std::vector<ListedAccount> listed = {
           {0, ViewNode::kOverall, 0}, {ids.cash, ViewNode::kAccount, 0}, {ids.bank, ViewNode::kAccountGroup, 0}};
       ops.moveAccounts(listed, {1}, 2, true);
     },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       return test.read<uint64_t>([&](quenz::DataBase& db) { return db.Accounts().Get(ids.cash).Data.GroupID; }) ==
              ids.bank;
     }},
    {"saveCurrency adds", Document::kUndoAdd, true,
     [](const DocumentOperations& ops, const Seeded&) {
       quenz::TCurrency c;
       c.Name = U"Test franc";
       ops.saveCurrency(c);
     },
     [](DocumentOperationsTest& test, const Seeded&) {
       return test.read<bool>([](quenz::DataBase& db) {
         for (const quenz::TCurrency& c : db.Currencies().GetAll())
           if (c.Name == U"Test franc") return true;
         return false;
       });
     }},
    {"deleteCurrency", Document::kUndoDelete, true,
     [](const DocumentOperations& ops, const Seeded& ids) { ops.deleteCurrency(ids.eur); },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       return test.read<uint64_t>([&](quenz::DataBase& db) { return db.Currencies().Get(ids.eur).Header.ID; }) == 0;
     }},
    {"setRates", Document::kUndoEdit, false,
     [](const DocumentOperations& ops, const Seeded& ids) {
       // The result is returned directly, so it can be checked here. One stored rate puts both of
       // its currencies in updated.
       const RatesStored stored = ops.setRates({{ids.usd, ids.eur, 0.9, true}});
       EXPECT_EQ(stored.updated, (std::set<uint64_t>{ids.usd, ids.eur}));
       EXPECT_TRUE(stored.failed.empty());
     },
     [](DocumentOperationsTest& test, const Seeded& ids) {
       // The comparison is exact: 0.9 has to come back as the same double that was passed in.
       return test.read<bool>([&](quenz::DataBase& db) { return db.GetExRate(ids.usd, ids.eur) == 0.9; });
     }},
};

TEST_F(DocumentOperationsTest, EachOperationIsOneUndoStepThatPostsOnceAndAsksForOneImage) {
  for (const OperationCase& c : kOperations) {
    SCOPED_TRACE(c.name);
    fresh();
    QUndoStack* stack = document_->undoStack();
    // Steps are counted from here, so the check does not depend on what the new document's stack
    // already holds.
    const int before = stack->count();
    c.run(operations(), ids_);
    // The wait ends at the first image. settle() then gives a second image or a late notification
    // time to arrive, so that the exact counts below would notice it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return images_->count() == 1; }, 5000));
    settle();
    EXPECT_TRUE(c.done(*this, ids_));
    EXPECT_EQ(stack->count(), before + 1);
    EXPECT_EQ(stack->undoText(), Document::undoActionName(c.undoCode));
    EXPECT_EQ(updatesPosted(), c.announces ? 1 : 0);
    EXPECT_EQ(images_->count(), 1);
    // Undoing the step takes the whole change back.
    stack->undo();
    // The undo, too, changes the database on the queue. The counts were read before it, so nothing
    // it posts can enter them.
    settle();
    EXPECT_FALSE(c.done(*this, ids_));
  }
}

TEST_F(DocumentOperationsTest, AStepOpensBehindTheWritesAlreadyQueuedSoUndoTakesBackOnlyItsOwn) {
  QUndoStack* stack = document_->undoStack();
  // Neither waits: the second step must open behind the first one's write, or that write would land in it.
  operations().saveAccount(named(U"First"));
  operations().saveAccount(named(U"Second"));
  settle();
  ASSERT_TRUE(accountNamed(U"First"));
  ASSERT_TRUE(accountNamed(U"Second"));
  // With two steps on the stack, this undo takes back Second, the next one First, and the redo
  // brings back First alone. Had the first write landed in the second step, First would already
  // vanish here.
  stack->undo();
  settle();
  EXPECT_TRUE(accountNamed(U"First"));
  EXPECT_FALSE(accountNamed(U"Second"));
  stack->undo();
  settle();
  EXPECT_FALSE(accountNamed(U"First"));
  stack->redo();
  settle();
  EXPECT_TRUE(accountNamed(U"First"));
  EXPECT_FALSE(accountNamed(U"Second"));
}

TEST_F(DocumentOperationsTest, AWriteWhoseEntryIsGoneIsReportedAndNeitherPostedNorImaged) {
  // Each entry is deleted behind the view's back (a cloud pass, another window) before its write runs.
  struct Gone {
    const char* name;
    std::function<void(const DocumentOperations&, const Seeded&)> run;
    std::function<bool(DocumentOperationsTest&, const Seeded&)> broughtBack;
  };
  // Each write carries the ID of an entry that no longer exists. It must not bring the entry back,
  // either under that ID or under the name Ghost.
  const Gone cases[] = {
      {"transaction",
       [](const DocumentOperations& ops, const Seeded& ids) {
         quenz::TTransaction t;
         t.Header.ID = ids.lunch;
         t.Name = U"Ghost";
         ops.saveTransaction(t, {}, {}, {});
       },
       [](DocumentOperationsTest& test, const Seeded& ids) { return test.transaction(ids.lunch).Header.ID != 0; }},
      {"account", [](const DocumentOperations& ops, const Seeded& ids) { ops.saveAccount(named(U"Ghost", ids.cash)); },
       [](DocumentOperationsTest& test, const Seeded&) { return test.accountNamed(U"Ghost"); }},
      {"group",
       [](const DocumentOperations& ops, const Seeded& ids) { ops.saveAccountGroup(ids.bank, named(U"Ghost")); },
       [](DocumentOperationsTest& test, const Seeded& ids) {
         return test.read<bool>([&](quenz::DataBase& db) {
           quenz::TAccGroup group;
           return db.GetAccountGroup(ids.bank, group, false);
         });
       }},
      {"currency",
       [](const DocumentOperations& ops, const Seeded& ids) {
         quenz::TCurrency c;
         c.Header.ID = ids.eur;
         c.Name = U"Ghost";
         ops.saveCurrency(c);
       },
       [](DocumentOperationsTest& test, const Seeded& ids) {
         return test.read<uint64_t>([&](quenz::DataBase& db) { return db.Currencies().Get(ids.eur).Header.ID; }) != 0;
       }},
  };
  for (const Gone& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // All four entries are deleted in one block, directly on the database, so the same preparation
    // serves every case. sync() makes sure they are gone before the operation is queued.
    document_->queue().sync([&] {
      quenz::DataBase& db = *document_->database();
      db.Transactions().Delete(ids_.lunch);
      db.Accounts().Delete(ids_.cash);
      db.DeleteEntry(quenz::kGroupMain, ids_.bank);
      db.Currencies().Delete(ids_.eur);
    });
    c.run(operations(), ids_);
    // No image is expected, so there is no signal to wait for; settle() gives a wrong one time to
    // appear.
    settle();
    EXPECT_FALSE(c.broughtBack(*this, ids_));
    EXPECT_EQ(updatesPosted(), 0);
    EXPECT_EQ(images_->count(), 0);
  }
}

TEST_F(DocumentOperationsTest, TheOutcomeReachesTheCallerOnTheMainThread) {
  std::vector<ChangeOutcome> outcomes;
  // Captures outcomes by reference and is called later, so outcomes must stay alive until both
  // reports have come in.
  const auto report = [&](ChangeOutcome outcome) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    outcomes.push_back(outcome);
  };
  // Reads the whole row and changes just the name, so the save keeps its date, account and amount.
  quenz::TTransaction t = transaction(ids_.lunch);
  t.Name = U"Kept";
  // The three operations run in the order they are called: the first save finds the row, the
  // deletion removes it, and the same save then finds nothing. The outcomes are therefore Written
  // and Untouched, in that order.
  operations().saveTransaction(t, {}, {}, {}, nullptr, report);
  operations().deleteRows({ids_.lunch}, {}, {});
  operations().saveTransaction(t, {}, {}, {}, nullptr, report);
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 2; }, 5000));
  EXPECT_EQ(outcomes[0], ChangeOutcome::Written);
  EXPECT_EQ(outcomes[1], ChangeOutcome::Untouched);

  // A gone row comes back refused; a report whose context went away is not made.
  RowEdit edit;
  edit.type = ViewNode::kCategory;
  edit.entryID = ids_.split;  // no category has this ID
  std::vector<bool> refused;
  operations().editRow(edit, nullptr, [&](const RowWritten& w) { refused.push_back(w.refused); });
  auto context = std::make_unique<QObject>();
  operations().editRow(edit, context.get(), [&](const RowWritten& w) { refused.push_back(w.refused); });
  // The main thread has not run its event loop since the call, so the report is still undelivered
  // when its context is destroyed. Only the first edit, which has no context, adds to refused.
  context.reset();
  settle();
  EXPECT_EQ(refused, std::vector<bool>{true});
}

TEST_F(DocumentOperationsTest, RatesAskForAnImageOnlyWhenOneWasStoredAndOpenNoStepWhenNoneIsUsable) {
  QUndoStack* stack = document_->undoStack();
  const int before = stack->count();
  // The first rate is marked unusable, so its two currencies count as failed. The second is usable
  // but names a currency ID that does not exist, so nothing is stored for it.
  const RatesStored stored = operations().setRates({{ids_.usd, ids_.eur, 0, false}, {ids_.usd, 999999, 2, true}});
  settle();
  // The pair with a currency that does not exist is left out of both sets; the usable one stores nothing.
  EXPECT_TRUE(stored.updated.empty());
  EXPECT_EQ(stored.failed, (std::set<uint64_t>{ids_.usd, ids_.eur}));
  EXPECT_EQ(stack->count(), before + 1);  // the one usable rate opened a step, though it found no currency
  EXPECT_EQ(images_->count(), 0);

  // With no usable rate at all no step is opened: the count stays at before + 1, the one step
  // being left from the first call.
  const RatesStored none = operations().setRates({{ids_.usd, ids_.eur, 0, false}});
  settle();
  EXPECT_EQ(none.failed, (std::set<uint64_t>{ids_.usd, ids_.eur}));
  EXPECT_EQ(stack->count(), before + 1);
  EXPECT_EQ(images_->count(), 0);
  // Covers both calls, as the spies have been counting since SetUp().
  EXPECT_EQ(updatesPosted(), 0);
}

}  // namespace
