// The meeting prompts as a presenter with a connected calendar meets them: an event
// of an earlier meeting is under way, the desktop shows Quillo's notification, and
// the presenter answers it there. The desktop's notification service is a small one
// on the journey's own bus; the calendar is the development backend's Google one.
#include "journeys/Journey.h"

#include "app/AppModel.h"
#include "app/StoreCalendarConnectors.h"
#include "connectors/ConnectorStore.h"
#include "connectors/Credential.h"
#include "support/DevBackend.h"
#include "support/FakeGoogleCalendar.h"
#include "support/FakeNotificationServer.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kStandup = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kDesign = QStringLiteral("11111111-1111-4111-8111-111111111111");
constexpr const char *kServerConnection = "journey-notification-server";

using Journey::findItem;
using Journey::keepMeetings;
using Journey::rowNamed;
using Journey::storeFile;

// A finished meeting as the store keeps it, with its summary, the presenter's notes
// and the calendar event it was of, when given.
QJsonObject meeting(const QString &id, const QString &name, double updatedAt, const QString &summary,
                    const QString &notes = {}, const QString &eventKey = {})
{
    QJsonObject state{{"context", QJsonObject{{"entries", QJsonArray{}}}},
                      {"notes", QJsonObject{{"summary", QJsonObject{{"lead", summary}}}}}};
    QJsonObject stored{{"id", id},
                       {"name", name},
                       {"createdAt", updatedAt - 600},
                       {"updatedAt", updatedAt},
                       {"state", state},
                       {"renamedByUser", false},
                       {"hasDefaultName", false},
                       {"userNotes", notes},
                       {"appDid", QJsonArray{}}};
    if (!eventKey.isEmpty())
        stored.insert("eventKey", eventKey);
    return stored;
}

QJsonObject storedMeeting(const QString &id)
{
    QFile file(storeFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonArray meetings = QJsonDocument::fromJson(file.readAll()).object().value("meetings").toArray();
    for (const QJsonValue &value : meetings) {
        if (value.toObject().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
            return value.toObject();
    }
    return {};
}

} // namespace

class TestJourneyPrompts : public QObject
{
    Q_OBJECT

private slots:
    // A presenter who finished setup on an earlier day, with Google's calendar
    // connected: its standup started a minute ago.
    void initTestCase()
    {
        Journey::World::get().freshStart();
        {
            Journey::App app;
            QVERIFY(app.enterInviteCode());
            QVERIFY(app.waitForText(QStringLiteral("Allow access")));
            Credential credential;
            credential.accessToken = QStringLiteral("journey-google-token");
            credential.account = QStringLiteral("presenter@example.org");
            credential.scopes = StoreCalendarConnectors::calendarScopes();
            app.instance().model.connectors()->storeCredential(credential, QStringLiteral("google"));
        }
        Journey::markSetupDone();

        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto at = [&](int seconds) {
            return QJsonObject{{QStringLiteral("dateTime"), now.addSecs(seconds).toString(Qt::ISODate)}};
        };
        const auto guest = [](const char *email) {
            return QJsonObject{{QStringLiteral("email"), QLatin1String(email)}};
        };
        m_eventID = Journey::World::get().backend().googleCalendar().add(
            {{QStringLiteral("summary"), QStringLiteral("Standup")},
             {QStringLiteral("start"), at(-60)},
             {QStringLiteral("end"), at(30 * 60)},
             {QStringLiteral("hangoutLink"), QStringLiteral("https://meet.google.com/jrn-stnd-upx")},
             {QStringLiteral("attendees"), QJsonArray{guest("presenter@example.org"), guest("sam@example.org")}}});
        QVERIFY(!m_eventID.isEmpty());
        m_notifications = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_notifications->serve(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kServerConnection))));
    }

    void cleanupTestCase()
    {
        m_notifications->stopServing(QDBusConnection(QLatin1String(kServerConnection)));
        m_notifications.reset();
        QDBusConnection::disconnectFromBus(QLatin1String(kServerConnection));
    }

    // "Continue Meeting" on the prompt of an earlier meeting's event, with another
    // meeting's page shown or its own: the meeting goes on camera, its notes take the
    // keyboard, and what the presenter types goes after what was written before, in
    // the editor and in the meeting saved, as after Continue on Camera.
    void aContinuedMeetingsNotesGoOnAtTheirEnd_data()
    {
        QTest::addColumn<bool>("fromItsOwnPage");
        QTest::addRow("from another meeting's page") << false;
        QTest::addRow("from its own page") << true;
    }
    void aContinuedMeetingsNotesGoOnAtTheirEnd()
    {
        QFETCH(bool, fromItsOwnPage);
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines.append(QStringLiteral("Point %1 of the standup").arg(i));
        const QString earlier = lines.join(u'\n');
        const double now = double(QDateTime::currentSecsSinceEpoch());
        keepMeetings({meeting(kDesign, QStringLiteral("Design review"), now - 3600,
                              QStringLiteral("The onboarding ships next week.")),
                      meeting(kStandup, QStringLiteral("Standup"), now - 86400, QStringLiteral("Everyone is on track."),
                              earlier, QStringLiteral("google:") + m_eventID)});
        m_notifications->notes.clear();

        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        // Going on camera needs the account the keyring holds, read as the app starts.
        QVERIFY(TestSupport::waitUntil([&] { return app.instance().model.account()->isSignedIn(); }));
        if (fromItsOwnPage) {
            app.click(rowNamed(app, QStringLiteral("Standup")));
            QVERIFY(app.waitForText(QStringLiteral("Everyone is on track.")));
        }
        // The call check reads the calendar every 2 s; its first read fetches it.
        QVERIFY(TestSupport::waitUntil([&] {
            return std::any_of(m_notifications->notes.cbegin(), m_notifications->notes.cend(), [](const auto &note) {
                return note.actions.contains(QStringLiteral("Continue Meeting"));
            });
        }));
        const auto note = std::find_if(m_notifications->notes.cbegin(), m_notifications->notes.cend(), [](const auto &n) {
            return n.actions.contains(QStringLiteral("Continue Meeting"));
        });
        QCOMPARE(note->summary, QStringLiteral("Standup"));
        QVERIFY(m_notifications->click(*note, QStringLiteral("Continue Meeting")));

        QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
        QQuickItem *edit = app.waitForNamed(QStringLiteral("notepadEdit"));
        QVERIFY(edit);
        QVERIFY(TestSupport::waitUntil([&] { return edit->hasActiveFocus(); }));
        app.key(Qt::Key_Return);
        app.type(QStringLiteral("Ana takes the budget"));

        const QString expected = earlier + QStringLiteral("\nAna takes the budget");
        QCOMPARE(edit->property("text").toString(), expected);
        app.quit();
        QCOMPARE(storedMeeting(kStandup).value("userNotes").toString(), expected);
    }

private:
    std::unique_ptr<FakeNotificationServer> m_notifications;
    QString m_eventID;
};

JOURNEY_MAIN(TestJourneyPrompts)
#include "tst_journey_prompts.moc"
