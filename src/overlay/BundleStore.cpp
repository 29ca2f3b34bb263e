/*
 * Chooses which card bundle to show and remembers how versions fared. Candidates come from the
 * starter folder and the entries of bundlesDir(); each one's manifest.json must pass
 * verifyEnvelope, and pick takes the highest build left after the marks and exclusions. Lasting
 * marks live in a JSON file that is read afresh for each query, and marks for this run in a set in
 * memory, both under m_stateLock. readState and writeState do not lock, so a caller must hold that
 * mutex across the whole read, change and write.
 */
#include "overlay/BundleStore.h"

#include "platform/base/AppPaths.h"
#include "overlay/BundleError.h"
#include "overlay/OverlayLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSaveFile>

namespace {

// The flag tells an empty file, which opens and gives no bytes, from one that could not be opened.
QByteArray readFile(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// Gives nothing when the key is missing, the value is not an array or one entry is not a string.
// An empty array is valid and gives an empty list.
std::optional<QStringList> stringList(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
            return std::nullopt;
        list.append(entry.toString());
    }
    return list;
}

} // namespace

BundleStore::BundleStore() : BundleStore(Options{}) {}

BundleStore::BundleStore(Options options)
    : m_base(options.dataRoot.isEmpty() ? AppPaths::dataRoot() : QDir::cleanPath(options.dataRoot))
    , m_starterDir(options.starterDir ? *options.starterDir : defaultStarterDir())
    , m_trust(options.trust ? *options.trust : BundleTrust::builtIn())
    , m_network(options.network)
{
    // An empty path means no starter. Left in place, it would make starterCandidate look for
    // "/manifest.json" at the file system's root.
    if (m_starterDir && m_starterDir->isEmpty())
        m_starterDir.reset();
    // A manager passed in stays the caller's and must outlive the store, which keeps a bare
    // pointer to it. One made here is owned by m_ownNetwork.
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
    // The data root also holds meeting content, so a folder made here is private.
    AppPaths::makePrivateDir(blobsDir());
    AppPaths::makePrivateDir(bundlesDir());
}

BundleStore::~BundleStore() = default;

QString BundleStore::bundlesDir() const
{
    return m_base + QStringLiteral("/bundles");
}

QString BundleStore::blobsDir() const
{
    return m_base + QStringLiteral("/blobs");
}

QString BundleStore::stateFile() const
{
    return m_base + QStringLiteral("/bundle-state.json");
}

BundleManifest BundleStore::verifyEnvelope(const QByteArray &envelope) const
{
    return verify(envelope, m_trust);
}

// --- State -----------------------------------------------------------------------

BundleStore::State BundleStore::readState() const
{
    bool ok = false;
    const QByteArray bytes = readFile(stateFile(), &ok);
    if (!ok)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return {};
    // The two lists stand or fall together: if either is malformed, the state counts as empty and
    // no version is marked on disk.
    const auto bad = stringList(document.object(), QStringLiteral("bad"));
    const auto good = stringList(document.object(), QStringLiteral("good"));
    if (!bad || !good)
        return {};
    return {*bad, *good};
}

void BundleStore::writeState(const State &state) const
{
    const QJsonObject object{{QStringLiteral("bad"), QJsonArray::fromStringList(state.bad)},
                             {QStringLiteral("good"), QJsonArray::fromStringList(state.good)}};
    // QSaveFile writes to a temporary file and replaces the real one on commit, so an interrupted
    // write leaves the earlier state whole.
    QSaveFile file(stateFile());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    file.commit(); // a failed write loses the mark, and nothing else
}

bool BundleStore::isBad(const QString &version) const
{
    std::lock_guard lock(m_stateLock);
    // The set in memory is asked first, which spares reading the file when it already has the
    // answer.
    return m_badThisRun.contains(version) || readState().bad.contains(version);
}

void BundleStore::markBad(const QString &version)
{
    {
        std::lock_guard lock(m_stateLock);
        // One lock spans the read and the write; otherwise two marks made at once could each start
        // from the same state, and the later write would lose the earlier mark.
        State state = readState();
        if (!state.bad.contains(version))
            state.bad.append(version);
        state.good.removeAll(version);
        writeState(state);
    }
    qCCritical(lcBundles, "bundle %s marked bad", qUtf8Printable(version));
}

void BundleStore::markBadForThisRun(const QString &version)
{
    {
        std::lock_guard lock(m_stateLock);
        m_badThisRun.insert(version);
    }
    qCCritical(lcBundles, "bundle %s marked bad until the app restarts", qUtf8Printable(version));
}

// A bad mark is left as it is. A version on both lists is still passed over by pick, which reads
// just the bad one.
void BundleStore::markGood(const QString &version)
{
    std::lock_guard lock(m_stateLock);
    State state = readState();
    if (!state.good.contains(version))
        state.good.append(version);
    writeState(state);
}

// --- Candidates --------------------------------------------------------------------

std::optional<BundleStore::Candidate> BundleStore::starterCandidate() const
{
    if (!m_starterDir)
        return std::nullopt;
    bool ok = false;
    const QByteArray envelope = readFile(*m_starterDir + QStringLiteral("/manifest.json"), &ok);
    if (!ok)
        return std::nullopt;
    try {
        // The starter keeps its content in a "files" subfolder, whereas an installed bundle's root
        // is the folder that holds its manifest.json.
        return Candidate{verifyEnvelope(envelope), QDir(*m_starterDir + QStringLiteral("/files")).absolutePath(), true};
    } catch (const std::exception &error) {
        qCCritical(lcBundles, "starter bundle rejected: %s", error.what());
        return std::nullopt;
    }
}

QList<BundleStore::Candidate> BundleStore::installedCandidates() const
{
    const QDir bundles(bundlesDir());
    // Name order makes a tie between equal builds come out the same every time.
    const QStringList entries = bundles.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                  QDir::Name);
    QList<Candidate> candidates;
    // The listing also holds plain files and hidden entries. Those without a readable
    // manifest.json inside drop out at the read below.
    for (const QString &entry : entries) {
        const QString root = bundles.filePath(entry);
        bool ok = false;
        const QByteArray envelope = readFile(root + QStringLiteral("/manifest.json"), &ok);
        if (!ok)
            continue;
        try {
            candidates.append({verifyEnvelope(envelope), root, false});
        } catch (const std::exception &) {
            // An entry that does not verify is simply not a candidate.
        }
    }
    return candidates;
}

std::optional<BundleStore::Candidate> BundleStore::pick(const QSet<QString> &excluding) const
{
    // The marks are copied once under the lock, which is then released before the slow reading and
    // verifying. Calling isBad in the loop instead would lock and usually reread the file for each
    // candidate.
    QSet<QString> bad;
    {
        std::lock_guard lock(m_stateLock);
        const QStringList marked = readState().bad;
        bad = QSet<QString>(marked.cbegin(), marked.cend()) + m_badThisRun;
    }
    QList<Candidate> list;
    // The starter goes in first because the loop below settles ties in favour of the earlier
    // entry.
    if (auto starter = starterCandidate())
        list.append(std::move(*starter));
    list.append(installedCandidates());

    std::optional<Candidate> best;
    for (Candidate &candidate : list) {
        const QString &version = candidate.manifest.version;
        // A bad mark spares the starter, but an exclusion does not, so a caller can rule out every
        // candidate and get nothing back.
        if ((bad.contains(version) && !candidate.isStarter) || excluding.contains(version))
            continue;
        // Only a strictly higher build replaces the best so far. With a starter of build 40 and
        // two installed bundles of build 42, the first 42 replaces the starter and the second
        // changes nothing.
        if (!best || candidate.manifest.build > best->manifest.build)
            best = std::move(candidate);
    }
    return best;
}

bool BundleStore::isInstalled(const QString &version) const
{
    // A version that cannot name a folder of "bundles" must not look outside it.
    if (!isUsableVersion(version))
        return false;
    return QFileInfo::exists(bundlesDir() + QLatin1Char('/') + version + QStringLiteral("/manifest.json"));
}

void BundleStore::setPinned(const std::optional<QString> &version)
{
    // The pin has its own mutex, so reading or setting it never waits for the file access done
    // under m_stateLock.
    std::lock_guard lock(m_pinLock);
    m_pinned = version;
}

std::optional<QString> BundleStore::pinned() const
{
    std::lock_guard lock(m_pinLock);
    return m_pinned;
}
