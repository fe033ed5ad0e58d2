// Observing one document's announcements: only its own, only the names asked for, always later on the main
// thread, and never for an observer that is gone.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "document.h"
#include "notifications.h"

namespace {

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = std::make_unique<QObject>();
    connection_ = NotificationCenter::defaultCenter().observe(receiver_.get(), &observed_, {kUpdateDataNotification},
                                                              [this] {
                                                                EXPECT_EQ(QThread::currentThread(), qApp->thread());
                                                                ++heard_;
                                                              });
  }
  void TearDown() override { QObject::disconnect(connection_); }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  Document observed_;
  Document other_;
  std::unique_ptr<QObject> receiver_;
  QMetaObject::Connection connection_;
  int heard_ = 0;
};

TEST_F(NotificationsTest, OnlyTheDocumentsOwnNamedAnnouncementsReachTheObserverAfterThePostReturned) {
  struct Case {
    const char* what;
    QString name;
    bool fromObserved;
    int heard;
  };
  const Case cases[] = {
      {"its update", kUpdateDataNotification, true, 1},
      {"a name not asked for", kUpdateAccountsNotification, true, 0},
      {"another document's update", kUpdateDataNotification, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    heard_ = 0;
    NotificationCenter::defaultCenter().post(c.name, c.fromObserved ? &observed_ : &other_);
    // Observers hop to the main queue: nothing has run while the posting is on its way out.
    EXPECT_EQ(heard_, 0);
    settle();
    EXPECT_EQ(heard_, c.heard);
  }
}

TEST_F(NotificationsTest, APostFromAnotherThreadIsHeardOnTheMainThread) {
  std::thread([this] { NotificationCenter::defaultCenter().post(kUpdateDataNotification, &observed_); }).join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard_ == 1; }, 5000));
}

TEST_F(NotificationsTest, NothingRunsOnceTheObserverIsGoneOrDisconnected) {
  NotificationCenter::defaultCenter().post(kUpdateDataNotification, &observed_);
  receiver_.reset();
  settle();
  EXPECT_EQ(heard_, 0);

  receiver_ = std::make_unique<QObject>();
  QMetaObject::Connection again = NotificationCenter::defaultCenter().observe(
      receiver_.get(), &observed_, {kUpdateDataNotification}, [this] { ++heard_; });
  QObject::disconnect(again);
  NotificationCenter::defaultCenter().post(kUpdateDataNotification, &observed_);
  settle();
  EXPECT_EQ(heard_, 0);
}

}  // namespace
