// BundleStore::pick runs on the main thread whenever the overlay loads a page,
// with no cache: it reads and verifies the starter's envelope and every
// installed bundle's. This measures it with the starter and three installed
// bundles (four envelopes of 24 files each). Goal: under 2 ms per pick.

#include "overlay/signing/BundleSigner.h"
#include "overlay/BundleStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Counts the entry page too: index 0 is index.html and 1 to 23 are assets/part-1.js to
// assets/part-23.js.
constexpr int filesPerBundle = 24;

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile creates no directories, and the temporary directory starts empty, so the parents
    // (assets/ among them) have to be made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed open or a short write is only reported on stderr; the setup carries on with
    // whatever reached the disk.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Writes a bundle's manifest.json (and its files below filesRoot).
void writeBundle(const BundleSigner &signer, const QString &manifestDir, const QString &filesRoot,
                 const QString &version, qint64 build)
{
    QJsonArray files;
    for (int i = 0; i < filesPerBundle; ++i) {
        const QString path = i == 0 ? QStringLiteral("index.html") : QStringLiteral("assets/part-%1.js").arg(i);
        // The contents carry version and index, such as "// 1.2.0 5", so no two files of the
        // benchmark hold the same bytes. The manifest entry is made from the very bytes written.
        const QByteArray bytes = QByteArray("// ") + version.toUtf8() + ' ' + QByteArray::number(i);
        files.append(BundleSigner::fileEntry(path, bytes));
        writeFile(filesRoot + QLatin1Char('/') + path, bytes);
    }
    const QJsonObject manifest{{QStringLiteral("schema"), 1},
                               {QStringLiteral("channel"), QStringLiteral("stable")},
                               {QStringLiteral("version"), version},
                               {QStringLiteral("build"), build},
                               {QStringLiteral("bridge"), 3},
                               {QStringLiteral("minApp"), 1},
                               {QStringLiteral("entry"), QStringLiteral("index.html")},
                               {QStringLiteral("files"), files}};
    // The envelope is made over the compact JSON as serialised here, so the manifest has to be
    // complete, file list included, before this call.
    writeFile(manifestDir + QStringLiteral("/manifest.json"),
              signer.envelope(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
}

struct Setup
{
    // Declared first and so destroyed last: the directory is removed only after the store that
    // works in it is gone.
    QTemporaryDir dir;
    BundleSigner signer = BundleSigner::generate();
    std::unique_ptr<BundleStore> store;

    Setup()
    {
        const QString starter = dir.filePath(QStringLiteral("StarterBundle"));
        // The starter keeps its files in a files/ folder beside the manifest, while the installed
        // bundles below have manifest and files in one folder.
        writeBundle(signer, starter, starter + QStringLiteral("/files"), QStringLiteral("starter"), 1);
        BundleStore::Options options;
        options.dataRoot = dir.filePath(QStringLiteral("data"));
        options.starterDir = starter;
        // The trust holds the key of the same signer that makes every envelope here; with another
        // key the bundles would not verify.
        options.trust = BundleTrust{signer.keyID(), signer.publicKey(), 100};
        // The store has to exist before the installed bundles are written, because it says where
        // they belong (bundlesDir).
        store = std::make_unique<BundleStore>(options);
        // Builds 2, 3 and 4 become versions 1.2.0, 1.3.0 and 1.4.0, all above the starter's build
        // 1.
        for (int build = 2; build <= 4; ++build) {
            const QString version = QStringLiteral("1.%1.0").arg(build);
            const QString root = store->bundlesDir() + QLatin1Char('/') + version;
            writeBundle(signer, root, root, version, build);
        }
    }
};

void BM_Pick(benchmark::State &state)
{
    Setup setup;
    // Checked before timing: if a bundle were rejected, pick would be timed over fewer valid
    // envelopes than the report line claims.
    if (setup.store->installedCandidates().size() != 3 || !setup.store->starterCandidate()) {
        state.SkipWithError("the bundles did not verify");
        return;
    }
    for (auto _ : state) {
        auto picked = setup.store->pick();
        benchmark::DoNotOptimize(picked);
    }
}
// The report compares the figure with 2000, so the unit has to stay microseconds.
BENCHMARK(BM_Pick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        // A run that failed or never iterated has no time to judge, so it gives no line.
        if (run.error_occurred || run.iterations == 0)
            return std::nullopt;
        const double us = run.GetAdjustedRealTime(); // in the benchmark's unit, microseconds
        return "pick with the starter and 3 installed bundles (4 envelopes verified): " + std::to_string(us) +
               " us per pick (goal: under 2000 us) " + (us < 2000 ? "- met" : "- MISSED");
    });
}
