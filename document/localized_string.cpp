/*
 * Answers text lookups from one process-wide table guarded by one mutex. The first lookup or
 * language query loads it from the system's UI languages, unless SetStringTableLanguages has
 * already done so; a later call to that replaces language and texts together. Texts are copied out
 * while the lock is held, so a swap cannot pull them from under a caller.
 */
#include "localized_string.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

// A resource file compiled into a static library is only registered when something names it.
static void RegisterStringTables() { Q_INIT_RESOURCE(strings); }

namespace {

struct StringTable {
  QString language;
  QHash<QString, QString> texts;
  bool loaded = false;
};

QMutex& TableLock() {
  static QMutex lock;
  return lock;
}

StringTable& Table() {
  static StringTable table;
  return table;
}

// A table that does not parse is treated as empty: every caller still has its English default.
QHash<QString, QString> ReadTable(const QString& language) {
  QHash<QString, QString> texts;
  QFile file(QStringLiteral(":/strings/InfoPlist.%1.json").arg(language));
  if (!file.open(QIODevice::ReadOnly)) return texts;
  const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Entries that are not strings are left out, so a lookup of such a key falls back to the
    // caller's default.
    if (it.value().isString()) texts.insert(it.key(), it.value().toString());
  }
  return texts;
}

bool HasTable(const QString& language) {
  return QFile::exists(QStringLiteral(":/strings/InfoPlist.%1.json").arg(language));
}

// The caller must hold TableLock(), since the table is rewritten in place.
void LoadLocked(StringTable& table, const QStringList& preferred) {
  // The static initializer registers the resources once, and must run before HasTable or ReadTable
  // looks for a ":/strings/" path.
  static const bool registered = (RegisterStringTables(), true);
  (void)registered;
  table.language = QStringLiteral("en");
  for (const QString& entry : preferred) {
    const QString code = entry.left(2).toLower();
    if (code.size() == 2 && HasTable(code)) {
      table.language = code;
      break;
    }
  }
  table.texts = ReadTable(table.language);
  table.loaded = true;
}

}  // namespace

QString LocalizedStringForKey(const QString& key, const QString& defaultText) {
  QMutexLocker locker(&TableLock());
  StringTable& table = Table();
  if (!table.loaded) LoadLocked(table, QLocale::system().uiLanguages());
  const auto it = table.texts.constFind(key);
  return it == table.texts.cend() ? defaultText : *it;
}

QString LocalizedString(uint32_t key, const QString& defaultText) {
  return LocalizedStringForKey(QString::number(key), defaultText);
}

QString StringTableLanguage() {
  QMutexLocker locker(&TableLock());
  StringTable& table = Table();
  if (!table.loaded) LoadLocked(table, QLocale::system().uiLanguages());
  return table.language;
}

void SetStringTableLanguages(const QStringList& preferred) {
  QMutexLocker locker(&TableLock());
  LoadLocked(Table(), preferred);
}
