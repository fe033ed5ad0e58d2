// The stamp that tells a file changed or replaced since it was last seen: by its size, its time, and its
// identity, so that a file put in place by a rename is a new file even with the old one's size and time.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "file_stamp.h"

namespace {

void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives the file a fixed modification time, so that only what else differs can tell two stamps apart.
void setTime(const QString& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST(FileStampTest, TellsAFileChangedOrReplacedAndNoFileFromAny) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("file.zrv");
  EXPECT_FALSE(FileStamp::of(QString()).exists);
  EXPECT_FALSE(FileStamp::of(path).exists);
  EXPECT_EQ(FileStamp::of(path), FileStamp{});

  write(path, "first");
  setTime(path, 1700000000);
  const FileStamp first = FileStamp::of(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 5);
  EXPECT_EQ(FileStamp::of(path), first);

  // Rewritten in place with bytes of the same length: the time tells.
  write(path, "other");
  setTime(path, 1700000001);
  EXPECT_NE(FileStamp::of(path), first);

  // Replaced by a rename with the old size and time: a new file all the same.
  const QString beside = folder.filePath("file.zrv.new");
  write(beside, "third");
  setTime(beside, 1700000000);
  ASSERT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()), 0);
  EXPECT_NE(FileStamp::of(path), first);

  // A link is the file it ends in.
  const QString link = folder.filePath("link.zrv");
  ASSERT_TRUE(QFile::link(path, link));
  EXPECT_EQ(FileStamp::of(link), FileStamp::of(path));
}

}  // namespace
