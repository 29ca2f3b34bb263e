// The freedesktop notification center against a fake notification server on a
// private session bus that this test starts (dbus-daemon) and stops.
#include "meetings/FreedesktopNotificationCenter.h"
#include "meetings/MeetingNotifier.h"
#include "support/FakeNotificationServer.h"
#include "support/ManualClock.h"
#include "support/PrivateBusArguments.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The two names keep separate entries in Qt's list of connections, so the fake server and the
// center each get their own connection to the bus. Their calls and signals then travel through
// dbus-daemon although both ends live in this one process.
constexpr const char *serverConnection = "fake-notification-server";
constexpr const char *clientConnection = "app";

} // namespace

// The daemon runs for the whole test case, while the fake server and both connections are renewed
// around each test. Notes, closed ids and the service name of one test therefore don't reach the
// next.
class TestDBusNotifications : public QObject
{
    Q_OBJECT

    QTemporaryDir busDir;
    QProcess bus;
    QString address;
    // Owned by hand: init() creates it, and cleanup() deletes it and sets it back to null.
    FakeNotificationServer *server = nullptr;

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QFAIL("dbus-daemon is missing: scripts/install-deps installs it");
        QVERIFY(busDir.isValid());
        bus.setProgram(daemon);
        bus.setArguments(TestSupport::privateBusArguments(busDir.path()));
        bus.start();
        QVERIFY(bus.waitForStarted(TestSupport::hangMs));
        // The daemon prints its address as one line. Waiting also for the process to end lets a
        // daemon that fails at startup show up as an empty address below, not as a timeout here.
        QTRY_VERIFY(bus.canReadLine() || bus.state() != QProcess::Running);
        address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY2(!address.isEmpty(), "dbus-daemon printed no address");
    }

    void init()
    {
        QDBusConnection serverBus = QDBusConnection::connectToBus(address, QString::fromLatin1(serverConnection));
        QVERIFY(serverBus.isConnected());
        server = new FakeNotificationServer;
        QVERIFY(server->serve(serverBus));
    }

    void cleanup()
    {
        // The order matters: the server leaves the bus while its connection still exists, then it
        // is deleted, then the names are dropped. The client's name goes too, so that the next
        // connectToBus() under it opens a new connection.
        server->stopServing(QDBusConnection(QString::fromLatin1(serverConnection)));
        delete server;
        server = nullptr;
        QDBusConnection::disconnectFromBus(QString::fromLatin1(serverConnection));
        QDBusConnection::disconnectFromBus(QString::fromLatin1(clientConnection));
    }

    void cleanupTestCase()
    {
        // A polite stop first, and a kill if that takes longer than three seconds. The last wait
        // collects the process, so that the QProcess isn't destroyed while it still runs.
        bus.terminate();
        if (!bus.waitForFinished(3000))
            bus.kill();
        bus.waitForFinished(TestSupport::hangMs);
    }

    void postsWithActionsAndHearsTheAnswer()
    {
        ManualClock clock;
        auto center = std::make_unique<FreedesktopNotificationCenter>(
            QDBusConnection::connectToBus(address, QString::fromLatin1(clientConnection)));
        MeetingNotifier notifier(std::move(center), clock);
        notifier.setup();
        QList<MeetingPrompter::Prompt> accepted;
        notifier.onAccept = [&](const MeetingPrompter::Prompt &prompt) { accepted.append(prompt); };

        // The answer comes through a callback once the event loop has run. The fake server lives
        // in this same thread, so it can only reply while QTRY_VERIFY spins that loop.
        std::optional<MeetingNotifier::Access> access;
        notifier.access([&](MeetingNotifier::Access a) { access = a; });
        QTRY_VERIFY(access);
        QCOMPARE(*access, MeetingNotifier::Access::authorized);

        MeetingPrompter::Prompt prompt{QStringLiteral("call:1"), MeetingPrompter::Prompt::Reason::inCall, std::nullopt,
                                       QStringLiteral("Zoom"), std::nullopt};
        notifier.show(prompt);
        QTRY_COMPARE(server->notes.size(), 1);
        const auto note = server->notes.first();
        QCOMPARE(note.appName, QStringLiteral("Quillo"));
        QCOMPARE(note.summary, QStringLiteral("Meeting"));
        QCOMPARE(note.body, QStringLiteral("You're in a call in Zoom. Open a Quillo meeting note?"));
        // The actions are one flat list of key and label pairs: index 2 is the accept key and
        // index 3 its label. "default" stands for a click on the notification itself and so has no
        // label.
        QCOMPARE(note.actions, (QStringList{"default", "", "kestro.meeting.accept", "Start Meeting",
                                            "kestro.meeting.dismiss", "Not Now"}));
        // In the freedesktop protocol a timeout of 0 means that the notification never expires by
        // itself.
        QCOMPARE(note.timeout, 0);

        // Another app's notification answered on the same signal is not ours.
        emit server->ActionInvoked(note.id + 100, QStringLiteral("default"));
        // Ours is accepted by the button (signals arrive in order, so the foreign
        // one was seen first).
        emit server->ActionInvoked(note.id, QStringLiteral("kestro.meeting.accept"));
        QTRY_COMPARE(accepted.size(), 1);
        QCOMPARE(accepted.first().id, QStringLiteral("call:1"));
        // Accepting also takes the notification down, by the id the server gave it and not by the
        // prompt's own "call:1".
        QTRY_COMPARE(server->closed, QList<uint>{note.id});
        QVERIFY(!notifier.showing());
    }

    void closingDeclinesAndWithdrawingCloses()
    {
        ManualClock clock;
        MeetingNotifier notifier(std::make_unique<FreedesktopNotificationCenter>(
                                     QDBusConnection::connectToBus(address, QString::fromLatin1(clientConnection))),
                                 clock);
        notifier.setup();
        QStringList dismissed;
        notifier.onDismiss = [&](const QString &id) { dismissed.append(id); };

        using Reason = MeetingPrompter::Prompt::Reason;
        notifier.show(MeetingPrompter::Prompt{QStringLiteral("google:a"), Reason::startsSoon, std::nullopt,
                                              std::nullopt, QUuid::createUuid()});
        QTRY_COMPARE(server->notes.size(), 1);
        // Index 3 is the label of the accept button. This prompt carries a QUuid in its last
        // field; the prompt of the test above has none and offers "Start Meeting".
        QCOMPARE(server->notes.first().actions.at(3), QStringLiteral("Continue Meeting"));

        // Replaced by another prompt: the first is closed on the server, and its
        // close is no answer.
        notifier.show(MeetingPrompter::Prompt{QStringLiteral("google:b"), Reason::startsSoon});
        QTRY_COMPARE(server->notes.size(), 2);
        QTRY_COMPARE(server->closed, QList<uint>{server->notes.first().id});
        QVERIFY(dismissed.isEmpty());

        // The presenter closes the second one.
        emit server->NotificationClosed(server->notes.last().id, 2);
        // Reason 2 is the protocol's code for a notification dismissed by the user. The callback
        // gets the prompt's id, and only the second one's, since the first was replaced without an
        // answer.
        QTRY_COMPARE(dismissed, QStringList{"google:b"});
        QVERIFY(!notifier.showing());
    }

    void withoutAServerAccessIsDenied()
    {
        // Constructing by name looks up the connection init() opened and makes no new one. Giving
        // up the service name leaves the bus running with nobody to answer for notifications.
        QDBusConnection serverBus(QString::fromLatin1(serverConnection));
        serverBus.unregisterService(QString::fromLatin1(FreedesktopNotificationCenter::service));
        ManualClock clock;
        MeetingNotifier notifier(std::make_unique<FreedesktopNotificationCenter>(
                                     QDBusConnection::connectToBus(address, QString::fromLatin1(clientConnection))),
                                 clock);
        std::optional<MeetingNotifier::Access> access;
        notifier.access([&](MeetingNotifier::Access a) { access = a; });
        // The denial has to arrive as an answer too: a callback that is never called would time
        // out here.
        QTRY_VERIFY(access);
        QCOMPARE(*access, MeetingNotifier::Access::denied);
    }
};

// D-Bus and QProcess need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestDBusNotifications)
#include "tst_dbusnotifications.moc"
