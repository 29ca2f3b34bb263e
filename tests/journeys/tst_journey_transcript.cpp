// What is said in a meeting, as a presenter meets it: the development speech
// service hears the private sound server's microphone, the words become the live
// meeting's transcript, and after End Meeting the Transcript tab and the store
// hold the same lines. Without a microphone the live meeting's page says so.
#include "journeys/Journey.h"

#include "meetings/FileMeetingPersistence.h"
#include "support/DevBackend.h"
#include "support/FakeSpeechService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// The meetings as the app keeps them on disk: while one is live, its store's
// journal carries its changes.
QJsonArray storedMeetings()
{
    const auto stored = FileMeetingPersistence::readStored(Journey::World::dataDir() + QStringLiteral("/sessions"));
    QJsonArray meetings;
    for (const Meeting &meeting : stored ? stored->meetings : QList<Meeting>())
        meetings.append(MeetingStoreEncoder::meetingObject(meeting));
    return meetings;
}

// The transcript lines of a stored meeting's state, in order.
QStringList storedLines(const QJsonObject &meeting)
{
    QStringList lines;
    const QJsonArray entries = meeting.value(QLatin1String("state"))
                                   .toObject()
                                   .value(QLatin1String("context"))
                                   .toObject()
                                   .value(QLatin1String("entries"))
                                   .toArray();
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        if (object.value(QLatin1String("type")) == QLatin1String("line"))
            lines.append(object.value(QLatin1String("text")).toString());
    }
    return lines;
}

void collectNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (!item || !item->isVisible())
        return;
    if (item->objectName() == name && item->width() > 0 && item->height() > 0)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectNamed(child, name, found);
}

// The texts of the transcript rows the window shows, top to bottom.
QStringList shownLines(const Journey::App &app)
{
    QList<QQuickItem *> rows;
    collectNamed(app.window()->contentItem(), QStringLiteral("lineText"), rows);
    std::sort(rows.begin(), rows.end(),
              [](QQuickItem *a, QQuickItem *b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
    QStringList lines;
    for (QQuickItem *row : std::as_const(rows))
        lines.append(row->property("text").toString());
    return lines;
}

} // namespace

class TestJourneyTranscript : public QObject
{
    Q_OBJECT

private slots:
    void init() { Journey::World::get().freshStart(); }

    void whatIsSaidIsTheTranscript()
    {
        if (!Journey::World::hasSoundServer())
            QSKIP("no sound server: run under scripts/with-sound-server");
        Journey::App app;
        QVERIFY(app.signInAndSetUp());
        QVERIFY(app.clickText(QStringLiteral("Start a meeting")));
        QVERIFY(app.waitForText(QStringLiteral("End Meeting")));

        // The microphone (the sound server's tone) reaches the speech service,
        // whose words become the live meeting's transcript, kept on disk as it
        // grows. They are nothing Quillo did.
        const QString sentence = QStringLiteral("Hello from the development speech service.");
        QString id;
        const bool heard = TestSupport::waitUntil(
            [&] {
                for (const QJsonValue &meeting : storedMeetings()) {
                    if (storedLines(meeting.toObject()).contains(sentence)) {
                        id = meeting.toObject().value(QLatin1String("id")).toString();
                        return true;
                    }
                }
                return false;
            },
            60000);
        QVERIFY2(heard, qPrintable(app.texts().join(QStringLiteral(" | "))));
        QVERIFY(!app.showing(QStringLiteral("Quillo did")));
        QVERIFY(!app.named(QStringLiteral("listeningTrouble")));

        // Ending the meeting mid-sentence: the page turns to the summary.
        QVERIFY(app.clickText(QStringLiteral("End Meeting")));
        QVERIFY(app.waitUntilGone(QStringLiteral("End Meeting")));
        QVERIFY(app.waitForText(QStringLiteral("A short meeting, wrapped up by the development backend.")));
        QVERIFY(app.clickText(QStringLiteral("Transcript")));
        QVERIFY(app.waitForText(sentence));
        QVERIFY(!app.showing(QStringLiteral("Nothing was said in this meeting.")));
        const QStringList shown = shownLines(app);
        QCOMPARE(shown.first(), sentence);
        QVERIFY(!app.showing(QStringLiteral("Quillo did")));

        // The store holds the same lines, after the app has quit.
        app.quit();
        QStringList stored;
        for (const QJsonValue &meeting : storedMeetings()) {
            if (meeting.toObject().value(QLatin1String("id")).toString() == id)
                stored = storedLines(meeting.toObject());
        }
        QCOMPARE(stored, shown);
    }

    // No sound server (none at the address the app is given, as on a computer
    // without a microphone): the live meeting's page says so, in one sentence.
    void withoutAMicrophoneTheMeetingSaysSo()
    {
        const QByteArray soundServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + QDir::tempPath().toUtf8() + "/journey-no-sound-server/native");
        const auto restore = qScopeGuard([&] {
            if (soundServer.isEmpty())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", soundServer);
        });
        Journey::App app;
        QVERIFY(app.signInAndSetUp());
        QVERIFY(app.clickText(QStringLiteral("Start a meeting")));
        QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
        QQuickItem *trouble = app.waitForText(QStringLiteral("No microphone found"), 20000);
        QVERIFY(trouble);
        QCOMPARE(trouble->objectName(), QStringLiteral("listeningTrouble"));

        // Once the meeting is over there is nothing to hear, and nothing to say;
        // nothing was heard, so nothing was transcribed.
        QVERIFY(app.clickText(QStringLiteral("End Meeting")));
        QVERIFY(app.waitUntilGone(QStringLiteral("No microphone found")));
        QVERIFY(app.clickText(QStringLiteral("Transcript")));
        QVERIFY(app.waitForText(QStringLiteral("Nothing was said in this meeting.")));
    }

    // The speech service is out of reach (its address refuses connections): the
    // live meeting says that nothing is being transcribed, where it would say that
    // there is no microphone, and stops saying so once the service answers again.
    void withoutTheSpeechServiceTheMeetingSaysSo()
    {
        if (!Journey::World::hasSoundServer())
            QSKIP("no sound server: run under scripts/with-sound-server");
        Journey::World &world = Journey::World::get();
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QUrl unreachable(QStringLiteral("ws://127.0.0.1:%1/transcribe-websocket").arg(closed.serverPort()));
        closed.close();
        world.backend().serveSpeechKeys(unreachable, world.speech().expectedApiKey);
        const auto restore = qScopeGuard(
            [&] { world.backend().serveSpeechKeys(world.speech().url(), world.speech().expectedApiKey); });

        Journey::App app;
        QVERIFY(app.signInAndSetUp());
        QVERIFY(app.clickText(QStringLiteral("Start a meeting")));
        QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
        const QString sentence = QStringLiteral("Transcription is paused: Quillo can\u2019t reach the speech service");
        QQuickItem *trouble = app.waitForText(sentence);
        QVERIFY2(trouble, qPrintable(app.texts().join(QStringLiteral(" | "))));
        QCOMPARE(trouble->objectName(), QStringLiteral("listeningTrouble"));

        // The microphone's stream tries again and again, each time asking for a key
        // first; the sentence stays through every try (the third one's key request
        // comes after the second's refusal).
        const auto microphoneKeys = [&] {
            const QList<HttpRequest> asked = world.backend().server().requests(QStringLiteral("/v1/asr/token"));
            return std::count_if(asked.begin(), asked.end(), [](const HttpRequest &request) {
                return request.json().value(QStringLiteral("speaker")).toString() == QLatin1String("me");
            });
        };
        QSignalSpy hidden(trouble, &QQuickItem::visibleChanged);
        QSignalSpy reworded(trouble, SIGNAL(textChanged(QString)));
        const auto tries = microphoneKeys();
        QVERIFY(TestSupport::waitUntil([&] { return microphoneKeys() >= tries + 3; }, 30000));
        QCOMPARE(hidden.count(), 0);
        QCOMPARE(reworded.count(), 0);
        QVERIFY(app.showing(sentence));

        // The service answers again: the next reconnect reaches it, and only then does
        // the sentence go.
        const int sessions = world.speech().sessionCount();
        int sessionsWhenGone = -1;
        QObject::connect(trouble, &QQuickItem::visibleChanged, trouble,
                         [&] { sessionsWhenGone = world.speech().sessionCount(); });
        world.backend().serveSpeechKeys(world.speech().url(), world.speech().expectedApiKey);
        QVERIFY(app.waitUntilGone(sentence));
        QVERIFY(!app.named(QStringLiteral("listeningTrouble")));
        QVERIFY2(sessionsWhenGone > sessions, qPrintable(QString::number(sessionsWhenGone)));
    }
};

JOURNEY_MAIN(TestJourneyTranscript)
#include "tst_journey_transcript.moc"
