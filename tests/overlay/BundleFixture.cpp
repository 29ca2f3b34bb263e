/*
 * Builds signed card bundles for tests and offers helpers that run coroutines and find renderer
 * processes. A manifest is made from paths and bytes, wrapped in an envelope signed with the
 * fixture's key, and written to disk beside its files. The trust handed out carries the same
 * signer's public key, so envelope and trust agree only when they come from one fixture object.
 */
#include "overlay/BundleFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>

#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

BundleTrust BundleFixture::trust(qint64 appBuild) const
{
    return {signer.keyID(), signer.publicKey(), appBuild};
}

BundleManifest BundleFixture::manifest(const QString &version, qint64 build, const Files &files)
{
    BundleManifest m;
    m.schema = 1;
    m.channel = QStringLiteral("stable");
    m.version = version;
    m.build = build;
    m.bridge = 3;
    m.minApp = 1;
    // With no files the entry still names index.html, which the manifest then does not list.
    m.entry = files.isEmpty() ? QStringLiteral("index.html") : files.first().first;
    for (const auto &[path, bytes] : files) {
        const QJsonObject entry = BundleSigner::fileEntry(path, bytes);
        m.files.append({path, entry.value(QStringLiteral("sha256")).toString(), qint64(bytes.size())});
    }
    return m;
}

QByteArray BundleFixture::envelope(const BundleManifest &manifest) const
{
    return envelopeOf(manifest.toJsonBytes());
}

QByteArray BundleFixture::envelopeOf(const QByteArray &payload) const
{
    return signer.envelope(payload);
}

QByteArray BundleFixture::writeInstalled(const QString &bundlesDir, const QString &folder,
                                         const BundleManifest &manifest, const Files &files) const
{
    const QString root = bundlesDir + QLatin1Char('/') + folder;
    const QByteArray bytes = envelope(manifest);
    writeFile(root + QStringLiteral("/manifest.json"), bytes);
    // The files are written as given and not compared with the manifest, so a test can install
    // contents that differ from what was signed.
    for (const auto &[path, content] : files)
        writeFile(root + QLatin1Char('/') + path, content);
    return bytes;
}

QByteArray BundleFixture::writeStarter(const QString &dir, const BundleManifest &manifest, const Files &files) const
{
    const QByteArray bytes = envelope(manifest);
    writeFile(dir + QStringLiteral("/manifest.json"), bytes);
    for (const auto &[path, content] : files)
        writeFile(dir + QStringLiteral("/files/") + path, content);
    return bytes;
}

void BundleFixture::writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray BundleFixture::readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::exception_ptr finish(QCoro::Task<> task, int timeoutMs)
{
    std::exception_ptr error;
    bool done = false;
    // The coroutine reaches its captures through the lambda object, so that object is a named
    // local which outlives every suspension.
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    // A QCoro task starts at once, so one that never suspends is done before the loop below is
    // reached.
    QCoro::Task<> running = runner();
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the loop, so the deadline is seen even when nothing happens
    tick.start(20);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Ends the process instead of returning, since the suspended coroutine still refers to the
    // locals here.
    if (!done)
        qFatal("a task did not finish in %d ms", timeoutMs);
    return error;
}

QString thrownText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("(unknown)");
}

// The web engine's renderer processes: forked by a zygote, which this process
// started, they still carry the zygote's command line.
QList<pid_t> webEngineRenderers()
{
    QMap<pid_t, pid_t> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this read; it is skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name may hold spaces and brackets, so splitting starts after the last ')':
        // "12 (a b) S 7" gives "S" and "7", the state and the parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields[1].toInt());
    }
    QList<pid_t> renderers;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        // Keeps only grandchildren of this process. A parent missing from the map gives 0, which
        // never matches.
        if (parents.value(it.value()) != getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("QtWebEngineProcess"))
            renderers.append(it.key());
    }
    return renderers;
}
