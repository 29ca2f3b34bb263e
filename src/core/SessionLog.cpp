#include "core/SessionLog.h"

#include "platform/base/AppPaths.h"
#include "platform/base/Clock.h"
#include "platform/base/SerialQueue.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <optional>

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

// The words of a key as it is written in camelCase, snake_case, kebab-case or
// with dots, digits counting as separators: "X-Api-Key" -> x, api, key;
// "APIKey" -> api, key; "inputTokens2" -> input, tokens. Lower-case, so
// comparisons ignore case.
QStringList wordsOf(const QString &key)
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

bool isOneOf(const QString &word, std::initializer_list<QLatin1StringView> set)
{
    return std::any_of(set.begin(), set.end(), [&](QLatin1StringView entry) { return word == entry; });
}

bool anyOf(const QStringList &words, std::initializer_list<QLatin1StringView> set)
{
    return std::any_of(words.cbegin(), words.cend(), [&](const QString &word) { return isOneOf(word, set); });
}

// A key that names a secret, at any depth and in any case. Any key can come (the
// page and the tool servers send what they like), so a key is read by its
// letters alone, run together: one that holds a secret's name anywhere is
// redacted, "sessiontoken", "XAPIKey" and "password2" as much as "access_token".
// Only keys that plainly name something else keep their values: an amount of a
// language model's tokens ("inputTokens", "max_tokens", "tokenCount"), a kind
// ("token_type", "tokenizer"), an address ("token_endpoint", "tokenUrl") or a
// yes or no ("has_password"). Redacting a harmless key costs nothing; missing a
// secret costs the secret.
bool namesSecret(const QString &key)
{
    QStringList words = wordsOf(key);
    if (words.isEmpty())
        return false;
    if (words.first() == QLatin1String("has") ||
        isOneOf(words.last(), {QLatin1StringView("endpoint"), QLatin1StringView("url"), QLatin1StringView("uri")}))
        return false;

    // Words with a stem inside that name no secret.
    words.removeIf([](const QString &word) { return word.startsWith(QLatin1String("tokeniz")); });
    // A model's tokens: counted ("tokenCount", "max_tokens"), or the plural with
    // what they were used for ("inputTokens", "cache_read_input_tokens"); or the
    // kind of a token ("token_type"). The words beside them still count.
    const bool countsTokens =
        anyOf(words, {QLatin1StringView("count"), QLatin1StringView("counts"), QLatin1StringView("max"),
                      QLatin1StringView("min"), QLatin1StringView("total"), QLatin1StringView("num"),
                      QLatin1StringView("number"), QLatin1StringView("limit"), QLatin1StringView("remaining"),
                      QLatin1StringView("type")}) ||
        (words.contains(QLatin1String("tokens")) &&
         anyOf(words, {QLatin1StringView("input"), QLatin1StringView("output"), QLatin1StringView("prompt"),
                       QLatin1StringView("completion"), QLatin1StringView("cached"), QLatin1StringView("cache"),
                       QLatin1StringView("reasoning"), QLatin1StringView("used"), QLatin1StringView("usage"),
                       QLatin1StringView("per")}));
    if (countsTokens)
        words.removeIf(
            [](const QString &word) { return word == QLatin1String("token") || word == QLatin1String("tokens"); });

    const QString letters = words.join(QString());
    static const QLatin1StringView stems[] = {
        QLatin1StringView("token"), QLatin1StringView("secret"), QLatin1StringView("password"),
        QLatin1StringView("passwd"), QLatin1StringView("passphrase"), QLatin1StringView("authorization"),
        QLatin1StringView("cookie"), QLatin1StringView("verifier"), QLatin1StringView("credential"),
        QLatin1StringView("bearer"), QLatin1StringView("apikey"), QLatin1StringView("privatekey"),
        QLatin1StringView("sessionid"), QLatin1StringView("csrf"), QLatin1StringView("signature"),
        // Keys that only the words before them make secret.
        QLatin1StringView("accesskey"), QLatin1StringView("sessionkey"), QLatin1StringView("signingkey"),
        QLatin1StringView("encryptionkey"), QLatin1StringView("masterkey"), QLatin1StringView("clientkey"),
        QLatin1StringView("licensekey"), QLatin1StringView("authkey")};
    return std::any_of(std::begin(stems), std::end(stems), [&](QLatin1StringView stem) { return letters.contains(stem); });
}

// A credential written as text wherever it stands: "Bearer …", "Authorization: …".
bool isCredentialText(const QString &text)
{
    const QString start = text.trimmed();
    return start.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("authorization:"), Qt::CaseInsensitive);
}

QJsonValue text(const QString &value)
{
    return isCredentialText(value) ? QJsonValue(kRedacted) : QJsonValue(value);
}

std::optional<QJsonValue> toJson(const QVariant &value);

std::optional<QJsonValue> objectToJson(const QVariantMap &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto converted = toJson(it.value());
        if (!converted)
            return std::nullopt;
        object.insert(it.key(), namesSecret(it.key()) ? QJsonValue(kRedacted) : *converted);
    }
    return object;
}

std::optional<QJsonValue> arrayToJson(const QVariantList &list)
{
    QJsonArray array;
    for (const QVariant &element : list) {
        const auto converted = toJson(element);
        if (!converted)
            return std::nullopt;
        array.append(*converted);
    }
    return array;
}

// Only JSON's own kinds pass; a date, a byte array or any other value makes the
// whole record invalid.
std::optional<QJsonValue> toJson(const QVariant &value)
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
        return text(value.toString());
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
        QJsonArray array;
        for (const QString &element : value.toStringList())
            array.append(text(element));
        return array;
    }
    case QMetaType::QJsonObject:
        return objectToJson(value.toJsonObject().toVariantMap());
    case QMetaType::QJsonArray:
        return arrayToJson(value.toJsonArray().toVariantList());
    case QMetaType::QJsonValue:
        return toJson(value.toJsonValue().toVariant());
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

} // namespace

SessionLog::SessionLog(const QString &dir, Clock *clock) : m_dir(dir.isEmpty() ? AppPaths::sessionsDir() : dir)
{
    const double now = (clock ? *clock : Clock::system()).now();
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000)), Qt::UTC);
    m_baseName = created.toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
    AppPaths::makePrivateDir(m_dir);
    m_queue = std::make_unique<SerialQueue>(QStringLiteral("ai.brightloom.kestro.sessionlog"));
}

SessionLog::~SessionLog() = default;

QString SessionLog::logPath() const
{
    QString path;
    m_queue->sync([&] {
        path = m_openedPath.isEmpty() ? m_dir + QLatin1Char('/') + m_baseName + QStringLiteral(".jsonl") : m_openedPath;
    });
    return path;
}

void SessionLog::write(const QVariant &value)
{
    m_queue->async([this, value] {
        const int type = value.typeId();
        const bool container = type == QMetaType::QVariantMap || type == QMetaType::QVariantHash ||
                               type == QMetaType::QVariantList || type == QMetaType::QStringList ||
                               type == QMetaType::QJsonObject || type == QMetaType::QJsonArray ||
                               (type == QMetaType::QJsonValue &&
                                (value.toJsonValue().isObject() || value.toJsonValue().isArray())) ||
                               (type == QMetaType::QJsonDocument && !value.toJsonDocument().isNull());
        if (!container)
            return;
        const auto json = toJson(value);
        if (!json)
            return;
        QByteArray line = json->isObject() ? QJsonDocument(json->toObject()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(json->toArray()).toJson(QJsonDocument::Compact);
        line.append('\n');
        append(line);
    });
}

void SessionLog::flush()
{
    m_queue->drain();
}

void SessionLog::append(const QByteArray &line)
{
    if (!m_file) {
        // A run that starts in the same second as an earlier one gets a file of
        // its own rather than starting the earlier run's file afresh.
        for (int n = 1; n < 100 && !m_file; ++n) {
            const QString path = m_dir + QLatin1Char('/') + m_baseName +
                                 (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".jsonl");
            auto file = std::make_unique<QFile>(path);
            if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                m_openedPath = path;
                m_file = std::move(file);
            } else if (!file->exists()) {
                return; // not writable: drop, and try again at the next record
            }
        }
        if (!m_file)
            return;
    }
    m_file->seek(m_file->size());
    m_file->write(line);
    m_file->flush();
}
