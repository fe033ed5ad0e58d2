// The undo bridge: registered steps bound to the engine's step numbers, undo and redo through the stack,
// and the stack trimmed to what the engine still holds.
#include <atomic>
#include <chrono>
#include <thread>

#include "document_fixture.h"

namespace {

class UndoBridgeTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    document_ = makeFile("undo.zrv");
    document_->setAutosaveEnabled(false);
    stack_ = document_->undoStack();
  }
  // An undoable change: the step is opened on the main thread, the change runs on the queue.
  void edit(const std::u32string& name) {
    document_->initUndo(Document::kUndoEdit);
    addAccount(*document_, name);
  }
  int updatesPosted(const QSignalSpy& spy) const {
    int count = 0;
    for (const auto& args : spy)
      if (args.at(0).toString() == kUpdateDataNotification) ++count;
    return count;
  }
  // Lets the queue's last block and the trim after it finish.
  void settle() {
    document_->queue().sync([] {});
    QTest::qWait(20);
  }

  std::unique_ptr<Document> document_;
  QUndoStack* stack_ = nullptr;
};

TEST_F(UndoBridgeTest, RegistrationCarriesTheActionNameAndMarksChanged) {
  EXPECT_FALSE(document_->isChanged());
  edit(U"a");
  EXPECT_EQ(stack_->count(), 1);
  EXPECT_EQ(stack_->undoText(), Document::undoActionName(Document::kUndoEdit));
  EXPECT_FALSE(stack_->undoText().isEmpty());
  EXPECT_TRUE(document_->isChanged());
  document_->initUndo(9);
  EXPECT_EQ(stack_->count(), 2);
  EXPECT_TRUE(stack_->undoText().isEmpty());
  for (int code = 1; code <= 5; ++code) EXPECT_FALSE(Document::undoActionName(code).isEmpty()) << code;
  EXPECT_TRUE(Document::undoActionName(0).isEmpty());
}

TEST_F(UndoBridgeTest, UndoAndRedoEachPostOnceAskForOneImageAndMoveTheEngine) {
  edit(U"undone");
  settle();
  QSignalSpy posted(document_.get(), &Document::posted);
  QSignalSpy images(document_.get(), &Document::autosyncDataRequested);
  stack_->undo();
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return updatesPosted(posted) == 1 && images.count() == 1; }, 5000));
  EXPECT_FALSE(hasAccount(*document_, U"undone"));
  EXPECT_TRUE(stack_->canRedo());
  EXPECT_EQ(stack_->redoText(), Document::undoActionName(Document::kUndoEdit));
  stack_->redo();
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return updatesPosted(posted) == 2 && images.count() == 2; }, 5000));
  EXPECT_TRUE(hasAccount(*document_, U"undone"));
  QTest::qWait(50);
  EXPECT_EQ(updatesPosted(posted), 2);
  EXPECT_EQ(images.count(), 2);
}

TEST_F(UndoBridgeTest, MergeAfterUndoDisablesRedoAndUndoStillRevertsTheRightStep) {
  edit(U"first");
  edit(U"second");
  stack_->undo();
  settle();
  ASSERT_TRUE(stack_->canRedo());
  // A merge opens and drops an engine step of its own, which discards the engine's redo side.
  ASSERT_EQ(document_->revert(), 0);
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !stack_->canRedo(); }, 5000));
  stack_->redo();
  settle();
  EXPECT_FALSE(hasAccount(*document_, U"second"));
  ASSERT_TRUE(stack_->canUndo());
  stack_->undo();
  settle();
  EXPECT_FALSE(hasAccount(*document_, U"first"));
  EXPECT_FALSE(stack_->canUndo());
}

TEST_F(UndoBridgeTest, LoginForgetsTheEngineHistoryAndTheStackFollows) {
  edit(U"a");
  edit(U"b");
  document_->queue().sync([&] { document_->database()->Login(0); });
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return stack_->count() == 0; }, 5000));
  edit(U"c");
  EXPECT_TRUE(document_->login(0));
  EXPECT_EQ(stack_->count(), 0) << "at once, for a login on the main thread";
}

TEST_F(UndoBridgeTest, StepTheEngineOpenedByItselfIsRegisteredUnderItsTypesName) {
  edit(U"mine");
  document_->queue().sync([&] {
    document_->database()->BeginUndo(Document::kUndoAdd);
    quenz::TAccount account;
    account.Name = U"posted";
    document_->database()->Accounts().Add(account);
  });
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return stack_->count() == 2; }, 5000));
  EXPECT_EQ(stack_->undoText(), Document::undoActionName(Document::kUndoAdd));
  stack_->undo();
  settle();
  EXPECT_FALSE(hasAccount(*document_, U"posted"));
  EXPECT_TRUE(hasAccount(*document_, U"mine"));
}

TEST_F(UndoBridgeTest, StepOpenedOnTheQueueIsRegisteredLaterOnTheMainThread) {
  document_->queue().sync([&] {
    document_->initUndo(Document::kUndoEdit);
    quenz::TAccount account;
    account.Name = U"rates";
    document_->database()->Accounts().Add(account);
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return stack_->count() == 1; }, 5000));
  settle();
  EXPECT_EQ(stack_->count(), 1);
  stack_->undo();
  settle();
  EXPECT_FALSE(hasAccount(*document_, U"rates"));
}

// A change of the previous step still waits behind slow blocks (a reload, an autosave) when the next step
// opens: it must stay in its own step, so one Undo takes back exactly the second change.
TEST_F(UndoBridgeTest, StepOpensBehindTheChangesStillWaitingInTheQueue) {
  ASSERT_NE(addAccount(*document_, U"logged in"), 0u);
  const auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  const auto add = [this](const std::u32string& name) {
    document_->queue().async([this, name] {
      quenz::TAccount account;
      account.Name = name;
      document_->database()->Accounts().Add(account);
    });
  };
  document_->initUndo(Document::kUndoEdit);
  document_->queue().async(slow);
  add(U"first");
  document_->queue().async(slow);
  document_->initUndo(Document::kUndoEdit);
  add(U"second");
  settle();
  ASSERT_EQ(stack_->count(), 2);
  stack_->undo();
  settle();
  EXPECT_TRUE(hasAccount(*document_, U"first"));
  EXPECT_FALSE(hasAccount(*document_, U"second"));
  stack_->undo();
  settle();
  EXPECT_FALSE(hasAccount(*document_, U"first"));
}

// The trim after a block waits for the queue to be idle without holding the main thread: a long block (a
// merge, a save) must not freeze the window, and here the block waits for the main thread itself. The
// stack still follows the engine once the block ends.
TEST_F(UndoBridgeTest, TheTrimAfterABlockLetsTheMainThreadRunWhileALongerOneHoldsTheQueue) {
  std::atomic<bool> release{false};
  std::atomic<bool> gaveUp{false};
  edit(U"before");  // its block's end asks for a trim, which finds the next block running
  document_->queue().async([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release) {
      if (std::chrono::steady_clock::now() > until) {
        gaveUp = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  QTest::qWait(150);
  release = true;
  settle();
  EXPECT_FALSE(gaveUp) << "the main thread waited for the block";
  ASSERT_EQ(stack_->count(), 1);
  stack_->undo();
  settle();
  EXPECT_FALSE(hasAccount(*document_, U"before"));
}

TEST_F(UndoBridgeTest, EditMenuActionsAreTitledAndFollowTheStack) {
  QObject owner;
  QAction* undo = document_->createUndoAction(&owner);
  QAction* redo = document_->createRedoAction(&owner);
  EXPECT_FALSE(undo->isEnabled());
  edit(U"a");
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_TRUE(undo->text().contains(Document::undoActionName(Document::kUndoEdit)));
  EXPECT_FALSE(redo->isEnabled());
}

}  // namespace
