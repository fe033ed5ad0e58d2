// The built program: started offscreen it shows the start window, writes the asked-for pictures and ends
// cleanly (under the sanitizers also without a leak, which would end it with a failure status); the
// signals that end a session save what is unsaved first.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <csignal>

#include "document/document_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

struct ProgramRun {
  int status = -1;
  QString errors;
  QString output;
};

enum class Display { Offscreen, None };

// The settings (recent documents) and the documents' caches of a run stay in `home`.
QProcessEnvironment ProgramEnvironment(const QTemporaryDir& home, const QString& language = u"en_US.UTF-8"_s,
                                       Display display = Display::Offscreen) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
  environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
  environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
  // A desktop session provides one; without it Qt warns on every run.
  QDir().mkpath(home.filePath(u"runtime"_s));
  QFile::setPermissions(home.filePath(u"runtime"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
  environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
  // What the user sees by default: no trace lines asked for.
  environment.remove(u"QT_LOGGING_RULES"_s);
  if (display == Display::Offscreen) {
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  } else {
    for (const QString& name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s}) environment.remove(name);
  }
  environment.insert(u"LANGUAGE"_s, language.left(2));
  environment.insert(u"LC_ALL"_s, language);
  return environment;
}

ProgramRun RunProgram(const QStringList& arguments, const QString& language = u"en_US.UTF-8"_s,
                      Display display = Display::Offscreen) {
  QProcess program;
  QTemporaryDir home;
  program.setProcessEnvironment(ProgramEnvironment(home, language, display));
  program.start(QStringLiteral(QUENZ_PROGRAM), arguments);
  ProgramRun run;
  // A guard against a program that hangs, not a measure of its speed.
  if (!program.waitForFinished(120000)) {
    program.kill();
    program.waitForFinished();
    run.errors = u"did not end"_s;
    return run;
  }
  run.errors = QString::fromLocal8Bit(program.readAllStandardError());
  run.output = QString::fromLocal8Bit(program.readAllStandardOutput());
  run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  return run;
}

// The offscreen platform says of every window that it cannot raise it or pass on its size hints; a
// display's platform can, and says nothing.
QString WithoutOffscreenNotes(const QString& errors) {
  QStringList kept;
  for (const QString& line : errors.split(u'\n', Qt::SkipEmptyParts)) {
    if (!line.startsWith(u"This plugin does not support "_s)) kept << line;
  }
  return kept.join(u'\n');
}

bool ShowsSomething(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

TEST(ProgramTest, StartsShowsTheStartWindowAndQuits) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const QString& language : {u"en_US.UTF-8"_s, u"ru_RU.UTF-8"_s}) {
    const QString shot = folder.filePath(language.left(2) + u".png"_s);
    // Nothing named on the command line: the start window shows.
    const ProgramRun run = RunProgram({u"--screenshot"_s, shot}, language);
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(u"Sanitizer"_s)) << run.errors.toStdString();
    const QImage image(shot);
    EXPECT_TRUE(ShowsSomething(image)) << language.toStdString();
    EXPECT_GE(image.width(), 200);
    EXPECT_GE(image.height(), 150);
  }
}

TEST(ProgramTest, NamedDocumentOpensInItsWindowAndANewOneIsMadeWhereNoneIs) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString document = folder.filePath(u"Family budget.zrv"_s);
  for (const QString& name : {u"new.png"_s, u"existing.png"_s}) {
    // The first run makes the document, the second opens the file the first one left.
    const QString shot = folder.filePath(name);
    const ProgramRun run = RunProgram({u"--screenshot"_s, shot, document});
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(u"Sanitizer"_s)) << run.errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(document));
    const QImage image(shot);
    EXPECT_TRUE(ShowsSomething(image)) << name.toStdString();
    // The document window, larger than the start window (maximized on the offscreen 800x600 screen, which
    // is smaller than the window's own size).
    EXPECT_GE(image.width(), 700) << name.toStdString();
    EXPECT_GE(image.height(), 500) << name.toStdString();
    // Reading, saving and the cloud's idle loop are trace lines nobody asked for.
    EXPECT_EQ(run.output.toStdString(), "") << name.toStdString();
    EXPECT_EQ(WithoutOffscreenNotes(run.errors).toStdString(), "") << name.toStdString();
  }
}

TEST(ProgramTest, HelpAndVersionAnswerWithoutADisplay) {
  for (const QString& language : {u"en_US.UTF-8"_s, u"ru_RU.UTF-8"_s}) {
    const ProgramRun help = RunProgram({u"--help"_s}, language, Display::None);
    EXPECT_EQ(help.status, 0) << help.errors.toStdString();
    for (const QString& option : {u"--help"_s, u"--version"_s, u"--screenshot <"_s, u"--screenshot-all <"_s}) {
      EXPECT_TRUE(help.output.contains(option)) << option.toStdString() << "\n" << help.output.toStdString();
    }
    // The usage line names the program.
    EXPECT_TRUE(help.output.startsWith(u"Usage: "_s + QStringLiteral(QUENZ_PROGRAM) + u' ')) << help.output.toStdString();
    const ProgramRun version = RunProgram({u"--version"_s}, language, Display::None);
    EXPECT_EQ(version.status, 0) << version.errors.toStdString();
    EXPECT_TRUE(version.output.contains(QStringLiteral(QUENZ_PROGRAM_VERSION))) << version.output.toStdString();
  }
}

TEST(ProgramTest, ScreenshotsOfEveryWindow) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const ProgramRun run = RunProgram({u"--screenshot-all"_s, folder.path()});
  EXPECT_EQ(run.status, 0) << run.errors.toStdString();
  EXPECT_TRUE(ShowsSomething(QImage(folder.filePath(u"StartWindow.png"_s))));
}

TEST(ProgramTest, CommandLineErrorsEndWithStatusTwoAndTheUsage) {
  struct Case {
    QStringList arguments;
    int status;
  };
  const Case cases[] = {
      {{u"--no-such-option"_s}, 2},
      {{u"--screenshot"_s, u"a.png"_s, u"--screenshot-all"_s, u"b"_s}, 2},
      {{u"--help"_s}, 0},
      // Qt's own options are Qt's to take, with or without a display.
      {{u"-platform"_s, u"offscreen"_s, u"--no-such-option"_s}, 2},
      {{u"-platform"_s, u"offscreen"_s, u"--version"_s}, 0},
  };
  // A mistyped option in a terminal without a display is told as it is where one is present.
  for (const Display display : {Display::Offscreen, Display::None}) {
    for (const Case& c : cases) {
      const ProgramRun run = RunProgram(c.arguments, u"en_US.UTF-8"_s, display);
      const std::string what = c.arguments.join(u' ').toStdString() + (display == Display::None ? " (no display)" : "");
      EXPECT_EQ(run.status, c.status) << what << "\n" << run.errors.toStdString();
      if (c.status == 2) {
        EXPECT_TRUE(run.errors.contains(u"Usage: "_s)) << what << "\n" << run.errors.toStdString();
      }
    }
  }
}

TEST(ProgramTest, UnwritablePictureIsAFailure) {
  const ProgramRun run = RunProgram({u"--screenshot"_s, u"/nonexistent-folder/picture.png"_s});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.errors.contains(u"/nonexistent-folder/picture.png"_s)) << run.errors.toStdString();
}

// Waits until the program has written `text` to its error output; all it wrote so far in `errors`.
bool WaitForOutput(QProcess& program, const QString& text, QString* errors) {
  // A guard against a program that never gets there, not a measure of its speed.
  for (int i = 0; i < 600 && !errors->contains(text); ++i) {
    if (program.state() != QProcess::Running) break;
    program.waitForReadyRead(100);
    *errors += QString::fromLocal8Bit(program.readAllStandardError());
  }
  return errors->contains(text);
}

class ProgramSignalTest : public DocumentFixture {};

// Logout and shutdown send SIGTERM, a terminal SIGINT or SIGHUP: the program saves, then ends. What is
// unsaved here is an older copy of the file put in its place (as a restore would), which the program
// merged: its window holds an account that the file lacks.
TEST_F(ProgramSignalTest, EndingSignalsSaveWhatIsUnsavedThenQuit) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const QString file = path(u"budget%1.zrv"_s.arg(signal));
    QByteArray older;
    {
      Document document;
      document.newFromTemplate({u"en-US"_s});
      document.setFileName(file);
      ASSERT_EQ(document.save(true), 0);
      older = readAll(file);
      addAccount(document, U"only in the window");
      document.markChanged();
      ASSERT_EQ(document.save(), 0);
    }
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment environment = ProgramEnvironment(home);
    // The test follows the program's steps by its document trace lines.
    environment.insert(u"QT_LOGGING_RULES"_s, u"quenz.document.info=true"_s);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUENZ_PROGRAM), {file});
    ASSERT_TRUE(program.waitForStarted(10000));
    QString errors;
    ASSERT_TRUE(WaitForOutput(program, u"loadFromContents: 0"_s, &errors)) << errors.toStdString();
    const QString incoming = file + u".incoming"_s;
    writeAll(incoming, older);
    ASSERT_TRUE(QFile::rename(file, file + u".old"_s));
    ASSERT_TRUE(QFile::rename(incoming, file));
    ASSERT_TRUE(WaitForOutput(program, u"to be saved"_s, &errors)) << errors.toStdString();

    ASSERT_EQ(::kill(pid_t(program.processId()), signal), 0);
    ASSERT_TRUE(program.waitForFinished(60000));
    errors += QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"saved at the end: 0"_s)) << errors.toStdString();
    EXPECT_FALSE(errors.contains(u"Sanitizer"_s)) << errors.toStdString();
    Document reread;
    ASSERT_EQ(reread.readFromFile(file), 0);
    EXPECT_TRUE(hasAccount(reread, U"only in the window"));
  }
}

}  // namespace
