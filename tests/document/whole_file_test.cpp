// A file read whole gives its bytes exactly, whether it is read in one part or in several at once, and
// tells an empty file from one that cannot be opened.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "whole_file.h"

namespace {

// Bytes that differ from offset to offset, so that a part read into the wrong place shows.
QByteArray Pattern(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  uint32_t state = 2463534242u;
  for (qint64 i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = char(state);
  }
  return bytes;
}

TEST(WholeFileTest, GivesTheFileExactlyAtEverySize) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const qint64 part = kWholeFilePartBytes;
  // One part, the least for two, one byte more than two parts' pages (its share per part ends on a page),
  // an uneven number of parts, and more than the most parts.
  for (const qint64 size : {qint64{1}, qint64{4097}, 2 * part - 1, 2 * part, 2 * part + 1, 3 * part + 12345,
                            (kWholeFileMostParts + 1) * part + 7}) {
    const QString path = folder.filePath(QString::number(size));
    const QByteArray bytes = Pattern(size);
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_EQ(file.write(bytes), size);
    }
    const QByteArray read = ReadWholeFile(path);
    ASSERT_EQ(read.size(), size) << size;
    EXPECT_TRUE(read == bytes) << size;
  }
}

TEST(WholeFileTest, AnEmptyFileIsEmptyDataAndAMissingOneNone) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString empty = folder.filePath("empty");
  {
    QFile file(empty);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QByteArray read = ReadWholeFile(empty);
  EXPECT_FALSE(read.isNull());
  EXPECT_TRUE(read.isEmpty());
  EXPECT_TRUE(ReadWholeFile(folder.filePath("missing")).isNull());
}

}  // namespace
