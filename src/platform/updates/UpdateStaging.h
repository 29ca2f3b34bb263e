#pragma once

#include <QByteArray>
#include <QString>

// The file work of an update, free of any event loop so it can run off the main
// thread: checking the downloaded archive, unpacking it beside the running
// bundle, and swapping it in when the app quits.
namespace UpdateStaging {

// The largest archive the updater takes, whatever a feed declares.
inline constexpr qint64 maxArchiveBytes = qint64(1) << 30;

// "<applications>/.Quillo.app.update-<build>": beside the bundle, on its volume.
QString stagedPath(const QString &applicationsFolder, qint64 build);

struct Expected
{
    QByteArray publicKey; // raw Ed25519 key the archive must be signed with
    QByteArray signature; // the feed item's signature
    QString bundleID;     // the release identifier the staged Info.plist must name
    qint64 build = 0;     // the build its CFBundleVersion must name
    QString executable;   // "Quillo": Contents/MacOS/<executable> must be there
};

// Reads the archive file once, checks the signature over those bytes, and unpacks
// the same bytes (a .tar.xz of "Quillo.app") to `target`, after clearing whatever
// is there (a link is removed as a link), then checks what it holds.
// Returns an empty text on success; otherwise why, with nothing left at `target`.
QString stage(const QString &archivePath, const QString &target, const Expected &expected);

// Swaps the staged bundle with the running one in one step, then deletes the old
// copy. Returns an empty text on success, else why; a failed swap changes nothing.
QString installStaged(const QString &staged, const QString &bundle);

} // namespace UpdateStaging
