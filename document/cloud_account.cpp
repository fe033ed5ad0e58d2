#include "cloud_account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "dropbox_client.h"

namespace {

// Far above an e-mail address and a token in their frame; a longer slot is not an account.
constexpr qsizetype kMaxAccountText = 64 * 1024;

// One value as a JSON string, through the JSON encoder, so that quotes, backslashes and control
// characters are escaped as JSON wants.
QString jsonString(const QString& value) {
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

std::optional<CloudAccount> CloudAccount::parse(const QString& text) {
  if (text.isEmpty() || text.size() > kMaxAccountText) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject object = doc.object();
  const QJsonValue token = object.value(QLatin1String("token"));
  if (!token.isString() || !DropboxClient::isUsableToken(token.toString())) return std::nullopt;
  CloudAccount account;
  account.token = token.toString();
  account.account = object.value(QLatin1String("account")).toString();
  return account;
}

bool CloudAccount::isPlausibleAddress(const QString& email) {
  // The longest address that mail can carry (a path of 256 octets, less its angle brackets).
  constexpr qsizetype kMaxAddress = 254;
  if (email.isEmpty() || email.size() > kMaxAddress) return false;
  const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
  if (at <= 0 || at == email.size() - 1) return false;
  for (QChar c : email) {
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
        c.category() == QChar::Other_NotAssigned || c.category() == QChar::Other_PrivateUse)
      return false;
  }
  return true;
}

QString CloudAccount::text() const {
  return QStringLiteral("{ \"account\": %1, \"token\": %2 }").arg(jsonString(account), jsonString(token));
}
