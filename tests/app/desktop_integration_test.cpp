// The desktop entry and the document type agree with each other and with the program, the document
// type recognises a database by its name and by its content, and what `cmake --install` puts in place
// passes the desktop's own validators.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QMimeDatabase>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kDesktopFolder = QStringLiteral(QUENZ_TEST_DATA_DIR "/../../resources/desktop");
const QString kType = u"application/x-quenz-finance"_s;

TEST(DesktopIntegrationTest, EntryOpensTheDocumentTypeWithTheProgram) {
  // A desktop entry is close enough to an INI file for its plain keys.
  QSettings entry(kDesktopFolder + u"/com.quenz.finance.desktop"_s, QSettings::IniFormat);
  entry.beginGroup(u"Desktop Entry"_s);
  EXPECT_EQ(entry.value(u"Type"_s).toString(), u"Application"_s);
  EXPECT_EQ(entry.value(u"Exec"_s).toString(), u"quenz-finance %F"_s);
  EXPECT_EQ(QFileInfo(QStringLiteral(QUENZ_PROGRAM)).fileName(), u"quenz-finance"_s);
  EXPECT_TRUE(entry.value(u"MimeType"_s).toString().split(u';').contains(kType));
  EXPECT_EQ(entry.value(u"Icon"_s).toString(), u"com.quenz.finance"_s);
}

struct ToolRun {
  int status = -1;
  QString output;
};

ToolRun RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  ToolRun run;
  // A guard against a tool that hangs, not a measure of its speed.
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    run.output = u"did not end"_s;
    return run;
  }
  run.output = QString::fromLocal8Bit(process.readAll());
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

TEST(DesktopIntegrationTest, InstalledEntryIconAndTypePassTheValidators) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  const ToolRun install = RunTool(QStringLiteral(QUENZ_CMAKE), {u"--install"_s, QStringLiteral(QUENZ_BUILD_DIR),
                                                           u"--prefix"_s, prefix.path(), u"--component"_s,
                                                           u"desktop"_s});
  ASSERT_EQ(install.status, 0) << install.output.toStdString();
  const QString entry = prefix.filePath(u"share/applications/com.quenz.finance.desktop"_s);
  const QString type = prefix.filePath(u"share/mime/packages/com.quenz.finance.xml"_s);
  EXPECT_TRUE(QFileInfo::exists(entry));
  EXPECT_TRUE(QFileInfo::exists(type));
  // The icon the entry names, in every size of the theme that the icon set's images reach.
  for (const int pixels : {16, 22, 24, 32, 48, 64}) {
    const QString icon =
        prefix.filePath(u"share/icons/hicolor/%1x%1/apps/com.quenz.finance.png"_s.arg(pixels));
    const QImage image(icon);
    EXPECT_EQ(image.size(), QSize(pixels, pixels)) << icon.toStdString();
  }

  const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
  const QString xmllint = QStandardPaths::findExecutable(u"xmllint"_s);
  if (!validator.isEmpty()) {
    const ToolRun valid = RunTool(validator, {entry});
    EXPECT_EQ(valid.status, 0) << valid.output.toStdString();
    // Hints and warnings count too: the validator prints nothing for a clean entry.
    EXPECT_EQ(valid.output.trimmed(), QString()) << valid.output.toStdString();
  }
  if (!xmllint.isEmpty()) {
    const ToolRun valid = RunTool(xmllint, {u"--noout"_s, type});
    EXPECT_EQ(valid.status, 0) << valid.output.toStdString();
    EXPECT_EQ(valid.output.trimmed(), QString()) << valid.output.toStdString();
  }
  if (validator.isEmpty() || xmllint.isEmpty()) {
    GTEST_SKIP() << "desktop-file-validate or xmllint is not installed here (scripts/setup installs both)";
  }
}

TEST(DesktopIntegrationTest, TypeRecognisesDatabasesByNameAndByContent) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The type as `cmake --install` puts it, in a data folder of its own.
  ASSERT_TRUE(QDir().mkpath(folder.filePath(u"share/mime/packages"_s)));
  ASSERT_TRUE(QFile::copy(kDesktopFolder + u"/com.quenz.finance.xml"_s,
                          folder.filePath(u"share/mime/packages/com.quenz.finance.xml"_s)));
  qputenv("XDG_DATA_DIRS", folder.filePath(u"share"_s).toLocal8Bit());
  qputenv("XDG_DATA_HOME", folder.filePath(u"home"_s).toLocal8Bit());

  const QString database = QStringLiteral(QUENZ_TEMPLATE_DIR "/template_en.zrv");
  ASSERT_TRUE(QFile::copy(database, folder.filePath(u"Family budget.zrv"_s)));
  ASSERT_TRUE(QFile::copy(database, folder.filePath(u"renamed.bin"_s)));
  QFile text(folder.filePath(u"notes.bin"_s));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("12345678Quenz XBE and other words\n");
  text.close();

  QMimeDatabase types;
  struct Case {
    QString file;
    bool ours;
  };
  const Case cases[] = {
      {u"Family budget.zrv"_s, true},
      {u"renamed.bin"_s, true},
      {u"notes.bin"_s, false},
  };
  for (const Case& c : cases) {
    const QString name = types.mimeTypeForFile(folder.filePath(c.file)).name();
    EXPECT_EQ(name == kType, c.ours) << c.file.toStdString() << " " << name.toStdString();
  }
  EXPECT_EQ(types.mimeTypeForFile(u"never written.zrv"_s, QMimeDatabase::MatchExtension).name(), kType);
}

}  // namespace
