#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// One offered build of the app, as an update feed's item names it.
struct UpdateItem
{
    qint64 build = 0;     // the enclosure's version: plain decimal digits
    QString shortVersion; // the version shown to people, "1.4"
    QUrl url;             // the .tar.xz of Quillo.app
    qint64 length = 0;    // the archive's declared size in bytes
    QByteArray signature; // Ed25519 over the whole archive, decoded
};

// The update feed: RSS 2.0 whose items carry an enclosure with "url", "length"
// and, in the feed's own namespace, "version", "shortVersion" and "edSignature".
namespace UpdateFeed {

inline constexpr auto ns = "urn:ai.brightloom.kestro:update";

// Whether an address may be fetched: https, or http only to a loopback host.
bool isAllowedURL(const QUrl &url);

struct Reading
{
    bool wellFormed = false;
    QString error;                    // why the feed was refused, when not well formed
    std::optional<UpdateItem> newest; // the highest build above the running one
};

// Reads the feed strictly: malformed XML or any DTD refuses all of it. Items with
// a version that isn't plain digits, a missing url, length or signature, or an
// address that may not be fetched are skipped. The highest build above
// `runningBuild` wins, whatever the order of the items.
Reading read(const QByteArray &xml, qint64 runningBuild);

} // namespace UpdateFeed
