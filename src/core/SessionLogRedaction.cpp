#include "core/SessionLogRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

// The words of a key as it is written in camelCase, snake_case, kebab-case or
// with dots, digits counting as separators: "X-Api-Key" -> x, api, key;
// "APIKey" -> api, key; "inputTokens2" -> input, tokens. Lower-case, so
// comparisons ignore case.
QStringList wordsOf(QStringView key)
{
    QStringList words;
    QString word;
    const auto close = [&] {
        if (!word.isEmpty())
            words.append(word.toLower());
        word.clear();
    };
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (!c.isLetter()) {
            close();
            continue;
        }
        if (c.isUpper() && !word.isEmpty()) {
            const QChar before = key.at(i - 1);
            const bool nextIsLower = i + 1 < key.size() && key.at(i + 1).isLower();
            // "apiKey" breaks before K; "APIKey" breaks before the K that starts "Key".
            if (!before.isUpper() || nextIsLower)
                close();
        }
        word.append(c);
    }
    close();
    return words;
}

bool isOneOf(QStringView word, std::initializer_list<QLatin1StringView> set)
{
    return std::any_of(set.begin(), set.end(), [&](QLatin1StringView entry) { return word == entry; });
}

// A key made of nothing but a model's tokens and what counts or sorts them:
// "max_tokens", "inputTokens", "prompt_token_count", "token_type". Every word
// must be one of these, so a secret's name among them ("total_access_token",
// "used_refresh_tokens", "card_number_token") leaves the key a secret; and a
// single "token" needs its count or kind after it ("tokenCount"), as
// "number_token" names a token, not a number of them.
bool namesAmountOfTokens(const QStringList &words)
{
    bool token = false;
    bool other = false;
    bool uncounted = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (isOneOf(word, {QLatin1StringView("read"), QLatin1StringView("creation")})) {
            // Only as a cache's reads and writes ("cache_read_input_tokens"): a
            // "read token" is a credential.
            if (i == 0 || words.at(i - 1) != QLatin1String("cache"))
                return false;
            other = true;
        } else if (word == QLatin1String("token")) {
            token = uncounted = true;
        } else if (word == QLatin1String("tokens")) {
            token = true;
        } else if (isOneOf(word, {QLatin1StringView("count"), QLatin1StringView("counts"), QLatin1StringView("max"),
                                  QLatin1StringView("min"), QLatin1StringView("total"), QLatin1StringView("num"),
                                  QLatin1StringView("number"), QLatin1StringView("limit"), QLatin1StringView("remaining"),
                                  QLatin1StringView("used"), QLatin1StringView("usage"), QLatin1StringView("type")})) {
            other = true;
            uncounted = false;
        } else if (isOneOf(word, {QLatin1StringView("input"), QLatin1StringView("output"), QLatin1StringView("prompt"),
                                  QLatin1StringView("completion"), QLatin1StringView("cached"), QLatin1StringView("cache"),
                                  QLatin1StringView("reasoning"), QLatin1StringView("audio"), QLatin1StringView("text"),
                                  QLatin1StringView("image"), QLatin1StringView("per"), QLatin1StringView("minute")})) {
            other = true;
        } else {
            return false;
        }
    }
    return token && other && !uncounted;
}

// A key that names a secret, at any depth and in any case. Any key can come (the
// page and the tool servers send what they like), so a key is read by its
// letters alone, run together: one that holds a secret's name anywhere is
// redacted, "sessiontoken", "XAPIKey" and "password2" as much as "access_token".
// Only keys that plainly name something else keep their values: an amount or a
// kind of a language model's tokens, a tokenizer, or an address
// ("token_endpoint", "tokenUrl"). Redacting a harmless key costs nothing;
// missing a secret costs the secret.
bool namesSecret(const QStringList &words)
{
    if (words.isEmpty() ||
        isOneOf(words.last(), {QLatin1StringView("endpoint"), QLatin1StringView("url"), QLatin1StringView("uri")}) ||
        namesAmountOfTokens(words))
        return false;
    // One-time codes: "otp", "totp", "otpCode", "userotp"; no English word
    // starts or ends so.
    if (std::any_of(words.cbegin(), words.cend(), [](const QString &word) {
            return word.startsWith(QLatin1String("otp")) || word.endsWith(QLatin1String("otp"));
        }))
        return true;

    const QString letters = words.join(QString());
    // A token that is the start of "tokenizer" or "tokenization" names none; the
    // letters after it are read all the same ("tokenizersecret").
    for (qsizetype at = letters.indexOf(QLatin1String("token")); at >= 0;
         at = letters.indexOf(QLatin1String("token"), at + 1)) {
        if (QStringView(letters).mid(at + 5, 2) != QLatin1String("iz"))
            return true;
    }
    static const QLatin1StringView stems[] = {
        QLatin1StringView("secret"), QLatin1StringView("password"), QLatin1StringView("passwd"),
        QLatin1StringView("passphrase"), QLatin1StringView("pwd"), QLatin1StringView("authorization"),
        QLatin1StringView("cookie"), QLatin1StringView("verifier"), QLatin1StringView("credential"),
        QLatin1StringView("creds"), QLatin1StringView("bearer"), QLatin1StringView("jwt"), QLatin1StringView("apikey"),
        QLatin1StringView("privatekey"), QLatin1StringView("sessionid"), QLatin1StringView("sessid"),
        QLatin1StringView("csrf"), QLatin1StringView("signature"), QLatin1StringView("authcode"),
        // Keys that only the words before them make secret.
        QLatin1StringView("accesskey"), QLatin1StringView("sessionkey"), QLatin1StringView("signingkey"),
        QLatin1StringView("encryptionkey"), QLatin1StringView("masterkey"), QLatin1StringView("clientkey"),
        QLatin1StringView("licensekey"), QLatin1StringView("authkey"), QLatin1StringView("sshkey")};
    return std::any_of(std::begin(stems), std::end(stems), [&](QLatin1StringView stem) { return letters.contains(stem); });
}

// What a key's value may show: all of it, none of it, or only a yes or no
// ("has_api_key": true, but never the key it was asked about).
enum class Secrecy { none, unlessBoolean, secret }; // in rising order

Secrecy secrecyOf(QStringView key)
{
    QStringList words = wordsOf(key);
    if (!words.isEmpty() && words.first() == QLatin1String("has")) {
        words.removeFirst();
        return namesSecret(words) ? Secrecy::unlessBoolean : Secrecy::none;
    }
    return namesSecret(words) ? Secrecy::secret : Secrecy::none;
}

bool hides(Secrecy secrecy, const QJsonValue &value)
{
    return secrecy == Secrecy::secret || (secrecy == Secrecy::unlessBoolean && !value.isBool());
}

// A string that can be the name half of a name/value pair: a header's or a
// field's name ("Cookie", "X-Api-Key"), not a sentence.
Secrecy secrecyOfName(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return Secrecy::none;
    const QString name = value.toString();
    if (name.isEmpty() || name.size() > 64 || std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isSpace(); }))
        return Secrecy::none;
    return secrecyOf(name);
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The letters of a name before ":" or "=": "X-Amz-Signature", "db.password".
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// What ends an unquoted "name=value": the next parameter, the fragment, the
// end of a word or of a quoted text around it.
bool endsParameter(QChar c)
{
    static const QLatin1StringView ends("&#;,\"'<>()[]{}\\");
    return c.isSpace() || ends.contains(c);
}

// The characters of a scheme's credential (base64, base64url, a JWT's dots).
bool isCredentialChar(QChar c)
{
    static const QLatin1StringView marks("-._~+/=");
    return (c.unicode() < 128 && c.isLetterOrNumber()) || marks.contains(c);
}

// After "Bearer" or "Basic" in a sentence: a credential has a digit, a mark,
// mixed case or length; a plain word ("the basic plan", "the bearer of news")
// has none of these.
bool looksLikeCredential(QStringView run)
{
    if (run.isEmpty())
        return false;
    if (run.size() > 15 || !std::all_of(run.begin(), run.end(), [](QChar c) { return c.isLetter(); }))
        return true;
    const QStringView rest = run.mid(1);
    return !std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isLower(); });
}

// Parameters whose names alone say nothing, but which in a URL carry a grant
// code, a signature or an API key.
bool isSecretUrlParameter(QStringView name)
{
    const QString lower = name.toString().toLower();
    return isOneOf(lower, {QLatin1StringView("code"), QLatin1StringView("sig"), QLatin1StringView("key")});
}

// A credential written as text at the start: "Bearer …", "Authorization: …".
bool isCredentialText(const QString &text)
{
    const QString start = text.trimmed();
    return start.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("authorization:"), Qt::CaseInsensitive);
}

// Masks the credentials a text carries wherever they stand, in one pass: the
// value after a name that names a secret ("Authorization: …", "Cookie: …",
// "password=…", "\"api_key\": \"…\""), a URL's code, signature or key
// parameter, and the credential after "Bearer" or "Basic". The words around
// stay readable.
QString maskedText(const QString &text)
{
    if (isCredentialText(text))
        return kRedacted;
    const qsizetype n = text.size();
    QString out;
    qsizetype copied = 0;
    const auto mask = [&](qsizetype from, qsizetype to) {
        out += QStringView(text).mid(copied, from - copied);
        out += kRedacted;
        copied = to;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(':') || c == QLatin1Char('=')) {
            qsizetype nameEnd = i;
            if (nameEnd > 0 && isQuote(text.at(nameEnd - 1))) {
                --nameEnd; // "password": "…"
                if (nameEnd > 0 && text.at(nameEnd - 1) == QLatin1Char('\\'))
                    --nameEnd; // the same, escaped inside a JSON text: \"password\": \"…\"
            }
            qsizetype nameStart = nameEnd;
            while (nameStart > 0 && isNameChar(text.at(nameStart - 1)))
                --nameStart;
            if (nameStart == nameEnd)
                continue;
            const QStringView name = QStringView(text).mid(nameStart, nameEnd - nameStart);
            Secrecy secrecy = secrecyOf(name);
            if (secrecy == Secrecy::none && c == QLatin1Char('=') && nameStart > 0 &&
                QLatin1StringView("?&#").contains(text.at(nameStart - 1)) && isSecretUrlParameter(name))
                secrecy = Secrecy::secret;
            if (secrecy == Secrecy::none)
                continue;

            qsizetype from = i + 1;
            while (c == QLatin1Char(':') && from < n &&
                   (text.at(from) == QLatin1Char(' ') || text.at(from) == QLatin1Char('\t')))
                ++from;
            QChar quote;
            bool escaped = false;
            if (from + 1 < n && text.at(from) == QLatin1Char('\\') && isQuote(text.at(from + 1))) {
                escaped = true;
                ++from;
            }
            if (from < n && isQuote(text.at(from)))
                quote = text.at(from++);
            qsizetype to = from;
            if (!quote.isNull()) {
                while (to < n && text.at(to) != quote && !isLineEnd(text.at(to)))
                    ++to;
                if (escaped && to > from && text.at(to - 1) == QLatin1Char('\\'))
                    --to;
            } else if (c == QLatin1Char(':')) {
                // A header's value runs to the end of its line, or of the quoted
                // text that holds the header ("-H 'Cookie: a=1; b=2'").
                const QChar closing = nameStart > 0 && isQuote(text.at(nameStart - 1)) ? text.at(nameStart - 1) : QChar();
                while (to < n && text.at(to) != closing && !isLineEnd(text.at(to)))
                    ++to;
            } else {
                while (to < n && !endsParameter(text.at(to)))
                    ++to;
                // "Authorization=Bearer …": the scheme and its credential.
                const QStringView scheme = QStringView(text).mid(from, to - from);
                if (to < n && text.at(to) == QLatin1Char(' ') &&
                    (scheme.compare(QLatin1String("bearer"), Qt::CaseInsensitive) == 0 ||
                     scheme.compare(QLatin1String("basic"), Qt::CaseInsensitive) == 0)) {
                    for (++to; to < n && !endsParameter(text.at(to));)
                        ++to;
                }
            }
            const QStringView value = QStringView(text).mid(from, to - from);
            const bool yesOrNo = value == QLatin1String("true") || value == QLatin1String("false");
            if (to > from && !(secrecy == Secrecy::unlessBoolean && yesOrNo))
                mask(from, to);
            i = to - 1;
        } else if ((c == QLatin1Char('b') || c == QLatin1Char('B')) && (i == 0 || !text.at(i - 1).isLetterOrNumber())) {
            for (const QLatin1StringView scheme : {QLatin1StringView("bearer"), QLatin1StringView("basic")}) {
                if (i + scheme.size() >= n || !text.at(i + scheme.size()).isSpace() ||
                    QStringView(text).mid(i, scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
                    continue;
                qsizetype from = i + scheme.size();
                while (from < n && (text.at(from) == QLatin1Char(' ') || text.at(from) == QLatin1Char('\t')))
                    ++from;
                qsizetype to = from;
                while (to < n && isCredentialChar(text.at(to)))
                    ++to;
                if (looksLikeCredential(QStringView(text).mid(from, to - from))) {
                    mask(from, to);
                    i = to - 1;
                }
                break;
            }
        }
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

std::optional<QJsonValue> objectToJson(const QVariantMap &map)
{
    // A name/value pair: {"name": "Cookie", "value": …}, {"key": "api_key", "value": …}.
    Secrecy pair = Secrecy::none;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (isOneOf(it.key().toLower(), {QLatin1StringView("name"), QLatin1StringView("key"), QLatin1StringView("header")}))
            pair = std::max(pair, secrecyOfName(it.value()));
    }
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto converted = SessionLogRedaction::toJson(it.value());
        if (!converted)
            return std::nullopt;
        Secrecy secrecy = secrecyOf(it.key());
        if (secrecy == Secrecy::none &&
            isOneOf(it.key().toLower(), {QLatin1StringView("value"), QLatin1StringView("values")}))
            secrecy = pair;
        object.insert(it.key(), hides(secrecy, *converted) ? QJsonValue(kRedacted) : *converted);
    }
    return object;
}

// A list may hold names and values in turn (["Authorization", "Basic …"], a
// header list flattened): the element after a secret's name is its value.
std::optional<QJsonValue> arrayToJson(const QVariantList &list)
{
    QJsonArray array;
    Secrecy previous = Secrecy::none;
    for (const QVariant &element : list) {
        const auto converted = SessionLogRedaction::toJson(element);
        if (!converted)
            return std::nullopt;
        array.append(hides(previous, *converted) ? QJsonValue(kRedacted) : *converted);
        previous = secrecyOfName(element);
    }
    return array;
}

// Only JSON's own kinds pass; a date, a byte array or any other value makes the
// whole record invalid.
} // namespace

std::optional<QJsonValue> SessionLogRedaction::toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        return std::isfinite(d) ? std::optional<QJsonValue>(QJsonValue(d)) : std::nullopt;
    }
    case QMetaType::QString:
        return QJsonValue(maskedText(value.toString()));
    case QMetaType::QVariantMap:
        return objectToJson(value.toMap());
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return objectToJson(map);
    }
    case QMetaType::QVariantList:
        return arrayToJson(value.toList());
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &element : value.toStringList())
            list.append(element);
        return arrayToJson(list);
    }
    case QMetaType::QJsonObject:
        return objectToJson(value.toJsonObject().toVariantMap());
    case QMetaType::QJsonArray:
        return arrayToJson(value.toJsonArray().toVariantList());
    case QMetaType::QJsonValue:
        return SessionLogRedaction::toJson(value.toJsonValue().toVariant());
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = value.toJsonDocument();
        if (document.isObject())
            return objectToJson(document.object().toVariantMap());
        if (document.isArray())
            return arrayToJson(document.array().toVariantList());
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
