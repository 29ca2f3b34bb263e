#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The secrets the app itself holds (the device token, the connectors' tokens,
// a custom server's password, the speech keys), which the session log masks by
// their value wherever they stand in a text, whatever the words around them:
// as they are, percent-encoded (by any writer, in either case, also twice, "+"
// for a blank), escaped as a JSON string writes them (also twice, a JSON text
// inside a JSON string, "\u" escapes in either case for any character), and
// inside a Basic credential (the base64 of "user:secret"). This is the floor
// under the masker's patterns, as a CI system masks the secrets registered
// with it.
//
// The values live in this process's memory only and are never written
// anywhere. Any thread may add or search.
namespace SessionLogSecrets {

// Shorter values are not registered: a short password may be an ordinary
// word, and masking every "password" or "12345678" in a log helps no one.
// The patterns still mask such a value where a name or a shape says so.
constexpr qsizetype shortest = 8;

// Registers a secret the app holds for the run (the device token, a
// connector's tokens, a server's password); an empty or short one is ignored.
// These stay for the whole run: what the app holds bounds them (a sign-in's
// token, each connector's tokens as they are refreshed, each server's
// password). Only past `mostLasting` values (a connector whose token is
// refreshed every hour takes twelve weeks to get there) is the oldest
// dropped, and the search for them then holds about 15 MB; adding one held
// already makes it the newest.
void add(const QString &secret);
void add(const QStringList &secrets);
constexpr qsizetype mostLasting = 2048;

// Registers what the secret store holds under one item: the text, and where
// it is a JSON object (a connector's credential, a server's login), the
// strings under keys that name a secret ("accessToken", "password"). These
// stay for the run, as add's do.
void addStored(const QString &text);

// Registers a secret that serves one stream at a time, such as a speech
// key: it takes the place of the one `slot` held (the stream's speaker), so a
// run of streams holds one key per slot, never more, and never pushes out
// what add registered. An empty or short one changes nothing. Past
// `mostSlots` slots the one replaced longest ago goes.
void replace(const QString &slot, const QString &secret);
constexpr qsizetype mostSlots = 64;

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
