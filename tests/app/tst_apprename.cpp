// The self-rename's controller with in-memory preferences and a fake starter.
#include "app/AppRename.h"

#include "platform/base/Preferences.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Drives AppRename through an Environment whose callbacks only record what was asked, so no helper
// runs and nothing quits. The bundles are real but empty folders below a temporary root, because a
// target already there or a missing helper folder changes the outcome. Tests set up folders and
// preferences, call consider() and compare the recorded starts, quits and log lines.
class TestAppRename : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<Preferences> m_prefs;
    // Appended before the outcome is decided, so its size counts attempts, failed ones included.
    QStringList m_started;
    int m_quits = 0;
    bool m_startWorks = true;
    bool m_onScreen = true;

    QString path(const QString &relative) const { return QDir::cleanPath(m_root.path() + u'/' + relative); }

    // The callbacks read the members when they are called, not when the environment is built. The
    // prefs pointer is borrowed from m_prefs, which init() replaces, so no controller may be kept
    // from one test to the next.
    AppRename::Environment env(const QString &bundle, const QString &build = QStringLiteral("8"))
    {
        AppRename::Environment e;
        e.prefs = m_prefs.get();
        e.bundlePath = path(bundle);
        e.bundleID = QStringLiteral("ai.brightloom.kestro");
        e.build = build;
        // The temporary root takes the place of the file system's root: Applications is looked up
        // below it, and the machine's own folder stays out of the test.
        e.applicationsRoot = m_root.path();
        e.windowOnScreen = [this] { return m_onScreen; };
        e.startDetached = [this](const QString &program, QString *error) {
            m_started.append(program);
            if (!m_startWorks)
                *error = QStringLiteral("no such program");
            return m_startWorks;
        };
        e.quit = [this] { ++m_quits; };
        return e;
    }

private slots:
    // Runs before each test function and each data row. m_root lasts for the whole run, so
    // Applications is rebuilt here; without that, the "no helper" row would leave later tests
    // without a Helpers folder.
    void init()
    {
        QDir(path(QStringLiteral("Applications"))).removeRecursively();
        QVERIFY(QDir().mkpath(path(QStringLiteral("Applications/Kestro.app/Contents/Helpers/QuilloRename.app"))));
        m_prefs = Preferences::inMemory();
        m_started.clear();
        m_quits = 0;
        m_startWorks = true;
        m_onScreen = true;
    }

    void handsOverAtTheFirstIdleTick_data()
    {
        QTest::addColumn<bool>("onScreen");
        QTest::addRow("window on screen") << true;
        QTest::addRow("window hidden") << false;
    }

    // A tick that isn't idle must not use up the attempt: after consider(false), tried() is still
    // false, and consider(true) then starts the helper and quits.
    void handsOverAtTheFirstIdleTick()
    {
        QFETCH(bool, onScreen);
        m_onScreen = onScreen;
        AppRename rename(env(QStringLiteral("Applications/Kestro.app")));
        LogCapture log;
        rename.consider(false);
        QVERIFY(m_started.isEmpty());
        QVERIFY(!rename.tried());
        rename.consider(true);
        QCOMPARE(m_started,
                 QStringList{path(QStringLiteral(
                     "Applications/Kestro.app/Contents/Helpers/QuilloRename.app/Contents/MacOS/QuilloRename"))});
        QCOMPARE(m_quits, 1);
        QCOMPARE(log.messages(QStringLiteral("rename")),
                 QStringList{QStringLiteral("renaming %1 to %2: starting the helper and quitting")
                                 .arg(path(QStringLiteral("Applications/Kestro.app")),
                                      path(QStringLiteral("Applications/Quillo.app")))});
        rename.consider(true);
        QCOMPARE(m_started.size(), 1);

        // The relaunched app reads the flag once.
        QCOMPARE(AppRename::takeRelaunchWithWindow(*m_prefs), onScreen);
        // The first read removed the flag, and without one the answer is true. The hidden row
        // therefore reads false, then true; the other reads true twice, so only the hidden row
        // proves the removal.
        QCOMPARE(AppRename::takeRelaunchWithWindow(*m_prefs), true);
    }

    void staysOrRefuses_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("failedBuild");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("helper");
        QTest::addColumn<QString>("line"); // %1: the root
        QTest::addRow("target exists") << QStringLiteral("Applications/Kestro.app") << QString() << true << true
                                       << QStringLiteral(
                                              "app stays where it is: %1/Applications/Quillo.app already exists");
        QTest::addRow("Downloads") << QStringLiteral("Downloads/Kestro.app") << QString() << false << true
                                   << QStringLiteral("app stays where it is: not in %1/Applications/Kestro.app or "
                                                     "%1/Applications/Quilly.app");
        QTest::addRow("the move failed for this build")
            << QStringLiteral("Applications/Kestro.app") << QStringLiteral("8") << false << true
            << QStringLiteral("not renaming %1/Applications/Kestro.app: the move failed for build 8");
        // "7" differs from the running build "8" that env() sets by default, so an earlier build's
        // failure doesn't hold this one back.
        QTest::addRow("a new build tries again")
            << QStringLiteral("Applications/Kestro.app") << QStringLiteral("7") << false << true
            << QStringLiteral("renaming %1/Applications/Kestro.app to %1/Applications/Quillo.app: starting the helper "
                              "and quitting");
        QTest::addRow("no helper") << QStringLiteral("Applications/Kestro.app") << QString() << false << false
                                   << QStringLiteral(
                                          "not renaming %1/Applications/Kestro.app: no rename helper in the app");
    }

    void staysOrRefuses()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, failedBuild);
        QFETCH(bool, targetExists);
        QFETCH(bool, helper);
        QFETCH(QString, line);
        if (!failedBuild.isEmpty())
            m_prefs->setValue(QStringLiteral("renameFailedBuild"), failedBuild);
        if (targetExists)
            QVERIFY(QDir().mkpath(path(QStringLiteral("Applications/Quillo.app"))));
        if (!helper)
            QVERIFY(QDir(path(QStringLiteral("Applications/Kestro.app/Contents/Helpers"))).removeRecursively());
        // Creates the bundle for the Downloads row; in the other rows init() has made it already,
        // and mkpath() succeeds on an existing folder.
        QVERIFY(QDir().mkpath(path(bundle)));
        AppRename rename(env(bundle));
        LogCapture log;
        rename.consider(true);
        // arg() replaces every %1, so one argument fills both paths of a line. Comparing the whole
        // list also fails on an extra log line.
        QCOMPARE(log.messages(QStringLiteral("rename")), QStringList{line.arg(m_root.path())});
        // The wording of a row decides what is expected: "not renaming" and "app stays" don't
        // match this prefix, so only the new-build row wants a start and a stored relaunch flag.
        const bool handsOver = line.startsWith(QLatin1String("renaming"));
        QCOMPARE(m_started.size(), handsOver ? 1 : 0);
        QCOMPARE(m_prefs->contains(QStringLiteral("renameRelaunchWithWindow")), handsOver);

        // One attempt per run, even when the situation changes.
        QDir(path(QStringLiteral("Applications/Quillo.app"))).removeRecursively();
        // With the target folder and the failed build gone, two of the refusals no longer apply,
        // yet the count must not change: a refusal uses up the attempt too.
        m_prefs->remove(QStringLiteral("renameFailedBuild"));
        rename.consider(true);
        QCOMPARE(m_started.size(), handsOver ? 1 : 0);
    }

    // A failed start must leave the app running and no relaunch flag behind; a flag left over
    // would be read by a later launch that no helper made.
    void helperThatWontStart()
    {
        m_startWorks = false;
        AppRename rename(env(QStringLiteral("Applications/Kestro.app")));
        LogCapture log;
        rename.consider(true);
        QCOMPARE(m_quits, 0);
        QVERIFY(!m_prefs->contains(QStringLiteral("renameRelaunchWithWindow")));
        QCOMPARE(log.messages(QStringLiteral("rename")).last(),
                 QStringLiteral("couldn't start the rename helper: no such program"));
        rename.consider(true);
        QCOMPARE(m_started.size(), 1);
    }

    // Both known values are logged, but only moveFailed stores the build, which is what makes
    // consider() refuse for that build later.
    void noteLaunch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("failedBuild");
        QTest::addRow("moved") << QStringList{QStringLiteral("Quillo"), QStringLiteral("-renameResult"),
                                              QStringLiteral("moved")}
                               << QStringList{QStringLiteral("started by the rename helper: moved")} << QString();
        QTest::addRow("move failed") << QStringList{QStringLiteral("Quillo"), QStringLiteral("-renameResult"),
                                                    QStringLiteral("moveFailed")}
                                     << QStringList{QStringLiteral("started by the rename helper: moveFailed")}
                                     << QStringLiteral("8");
        QTest::addRow("unknown value") << QStringList{QStringLiteral("Quillo"), QStringLiteral("-renameResult"),
                                                      QStringLiteral("gone")}
                                       << QStringList() << QString();
        // The option is the last argument, so there is no value after it to read.
        QTest::addRow("no value") << QStringList{QStringLiteral("Quillo"), QStringLiteral("-renameResult")}
                                  << QStringList() << QString();
        QTest::addRow("ordinary launch") << QStringList{QStringLiteral("Quillo")} << QStringList() << QString();
    }

    void noteLaunch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lines);
        QFETCH(QString, failedBuild);
        LogCapture log;
        AppRename::noteLaunch(*m_prefs, arguments, QStringLiteral("8"));
        QCOMPARE(log.messages(QStringLiteral("rename")), lines);
        // A missing key becomes an empty string here, so rows with an empty failedBuild pass when
        // nothing was stored.
        QCOMPARE(m_prefs->string(QStringLiteral("renameFailedBuild")).value_or(QString()), failedBuild);
        QVERIFY(!m_prefs->contains(QStringLiteral("renameResult")));
    }
};

QTEST_GUILESS_MAIN(TestAppRename)
#include "tst_apprename.moc"
