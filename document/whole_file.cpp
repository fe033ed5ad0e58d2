#include "whole_file.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>
#include <vector>

#include "mapped_pages.h"
#include "run_parts.h"

namespace {

// Reads the bytes [from, to) of the file into the same offsets of `into`; the count read, fewer where the
// file ends before `to` (or cannot be read there).
qint64 ReadPart(int fd, char* into, qint64 from, qint64 to) {
  qint64 at = from;
  while (at < to) {
    const ssize_t n = ::pread(fd, into + at, static_cast<size_t>(to - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
  }
  return at - from;
}

// The file of `size` bytes read in parts at once; the bytes up to the first part that came short.
QByteArray ReadInParts(int fd, qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  char* into = bytes.data();
  const int parts = static_cast<int>(std::min<qint64>(kWholeFileMostParts, size / kWholeFilePartBytes));
  // Parts begin on page boundaries, so that no two readers fault in the same page.
  constexpr qint64 kPage = 4096;
  // Rounded up twice, so that the parts reach the end: a share rounded down first would lose the last
  // bytes of a file whose share ends on a page boundary.
  const qint64 share = (size + parts - 1) / parts;
  const qint64 step = (share + kPage - 1) / kPage * kPage;
  auto begin = [&](int part) { return std::min(size, part * step); };
  auto end = [&](int part) { return std::min(size, (part + 1) * step); };
  std::vector<qint64> read(static_cast<size_t>(parts), 0);
  quenz::RunParts(static_cast<size_t>(parts), [&](size_t part) {
    read[part] = ReadPart(fd, into, begin(static_cast<int>(part)), end(static_cast<int>(part)));
  });
  qint64 whole = 0;
  for (int part = 0; part < parts; ++part) {
    whole += read[part];
    // A file that shrank meanwhile ends with the first part that found its end.
    if (read[part] < end(part) - begin(part)) break;
  }
  if (whole < size) bytes.truncate(whole);
  return bytes;
}

}  // namespace

QByteArray ReadWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const qint64 size = file.isSequential() ? 0 : file.size();
  if (size >= 2 * kWholeFilePartBytes && file.handle() >= 0) {
    QByteArray bytes = ReadInParts(file.handle(), size);
    // A file that grew meanwhile is read on to its new end.
    if (bytes.size() == size && file.seek(size)) bytes.append(file.readAll());
    return bytes;
  }
  QByteArray bytes = file.readAll();
  // An empty file read whole is empty data, not missing data.
  if (bytes.isNull() && file.error() == QFileDevice::NoError) bytes = QByteArray("");
  return bytes;
}

void ReleaseWholeFile(QByteArray bytes) {
  // Only bytes no one else holds; the pages wholly inside them, so that whatever shares their first and
  // last page (the block's own header) stays.
  if (bytes.isDetached() && bytes.size() >= kWholeFilePartBytes)
    quenz::GiveBackPages(bytes.data(), static_cast<size_t>(bytes.size()));
  bytes = QByteArray();
}
