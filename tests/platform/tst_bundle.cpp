// The bundle's information list and where a bundle lies.
#include "platform/bundle/AppBundle.h"
#include "platform/bundle/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Checks how a bundle's information list is parsed and how paths lead to a bundle and its place on
// disk. plist() wraps a dict body in the XML header and root element, so most parse rows state
// only their keys and values; rows about a wrong root or broken markup spell out their own bytes.
// Qt Test runs a slot ending in _data first, then calls the slot of the same name once per row,
// which fetches the columns by name. The tests that resolve paths build real folders in a
// temporary directory, because a canonical path exists only for what is on disk.
QByteArray plist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}
} // namespace

class TestBundle : public QObject
{
    Q_OBJECT

private slots:
    void info_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addRow("string") << plist("<key>CFBundleVersion</key><string>8</string>\n") << true
                                << std::optional<QString>(QStringLiteral("8"));
        // A value of another type keeps the list valid, but string() reports it as absent instead
        // of turning the number into text.
        QTest::addRow("integer is no string")
            << plist("<key>CFBundleVersion</key><integer>8</integer>") << true << std::optional<QString>();
        QTest::addRow("missing key") << plist("<key>CFBundleName</key><string>Quillo</string>") << true
                                     << std::optional<QString>();
        // The array and the nested dict have to be passed over whole: neither the inner string x
        // nor the inner key C may upset the pairing of the outer keys, or the version after them
        // would be lost.
        QTest::addRow("other values skipped")
            << plist("<key>A</key><array><string>x</string></array><key>B</key><dict><key>C</key><true/></dict>"
                     "<key>CFBundleVersion</key><string>12a</string>")
            << true << std::optional<QString>(QStringLiteral("12a"));
        // Keys and values must pair up. A key at the end of the dict fails the whole parse, not
        // just the lookup of that key.
        QTest::addRow("key without value") << plist("<key>CFBundleVersion</key>") << false << std::optional<QString>();
        QTest::addRow("two values") << plist("<key>CFBundleVersion</key><string>8</string><string>9</string>") << false
                                    << std::optional<QString>();
        QTest::addRow("unknown element") << plist("<key>CFBundleVersion</key><text>8</text>") << false
                                         << std::optional<QString>();
        QTest::addRow("not a plist") << QByteArray("<html><dict/></html>") << false << std::optional<QString>();
        QTest::addRow("broken xml") << QByteArray("<plist><dict><key>a</key><string>b</dict></plist>") << false
                                    << std::optional<QString>();
        // The root holds a single dict; a second one rejects the document even though the first
        // was complete.
        QTest::addRow("trailing element")
            << QByteArray("<plist><dict/><dict/></plist>") << false << std::optional<QString>();
    }

    void info()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, valid);
        QFETCH(std::optional<QString>, version);
        const std::optional<BundleInfo> info = BundleInfo::parse(xml);
        QCOMPARE(info.has_value(), valid);
        // Rows that expect a failed parse have an empty info here, so their version column is not
        // compared and the empty optional is not dereferenced.
        if (info)
            QCOMPARE(info->string(QStringLiteral("CFBundleVersion")), version);
    }

    void readsTheBundleFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("X.bundle/Contents")));
        QFile file(dir.filePath(QStringLiteral("X.bundle/Contents/Info.plist")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(plist("<key>CFBundleVersion</key><string>3</string>"));
        // Closing flushes the buffered bytes; read() opens the file again by its path and could
        // otherwise find it empty.
        file.close();
        QCOMPARE(BundleInfo::read(dir.filePath(QStringLiteral("X.bundle")))->string(QStringLiteral("CFBundleVersion")),
                 QStringLiteral("3"));
        QVERIFY(!BundleInfo::read(dir.filePath(QStringLiteral("missing.bundle"))));
    }

    void location_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<bool>("inside");
        QTest::addRow("applications") << QStringLiteral("root/Applications/Quillo.app") << true;
        QTest::addRow("downloads") << QStringLiteral("home/Downloads/Quillo.app") << false;
        // The two steps up from root/Applications lead to the base folder, so this is
        // home/Downloads/Quillo.app although the text starts with root/Applications.
        QTest::addRow("through ..") << QStringLiteral("root/Applications/../../home/Downloads/Quillo.app") << false;
        // A plain comparison of leading text would accept this one; the folder name has to match
        // as a whole.
        QTest::addRow("prefix only") << QStringLiteral("root/ApplicationsX/Quillo.app") << false;
        QTest::addRow("link into applications") << QStringLiteral("link/Quillo.app") << true;
    }

    // The location test takes the canonical path, so ".." and links are judged by where they lead.
    void location()
    {
        QFETCH(QString, bundle);
        QFETCH(bool, inside);
        QTemporaryDir dir;
        const QDir base(dir.path());
        for (const char *path :
             {"root/Applications/Quillo.app", "home/Downloads/Quillo.app", "root/ApplicationsX/Quillo.app"})
            QVERIFY(base.mkpath(QString::fromLatin1(path)));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("root/Applications")), dir.filePath(QStringLiteral("link"))));
        // The second argument takes the place of the file system's root, so the test does not
        // depend on the machine's own Applications folder.
        QCOMPARE(AppBundle::isInApplications(dir.filePath(bundle), dir.filePath(QStringLiteral("root"))), inside);
    }

    void bundleOfAnExecutable()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Applications/Quillo.app/Contents/MacOS")));
        const QString exe = dir.filePath(QStringLiteral("Applications/Quillo.app/Contents/MacOS/Quillo"));
        QFile file(exe);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The temporary directory may itself be reached through a link, as /var is on macOS. The
        // expected path is therefore built on the canonical one.
        QCOMPARE(AppBundle::bundleOf(exe),
                 QDir(dir.path()).canonicalPath() + QStringLiteral("/Applications/Quillo.app"));
        // Nothing exists at /A/Quillo.app: the extension's path is put together from the two names
        // without asking the disk.
        QCOMPARE(AppBundle::embeddedExtension(QStringLiteral("/A/Quillo.app"),
                                              QStringLiteral("ai.brightloom.kestro.camera")),
                 QStringLiteral(
                     "/A/Quillo.app/Contents/Library/SystemExtensions/ai.brightloom.kestro.camera.systemextension"));
    }
};

QTEST_GUILESS_MAIN(TestBundle)
#include "tst_bundle.moc"
