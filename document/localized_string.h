// Every text a person sees is looked up here, in the string table "InfoPlist" of the user's language.
//
// The table maps keys (the decimal text of a numeric key, or a text key such as a menu identifier) to
// texts. Callers pass the English text as the default: it is what they get when the table has no entry
// for the key. The tables are compiled into the program (resources/strings/InfoPlist.<lang>.json); the
// language is the first of the user's preferred UI languages that has a table, English otherwise.
//
// Safe from any thread: the table is read once and then only read, and a change of language (tests,
// settings) swaps it under a lock.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// The text for a numeric key, looked up by its decimal text (no sign, no grouping).
QString LocalizedString(uint32_t key, const QString& defaultText);
// The text for a text key.
QString LocalizedStringForKey(const QString& key, const QString& defaultText);

// The language whose table is in use ("en", "ru").
QString StringTableLanguage();
// Chooses the table of the first language in `preferred` that has one ("ru-RU" and "ru" alike choose
// "ru"); English when none has. The program calls it once with the user's preferred UI languages.
void SetStringTableLanguages(const QStringList& preferred);
