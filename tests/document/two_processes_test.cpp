// Two copies of the program with one file open, editing and saving at the same time: the file ends with
// every edit of both, also when one of them opened the file through a symbolic link. The second copy is
// this test program run again in a child process.
#include <QProcess>
#include <QProcessEnvironment>

#include "document_fixture.h"

namespace {

constexpr int kEdits = 20;
const char* const kChildFileVariable = "QUENZ_OTHER_COPY_FILE";

std::u32string editName(const char32_t* side, int i) {
  return std::u32string(side) + U" " + std::u32string(1, char32_t(U'a' + i));
}

// Edits and saves the file as the other copy would; each edit saved at once.
void editAndSave(Document& document, const char32_t* side) {
  for (int i = 0; i < kEdits; ++i) {
    DocumentFixture::addAccount(document, editName(side, i));
    document.markChanged();
    ASSERT_EQ(document.save(), 0) << i;
  }
}

class TwoProcessesTest : public DocumentFixture {
 protected:
  // The parent edits the file it made while a child copy edits it through `childPath` (the file, or a link
  // to it); afterwards the file holds every edit of both.
  void bothCopiesEdit(Document& document, const QString& childPath) {
    document.setAutosaveEnabled(false);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildFileVariable), childPath);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TwoProcessesTest.OtherCopy"});
    ASSERT_TRUE(child.waitForStarted(10000));
    editAndSave(document, U"parent");
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    Document reread;
    ASSERT_EQ(reread.readFromFile(document.fileName()), 0);
    for (int i = 0; i < kEdits; ++i) {
      EXPECT_TRUE(hasAccount(reread, editName(U"parent", i))) << i;
      EXPECT_TRUE(hasAccount(reread, editName(U"child", i))) << i;
    }
  }
};

// The other copy, run only in the child process that the test below starts. It is registered there
// alone, so that the suite lists no test that could never run in it.
class OtherCopy : public DocumentFixture {
  void TestBody() override {
    Document document;
    document.setAutosaveEnabled(false);
    ASSERT_EQ(document.readFromFile(qEnvironmentVariable(kChildFileVariable)), 0);
    editAndSave(document, U"child");
  }
};

const bool kOtherCopyRegistered = [] {
  if (qEnvironmentVariable(kChildFileVariable).isEmpty()) return false;
  ::testing::RegisterTest("TwoProcessesTest", "OtherCopy", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> DocumentFixture* { return new OtherCopy; });
  return true;
}();

TEST_F(TwoProcessesTest, BothCopiesEditsSurvive) {
  if (kOtherCopyRegistered) GTEST_SKIP() << "the child process runs only the other copy";
  auto document = makeFile("shared.zrv");
  bothCopiesEdit(*document, path("shared.zrv"));
}

// A copy that opened a symbolic link and one that opened its target take the same lock.
TEST_F(TwoProcessesTest, OneCopyThroughALinkBothCopiesEditsSurvive) {
  if (!qEnvironmentVariable(kChildFileVariable).isEmpty()) GTEST_SKIP();
  auto document = makeFile("shared.zrv");
  ASSERT_TRUE(QFile::link(path("shared.zrv"), path("link.zrv")));
  bothCopiesEdit(*document, path("link.zrv"));
}

}  // namespace
