// What a file looked like at one moment: its size, modification time and identity (device and inode), enough
// to tell that it was changed or replaced by another file since. A plain value; taking one is a stat call
// and may run on any thread.
#pragma once

#include <QString>
#include <QtGlobal>

struct FileStamp {
  bool exists = false;
  qint64 size = 0;
  qint64 modifiedNs = 0;
  quint64 device = 0;
  quint64 inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;

  // The file at `path` as it is now; a stamp of no file (`exists` false) when there is none or the path is
  // empty. A link is followed: the stamp is that of the file it ends in.
  static FileStamp of(const QString& path);
};
