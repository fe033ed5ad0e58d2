// The command line: documents to open, the two screenshot modes, and what is refused.
#include <QDir>

#include <gtest/gtest.h>

#include "launch_options.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Outcome = LaunchOptions::Outcome;

// Resolves a relative path against the test process's current directory and returns an absolute
// one such as /data/b.zrv unchanged, so the expected paths hold wherever the test is started.
QString Absolute(const QString& path) { return QDir::current().absoluteFilePath(path); }

TEST(LaunchOptionsTest, Table) {
  struct Case {
    QStringList arguments;
    Outcome outcome;
    QStringList documents;
    QString screenshot;
    QString folder;
  };
  const Case cases[] = {
      {{}, Outcome::Run, {}, {}, {}},
      {{u"a.zrv"_s, u"/data/b.zrv"_s}, Outcome::Run, {Absolute(u"a.zrv"_s), u"/data/b.zrv"_s}, {}, {}},
      {{u"--screenshot"_s, u"shot.png"_s, u"a.zrv"_s}, Outcome::Run, {Absolute(u"a.zrv"_s)},
       Absolute(u"shot.png"_s), {}},
      {{u"--screenshot=/tmp/s.png"_s}, Outcome::Run, {}, u"/tmp/s.png"_s, {}},
      {{u"--screenshot-all"_s, u"pictures"_s}, Outcome::Run, {}, {}, Absolute(u"pictures"_s)},
      // A document whose name starts with a dash comes after "--".
      {{u"--"_s, u"-odd.zrv"_s}, Outcome::Run, {Absolute(u"-odd.zrv"_s)}, {}, {}},
      {{u"--screenshot"_s}, Outcome::Error, {}, {}, {}},
      {{u"--screenshot="_s}, Outcome::Error, {}, {}, {}},
      {{u"--screenshot"_s, u"a.png"_s, u"--screenshot-all"_s, u"d"_s}, Outcome::Error, {}, {}, {}},
      {{u"--no-such-option"_s}, Outcome::Error, {}, {}, {}},
      {{u"--help"_s}, Outcome::Help, {}, {}, {}},
      {{u"--version"_s}, Outcome::Version, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const std::string label = c.arguments.join(u' ').toStdString();
    LaunchOptions options;
    // The stale entry shows that parse replaces the list instead of appending to it: the first row
    // gives no arguments and still expects an empty list.
    options.documentPaths = {u"left over"_s};
    QString message;
    // The program's name takes the first place, as in argv, so the table's rows hold only what
    // follows it.
    const Outcome outcome = LaunchOptions::parse(QStringList{u"quenz-finance"_s} + c.arguments, &options, &message);
    EXPECT_EQ(outcome, c.outcome) << label;
    // For help, version and errors only the presence of a message is checked; the empty columns of
    // those rows are not compared with options.
    if (outcome != Outcome::Run) {
      EXPECT_FALSE(message.isEmpty()) << label;
      continue;
    }
    EXPECT_EQ(options.documentPaths, c.documents) << label;
    EXPECT_EQ(options.screenshotPath, c.screenshot) << label;
    EXPECT_EQ(options.screenshotFolder, c.folder) << label;
  }
}

TEST(LaunchOptionsTest, ErrorNamesTheOptionAndShowsTheUsage) {
  LaunchOptions options;
  QString message;
  ASSERT_EQ(LaunchOptions::parse({u"quenz-finance"_s, u"--bogus"_s}, &options, &message), Outcome::Error);
  EXPECT_TRUE(message.contains(u"bogus"_s)) << message.toStdString();
  // The arguments hold only --bogus, so --screenshot can get into the message only from the usage
  // text.
  EXPECT_TRUE(message.contains(u"--screenshot"_s)) << message.toStdString();
}

}  // namespace
