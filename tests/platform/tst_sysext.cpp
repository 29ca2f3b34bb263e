// The camera's user service against a fake service manager on a private
// session bus, and without one (the camera then starts directly).
#include "SysextRig.h"

#include "platform/sysext/UserServiceExtensionManager.h"
#include "setup/ExtensionInstaller.h"
#include "support/FakeSystemdManager.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace SysextRig;

namespace {

// Every delegate call, in order, as a line.
class RecordingDelegate final : public SystemExtensionDelegate
{
public:
    // One line per call, so a test that compares the whole list catches an extra, missing or
    // misplaced call as well as a wrong one.
    QStringList events;
    QList<SystemExtensionProperties> found;
    // The event line of a failure holds only its code; the whole error is kept here so that
    // failures() can check its domain and texts.
    SystemExtensionError error;
    // What actionForReplacing() returns. It must be set before the activation that may ask, as
    // replacementAsksFirst() does.
    ReplacementAction answer = ReplacementAction::replace;

    // Records the question before answering it, so the list shows that it came ahead of the
    // request's finish or failure.
    ReplacementAction actionForReplacing(const SystemExtensionRequest &, const QString &existing,
                                         const QString &replacement) override
    {
        events.append(QStringLiteral("replace %1 -> %2").arg(existing, replacement));
        return answer;
    }
    void requestNeedsUserApproval(const SystemExtensionRequest &) override
    {
        events.append(QStringLiteral("approval"));
    }
    void requestDidFinish(const SystemExtensionRequest &, int result) override
    {
        events.append(QStringLiteral("finish %1").arg(result));
    }
    void requestDidFail(const SystemExtensionRequest &, const SystemExtensionError &e) override
    {
        error = e;
        events.append(QStringLiteral("fail %1").arg(e.code));
    }
    // Turns the list into one comparable line. Each flag brings its own leading space and is left
    // out when false, always in the same order: version 1 that is enabled and being uninstalled
    // gives "properties [1 enabled uninstalling]", and an empty list gives "properties []".
    void requestFoundProperties(const SystemExtensionRequest &, const QList<SystemExtensionProperties> &list) override
    {
        found = list;
        QStringList entries;
        for (const SystemExtensionProperties &p : list)
            entries.append(QStringLiteral("%1%2%3%4")
                               .arg(p.bundleVersion, p.isEnabled ? QStringLiteral(" enabled") : QString(),
                                    p.isAwaitingUserApproval ? QStringLiteral(" awaiting") : QString(),
                                    p.isUninstalling ? QStringLiteral(" uninstalling") : QString()));
        events.append(QStringLiteral("properties [%1]").arg(entries.join(QStringLiteral(", "))));
    }
};

} // namespace

// Each test builds its own Place, manager and delegate, and a fake service manager where it wants
// one; only the bus and the connection counter are shared. Answers reach the delegate through the
// event loop, so tests wait with the QTRY macros, which keep that loop running.
class TestSysext : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    // Never reset, so no connection name comes back in a later test or data row.
    int connections = 0;

    // A new name at each call: the fake service manager and the manager under test each get a
    // connection of their own, and talk over the bus as two separate clients.
    QDBusConnection connection() { return bus->connect(QStringLiteral("conn%1").arg(++connections)); }

private slots:
    // Qt Test runs this before the first test and skips them all if it fails, so a machine without
    // the daemon reports one clear failure.
    void initTestCase()
    {
        bus = std::make_unique<PrivateBus>();
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon didn't start: scripts/install-deps installs it");
    }

    // Runs after the last test, when the managers and fakes that the tests kept on their stacks
    // are gone.
    void cleanupTestCase() { bus.reset(); }

    // One row for each kind of character that systemd would interpret in an ExecStart line.
    void quoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        // Unquoted, the space would split the path into two arguments.
        QTest::addRow("space") << QStringLiteral("/a home/x") << QStringLiteral("\"/a home/x\"");
        // systemd expands %h to the home folder; the doubled percent sign stands for a plain one.
        QTest::addRow("specifier") << QStringLiteral("/100%h") << QStringLiteral("\"/100%%h\"");
        // systemd would put the variable's value here; $$ gives a literal dollar sign.
        QTest::addRow("variable") << QStringLiteral("$HOME") << QStringLiteral("\"$$HOME\"");
        // Without the C++ escapes, a"b\c becomes "a\"b\\c": the inner quote must not end the word,
        // nor the backslash start an escape.
        QTest::addRow("quote and backslash") << QStringLiteral("a\"b\\c") << QStringLiteral("\"a\\\"b\\\\c\"");
        // A raw line break would end the ExecStart line and turn the rest into a directive of its
        // own, here a second command to run. Written as \x0a it stays inside the word.
        QTest::addRow("line break") << QStringLiteral("a\nExecStartPre=/bin/x")
                                    << QStringLiteral("\"a\\x0aExecStartPre=/bin/x\"");
    }

    // No path can change the command: every argument is one quoted word.
    void quoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(UserServiceExtensionManager::quoteArgument(argument), quoted);
    }

    // Follows one activation from the request to the bus calls, the unit file and the copy on
    // disk, then asks for the properties of what was installed.
    void activatesThroughTheServiceManager()
    {
        Place place;
        // The device and the camera's line are in place before the request, so the activation can
        // finish without waiting for approval.
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        // submitActivation() must return before it reports anything; the delegate hears of the
        // result only once the event loop runs.
        QVERIFY(delegate.events.isEmpty());
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});
        // The order matters: systemd sends most of its signals only once a client has subscribed,
        // and it must reload to see the new unit file before the unit is enabled and restarted by
        // name.
        QCOMPARE(systemd.calls,
                 (QStringList{QStringLiteral("Subscribe"), QStringLiteral("Reload"),
                              QStringLiteral("EnableUnitFiles ai.brightloom.kestro.camera.service "
                                             "persistent force"),
                              QStringLiteral("RestartUnit ai.brightloom.kestro.camera.service replace")}));
        QFile unit(manager.unitPath());
        QCOMPARE(manager.unitPath(),
                 place.home + QStringLiteral("/.config/systemd/user/ai.brightloom.kestro.camera.service"));
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(unit.readAll());
        // systemd ignores keys that begin with X-, so the unit can carry the version of the copy
        // it starts.
        QVERIFY2(text.contains(QStringLiteral("\nX-Kestro-Bundle-Version=1\n")), qPrintable(text));
        // Both paths are quoted words. The applications folder is named "apps 100%" on disk, and
        // its percent sign is doubled here; directMode() checks that the same argument is passed
        // plain when no unit is involved.
        QVERIFY2(text.contains(QStringLiteral("\nExecStart=\"") + place.copy(1) +
                               QStringLiteral("/Contents/MacOS/ai.brightloom.kestro.camera\" --applications-root \"") +
                               place.dir.filePath(QStringLiteral("apps 100%%")) + QStringLiteral("\"\n")),
                 qPrintable(text));
        // With on-failure, systemd starts the camera again after a crash but not after a clean
        // exit.
        QVERIFY(text.contains(QStringLiteral("\nRestart=on-failure\n")));
        // Enabling the unit ties it to this target, which brings the camera up with the user's
        // service manager.
        QVERIFY(text.contains(QStringLiteral("\nWantedBy=default.target\n")));
        const QFileInfo copied(place.copy(1) + QStringLiteral("/Contents/MacOS/") + cameraID);
        QVERIFY(copied.isExecutable());
        // Masked down to these two bits, the permissions must be empty: neither the group nor
        // others may read the copy.
        QCOMPARE(QFileInfo(place.copy(1)).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // Qt keeps permissions as hex digits, with the group and others in the last two. A folder
        // of mode 0700 leaves 0 under this mask; one of mode 0755 would leave 0x055 and fail.
        QCOMPARE(QFile::permissions(place.home + QStringLiteral("/.local/share/Kestro/SystemExtensions")) & 0x077,
                 QFileDevice::Permissions());

        // The same delegate goes on recording, so the answer is its second event, after "finish
        // 0".
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 2);
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1 enabled]"));
    }

    // An activation can fail in two ways: the start job ends badly, or a bus call is refused. A
    // job's result goes into the description and leaves the underlying text empty; a refused call
    // puts the error's name in the description and its message in the underlying text.
    void failures_data()
    {
        QTest::addColumn<QString>("jobResult");
        QTest::addColumn<QString>("failingMethod");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("underlying");
        QTest::addRow("job failed") << QStringLiteral("failed") << QString()
                                    << QStringLiteral("The Quillo camera didn't start (failed)") << QString();
        // The job result is "done" here and in the next row, so the refused call is the only thing
        // that can fail the request.
        QTest::addRow("restart refused") << QStringLiteral("done") << QStringLiteral("RestartUnit")
                                         << QStringLiteral(
                                                "The Quillo camera didn't start (org.freedesktop.systemd1.NoSuchUnit)")
                                         << QStringLiteral("Unit not found.");
        QTest::addRow("reload refused") << QStringLiteral("done") << QStringLiteral("Reload")
                                        << QStringLiteral(
                                               "The Quillo camera didn't start (org.freedesktop.systemd1.NoSuchUnit)")
                                        << QStringLiteral("Unit not found.");
    }

    void failures()
    {
        QFETCH(QString, jobResult);
        QFETCH(QString, failingMethod);
        QFETCH(QString, description);
        QFETCH(QString, underlying);
        Place place;
        place.addCamera();
        FakeSystemdManager systemd(connection());
        systemd.jobResult = jobResult;
        // The empty name of the first row means that no method is refused.
        if (!failingMethod.isEmpty())
            systemd.errors.insert(failingMethod, {QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                                  QStringLiteral("Unit not found.")});
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        // Every row ends in the same code, so the texts below are what tells the causes apart. The
        // list must hold this one event: no approval or finish beside it.
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("fail 1")});
        QCOMPARE(delegate.error.errorDomain, QStringLiteral("ai.brightloom.kestro.sysext"));
        QCOMPARE(delegate.error.description, description);
        QCOMPARE(delegate.error.underlying, underlying);
    }

    // Running without the camera's device: held until the device shows, and
    // finished before any answer shows it enabled.
    void approvalHeldUntilTheDeviceShows()
    {
        // No device is added yet, and the camera itself says it has none.
        Place place;
        place.cameraAnswers("none\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("approval")});
        // Asking for the properties must not end the held activation: it adds one answer,
        // "awaiting", and no finish.
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 2);
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1 awaiting]"));
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 4);
        // Events 1 and 2 were "approval" and "awaiting". The held activation must then finish as
        // event 3, ahead of the answer that reports the camera enabled as event 4.
        QCOMPARE(delegate.events.mid(2),
                 (QStringList{QStringLiteral("finish 0"), QStringLiteral("properties [1 enabled]")}));
    }

    // The device is present in every row, so only the camera's line decides the answer. Just one
    // of the lines counts as stuck; the others that keep the camera waiting don't call for a
    // reload.
    void cameraSaysHowItStandsWithItsDevice_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("stuck");
        QTest::addRow("writing") << QByteArray("writing /dev/video7\n") << QStringLiteral("properties [1 enabled]")
                                 << false;
        // Left offering neither capture nor output: only a reload of the module helps.
        QTest::addRow("stuck") << QByteArray("stuck /dev/video7\n") << QStringLiteral("properties [1 awaiting]") << true;
        QTest::addRow("held in another format")
            << QByteArray("other-format /dev/video7\n") << QStringLiteral("properties [1 awaiting]") << false;
        // Another user's camera writes to it; this one waits for it to close.
        QTest::addRow("written by another camera")
            << QByteArray("other-writer /dev/video7\n") << QStringLiteral("properties [1 awaiting]") << false;
        // The module was loaded a moment ago and the camera hasn't taken it yet.
        QTest::addRow("not taken yet") << QByteArray("none\n") << QStringLiteral("properties [1 awaiting]") << false;
    }

    // A device named like the camera is not yet a camera that call apps list:
    // the camera's own word about it counts.
    void cameraSaysHowItStandsWithItsDevice()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, answer);
        QFETCH(bool, stuck);
        Place place;
        place.addCamera();
        place.cameraAnswers(line);
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        // Any single event will do: the activation finishes or asks for approval depending on the
        // row, and the answer to the properties request is what is compared.
        QTRY_COMPARE(delegate.events.size(), 1);
        delegate.events.clear();
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{answer});
        QCOMPARE(manager.cameraDeviceStuck(), stuck);

        // Once the camera writes, the camera is on.
        Place::writeFile(place.dir.filePath(QStringLiteral("loopback")), "writing /dev/video7\n");
        delegate.events.clear();
        manager.submitProperties(cameraID, &delegate);
        // In the "awaiting" rows the first activation is still held, so its finish comes before
        // the new answer and makes two events. In the "writing" row it finished long ago, and the
        // answer comes alone.
        QTRY_COMPARE(delegate.events.size(), answer.contains(QLatin1String("awaiting")) ? 2 : 1);
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1 enabled]"));
        // The stuck state follows the camera's latest line; once set, it must not outlive the line
        // that caused it.
        QVERIFY(!manager.cameraDeviceStuck());
    }

    void replacementAsksFirst_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addRow("replaced") << true;
        QTest::addRow("cancelled") << false;
    }

    void replacementAsksFirst()
    {
        QFETCH(bool, replace);
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});
        // Drops the calls of the first activation, so that the count below covers the second one
        // alone.
        systemd.calls.clear();
        place.setVersion("2");
        // Set before the second request, since the delegate is asked while that request runs.
        delegate.answer = replace ? SystemExtensionDelegate::ReplacementAction::replace
                                  : SystemExtensionDelegate::ReplacementAction::cancel;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 3);
        // Skips the first activation's "finish 0". The question names the installed version and
        // then the bundle's; a refusal ends the request with code 11.
        QCOMPARE(delegate.events.mid(1), (QStringList{QStringLiteral("replace 1 -> 2"),
                                                      replace ? QStringLiteral("finish 0") : QStringLiteral("fail 11")}));
        // A replacement makes as many calls as the first activation did: subscribe, reload, enable
        // and restart. A cancelled one must not touch the service manager at all.
        QCOMPARE(systemd.calls.size(), replace ? 4 : 0);
        // The older copy goes only once the new one finished.
        QCOMPARE(QFileInfo::exists(place.copy(1)), !replace);
        // After a refusal no copy of version 2 may be left either.
        QCOMPARE(QFileInfo::exists(place.copy(2)), replace);
    }

    void properties_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("fileState");
        QTest::addColumn<QString>("answer");
        // The service manager would call the unit enabled, but with nothing installed the list
        // must still be empty.
        QTest::addRow("nothing installed") << false << QStringLiteral("enabled") << QStringLiteral("properties []");
        // A masked unit can't be started, so it is reported as being uninstalled, even though its
        // camera still answers and counts as enabled.
        QTest::addRow("masked") << true << QStringLiteral("masked-runtime")
                                << QStringLiteral("properties [1 enabled uninstalling]");
        QTest::addRow("enabled") << true << QStringLiteral("enabled") << QStringLiteral("properties [1 enabled]");
    }

    void properties()
    {
        QFETCH(bool, install);
        QFETCH(QString, fileState);
        QFETCH(QString, answer);
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        systemd.unitFileState = fileState;
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        // The installing request's own event is cleared, so each row compares only the answer to
        // the properties request.
        if (install) {
            manager.submitActivation(cameraID, &delegate);
            QTRY_COMPARE(delegate.events.size(), 1);
            delegate.events.clear();
        }
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{answer});
    }

    // A link planted among the copies is removed as a link; the folder it points to keeps its files.
    void clearingNeverFollowsALink_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("an older copy") << QStringLiteral("2");
        QTest::addRow("the copy's own place") << QStringLiteral("1");
        QTest::addRow("the partial copy") << QStringLiteral("1.partial");
    }

    // Plants a link to a folder outside the copies under each name that an activation clears or
    // writes to, then checks both ends of it.
    void clearingNeverFollowsALink()
    {
        QFETCH(QString, name);
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        const QString victim = place.dir.filePath(QStringLiteral("victim"));
        // The file sits one level down, so a removal that walks through the link would show even
        // if it only emptied subfolders.
        QVERIFY(QDir().mkpath(victim + QStringLiteral("/inside")));
        Place::writeFile(victim + QStringLiteral("/inside/keep"), "kept");
        const QString versions = place.home + QStringLiteral("/.local/share/Kestro/SystemExtensions");
        QVERIFY(QDir().mkpath(versions));
        // Must be in place before the activation, whose clearing is what is tested.
        QVERIFY(QFile::link(victim, versions + u'/' + name));

        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});

        // Compares the whole listing: the file is still there, and nothing of the copy was written
        // through the link either.
        QCOMPARE(QDir(victim + QStringLiteral("/inside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("keep")});
        // False for a missing entry as well as for a real folder, so it fits all rows: the link is
        // gone whether or not a copy has taken its name.
        QVERIFY(!QFileInfo(versions + u'/' + name).isSymLink());
        // Version 1 must really have been installed, as an activation that cleared nothing and
        // copied nothing would pass the checks above.
        QVERIFY(QFileInfo(place.copy(1) + QStringLiteral("/Contents/MacOS/") + cameraID).isExecutable());
        QVERIFY(!QFileInfo(place.copy(1)).isSymLink());
    }

    // Without a service manager the unit is still written and the copy starts by
    // itself; the activation's answer waits for the camera to answer and say how
    // it stands with its device.
    void directMode()
    {
        // No FakeSystemdManager is made here, so nobody on the bus answers for systemd.
        Place place;
        place.addCamera();
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        // The stand-in writes its arguments after it creates the file.
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
        QVERIFY(QFileInfo::exists(manager.unitPath()));
        QFile started(place.started);
        QVERIFY(started.open(QIODevice::ReadOnly));
        // The arguments go straight to the program, so the percent sign stays single and there are
        // no quotes; that escaping belongs to the unit file alone.
        QCOMPARE(QString::fromUtf8(started.readAll()).trimmed(),
                 QStringLiteral("--applications-root ") + place.dir.filePath(QStringLiteral("apps 100%")));
        // Leaves time for an answer given too early to show up before the list is found empty.
        QTest::qWait(300);
        QCOMPARE(delegate.events, QStringList());
        // A device exists, but the camera says it has none; its word decides, and the activation
        // asks for approval.
        place.cameraAnswers("none\n");
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("approval")});
        // Its socket falls silent: not running, and started again; the answer
        // waits a few seconds for the socket first.
        place.cameraEnds();
        // Removed so that the file's return proves a second start.
        QFile::remove(place.started);
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.events.size(), 2, 30000);
        // Neither enabled nor awaiting: installed, but not running at the time of the answer.
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1]"));
        // The stand-in writes its arguments after it creates the file.
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
    }

    // Answers asked for while one waits for the camera it started directly
    // wait for that camera too, rather than start another.
    void directStartIsMadeOnce()
    {
        Place place;
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        // The second request must come after the start and before the camera answers, the very
        // moment when another start could be made by mistake.
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
        RecordingDelegate during;
        manager.submitProperties(cameraID, &during);
        // Time for a second start to leave its mark before the camera is allowed to answer.
        QTest::qWait(300);
        place.cameraAnswers("none\n");
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("approval")});
        QTRY_COMPARE(during.events, QStringList{QStringLiteral("properties [1 awaiting]")});
        place.cameraEnds();
        QFile started(place.started);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll().count('\n'), 1);
        started.close();
        // Removing the file makes the count begin again at zero for the second half.
        QVERIFY(QFile::remove(place.started));

        // Both requests are made before the event loop runs again, and the camera has ended. They
        // must share one new start, and each delegate still gets its own answer.
        RecordingDelegate first, second;
        manager.submitProperties(cameraID, &first);
        manager.submitProperties(cameraID, &second);
        // The longer limit covers the few seconds spent waiting for the silent socket before the
        // camera is started again.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(place.started).size() > 0, 30000);
        place.cameraAnswers("none\n");
        QTRY_COMPARE_WITH_TIMEOUT(first.events, QStringList{QStringLiteral("properties [1 awaiting]")}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(second.events, QStringList{QStringLiteral("properties [1 awaiting]")}, 30000);
        QVERIFY(started.open(QIODevice::ReadOnly));
        // Two questions, one line: only one camera was started.
        QCOMPARE(started.readAll().count('\n'), 1);
    }

    // A camera slower than an answer's few seconds: the activation waits for
    // it, however long, and then follows what it says of its device.
    void activationWaitsForASlowCamera_data()
    {
        // The device is present in both rows; the line the camera writes once it answers decides
        // between finishing and asking for approval.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("answer");
        QTest::addRow("with its device") << QByteArray("writing /dev/video7\n") << QStringLiteral("finish 0");
        QTest::addRow("without one") << QByteArray("none\n") << QStringLiteral("approval");
    }

    void activationWaitsForASlowCamera()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, answer);
        Place place;
        place.addCamera();
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
        // Longer than the few seconds a properties answer waits for the socket, so an activation
        // bound by the same limit would have reported something by now.
        QTest::qWait(6000);
        QCOMPARE(delegate.events, QStringList());
        place.cameraAnswers(line);
        QTRY_COMPARE(delegate.events, QStringList{answer});
    }

    // A line left by a camera that ended says nothing of the device: the
    // service runs, but its camera stays silent, so it isn't running.
    void aSilentCameraIsNotRunning()
    {
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});
        // Only the camera goes: the fake service manager stays on the bus, and the device added
        // above is still there.
        place.cameraEnds();
        delegate.events.clear();
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.events, QStringList{QStringLiteral("properties [1]")}, 30000);
        // The device's presence must not be read from the old line either, once nobody answers for
        // it.
        QVERIFY(!manager.cameraDevicePresent());
    }

    // Without a service manager the installer asks how the camera stands; the
    // camera is started directly and its socket answers a moment later: the
    // installer follows the camera that now runs, with its device or waiting
    // for one.
    void installerFollowsACameraStartedDirectly_data()
    {
        // The device and the camera's line change together, and the state expected of the
        // installer follows from them.
        QTest::addColumn<bool>("device");
        QTest::addColumn<ExtensionInstaller::State>("state");
        QTest::addRow("with its device") << true << ExtensionInstaller::State::installed;
        QTest::addRow("without a device yet") << false << ExtensionInstaller::State::needsApproval;
    }

    void installerFollowsACameraStartedDirectly()
    {
        QFETCH(bool, device);
        QFETCH(ExtensionInstaller::State, state);
        // Used for the earlier run and for the later one, so the camera's situation is the same in
        // both.
        const QByteArray line = device ? "writing /dev/video7\n" : "none\n";
        Place place;
        if (device)
            place.addCamera();
        UserServiceExtensionManager manager(place.options(connection()));
        {
            // Installed at an earlier run, which has ended since.
            RecordingDelegate earlier;
            manager.submitActivation(cameraID, &earlier);
            QTRY_VERIFY(QFileInfo(place.started).size() > 0);
            place.cameraAnswers(line);
            QTRY_COMPARE(earlier.events.size(), 1);
            place.cameraEnds();
            // From here on, the file can only come from a start that the installer's question
            // caused.
            QVERIFY(QFile::remove(place.started));
        }

        // The test never advances this clock, so the installer has to reach its state from the
        // manager's answer, not from a check it makes after some time.
        ManualClock clock;
        ExtensionInstaller::Environment env;
        // The same version as the installed copy, so there is nothing to replace and the installer
        // only has to learn how the camera stands.
        env.bundleVersion = [] { return std::optional(QStringLiteral("1")); };
        env.isInApplications = [] { return true; };
        // A fixed answer for each row, in step with the device set up above.
        env.cameraPresent = [device] { return device; };
        env.moduleNeedsReload = [] { return false; };
        ExtensionInstaller installer(manager, clock, env);
        // Asks without turning anything on: the start that follows comes from the question alone.
        installer.refresh();
        // The camera is started, and comes to answer on its socket.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(place.started).size() > 0, 30000);
        place.cameraAnswers(line);
        QTRY_COMPARE_WITH_TIMEOUT(installer.state(), state, 30000);
    }
};

// Runs the tests on a QCoreApplication: they need an event loop for the bus, but no display.
QTEST_GUILESS_MAIN(TestSysext)
#include "tst_sysext.moc"
