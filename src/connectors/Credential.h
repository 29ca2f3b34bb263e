#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class Clock;

// What a connector's sign-in yields and every later tool call spends: an access
// token with what the app knows about it. Its JSON form is the only stored form
// of a connector's tokens, and it lives only in the secret store.
struct Credential
{
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QDateTime> expiresAt; // UTC
    std::optional<QString> account;     // as the presenter sees it on the card
    std::optional<QStringList> scopes;  // as the provider reported them granted
    std::optional<QString> clientID;    // the OAuth client that obtained the tokens

    // Fewer than 120 s left before expiresAt (a time already passed counts);
    // never without an expiry.
    bool expiresSoon(const Clock &clock) const;
    // Every wanted scope is granted. A credential that recorded no scopes covers
    // everything. Scopes compare by their short form (the last "/" piece,
    // lower-cased); a granted ".readwrite" also grants the same ".read".
    bool covers(const QStringList &wanted) const;
    // Like covers, but a credential without recorded scopes allows only an empty
    // list: the rule for write scopes.
    bool allows(const QStringList &wanted) const;

    // Compact JSON text; an absent field is left out, "expiresAt" counts seconds
    // since 2001-01-01 00:00:00 UTC.
    QByteArray encode() const;
    // None when the text is not such an object: "accessToken" missing or not a
    // string, or another known key of the wrong JSON type. Null counts as absent.
    static std::optional<Credential> decode(const QByteArray &json);

    // An expiry is held between the years 1 and 9999 (in ms since 1970): a
    // lifetime or a stored value past them is clamped, never cast out of range.
    static constexpr double earliestExpiryMs = -62135596800000.0;
    static constexpr double latestExpiryMs = 253402300799999.0;

    friend bool operator==(const Credential &, const Credential &) = default;
};
