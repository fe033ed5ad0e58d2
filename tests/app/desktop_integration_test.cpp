// The desktop entry and the document type agree with each other and with the program, and the document
// type recognises a database by its name and by its content.
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
