#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The secrets the app itself holds (the device token, the connectors' tokens,
// a custom server's password, the speech key), which the session log masks by
// their value wherever they stand in a text, whatever the words around them:
// as they are, percent-encoded, escaped as a JSON string writes them (also
// twice, a JSON text inside a JSON string), and inside a Basic credential
// (the base64 of "user:secret"). This is the floor under the masker's
// patterns, as a CI system masks the secrets registered with it.
//
// The values live in this process's memory only and are never written
// anywhere. Any thread may add or search.
namespace SessionLogSecrets {

// Shorter values are not registered: a short password may be an ordinary
// word, and masking every "password" or "12345678" in a log helps no one.
// The patterns still mask such a value where a name or a shape says so.
constexpr qsizetype shortest = 8;

// At most this many values are kept, the oldest dropped first; adding one
// held already makes it the newest. Speech keys come one a stream.
constexpr qsizetype most = 256;

// Registers a secret the app holds; an empty or short one is ignored.
void add(const QString &secret);
void add(const QStringList &secrets);

// Registers what the secret store holds under one item: the text, and where
// it is a JSON object (a connector's credential, a server's login), the
// strings under keys that name a secret ("accessToken", "password").
void addStored(const QString &text);

// Where a registered secret stands in the text, in any of its forms: the
// spans [from, to) in order, apart from each other. One inside a Basic
// credential covers the credential's whole base64 run.
struct Span
{
    qsizetype from;
    qsizetype to;
};
QList<Span> find(QStringView text);

} // namespace SessionLogSecrets
