#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>

// How the session log reads a key or a pair's name for a secret: by its words
// ("X-Api-Key" -> x, api, key) and by its letters run together.
namespace SessionLogNames {

// What a key's value may show: all of it, none of it, or only a yes or no
// ("has_api_key": true, but never the key it was asked about).
enum class Secrecy { none, unlessBoolean, secret }; // in rising order

// What stands in a secret's place.
const QString &redacted();

QStringList wordsOf(QStringView key);
bool isOneOf(QStringView word, std::initializer_list<QLatin1StringView> set);
bool namesAmountOfTokens(const QStringList &words);
bool namesSecret(const QStringList &words);
Secrecy secrecyOf(QStringView key);
bool hides(Secrecy secrecy, const QJsonValue &value);
// A string that can be the name half of a name/value pair: a header's or a
// field's name ("Cookie", "X-Api-Key"), not a sentence.
Secrecy secrecyOfName(QStringView name);

} // namespace SessionLogNames
