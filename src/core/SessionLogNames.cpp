#include "core/SessionLogNames.h"

#include <algorithm>
#include <iterator>

namespace SessionLogNames {

const QString &redacted()
{
    static const QString text = QStringLiteral("[redacted]");
    return text;
}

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
    // Short names that are words of their own: "pass", "db_pass", "PIN",
    // "user-pin", "sid", "connect.sid"; run into other letters they are too
    // often a part of a plain word ("pinned", "passive", "sidebar", "bypass").
    if (std::any_of(words.cbegin(), words.cend(), [](const QString &word) {
            return isOneOf(word, {QLatin1StringView("pass"), QLatin1StringView("pin"), QLatin1StringView("sid")});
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
        QLatin1StringView("passcode"), QLatin1StringView("pincode"), QLatin1StringView("mfacode"),
        // Keys that only the words before them make secret.
        QLatin1StringView("accesskey"), QLatin1StringView("sessionkey"), QLatin1StringView("signingkey"),
        QLatin1StringView("encryptionkey"), QLatin1StringView("masterkey"), QLatin1StringView("clientkey"),
        QLatin1StringView("licensekey"), QLatin1StringView("authkey"), QLatin1StringView("sshkey")};
    return std::any_of(std::begin(stems), std::end(stems), [&](QLatin1StringView stem) { return letters.contains(stem); });
}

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
Secrecy secrecyOfName(QStringView name)
{
    if (name.isEmpty() || name.size() > 64 || std::any_of(name.begin(), name.end(), [](QChar c) { return c.isSpace(); }))
        return Secrecy::none;
    return secrecyOf(name);
}

} // namespace SessionLogNames
