// The cloud account that a database file brings along in its text slot 3: a JSON object whose string
// members are "account" (the e-mail address of the Dropbox account, possibly empty) and "token" (its access
// token). The program never asks for an account; it only reads this text and fills in a missing address.
//
// A plain value; safe on any thread.
#pragma once

#include <QString>
#include <optional>

struct CloudAccount {
  QString account;
  QString token;

  // The account of `text`, or nothing when the text is empty, longer than any account text can be, not a
  // JSON object, has no "token" that is a JSON string, or has a token that no client could send (see
  // DropboxClient::isUsableToken). An "account" that is missing or not a string reads as empty, so that
  // the address is asked for and the text written again.
  static std::optional<CloudAccount> parse(const QString& text);

  // Whether `email` can be the address of an account: at most 254 characters, an "@" with text on either
  // side, and no space, control, format, private or unassigned character. Only such an
  // address is stored, so that an answer of the service can never make the account text unreadable.
  static bool isPlausibleAddress(const QString& email);

  // The text in its one-line frame, each value a JSON string escaped where JSON requires:
  // { "account": "anna@example.org", "token": "sl.abc" }
  QString text() const;
};
