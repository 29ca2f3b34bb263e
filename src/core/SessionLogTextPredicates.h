#pragma once

#include <QChar>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

// What the session log's masker asks of a character or a few words: whether
// they may stand in a name, a credential or a URL's escape, and whether words
// name a secret's value the way people and programs write them.
namespace SessionLogText {

// The letters of a name before ":" or "=": "X-Amz-Signature", "db.password".
inline bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// The characters of a scheme's credential (base64, base64url, a JWT's dots).
bool isCredentialChar(QChar c);

// After "Bearer" or "Basic" in a sentence: a credential has a digit, a mark,
// mixed case or length; a plain word ("the basic plan", "the bearer of news")
// has none of these.
bool looksLikeCredential(QStringView run);

// Parameters whose names alone say nothing, but which in a URL carry a grant
// code, a signature or an API key.
bool isSecretUrlParameter(QStringView name);

// A credential written as text at the start: "Bearer …", "Authorization: …".
bool isCredentialText(const QString &text);

inline bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

inline bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The words people put between a secret's name and its colon: "the API key
// is: …", "my passwords were: …".
bool isLinkingWord(QStringView word);

bool isEither(QStringView text, QLatin1StringView one, QLatin1StringView other);

} // namespace SessionLogText
