// The desktop entry names the links the sign-ins wait for: kestro:// always, and
// Google's redirect scheme exactly as the Google sign-in builds it.
#include "connectors/oauth/OAuthApps.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns what follows "key=" on the first line that starts so: for MimeType it skips nine
// characters, the name and the equals sign. A missing key gives a text that says so, which a
// failed comparison then prints, where an empty result could be taken for an empty value.
QString line(const QByteArray &entry, const QString &key)
{
    for (const QByteArray &raw : entry.split('\n')) {
        const QString text = QString::fromUtf8(raw);
        if (text.startsWith(key + QLatin1Char('=')))
            return text.mid(key.size() + 1);
    }
    return QStringLiteral("(no %1 line)").arg(key);
}

// Takes the scheme from the redirect the sign-in itself uses, so a change there shows up here.
QString schemeOf(const QString &googleClientID)
{
    return QUrl(OAuthApps::googleRedirectURI(googleClientID)).scheme();
}

} // namespace

// Runs the CMake script that writes the desktop entry, through run() and generate(), and reads the
// result back with line(). The last test reads the entry the build made.
class TestOAuthDesktopEntry : public QObject
{
    Q_OBJECT

private slots:
    void namesTheSchemes_data()
    {
        QTest::addColumn<QString>("googleClientID");
        QTest::addColumn<QString>("mimeTypes");
        QTest::addRow("no Google client ID") << ""
                                             << "x-scheme-handler/kestro;";
        QTest::addRow("a Google client ID")
            << "1234567890123-0123456789abcdefghijklmnopqrstuv.apps.googleusercontent.com"
            << "x-scheme-handler/kestro;"
               "x-scheme-handler/com.googleusercontent.apps.1234567890123-0123456789abcdefghijklmnopqrstuv;";
    }
    void namesTheSchemes()
    {
        QFETCH(QString, googleClientID);
        QFETCH(QString, mimeTypes);
        const QByteArray entry = generate(googleClientID, QStringLiteral("Quillo"));
        QCOMPARE(line(entry, QStringLiteral("MimeType")), mimeTypes);
        QCOMPARE(line(entry, QStringLiteral("Exec")), QStringLiteral("Quillo %u"));
        // Ties the scheme written out in the row to the C++ code: the script and googleRedirectURI
        // each turn the ID round and must agree.
        if (!googleClientID.isEmpty())
            QVERIFY(mimeTypes.contains(QStringLiteral("x-scheme-handler/") + schemeOf(googleClientID) + u';'));
    }

    void refusesAnIDThatWouldBreakTheEntry()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("entry.desktop"));
        // A semicolon separates MIME types, so this ID would add a second one and register the app
        // for ordinary http links.
        QCOMPARE(run(QStringLiteral("1-a.apps.googleusercontent.com;x-scheme-handler/http"), QStringLiteral("Quillo"),
                     output),
                 false);
        QVERIFY(!QFile::exists(output));
    }

    // What the build installs answers the Google sign-in this build makes.
    void theBuildsEntryMatchesTheBuild()
    {
        QFile built(QStringLiteral(KESTRO_BUILT_DESKTOP_ENTRY));
        QVERIFY2(built.open(QIODevice::ReadOnly), qPrintable(built.fileName()));
        const QString id = OAuthApps::googleClientID();
        // Built up the way the script does it: with no client ID in the build, only the app's own
        // scheme is listed.
        QString expected = QStringLiteral("x-scheme-handler/kestro;");
        if (!id.isEmpty())
            expected += QStringLiteral("x-scheme-handler/") + schemeOf(id) + u';';
        const QByteArray entry = built.readAll();
        QCOMPARE(line(entry, QStringLiteral("MimeType")), expected);
        QCOMPARE(line(entry, QStringLiteral("Exec")), QStringLiteral("Quillo %u"));
    }

private:
    static bool run(const QString &googleClientID, const QString &exec, const QString &output)
    {
        QProcess cmake;
        // CMake needs the -D definitions before -P, or the script doesn't see them. The arguments
        // go as a list with no shell between, so the semicolon and %u need no quoting.
        cmake.start(QStringLiteral(KESTRO_CMAKE_COMMAND),
                    {QStringLiteral("-DTEMPLATE=" KESTRO_SOURCE_DIR "/src/app/ai.brightloom.kestro.desktop.in"),
                     QStringLiteral("-DOUTPUT=") + output, QStringLiteral("-DEXEC=") + exec,
                     QStringLiteral("-DGOOGLE_CLIENT_ID=") + googleClientID, QStringLiteral("-P"),
                     QStringLiteral(KESTRO_SOURCE_DIR "/cmake/KestroDesktopEntry.cmake")});
        // False also when CMake can't start or takes over a minute. The exit code means something
        // only after a normal exit, so that is checked first.
        return cmake.waitForFinished(60000) && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
    }

    // The folder is deleted on return, so the bytes are read before that. A failed run gives no
    // bytes, and line() then reports the key as missing.
    static QByteArray generate(const QString &googleClientID, const QString &exec)
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("entry.desktop"));
        if (!run(googleClientID, exec, output))
            return {};
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_GUILESS_MAIN(TestOAuthDesktopEntry)
#include "tst_oauth_desktopentry.moc"
