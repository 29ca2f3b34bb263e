// The real QuilloRename in a temporary applications root, carried by a stand-in
// app whose executable records the arguments it was started with.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray plist(const QByteArray &id)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + id +
           "</string><key>CFBundleVersion</key><string>8</string></dict></plist>";
}
} // namespace

class TestRenameHelper : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

    QString path(const QString &relative) const { return m_root.filePath(relative); }

    // An app bundle with the helper inside and a recording stand-in executable.
    void makeApp(const QString &name, bool withHelper = true, bool startable = true)
    {
        const QString app = path(QStringLiteral("Applications/") + name);
        QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/MacOS")));
        QFile info(app + QStringLiteral("/Contents/Info.plist"));
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write(plist("ai.brightloom.kestro"));
        if (startable) {
            QFile exe(app + QStringLiteral("/Contents/MacOS/Quillo"));
            QVERIFY(exe.open(QIODevice::WriteOnly));
            exe.write("#!/bin/sh\necho \"$0 $*\" > \"" + QFile::encodeName(path(QStringLiteral("started"))) + "\"\n");
            exe.close();
            QVERIFY(exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        if (withHelper) {
            const QString helper = app + QStringLiteral("/Contents/Helpers/QuilloRename.app/Contents/MacOS");
            QVERIFY(QDir().mkpath(helper));
            QVERIFY(QFile::copy(QStringLiteral(QUILLO_RENAME_BINARY), helper + QStringLiteral("/QuilloRename")));
        }
    }

    int runHelper(const QString &app, QString *output = nullptr)
    {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRO_APPLICATIONS_ROOT"), m_root.path());
        helper.setProcessEnvironment(env);
        helper.setProgram(path(QStringLiteral("Applications/") + app +
                               QStringLiteral("/Contents/Helpers/QuilloRename.app/Contents/MacOS/QuilloRename")));
        helper.start();
        if (!helper.waitForFinished(20000))
            return -1;
        if (output)
            *output = QString::fromUtf8(helper.readAllStandardError());
        return helper.exitCode();
    }

    QString started()
    {
        QFile file(path(QStringLiteral("started")));
        return TestSupportWait(file);
    }

    static QString TestSupportWait(QFile &file)
    {
        for (int i = 0; i < 100 && !file.exists(); ++i)
            QTest::qWait(50);
        QTest::qWait(50);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }

private slots:
    void init()
    {
        QDir(path(QStringLiteral("Applications"))).removeRecursively();
        QFile::remove(path(QStringLiteral("started")));
    }

    void movesAndRelaunches()
    {
        makeApp(QStringLiteral("Kestro.app"));
        QString output;
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("waiting for 0 copies")), qPrintable(output));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("Applications/Kestro.app"))));
        QCOMPARE(started(), QDir(path(QStringLiteral("Applications/Quillo.app/Contents/MacOS/Quillo"))).absolutePath() +
                                QStringLiteral(" -renameResult moved"));
    }

    void waitsForRunningCopies()
    {
        makeApp(QStringLiteral("Kestro.app"));
        makeApp(QStringLiteral("Other.app"), false);
        const QString sleeper = path(QStringLiteral("Applications/Kestro.app/Contents/MacOS/sleeper"));
        const QString elsewhere = path(QStringLiteral("Applications/Other.app/Contents/MacOS/sleeper"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), elsewhere));
        QProcess first, second, other;
        first.start(sleeper, {QStringLiteral("1")});
        second.start(sleeper, {QStringLiteral("2")});
        other.start(elsewhere, {QStringLiteral("30")});
        QVERIFY(first.waitForStarted() && second.waitForStarted() && other.waitForStarted());
        QString output;
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("waiting for 2 copies")), qPrintable(output));
        // Both copies had ended (the helper waited for them); only reaping them is left.
        QVERIFY(first.waitForFinished(1000) && second.waitForFinished(1000));
        QCOMPARE(other.state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("Applications/Quillo.app"))));
        QVERIFY(started().endsWith(QStringLiteral(" -renameResult moved")));
        other.kill();
        other.waitForFinished();
    }

    void nothingToDoRelaunchesQuillo()
    {
        makeApp(QStringLiteral("Kestro.app"));
        makeApp(QStringLiteral("Quillo.app"), false);
        QCOMPARE(runHelper(QStringLiteral("Kestro.app")), 0);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("Applications/Kestro.app"))));
        QCOMPARE(started(), QDir(path(QStringLiteral("Applications/Quillo.app/Contents/MacOS/Quillo"))).absolutePath() +
                                QStringLiteral(" -renameResult nothingToDo"));
    }

    void unstartableAppExitsWithOne()
    {
        makeApp(QStringLiteral("Kestro.app"), true, false);
        QString output;
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output), 1);
        QVERIFY2(output.contains(QStringLiteral("rename helper: couldn't open")), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestRenameHelper)
#include "tst_renamehelper.moc"
