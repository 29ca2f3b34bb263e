// Build-time helper: makes the build folder's development key and signs the
// starter bundle with it. Never installed and never linked into the app.
//
//   kestro-bundle-tool key <key.pem> <out.cpp>
//       makes the key when it is missing and writes the public half as C++
//   kestro-bundle-tool sign <key.pem> <filesDir> <outDir> <version> <build> <minApp> <channel> <entry>
//       writes <outDir>/manifest.json (a signed envelope) and <outDir>/files/
#include "overlay/signing/BundleSigner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTextStream>

namespace {

// Returns the process's exit code, so a caller can report and leave in one statement.
int fail(const QString &text)
{
    QTextStream(stderr) << "kestro-bundle-tool: " << text << Qt::endl;
    return 1;
}

// Rewrites the file only when its content changes, so the build does not redo
// everything that depends on it.
bool writeIfChanged(const QString &path, const QByteArray &content)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return true;
    existing.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The key is made on the first run and reused later, so the generated source stays the same and
// writeIfChanged leaves the file alone.
int writeKey(const QString &pemPath, const QString &outPath)
{
    if (!BundleSigner::ensurePemFile(pemPath))
        return fail(QStringLiteral("cannot make or read the development key at %1").arg(pemPath));
    // ensurePemFile answers true only after loading the key itself, so the result is used without
    // a check.
    const auto signer = BundleSigner::fromPemFile(pemPath);
    // A const at namespace scope is private to its source file in C++; extern makes these two
    // visible to the code that links them.
    const QByteArray source = QStringLiteral(
                                  "// Generated at build time from the build folder's development key pair.\n"
                                  "namespace BundleKeyValues {\n"
                                  "extern const char keyID[] = \"%1\";\n"
                                  "extern const char publicKey[] = \"%2\";\n"
                                  "} // namespace BundleKeyValues\n")
                                  .arg(signer->keyID(), signer->publicKeyBase64())
                                  .toUtf8();
    if (!writeIfChanged(outPath, source))
        return fail(QStringLiteral("cannot write %1").arg(outPath));
    return 0;
}

// Expects the eight arguments after the word sign, so args[0] is the key file. The numbers, the
// key and the manifest are all settled before outDir is touched: a failure there leaves the
// previous output in place.
int signFolder(const QStringList &args)
{
    const QString pemPath = args[0], filesDir = args[1], outDir = args[2];
    bool buildOk = false, minAppOk = false;
    BundleSigner::ManifestFields fields;
    fields.version = args[3];
    // The flag turns false for text that is not wholly an integer, such as 12a or 1.2. bridge and
    // schema are not arguments and keep their defaults, 3 and 1.
    fields.build = args[4].toLongLong(&buildOk);
    fields.minApp = args[5].toLongLong(&minAppOk);
    fields.channel = args[6];
    fields.entry = args[7];
    if (!buildOk || !minAppOk)
        return fail(QStringLiteral("build and minApp must be integers"));

    const auto signer = BundleSigner::fromPemFile(pemPath);
    if (!signer)
        return fail(QStringLiteral("no development key at %1").arg(pemPath));
    const auto manifest = BundleSigner::manifestForFolder(filesDir, fields);
    if (!manifest)
        return fail(QStringLiteral("cannot read %1").arg(filesDir));

    // QFile::copy does not overwrite, and files of an earlier run must not linger beside the new
    // ones. filesDir has to lie outside outDir, since it is read again below.
    QDir(outDir).removeRecursively();
    const QDir source(filesDir);
    const QDir target(outDir + QStringLiteral("/files"));
    // Copying goes by the manifest's list, not by a second look at the folder, so what lands in
    // the target is what was listed. The parent folders come first because copy does not create
    // them.
    for (const QJsonValue &entry : manifest->value(QStringLiteral("files")).toArray()) {
        const QString path = entry.toObject().value(QStringLiteral("path")).toString();
        QDir().mkpath(QFileInfo(target.filePath(path)).absolutePath());
        if (!QFile::copy(source.filePath(path), target.filePath(path)))
            return fail(QStringLiteral("cannot copy %1").arg(path));
    }
    // Serialised once: the bytes that are signed are the same ones the envelope carries.
    const QByteArray payload = QJsonDocument(*manifest).toJson(QJsonDocument::Compact);
    QFile out(outDir + QStringLiteral("/manifest.json"));
    const QByteArray envelope = signer->envelope(payload);
    // Written last, so a failed copy leaves no manifest behind for a half-filled folder.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(envelope) != envelope.size())
        return fail(QStringLiteral("cannot write the manifest in %1").arg(outDir));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The counts include the command word: key and two paths make 3, sign and its eight arguments
    // make 9. Anything else prints the usage and exits with 1.
    if (args.size() == 3 && args[0] == QLatin1String("key"))
        return writeKey(args[1], args[2]);
    if (args.size() == 9 && args[0] == QLatin1String("sign"))
        return signFolder(args.mid(1));
    return fail(QStringLiteral("usage: key <key.pem> <out.cpp> | sign <key.pem> <filesDir> <outDir> <version> "
                               "<build> <minApp> <channel> <entry>"));
}
