// The names of the files in a document's Dropbox folder that synchronisation may fetch: the snapshot
// "main", and the change images of this database, "<database ID>.<stamp>" in decimal. Every other name in a
// listing is someone else's (another database's images, folders, stray files) and is left alone.
//
// The test is exact on purpose: a name is later used as a file name in the local cache folder, so nothing
// but these forms may pass, and an image of database 1234 must not pass as one of database 123 because its
// name begins with "123".
//
// Plain functions; safe on any thread.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

class CloudFileNames {
 public:
  static QString snapshotName() { return QStringLiteral("main"); }
  static bool isSnapshot(const QString& name) { return name == snapshotName(); }
  // The name of a change image of database `databaseId`, as the engine writes it ("%llu.%llu").
  static QString changeImageName(uint64_t databaseId, uint64_t stamp);
  // The stamp of `name` when it names a change image of database `databaseId`: the ID and a stamp, each
  // plain decimal digits without sign or leading zeros (0 itself aside) that fit in 64 bits.
  static std::optional<uint64_t> changeImageStamp(const QString& name, uint64_t databaseId);
  static bool isChangeImage(const QString& name, uint64_t databaseId) {
    return changeImageStamp(name, databaseId).has_value();
  }
};
