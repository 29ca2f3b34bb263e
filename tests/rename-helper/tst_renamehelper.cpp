// The real QuilloRename in a temporary applications root, carried by a stand-in
// app whose executable records the arguments it was started with.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

namespace {
// The id goes into the XML as it is, so it must hold no markup characters. The bundle version is
// fixed at 8 for every app made here.
QByteArray plist(const QByteArray &id)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + id +
           "</string><key>CFBundleVersion</key><string>8</string></dict></plist>";
}
} // namespace

// Each test lays out bundles under m_root, runs the helper as a child process and judges it from
// outside: by its exit code, its error output, the folders left behind and the line in the file
// "started". The tests share m_root, so init() has to empty it between them.
class TestRenameHelper : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

    QString path(const QString &relative) const { return m_root.filePath(relative); }

    // An app bundle with the helper inside and a recording stand-in executable.
    void makeApp(const QString &name, bool withHelper = true, bool startable = true)
    {
        // A QVERIFY that fails in here records the failure but returns only from makeApp; the
        // calling test carries on with a half-made bundle.
        const QString app = path(QStringLiteral("Applications/") + name);
        QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/MacOS")));
        QFile info(app + QStringLiteral("/Contents/Info.plist"));
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write(plist("ai.brightloom.kestro"));
        // The executable is called Quillo whatever the bundle's name, so only the folder in its
        // path tells a Kestro.app start from a Quillo.app one. Without `startable`, Contents/MacOS
        // stays empty.
        if (startable) {
            QFile exe(app + QStringLiteral("/Contents/MacOS/Quillo"));
            QVERIFY(exe.open(QIODevice::WriteOnly));
            // $0 is the path the script was started by and $* its arguments, so a start after the
            // move leaves "<root>/Applications/Quillo.app/Contents/MacOS/Quillo -renameResult
            // moved". The output path is absolute because the script can't count on its working
            // directory.
            exe.write("#!/bin/sh\necho \"$0 $*\" > \"" + QFile::encodeName(path(QStringLiteral("started"))) + "\"\n");
            exe.close();
            QVERIFY(exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        if (withHelper) {
            const QString helper = app + QStringLiteral("/Contents/Helpers/QuilloRename.app/Contents/MacOS");
            QVERIFY(QDir().mkpath(helper));
            // QFile::copy keeps the permissions, so the copy can be executed, and it refuses to
            // overwrite, so the bundle must not already hold a helper.
            QVERIFY(QFile::copy(QStringLiteral(QUILLO_RENAME_BINARY), helper + QStringLiteral("/QuilloRename")));
        }
    }

    QString helperPath(const QString &app) const
    {
        return path(QStringLiteral("Applications/") + app +
                    QStringLiteral("/Contents/Helpers/QuilloRename.app/Contents/MacOS/QuilloRename"));
    }

    // Runs the helper carried by `app`, through `wrapper` (a program and its
    // arguments, the helper's path last) when one is given.
    int runHelper(const QString &app, QString *output = nullptr, const QProcessEnvironment &extra = {},
                  const QStringList &wrapper = {})
    {
        QProcess helper;
        // setProcessEnvironment replaces the whole environment, so it starts from the system's.
        // `extra` goes in last and wins over a variable of the same name.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRO_APPLICATIONS_ROOT"), m_root.path());
        env.insert(extra);
        helper.setProcessEnvironment(env);
        if (wrapper.isEmpty()) {
            helper.setProgram(helperPath(app));
        } else {
            helper.setProgram(wrapper.first());
            helper.setArguments(wrapper.mid(1) << helperPath(app));
        }
        helper.start();
        // Also false when the helper couldn't be started. The -1 matches neither exit code the
        // tests expect, and `output` is then left as it was.
        if (!helper.waitForFinished(TestSupport::hangMs))
            return -1;
        if (output)
            *output = QString::fromUtf8(helper.readAllStandardError());
        return helper.exitCode();
    }

    // The app's path as the helper names it.
    QString appPath(const QString &app) const
    {
        // Only the folder is resolved, not the app: canonicalFilePath gives an empty string for a
        // path that doesn't exist, and the app named may have been moved away or never made.
        return QFileInfo(path(QStringLiteral("Applications"))).canonicalFilePath() + u'/' + app;
    }

    QString started()
    {
        QFile file(path(QStringLiteral("started")));
        return TestSupportWait(file);
    }

    // The line the app writes as it starts, once it is whole.
    static QString TestSupportWait(QFile &file)
    {
        QByteArray line;
        // The helper can exit before the app it started has written anything, and the shell
        // creates the file before echo fills it. So a missing file or one without its newline
        // means another try, and closing it each time makes the next read begin at the start.
        TestSupport::waitUntil([&] {
            if (file.open(QIODevice::ReadOnly)) {
                line = file.readAll();
                file.close();
            }
            return line.endsWith('\n');
        });
        return QString::fromUtf8(line).trimmed();
    }

private slots:
    // Runs before every test and every data row. A "started" line left from the previous one would
    // otherwise pass for this one's start.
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
        // The helper's own executable lies inside Kestro.app too, so a count of 0 also shows that
        // it doesn't wait for itself.
        QVERIFY2(output.contains(QStringLiteral("rename helper: waiting for 0 copies in ") +
                                 appPath(QStringLiteral("Kestro.app")) + QStringLiteral(" to quit\n")),
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("rename helper: renamed ") + appPath(QStringLiteral("Kestro.app")) +
                                 QStringLiteral(" to ") + appPath(QStringLiteral("Quillo.app")) + u'\n'),
                 qPrintable(output));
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
        // The copies of sleep give the processes an executable inside a bundle; one started from
        // /bin/sleep would belong to neither app.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), elsewhere));
        QProcess first, second, other;
        // The two copies end a second apart, so a helper that waited only for the first would move
        // the app too early. The third belongs to another bundle and must neither be counted nor
        // hold up the move for its 30 seconds.
        first.start(sleeper, {QStringLiteral("1")});
        second.start(sleeper, {QStringLiteral("2")});
        other.start(elsewhere, {QStringLiteral("30")});
        QVERIFY(first.waitForStarted() && second.waitForStarted() && other.waitForStarted());
        QString output;
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("rename helper: waiting for 2 copies in ") +
                                 appPath(QStringLiteral("Kestro.app")) + QStringLiteral(" to quit\n")),
                 qPrintable(output));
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
        // The new name is already taken, so Kestro.app has to stay where it is and the existing
        // Quillo.app is the one started.
        makeApp(QStringLiteral("Quillo.app"), false);
        QString output;
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("rename helper: nothing to rename (")), qPrintable(output));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("Applications/Kestro.app"))));
        QCOMPARE(started(), QDir(path(QStringLiteral("Applications/Quillo.app/Contents/MacOS/Quillo"))).absolutePath() +
                                QStringLiteral(" -renameResult nothingToDo"));
    }

    // Only ESRCH from pidfd_open means the copy is gone; on any other failure the
    // helper still waits for it, by looking at the process.
    void waitsWithoutAPidfd_data()
    {
        QTest::addColumn<int>("error");
        QTest::addRow("ENOSYS") << ENOSYS;
        QTest::addRow("EPERM") << EPERM;
        QTest::addRow("EMFILE") << EMFILE;
    }

    void waitsWithoutAPidfd()
    {
        QFETCH(int, error);
        makeApp(QStringLiteral("Kestro.app"));
        const QString sleeper = path(QStringLiteral("Applications/Kestro.app/Contents/MacOS/sleeper"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
        QProcess copy;
        copy.start(sleeper, {QStringLiteral("1")});
        QVERIFY(copy.waitForStarted());
        QProcessEnvironment env;
        // Set for the helper's run only; the sleeper is already running without the library. The
        // errno travels as a decimal number, EPERM as "1", which the library reads back with atoi.
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PIDFD_REFUSED_LIBRARY));
        env.insert(QStringLiteral("KESTRO_TEST_PIDFD_ERRNO"), QString::number(error));
        QString output;
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output, env), 0);
        // The copy had ended before the helper moved the app; only reaping it is left.
        QVERIFY(copy.waitForFinished(0));
        // The count shows that the copy was found even though no pidfd could be opened for it.
        QVERIFY2(output.contains(QStringLiteral("waiting for 1 copies in ")), qPrintable(output));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("Applications/Quillo.app"))));
        QVERIFY(started().endsWith(QStringLiteral(" -renameResult moved")));
    }

    // A read-only applications folder, in a private mount namespace, makes the
    // move fail: the app starts again from where it was, told moveFailed.
    void failedMoveRelaunchesFromTheOldPlace()
    {
        // Root also ignores permission bits, so taking away write permission on the folder
        // wouldn't make the move fail; a read-only mount does.
        if (::getuid() != 0)
            QSKIP("a private mount namespace needs root");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare isn't installed");
        // The second "sh" becomes $0 and the folder $1. Binding the folder onto itself makes it a
        // mount that can be turned read-only, and private propagation keeps that from the rest of
        // the system. After the shift, "$@" is the helper's path, and exec makes the helper's exit
        // code the wrapper's.
        const QStringList readOnly{unshare,
                                   QStringLiteral("-m"),
                                   QStringLiteral("--propagation"),
                                   QStringLiteral("private"),
                                   QStringLiteral("sh"),
                                   QStringLiteral("-c"),
                                   QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                                                  "shift && exec \"$@\""),
                                   QStringLiteral("sh"),
                                   path(QStringLiteral("Applications"))};
        // The bind mount needs an existing folder, and init() has removed it.
        QVERIFY(QDir().mkpath(path(QStringLiteral("Applications"))));
        // A trial run with `true` in the helper's place, so that a refused mount skips the test
        // instead of looking like a failing helper. Its mounts end with it, which leaves the
        // folder writable for makeApp.
        if (QProcess::execute(readOnly.first(), readOnly.mid(1) << QStringLiteral("true")) != 0)
            QSKIP("no private mount namespace here");

        makeApp(QStringLiteral("Kestro.app"));
        QString output;
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output, {}, readOnly), 0);
        QVERIFY2(output.contains(QStringLiteral("rename helper: couldn't rename ") + appPath(QStringLiteral("Kestro.app")) +
                                 QStringLiteral(" to ") + appPath(QStringLiteral("Quillo.app")) + QStringLiteral(": ")),
                 qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("rename helper: renamed")));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("Applications/Kestro.app/Contents/Info.plist"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("Applications/Quillo.app"))));
        // The app can still leave its line because "started" lies beside the Applications folder,
        // outside the read-only mount.
        QCOMPARE(started(), QDir(path(QStringLiteral("Applications/Kestro.app/Contents/MacOS/Quillo"))).absolutePath() +
                                QStringLiteral(" -renameResult moveFailed"));
    }

    void unstartableAppExitsWithOne()
    {
        makeApp(QStringLiteral("Kestro.app"), true, false);
        QString output;
        // With no executable in the bundle there is nothing to start, so the test checks the exit
        // code and the message and doesn't wait for a "started" line.
        QCOMPARE(runHelper(QStringLiteral("Kestro.app"), &output), 1);
        QVERIFY2(output.contains(QStringLiteral("rename helper: couldn't open")), qPrintable(output));
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestRenameHelper)
#include "tst_renamehelper.moc"
