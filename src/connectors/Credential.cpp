/*
 * Judges whether a stored credential is still usable for a request, and converts it to and from
 * compact JSON. Expiry is checked against a passed-in clock, and scopes are compared in a
 * shortened, lower-case form. Optional fields stay distinct from empty ones throughout: encoding
 * leaves absent fields out, and decoding reads a missing or null key as absent but rejects the
 * whole object on a wrong type.
 */
#include "connectors/Credential.h"

#include "platform/base/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the stored form's origin.
constexpr qint64 referenceOffsetSeconds = 978307200;

// Keeps the last non-empty path piece in lower case, so "a/b/Mail.Read" and "mail.read" compare
// equal. A scope made only of slashes has no pieces and is used whole.
QString shortForm(const QString &scope)
{
    const QStringList pieces = scope.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return (pieces.isEmpty() ? scope : pieces.last()).toLower();
}

// A known key: missing or null is absent (nullopt inside), a value of another
// type makes the object unreadable (outer nullopt).
std::optional<std::optional<QString>> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>(value.toString());
}

} // namespace

bool Credential::expiresSoon(const Clock &clock) const
{
    if (!expiresAt)
        return false;
    const double remaining = expiresAt->toMSecsSinceEpoch() / 1000.0 - clock.now();
    // True with less than two minutes left, and also once expired, when the remainder is negative;
    // exactly 120 seconds is not soon.
    return remaining < 120.0;
}

bool Credential::covers(const QStringList &wanted) const
{
    // Unknown scopes count as covering here, unlike in allows. A known but empty list does not
    // cover a non-empty request.
    if (!scopes || wanted.isEmpty())
        return true;
    QSet<QString> granted;
    for (const QString &scope : *scopes) {
        const QString piece = shortForm(scope);
        granted.insert(piece);
        if (piece.endsWith(QLatin1String(".readwrite")))
            granted.insert(piece.chopped(5));
    }
    for (const QString &scope : wanted) {
        if (!granted.contains(shortForm(scope)))
            return false;
    }
    return true;
}

bool Credential::allows(const QStringList &wanted) const
{
    if (wanted.isEmpty())
        return true;
    // The strict counterpart of covers: when the granted scopes are unknown, the answer is no.
    if (!scopes)
        return false;
    return covers(wanted);
}

QByteArray Credential::encode() const
{
    QJsonObject object{{QStringLiteral("accessToken"), accessToken}};
    if (refreshToken)
        object.insert(QStringLiteral("refreshToken"), *refreshToken);
    // Stored as seconds from the 2001 origin, with milliseconds as the fraction: Unix time
    // 1000000000 becomes 21692800. Decoding must add the same offset back.
    if (expiresAt)
        object.insert(QStringLiteral("expiresAt"),
                      expiresAt->toMSecsSinceEpoch() / 1000.0 - double(referenceOffsetSeconds));
    if (account)
        object.insert(QStringLiteral("account"), *account);
    if (scopes)
        object.insert(QStringLiteral("scopes"), QJsonArray::fromStringList(*scopes));
    if (clientID)
        object.insert(QStringLiteral("clientID"), *clientID);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Credential> Credential::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    Credential credential;
    const QJsonValue access = object.value(QStringLiteral("accessToken"));
    // The one required key; without a string here nothing is decoded.
    if (!access.isString())
        return std::nullopt;
    credential.accessToken = access.toString();

    const auto refresh = optionalString(object, QStringLiteral("refreshToken"));
    const auto account = optionalString(object, QStringLiteral("account"));
    const auto client = optionalString(object, QStringLiteral("clientID"));
    // The outer optional tells a wrong type from an absent value, so only a wrong type fails here.
    if (!refresh || !account || !client)
        return std::nullopt;
    credential.refreshToken = *refresh;
    credential.account = *account;
    credential.clientID = *client;

    const QJsonValue expires = object.value(QStringLiteral("expiresAt"));
    if (!expires.isUndefined() && !expires.isNull()) {
        if (!expires.isDouble())
            return std::nullopt;
        const double seconds = expires.toDouble() + double(referenceOffsetSeconds);
        // Clamped while still a double, since a huge stored number could overflow the 64-bit
        // milliseconds when rounded.
        credential.expiresAt = QDateTime::fromMSecsSinceEpoch(
            qRound64(std::clamp(seconds * 1000.0, earliestExpiryMs, latestExpiryMs)), Qt::UTC);
    }

    const QJsonValue scopes = object.value(QStringLiteral("scopes"));
    if (!scopes.isUndefined() && !scopes.isNull()) {
        if (!scopes.isArray())
            return std::nullopt;
        QStringList list;
        for (const QJsonValue &scope : scopes.toArray()) {
            // One entry that is not a string rejects the whole credential, rather than leaving a
            // shortened scope list.
            if (!scope.isString())
                return std::nullopt;
            list.append(scope.toString());
        }
        credential.scopes = list;
    }
    return credential;
}
