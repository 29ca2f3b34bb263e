// The overlay host with the real web engine, offscreen: page loading and the
// configuration, the ready deadline and failover, the bridge both ways, frames,
// crashes, and the rules for tokens, meetings, practice and updates.
#include "overlay/BundleFixture.h"
#include "overlay/BundleSchemeHandler.h"
#include "overlay/BundleStore.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "overlay/OverlayHost.h"
#include "overlay/PageCalls.h"
#include "platform/base/Preferences.h"
#include "core/SessionLog.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using Status = OverlayHost::Status;
using Files = BundleFixture::Files;

namespace {

// Gives the bytes of the one page that the cases put into their bundles or serve as the
// development page. A fixture that can't be opened gives empty bytes and no error; the cases would
// then wait for a page that never calls the bridge.
QByteArray fixturePage()
{
    QFile file(QStringLiteral(KESTRO_OVERLAY_FIXTURES "/page.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The condition never holds, so the wait runs its full length. This is real time, for the web
// engine to work in; the host's deadlines and ticks hang on the ManualClock and don't move
// meanwhile.
void pause(int ms)
{
    TestSupport::waitUntil([] { return false; }, ms);
}

// A transcript message as the speech service sends it, with one settled word.
QString spoken(const QString &word)
{
    // spoken("Hi") gives {"tokens":[{"is_final":true,"text":"Hi"}]}. QJsonObject keeps its keys
    // sorted, so the same word gives the same text each time and the cases can compare whole
    // strings.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("tokens"), QJsonArray{QJsonObject{{QStringLiteral("text"), word},
                                                                                    {QStringLiteral("is_final"), true}}}}})
            .toJson(QJsonDocument::Compact));
}

// Something said to the page: a transcript message, or the end of a speaker's
// stream when there is no message.
struct Said
{
    // "me" is the microphone, which even a page for the mic only hears; "them" is the call's side,
    // which reaches only a page that takes speakers.
    QString speaker;
    std::optional<QString> message;

    // The entry the fixture page records for it.
    QString heard() const
    {
        // The message goes in as one string with its own quotes escaped, because the page records
        // the arguments it was called with and not the parsed transcript. An end of the call's
        // side gives ["ended","them"].
        const QJsonArray entry = message ? QJsonArray{QStringLiteral("asr"), *message, speaker}
                                         : QJsonArray{QStringLiteral("ended"), speaker};
        return QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    }
};

} // namespace

// Reaches the host's handlers as the web engine and the timers would.
struct OverlayTestAccess
{
    // Runs on the caller's stack, so a case can check the stage, the hooks and the log on the very
    // next line, and can play the messages of a page that never sends them itself.
    static void message(OverlayHost &host, const QJsonValue &body) { host.handleMessage(body); }
    static void crashed(OverlayHost &host) { host.contentProcessCrashed(); }
    // Takes one tick at once without moving the clock, so a case can ask for frames while the
    // deadlines stand still.
    static void tick(OverlayHost &host) { host.m_frames.tick(); }
    // After a reset the next picture counts as new even if the page hasn't changed, so a page that
    // stands still is handed on once more.
    static void resetFrames(OverlayHost &host) { host.m_frames.reset(); }
};

// A case installs its bundles, calls makeHost and then start. The hooks that makeHost sets only
// record into the lists below, and the case compares those with what it expects. Two times run
// side by side: the web engine works in real time, awaited with waitFor and pause, while the
// host's deadlines, retries and ticks follow the ManualClock and move only when a case advances
// it.
class TestHost : public QObject
{
    Q_OBJECT

private:
    // The same fixture writes the bundles and gives makeHost the trust they are checked with; a
    // bundle written by another fixture object need not be accepted.
    BundleFixture fx;
    // The order of these members counts: they are destroyed from the last to the first, so the
    // host goes before the store, the log, the preferences and the clock that makeHost hands it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<SessionLog> sessionLog;
    std::unique_ptr<BundleStore> store;
    std::unique_ptr<OverlayHost> host;

    // An entry without an image says that the page is blank. No entry at all means something else:
    // there was nothing new to hand on.
    QList<std::optional<QImage>> frames;
    QList<PageShapes> glass;
    QList<bool> stacks;
    // Each save with the meeting it was filed under, which is not always the live one: a late save
    // of an earlier meeting keeps that meeting's id.
    QList<QPair<QJsonObject, QUuid>> saved;
    QList<QUuid> practicesEnded;
    // The script calls to the page in the order the host made them, as text. With these a case can
    // check the bridge even when the page in the web view stays silent.
    QStringList evaluated;
    int authErrors = 0;

    // The slash at the end matters: the page's configuration must hold the same address without
    // it.
    const QUrl base{QStringLiteral("https://api.example/v1/")};
    // Written in lower case here, while the configuration must carry it in upper case and without
    // braces.
    const QUuid meeting{QUuid::fromString(QStringLiteral("5f2b8a3e-0c1d-4e5f-8a9b-0c1d2e3f4a5b"))};

    // install writes below this folder and makeHost points the store at it, so the two must agree.
    // It goes with the temporary folder, so no bundle or mark outlives its case.
    QString dataRoot() const { return dir->filePath(QStringLiteral("data")); }

    // The page's bytes are the same for any version, so a case chooses its behaviour by the
    // version's name: "silent-2" never reports ready, and "mic-only-1" comes up without taking the
    // call's side. Of two installed versions the one with the higher build is loaded first. A
    // bundle may also be added while the host runs, as the update case does.
    void install(const QString &version, qint64 build)
    {
        const Files files{{QStringLiteral("index.html"), fixturePage()}};
        fx.writeInstalled(dataRoot() + QStringLiteral("/bundles"), version,
                          BundleFixture::manifest(version, build, files), files);
    }

    // No starter bundle unless a folder is given.
    void makeHost(const QString &starterDir = QString())
    {
        BundleStore::Options options;
        options.dataRoot = dataRoot();
        options.starterDir = starterDir;
        options.trust = fx.trust();
        // Call makeHost once in a case: a second call would replace the store while the earlier
        // host still refers to it.
        store = std::make_unique<BundleStore>(options);
        host = std::make_unique<OverlayHost>(*store, *sessionLog, *prefs, clock.get());
        // Having a consumer is what keeps the frame ticks going. The cases on still pages set an
        // empty one to stop them and a new one to start them again.
        host->setFrameConsumer([this](const std::optional<QImage> &frame) { frames.append(frame); });
        host->onGlass = [this](const PageShapes &shapes) { glass.append(shapes); };
        host->onStack = [this](bool shown) { stacks.append(shown); };
        host->onMeetingStateSaved = [this](const QJsonObject &state, const QUuid &id) { saved.append({state, id}); };
        host->onPracticeEnded = [this](const QUuid &id) { practicesEnded.append(id); };
        host->onAuthError = [this] { ++authErrors; };
        host->onEvaluate = [this](const QString &expression) { evaluated.append(expression); };
    }

    // The versions "bundle-state.json" holds as bad for good.
    QVariantList badMarks() const
    {
        // Reads the file and doesn't ask the store, because isBad also answers for marks held
        // during this run only, and those must not turn up here. A file without a "bad" array
        // gives an empty list.
        return QJsonDocument::fromJson(BundleFixture::readFile(store->stateFile()))
            .object()
            .value(QLatin1String("bad"))
            .toArray()
            .toVariantList();
    }

    // Returns as soon as the status fits, at once if it already does. A case that expects a reload
    // to begin later must therefore wait for starting() first, or the old live status would
    // satisfy it.
    bool waitFor(const Status &status, int timeoutMs = TestSupport::hangMs)
    {
        return TestSupport::waitUntil([&] { return host->stage().status() == status; }, timeoutMs);
    }

    // The fixture page puts the answers it gets into the stage's aside, such as "ok:three mails".
    // A stage without an aside counts as an empty string here, which no prefix in use matches.
    // Give a prefix that the previous answer doesn't share, or the wait ends on the old one.
    bool waitForAside(const QString &prefix, int timeoutMs = TestSupport::hangMs)
    {
        return TestSupport::waitUntil([&] { return host->stage().aside().value_or(QString()).startsWith(prefix); },
                                      timeoutMs);
    }

    std::optional<QJsonObject> snapshot()
    {
        // Two layers for two questions: the outer one is filled once the callback has run, the
        // inner one only if the page gave a usable state. To the caller a time-out and a refused
        // answer look alike, both being nullopt.
        std::optional<std::optional<QJsonObject>> answer;
        host->pageSnapshot([&](std::optional<QJsonObject> state) { answer = std::move(state); });
        if (!TestSupport::waitUntil([&] { return answer.has_value(); }))
            return std::nullopt;
        return *answer;
    }

    // The session log's records so far, one per line.
    QList<QByteArray> sessionRecords() const
    {
        // Sees only what has reached the disk, so a case flushes the session log before it calls
        // this. A log that can't be opened counts as having no records.
        QFile file(sessionLog->logPath());
        QList<QByteArray> records;
        if (file.open(QIODevice::ReadOnly))
            records = file.readAll().split('\n');
        // A newline closes each record, so the split leaves an empty piece at the end: "a\nb\n"
        // gives a, b and nothing. Left in, it would be counted as a record and shift the place
        // where a case starts to read.
        records.removeAll(QByteArray());
        return records;
    }

    // Snapshot ticks until the page has stood still for five of them.
    void settle()
    {
        // Counts the ticks in a row that brought no frame; a frame sets it back to 0, so four
        // quiet ticks and then one picture start the count anew.
        int still = 0;
        // The limit keeps a page that never rests from hanging the run: 200 ticks with 40 ms after
        // each is about 8 s. Reaching it is no failure here; the caller's own checks have to
        // notice.
        for (int i = 0; i < 200 && still < 5; ++i) {
            const auto before = frames.size();
            OverlayTestAccess::tick(*host);
            pause(40);
            still = frames.size() == before ? still + 1 : 0;
        }
    }

    void say(const Said &said)
    {
        if (said.message)
            host->sendASR(*said.message, said.speaker);
        else
            host->sendASREnded(said.speaker);
    }

    // The transcript messages and stream ends the page in the web view has heard.
    QStringList pageHeardSpeech()
    {
        // The list is asked of the page itself and not read from what the host sent, so words lost
        // between the two would show.
        const auto state = snapshot();
        // No expected list holds this text, so a missing answer fails the comparison and says why,
        // where an empty list could pass for a page that heard nothing.
        if (!state)
            return {QStringLiteral("(no snapshot)")};
        QStringList speech;
        for (const QJsonValue &entry : state->value(QLatin1String("heard")).toArray()) {
            // The page records other calls in the same list, such as ["control","echo",...]; they
            // are left out so that a case compares speech alone.
            const QString kind = entry.toArray().first().toString();
            if (kind == QLatin1String("asr") || kind == QLatin1String("ended"))
                speech.append(QString::fromUtf8(QJsonDocument(entry.toArray()).toJson(QJsonDocument::Compact)));
        }
        return speech;
    }

private slots:
    // Runs before each case and also before each row of a case with data, so rows can't see one
    // another's bundles, marks or preferences.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        clock = std::make_unique<ManualClock>();
        // Kept in memory, so a development page set by one case is gone in the next and the
        // machine's own settings are neither read nor changed.
        prefs = Preferences::inMemory();
        // Takes the clock made two lines above, so the records' times follow the ManualClock and
        // can be compared exactly. The clock must exist first.
        sessionLog = std::make_unique<SessionLog>(dir->filePath(QStringLiteral("sessions")), clock.get());
        frames.clear();
        glass.clear();
        stacks.clear();
        saved.clear();
        practicesEnded.clear();
        evaluated.clear();
        authErrors = 0;
    }

    void cleanup()
    {
        // The host goes first because it uses the other two. The log must go here as well, since
        // the next init replaces the clock the log was given. QTest calls cleanup after a failed
        // case too, so a host with a loaded page never runs into the next one.
        host.reset();
        store.reset();
        sessionLog.reset();
    }

    void pageComesUpWithItsStageAndMeeting()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        // Set before start, so the meeting and its state must already be in the first
        // configuration and need no reload.
        host->setMeeting(meeting, QJsonObject{{QStringLiteral("k"), 1}});
        QVERIFY(!host->hasWebView()); // nothing is built before start
        host->start(base, QStringLiteral("device-token"));
        QCOMPARE(host->stage().status(), Status::starting());
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        QCOMPARE(store->pinned(), QStringLiteral("1.0"));

        // The fixture page saves the configuration it was given as its meeting state. What arrives
        // here has therefore gone to the page and back, and shows what the page really read.
        QVERIFY(TestSupport::waitUntil([&] { return !saved.isEmpty(); }));
        QCOMPARE(saved.last().second, meeting);
        const QJsonObject config = saved.last().first.value(QLatin1String("config")).toObject();
        // Compared as parsed objects and not as text, so the order of keys and the spacing don't
        // matter.
        QCOMPARE(config, QJsonDocument::fromJson(host->lastConfiguration()).object());
        QCOMPARE(config.value(QLatin1String("apiBase")).toString(), QStringLiteral("https://api.example/v1"));
        QCOMPARE(config.value(QLatin1String("token")).toString(), QStringLiteral("device-token"));
        QCOMPARE(config.value(QLatin1String("meetingId")).toString(), meeting.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(config.value(QLatin1String("meeting")).toObject(), (QJsonObject{{QStringLiteral("k"), 1}}));
        // The live meeting's state follows the page's saves.
        QCOMPARE(host->meetingState()->value(QLatin1String("config")).toObject(), config);

        // Live comes from the page's ready message and the cards from its stage message, so being
        // live doesn't yet mean that cards are there.
        QVERIFY(TestSupport::waitUntil([&] { return !host->stage().cards().isEmpty(); }));
        QCOMPARE(host->stage().cards(),
                 (QList<OverlayCard>{{QStringLiteral("c1"), QStringLiteral("One"), QStringLiteral("done"), 0}}));
        // The hooks hear of an empty stage first and of the page's own last, so whoever draws from
        // them begins without glass.
        QCOMPARE(glass.first(), PageShapes{});
        QCOMPARE(glass.last(), (PageShapes{{QRectF(10, 20, 300, 200), 12}}));
        QCOMPARE(stacks.first(), false);
        QCOMPARE(stacks.last(), true);
        QVERIFY(host->stage().pageTakesConnectors());
        QVERIFY(host->pageTakesSpeakers());
        // Ready brought the page up to date.
        QVERIFY(evaluated.contains(
            QStringLiteral("window.kestro && window.kestro.listening && window.kestro.listening(false)")));
        // Nobody set any connectors in this case: the page is told of an empty list and isn't left
        // to guess.
        QVERIFY(evaluated.contains(
            QStringLiteral("window.kestro && window.kestro.connectors && window.kestro.connectors([])")));

        // A page that came up in time is never failed over.
        clock->advance(9);
        // The clock now stands past the 8 s deadline. The pause gives a failover started by
        // mistake the time to show in the status.
        pause(50);
        QCOMPARE(host->stage().status(), Status::live(QStringLiteral("1.0")));
        QVERIFY(!store->isBad(QStringLiteral("1.0")));
    }

    void silentBundleFailsOverAfterEightSeconds()
    {
        install(QStringLiteral("1.0"), 1);
        install(QStringLiteral("silent-2"), 2);
        makeHost();
        LogCapture logs;
        host->start(base, QStringLiteral("t"));
        // start has already chosen the bundle when it returns: build 2 comes before build 1.
        QCOMPARE(host->stage().bundleVersion(), QStringLiteral("silent-2"));
        // Real time for the page to load, so that the bundle is given up for its silence and not
        // because nothing had loaded yet.
        pause(300);
        clock->advance(7.9);
        pause(50);
        QCOMPARE(host->stage().bundleVersion(), QStringLiteral("silent-2"));
        // 7.9 s and 0.2 s make 8.1 s since start, just past the deadline. The check before it, at
        // 7.9 s, shows that the host doesn't give up early.
        clock->advance(0.2);
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        QVERIFY(store->isBad(QStringLiteral("silent-2")));
        QVERIFY(logs.messages(QStringLiteral("overlay")).contains(QStringLiteral("bundle silent-2 never reported ready")));
    }

    void lastBundleFailingShowsCardsFailed()
    {
        install(QStringLiteral("silent-1"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        // Exactly 8 s is enough, and there is no pause before it: the deadline runs from start and
        // not from the moment the page has loaded.
        clock->advance(8);
        // The only bundle is given up and there is no starter to fall back to, so the failover
        // ends in a status for the user.
        QVERIFY(waitFor(Status::failed(QStringLiteral("Cards failed to load")), 5000));
        QVERIFY(store->isBad(QStringLiteral("silent-1")));
        // The failed page stays loaded, under its own name.
        QCOMPARE(host->current()->manifest.version, QStringLiteral("silent-1"));
    }

    void noBundleAtAll()
    {
        makeHost();
        host->start(base, QStringLiteral("t"));
        // No wait is needed: with neither an installed bundle nor a starter, start knows the
        // outcome before it returns.
        QCOMPARE(host->stage().status(), Status::failed(QStringLiteral("No card bundle available")));
    }

    void stringsReachThePageUnchanged()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->setMeeting(meeting, std::nullopt);
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // Each piece would upset a script put together by hand: the quote ends the string, the
        // backslash changes what follows it, the newline and U+2028 break the line in older
        // JavaScript, and the closing tag would end an inline script.
        const QString tricky = QStringLiteral("say \"hi\" \\ now\nnext") + QChar(0x2028) + QStringLiteral("</script>");
        host->sendASR(tricky, QStringLiteral("me"));
        host->control(QStringLiteral("echo"), tricky);
        // The page runs scripts in the order they were sent, so by the time it answers this one it
        // has recorded both calls above.
        const auto state = snapshot();
        QVERIFY(state);
        const QJsonArray heard = state->value(QLatin1String("heard")).toArray();
        QVERIFY(heard.contains(QJsonArray{QStringLiteral("asr"), tricky, QStringLiteral("me")}));
        QVERIFY(heard.contains(QJsonArray{QStringLiteral("control"), QStringLiteral("echo"), tricky}));
    }

    void snapshotTakesOnlyPlainObjects_data()
    {
        // The mode tells the fixture page what kind of value to answer with. An array, a promise
        // and a date are objects to JavaScript too, so a plain check of the type would let them
        // through; only the first row may give a state.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("answered");
        QTest::addRow("object") << QStringLiteral("object") << true;
        QTest::addRow("array") << QStringLiteral("array") << false;
        QTest::addRow("string") << QStringLiteral("string") << false;
        QTest::addRow("promise") << QStringLiteral("promise") << false;
        QTest::addRow("date") << QStringLiteral("date") << false;
        QTest::addRow("throws") << QStringLiteral("throw") << false;
    }

    void snapshotTakesOnlyPlainObjects()
    {
        QFETCH(QString, mode);
        QFETCH(bool, answered);
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        // Without a meeting the page isn't asked at all.
        bool called = false;
        // The callback must run before pageSnapshot returns, with nothing in it. There is
        // deliberately no wait before the check, since one would also accept an answer that came
        // late.
        host->pageSnapshot([&](std::optional<QJsonObject> state) {
            called = true;
            QVERIFY(!state);
        });
        QVERIFY(called);
        // From here on there is a meeting, so a refusal below comes from the kind of value the
        // page gave and not from the lack of a meeting.
        host->setMeeting(meeting, std::nullopt);
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        host->control(QStringLiteral("mode"), mode);
        QCOMPARE(snapshot().has_value(), answered);
    }

    void stillPageGivesOneFrameAndBlackGivesNone()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // The page may paint several times while it comes up. Those frames are let go first, so
        // that the count below begins with a page at rest.
        settle();
        frames.clear();
        // The reset makes the still page due once more, and the seven ticks after the one that
        // delivers it must stay quiet.
        OverlayTestAccess::resetFrames(*host);
        for (int i = 0; i < 8; ++i) {
            OverlayTestAccess::tick(*host);
            pause(20);
        }
        QCOMPARE(frames.size(), 1);
        QVERIFY(frames[0]);
        QCOMPARE(frames[0]->size(), QSize(1280, 720));
        // The transparent page keeps its alpha.
        QCOMPARE(qAlpha(frames[0]->pixel(640, 360)), 0);

        host->control(QStringLiteral("paint"), QStringLiteral("black"));
        // The condition ticks on its own, because the clock stands still and no frame would come
        // otherwise. It ends at the first entry without an image; until then pictures of the old
        // page may still come.
        QVERIFY(TestSupport::waitUntil([&] {
            OverlayTestAccess::tick(*host);
            return !frames.isEmpty() && !frames.last();
        }));
        // Blank entries may follow while the painting ends. The check below skips the first entry
        // only, which is the picture taken before the page went black.
        settle();
        // A blank page sends none, and never a picture; once it stands still,
        // nothing more until it paints again.
        for (const auto &frame : frames.mid(1))
            QVERIFY(!frame);
        frames.clear();
        for (int i = 0; i < 4; ++i) {
            OverlayTestAccess::tick(*host);
            pause(20);
        }
        // Eight calls would say the same as four: a blank page at rest adds neither a picture nor
        // another blank entry.
        QVERIFY(frames.isEmpty());
        host->control(QStringLiteral("paint"), QStringLiteral("transparent"));
        // Leaving black must bring a picture again, even though the page now looks as it did
        // before it was painted.
        QVERIFY(TestSupport::waitUntil([&] {
            OverlayTestAccess::tick(*host);
            return !frames.isEmpty() && frames.last();
        }));
    }

    // A still page costs no picture: the tap reads the page back only after the
    // view has rendered, and ticks at all only while someone takes frames.
    void stillPageIsNeverReadBack()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // The frame consumer set in makeHost keeps the tap ticking once the page is live.
        QVERIFY(host->frames().ticking());
        settle();
        // Counts how often the page was read back. The list of frames alone wouldn't do, since a
        // picture could be read, found unchanged and dropped, and the cost would stay unseen.
        const quint64 grabs = host->frames().grabs();
        frames.clear();
        for (int i = 0; i < 8; ++i) {
            OverlayTestAccess::tick(*host);
            pause(40);
        }
        QCOMPARE(host->frames().grabs(), grabs);
        QVERIFY(frames.isEmpty());

        // A change is read back and handed on.
        host->control(QStringLiteral("paint"), QStringLiteral("rgba(255, 0, 0, 0.5)"));
        QVERIFY(TestSupport::waitUntil([&] {
            OverlayTestAccess::tick(*host);
            return !frames.isEmpty();
        }));
        QVERIFY(host->frames().grabs() > grabs);
        QVERIFY(frames.last());
        // The bounds leave room for how the picture is stored: half-transparent red reads 255 in
        // plain form and about 128 when multiplied by its alpha, both above 100, while blue stays
        // near 0.
        QVERIFY(qRed(frames.last()->pixel(640, 360)) > 100 && qBlue(frames.last()->pixel(640, 360)) < 10);

        // Nobody takes frames: no tick runs, however the page paints.
        host->setFrameConsumer({});
        QVERIFY(!host->frames().ticking());
        // Counted anew, because the red page above was read back at least once.
        const quint64 before = host->frames().grabs();
        host->control(QStringLiteral("paint"), QStringLiteral("rgba(0, 0, 255, 0.5)"));
        pause(300);
        // At 0.125 s a tick, 2 s would hold 16 of them, any of which would read the page and raise
        // the count.
        clock->advance(2);
        QCOMPARE(host->frames().grabs(), before);

        // A consumer that comes gets the page as it stands at the next tick.
        frames.clear();
        host->setFrameConsumer([this](const std::optional<QImage> &frame) { frames.append(frame); });
        QVERIFY(host->frames().ticking());
        // One interval on the clock. The page turned blue while nobody took frames, and a single
        // tick must bring that picture without the page painting again.
        clock->advance(0.125);
        QCOMPARE(frames.size(), 1);
        QVERIFY(frames[0]);
        QVERIFY(qBlue(frames[0]->pixel(640, 360)) > 100 && qRed(frames[0]->pixel(640, 360)) < 10);
    }

    // A page that stands still (nobody speaks) wakes nobody: the tick that
    // finds nothing rendered stops the ticks' timer, and the page's next render
    // starts it again, to read the page on the beat the ticks kept before.
    void stillPageStopsTheTicksUntilItRendersAgain()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        settle();
        // One more tick on a settled page: it finds nothing rendered and stops the ticks' timer,
        // so that the next line counts the timers at rest.
        OverlayTestAccess::tick(*host);
        // The host's other timers are in this number as well, so the checks below compare with it
        // and don't expect zero.
        const int still = clock->activeTimers();
        QVERIFY(host->frames().ticking());
        const quint64 grabs = host->frames().grabs();
        frames.clear();
        // Eight intervals go by. With the timer stopped there is nothing to run, and the page
        // isn't read.
        clock->advance(1.0);
        QCOMPARE(clock->activeTimers(), still);
        QCOMPARE(host->frames().grabs(), grabs);
        QVERIFY(frames.isEmpty());

        // The page renders: the ticks run again and read it at the beat's next
        // tick (the beat began at 0 when the page came), not before.
        host->control(QStringLiteral("paint"), QStringLiteral("rgba(255, 0, 0, 0.5)"));
        // The render comes in real time while the clock stands still, so the timer is awaited here
        // and only afterwards is the clock moved.
        QVERIFY(TestSupport::waitUntil([&] { return clock->activeTimers() == still + 1; }));
        // The clock stands 1.0 s after the beat began, which is 8 times 0.125 s. The next tick is
        // thus due 0.125 s from now: nothing at 0.1 s, the frame at 0.1 and 0.025 together. A
        // timer begun at any other moment would break the beat.
        clock->advance(0.1);
        QVERIFY(frames.isEmpty());
        clock->advance(0.025);
        QCOMPARE(frames.size(), 1);
        QVERIFY(frames[0]);
        QVERIFY(qRed(frames[0]->pixel(640, 360)) > 100 && qBlue(frames[0]->pixel(640, 360)) < 10);
        // Back on the whole interval; the next tick finds nothing new and rests.
        clock->advance(0.124);
        QCOMPARE(clock->activeTimers(), still + 1);
        clock->advance(0.001);
        QCOMPARE(clock->activeTimers(), still);
        // The tick that put the timer to rest handed nothing on, so the red picture is still the
        // only one.
        QCOMPARE(frames.size(), 1);

        // Nobody takes frames: nothing wakes the ticks, however the page paints.
        host->setFrameConsumer({});
        host->control(QStringLiteral("paint"), QStringLiteral("rgba(0, 0, 255, 0.5)"));
        pause(300);
        QVERIFY(!host->frames().ticking());
        // The page has rendered blue in the pause, yet without a consumer that render starts no
        // timer.
        QCOMPARE(clock->activeTimers(), still);
    }

    void bridgeRepliesAndPreviewsGetNoBridge()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));

        // Before the root object sets it, no tool is connected.
        host->control(QStringLiteral("connect"), QStringLiteral("{\"name\":\"gmail__search\"}"));
        // The page gets an answer even when no handler is set, so a card that calls a tool isn't
        // left waiting.
        QVERIFY(waitForAside(QStringLiteral("error:nothing is connected")));

        QList<QPair<QString, QByteArray>> calls;
        // Name and input are taken by value: a coroutine may go on after its caller has returned,
        // and references to the caller's strings would then point nowhere.
        host->onConnectorCall = [&calls](QString name, QByteArray input) -> QCoro::Task<QString> {
            calls.append({name, input});
            co_return QStringLiteral("three mails");
        };
        host->control(QStringLiteral("connect"), QStringLiteral("{\"name\":\"gmail__search\",\"input\":\"bare\"}"));
        QVERIFY(waitForAside(QStringLiteral("ok:")));
        QCOMPARE(host->stage().aside(), QStringLiteral("ok:three mails"));
        // The input was the string "bare" and not an object, so the handler gets an empty object
        // in its place and can count on parsing one.
        QCOMPARE(calls, (QList<QPair<QString, QByteArray>>{{QStringLiteral("gmail__search"), QByteArray("{}")}}));

        // The name is a number here, so the call is refused before it reaches the handler.
        host->control(QStringLiteral("connect"), QStringLiteral("{\"name\":5}"));
        QVERIFY(waitForAside(QStringLiteral("error:bad call")));
        host->control(QStringLiteral("bad preview"));
        QVERIFY(waitForAside(QStringLiteral("error:bad preview")));

        host->control(QStringLiteral("preview"));
        QVERIFY(waitForAside(QStringLiteral("preview ")));
        // The preview reports the types of two objects through which a page could talk to its
        // host; "undefined" for both shows that it was given neither.
        QCOMPARE(host->stage().aside(),
                 QStringLiteral("preview kestro://preview/p1 {\"webkit\":\"undefined\",\"qt\":\"undefined\"}"));
        // The refused preview before it took no number, so the first one accepted is p1 and stands
        // alone in the list.
        QCOMPARE(host->scheme().previewIds(), QStringList{QStringLiteral("p1")});
    }

    void crashedRendererReloads()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        LogCapture logs;
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // Kills the real processes and doesn't call the handler as the next cases do, so the
        // engine's own notice of a crash is part of the test.
        const QList<pid_t> renderers = webEngineRenderers();
        // With an empty list nothing would be killed, and the wait below would fail with no hint
        // of the reason.
        QVERIFY(!renderers.isEmpty());
        for (pid_t pid : renderers)
            ::kill(pid, SIGKILL);
        // The notice comes from the engine some time after the kill, and until then the status is
        // still live. Waiting for starting() first makes sure that the live status after it
        // belongs to the reloaded page.
        QVERIFY(waitFor(Status::starting()));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        QVERIFY(logs.messages(QStringLiteral("overlay")).contains(QStringLiteral("overlay web content process crashed")));
        QVERIFY(!store->isBad(QStringLiteral("1.0")));
    }

    void repeatedCrashesFailOver()
    {
        install(QStringLiteral("1.0"), 1);
        install(QStringLiteral("2.0"), 2);
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("2.0"))));
        clock->advance(100);
        OverlayTestAccess::crashed(*host); // reloads, keeping the count
        QCOMPARE(host->current()->manifest.version, QStringLiteral("2.0"));
        // The reload must not clear the count, or a bundle that crashes over and over would be
        // loaded for ever.
        QCOMPARE(host->crashes().size(), 1);
        // No time has passed on the clock since the crash before, so the two count together and
        // the host moves on to build 1.
        OverlayTestAccess::crashed(*host);
        QCOMPARE(host->current()->manifest.version, QStringLiteral("1.0"));
        QVERIFY(store->isBad(QStringLiteral("2.0")));
        // The count belongs to the bundle that crashed; the next one starts with none.
        QVERIFY(host->crashes().isEmpty());
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // Crashes far apart only reload.
        clock->setWall(clock->now() + 700); // moves the date without running 700 s of snapshot ticks
        OverlayTestAccess::crashed(*host);
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // Between these two crashes lie 10 s and a page that came up again, unlike the pair above.
        // The bundle stays in place and gets no mark.
        clock->advance(10);
        OverlayTestAccess::crashed(*host);
        QCOMPARE(host->current()->manifest.version, QStringLiteral("1.0"));
        QVERIFY(!store->isBad(QStringLiteral("1.0")));
    }

    // Renderer crashes may be the machine's doing (an out-of-memory kill): they
    // hold a downloaded bundle back for this run only, and never the starter.
    void crashesNeverMarkTheStarter()
    {
        const QString starterDir = dir->filePath(QStringLiteral("starter"));
        // Nothing is installed in this case, so the starter is all there is and a failover has
        // nowhere to go.
        const Files files{{QStringLiteral("index.html"), fixturePage()}};
        fx.writeStarter(starterDir, BundleFixture::manifest(QStringLiteral("starter"), 1, files), files);
        makeHost(starterDir);
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("starter"))));
        OverlayTestAccess::crashed(*host);
        OverlayTestAccess::crashed(*host);
        // The second crash stops the loading, so the cards fail for now; the checks below show
        // that this is a status and not a mark.
        QCOMPARE(host->stage().status(), Status::failed(QStringLiteral("Cards failed to load")));
        QVERIFY(!store->isBad(QStringLiteral("starter")));
        // Asked of the file as well as of the store, because a mark can be held by either.
        QVERIFY(!badMarks().contains(QStringLiteral("starter")));
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("starter"));
        // The next reload brings the cards back.
        host->setToken(QStringLiteral("t2"));
        // A new token reloads the page, and the starter may come up again since nothing was held
        // against it.
        QVERIFY(waitFor(Status::live(QStringLiteral("starter"))));

        // A mark an older build left on the starter keeps nothing away.
        BundleFixture::writeFile(store->stateFile(), R"({"bad":["starter"],"good":[]})");
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("starter"));
    }

    void crashMarksEndWithTheRun()
    {
        install(QStringLiteral("1.0"), 1);
        install(QStringLiteral("2.0"), 2);
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("2.0"))));
        OverlayTestAccess::crashed(*host);
        OverlayTestAccess::crashed(*host);
        QCOMPARE(host->current()->manifest.version, QStringLiteral("1.0"));
        QVERIFY(store->isBad(QStringLiteral("2.0")));
        // The store avoids 2.0 for now, but the file says nothing of it: a mark from crashes lives
        // in memory only.
        QVERIFY(!badMarks().contains(QStringLiteral("2.0")));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));

        // The next run tries it again.
        BundleStore::Options options;
        // The same folder and the same trust as in makeHost, or the new store might refuse the
        // bundles for another reason and the case would prove nothing.
        options.dataRoot = dataRoot();
        options.starterDir = QString();
        options.trust = fx.trust();
        // A second store on the same folder stands for the next run: it can know only what the
        // first one left on the disk.
        const BundleStore nextRun(options);
        QVERIFY(!nextRun.isBad(QStringLiteral("2.0")));
        QCOMPARE(nextRun.pick()->manifest.version, QStringLiteral("2.0"));
    }

    void tokenChangesReload()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        // start builds the configuration before any page has come up. The copy is kept because the
        // token changes below replace it.
        const QByteArray first = host->lastConfiguration();
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        host->setToken(QStringLiteral("t"));
        QCOMPARE(host->stage().status(), Status::live(QStringLiteral("1.0"))); // same token: nothing happens
        host->setToken(std::nullopt);
        // The status changes within the call and doesn't wait for the reloaded page.
        QCOMPARE(host->stage().status(), Status::waitingForAccount());
        const QJsonObject config = QJsonDocument::fromJson(host->lastConfiguration()).object();
        // Without a token the service's address is left out too, so the page has nothing to call.
        QVERIFY(!config.contains(QLatin1String("apiBase")));
        QVERIFY(!config.contains(QLatin1String("token")));
        QVERIFY(first.contains("\"token\":\"t\""));
        // A page that comes up without a token waits for the account.
        pause(200);
        // The status already was this one before the reload. The pause gives the page's ready
        // message time to arrive, which must not turn the status to live.
        QVERIFY(waitFor(Status::waitingForAccount()));
    }

    void meetingsAndPractice()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // There must be cards first, or the check that a meeting keeps them and its end clears
        // them would say nothing.
        QVERIFY(TestSupport::waitUntil([&] { return !host->stage().cards().isEmpty(); }));

        // A meeting keeps the stage; none clears it.
        host->setMeeting(meeting, std::nullopt);
        QVERIFY(!host->stage().cards().isEmpty());
        host->setMeeting(std::nullopt, std::nullopt);
        QVERIFY(host->stage().cards().isEmpty());
        QCOMPARE(glass.last(), PageShapes{});

        host->setPracticing(true);
        // A copy, since the host drops its own id when the practice ends and the later checks
        // still need it.
        const auto practice = host->practiceID();
        QVERIFY(practice);
        QJsonObject config = QJsonDocument::fromJson(host->lastConfiguration()).object();
        // A practice takes the place of a meeting in the configuration: its id stands in the
        // meeting's field, and only the practice flag tells them apart.
        QCOMPARE(config.value(QLatin1String("meetingId")).toString(), practice->toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(config.value(QLatin1String("practice")), QJsonValue(true));

        // A meeting going live ends the practice; its end while the preview is open starts another.
        host->setMeeting(meeting, std::nullopt);
        QCOMPARE(practicesEnded, QList<QUuid>{*practice});
        QVERIFY(!host->practiceID());
        host->setMeeting(std::nullopt, std::nullopt);
        // The preview was never closed, so the host remembers the wish to practise through the
        // meeting and begins a new practice by itself.
        QVERIFY(host->practiceID());
        // A new id, so that nothing kept for the first practice can be taken for the second one's.
        QVERIFY(host->practiceID() != practice);
        const QUuid second = *host->practiceID();
        host->setPracticing(false);
        // Closing the preview ends the second practice; the first isn't reported again.
        QCOMPARE(practicesEnded, (QList<QUuid>{*practice, second}));

        // While a meeting is live, only the flag changes.
        host->setMeeting(meeting, std::nullopt);
        const QByteArray before = host->lastConfiguration();
        host->setPracticing(true);
        QVERIFY(host->practicing());
        // The wish is noted without an id, as a practice begins only once no meeting is live.
        QVERIFY(!host->practiceID());
        // The same bytes as before: a live meeting's page must not be reloaded because somebody
        // opens the preview.
        QCOMPARE(host->lastConfiguration(), before);
    }

    void meetingMessagesApplyOnlyToTheLiveMeeting()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        const QUuid other = QUuid::createUuid();
        const QJsonObject state{{QStringLiteral("s"), 1}};
        const auto message = [&](const QJsonValue &id) {
            QJsonObject body{{QStringLiteral("type"), QStringLiteral("meeting")}, {QStringLiteral("state"), state}};
            // Passing Undefined leaves the field out altogether, which is how the last message
            // below comes to have no id.
            if (!id.isUndefined())
                body.insert(QStringLiteral("meetingId"), id);
            return QJsonValue(body);
        };
        OverlayTestAccess::message(*host, message(QStringLiteral("not-a-uuid")));
        QVERIFY(saved.isEmpty()); // no live meeting, no valid id
        host->setMeeting(meeting, std::nullopt);
        // Setting the meeting may have led to saves of its own. Nothing from the web view can slip
        // in after this line, since the messages below are handled at once and the event loop
        // doesn't run in between.
        saved.clear();
        OverlayTestAccess::message(*host, message(QStringLiteral("not-a-uuid")));
        // With a live meeting an id that can't be read falls back to that meeting, where the same
        // message was dropped before.
        QCOMPARE(saved.last(), qMakePair(state, meeting));
        QCOMPARE(host->meetingState(), state);
        // An earlier meeting's save reaches the hook but never becomes the live state.
        const QJsonObject later{{QStringLiteral("s"), 2}};
        OverlayTestAccess::message(*host, QJsonObject{{QStringLiteral("type"), QStringLiteral("meeting")},
                                                      {QStringLiteral("state"), later},
                                                      {QStringLiteral("meetingId"), other.toString(QUuid::WithoutBraces)}});
        QCOMPARE(saved.last(), qMakePair(later, other));
        // Were the late save taken as the live state, the next load would give this meeting's page
        // the content of another one.
        QCOMPARE(host->meetingState(), state);
        // Practice is never saved.
        host->setMeeting(std::nullopt, std::nullopt);
        host->setPracticing(true);
        saved.clear();
        OverlayTestAccess::message(*host, message(host->practiceID()->toString(QUuid::WithoutBraces)));
        // One message names the practice and one names nothing. The second must not fall back to
        // the practice as it would to a live meeting.
        OverlayTestAccess::message(*host, message(QJsonValue::Undefined));
        QVERIFY(saved.isEmpty());
    }

    // The page's log line, its errors and its agent errors reach the overlay's
    // log with their texts, the device token masked; a page error goes nowhere else.
    void pageMessagesReachTheLogWithTheirTexts()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("device-token-7"));
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        // Lets the messages the page sends as it comes up arrive first, so that they fall before
        // the count and not among the records checked.
        pause(200);
        sessionLog->flush();
        // The number of records to skip later; what the test sends starts right after them.
        const qsizetype before = sessionRecords().size();

        // The page's log line is written at debug level, so the category's debug output is turned
        // on for the capture.
        QLoggingCategory::setFilterRules(QStringLiteral("ai.brightloom.kestro.overlay.debug=true"));
        LogCapture logs;
        const auto send = [&](const QJsonObject &message) { OverlayTestAccess::message(*host, message); };
        send({{QStringLiteral("type"), QStringLiteral("log")}, {QStringLiteral("line"), QStringLiteral("card 3 laid out")}});
        send({{QStringLiteral("type"), QStringLiteral("error")},
              {QStringLiteral("message"), QStringLiteral("chart.js: boom")}});
        // A message that isn't a string still makes an error line, with nothing after the colon.
        send({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), 12}});
        send({{QStringLiteral("type"), QStringLiteral("error")},
              {QStringLiteral("message"), QStringLiteral("refused device-token-7")}});
        send({{QStringLiteral("type"), QStringLiteral("event")},
              {QStringLiteral("event"), QJsonObject{{QStringLiteral("type"), QStringLiteral("agent")},
                                                    {QStringLiteral("phase"), QStringLiteral("error")},
                                                    {QStringLiteral("text"), QStringLiteral("model refused")}}}});
        send({{QStringLiteral("type"), QStringLiteral("auth_error")}});
        // With a capital letter this isn't the page's ready message. It must add no warning, no
        // error and no session record.
        send({{QStringLiteral("type"), QStringLiteral("Ready")}});
        // Taken back before the first check, because a failing QCOMPARE leaves the function at
        // once and the rule would then stay on for the cases that follow.
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(authErrors, 1);

        QList<QPair<QtMsgType, QString>> overlay;
        for (const auto &line : logs.lines()) {
            // Other debug lines of the host may come between; the line must be among them.
            const bool other = line.type == QtInfoMsg ||
                               (line.type == QtDebugMsg && line.message != QLatin1String("card 3 laid out"));
            // Warnings are kept in the list although none is expected, so an extra one makes the
            // comparison fail.
            if (line.category == QLatin1String("ai.brightloom.kestro.overlay") && !other)
                overlay.append({line.type, line.message});
        }
        const QList<QPair<QtMsgType, QString>> expected{
            {QtDebugMsg, QStringLiteral("card 3 laid out")},
            {QtCriticalMsg, QStringLiteral("page error: chart.js: boom")},
            {QtCriticalMsg, QStringLiteral("page error: ")},
            {QtCriticalMsg, QStringLiteral("page error: refused [redacted]")},
            {QtCriticalMsg, QStringLiteral("agent error: model refused")}};
        QCOMPARE(overlay, expected);

        // The session log has the line and the event, and nothing of the errors.
        sessionLog->flush();
        const QList<QByteArray> lines = sessionRecords().mid(before);
        // Seven messages went in and two records come out: the errors, the failed login and the
        // unknown type leave none.
        QCOMPARE(lines.size(), 2);
        const QJsonObject log = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(log.keys(), (QStringList{"line", "ts", "type"}));
        QCOMPARE(log.value(QLatin1String("line")).toString(), QStringLiteral("card 3 laid out"));
        // The clock counts in seconds and the record in milliseconds. It hasn't been advanced
        // since the line was written, so the two fit exactly.
        QCOMPARE(log.value(QLatin1String("ts")).toDouble(), clock->now() * 1000.0);
        const QJsonObject event = QJsonDocument::fromJson(lines[1]).object();
        // The fields stand at the top of the record: the event's own object is logged without the
        // message it came in.
        QCOMPARE(event.value(QLatin1String("phase")).toString(), QStringLiteral("error"));
        QCOMPARE(event.value(QLatin1String("text")).toString(), QStringLiteral("model refused"));
    }

    // The page's texts reach the session log as they reach the system log: with
    // the device token masked wherever it stands in them.
    void pageTextsReachTheSessionLogWithTheTokenMasked()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        const QString token = QStringLiteral("device-token-7");
        host->start(base, token);
        QVERIFY(waitFor(Status::live(QStringLiteral("1.0"))));
        sessionLog->flush();
        const qsizetype before = sessionRecords().size();

        const auto send = [&](const QJsonObject &message) { OverlayTestAccess::message(*host, message); };
        send({{QStringLiteral("type"), QStringLiteral("log")},
              {QStringLiteral("line"), QStringLiteral("fetch ?t=") + token + QStringLiteral(" failed")}});
        // The token stands in the text, in a list further down and as the name of a field. Masking
        // that stopped at the first level, or looked at values only, would leave one of them
        // readable.
        send({{QStringLiteral("type"), QStringLiteral("event")},
              {QStringLiteral("event"),
               QJsonObject{{QStringLiteral("type"), QStringLiteral("agent")},
                           {QStringLiteral("phase"), QStringLiteral("error")},
                           {QStringLiteral("text"), QStringLiteral("refused ") + token},
                           {QStringLiteral("detail"),
                            QJsonObject{{QStringLiteral("lines"), QJsonArray{QStringLiteral("ok"), token}}, {token, 1}}}}}});
        sessionLog->flush();
        const QList<QByteArray> lines = sessionRecords().mid(before);
        QCOMPARE(lines.size(), 2);
        // Looks through the whole raw line first, which also catches the token in a field that the
        // checks below don't name.
        for (const QByteArray &line : lines)
            QVERIFY2(!line.contains(token.toUtf8()), line.constData());
        const QJsonObject log = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(log.value(QLatin1String("line")).toString(), QStringLiteral("fetch ?t=[redacted] failed"));
        const QJsonObject event = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(event.value(QLatin1String("text")).toString(), QStringLiteral("refused [redacted]"));
        QCOMPARE(event.value(QLatin1String("phase")).toString(), QStringLiteral("error"));
        const QJsonObject detail = event.value(QLatin1String("detail")).toObject();
        QCOMPARE(detail.value(QLatin1String("lines")).toArray(),
                 (QJsonArray{QStringLiteral("ok"), QStringLiteral("[redacted]")}));
        // The name of the field is replaced and its value kept, so the entry isn't lost.
        QCOMPARE(detail.value(QLatin1String("[redacted]")).toInt(), 1);
    }

    void updatesWaitForQuiet()
    {
        install(QStringLiteral("1.0"), 1);
        makeHost();
        host->start(base, QStringLiteral("t"));
        BundleManifest offered = BundleFixture::manifest(QStringLiteral("2.0"), 2, {});
        BundleManifest same = BundleFixture::manifest(QStringLiteral("1.0b"), 1, {});
        LogCapture logs;
        host->offerUpdate(same); // not newer than the loaded build
        // No speech has been heard yet, so quiet isn't what holds this offer back: its build 1 is
        // simply not above the loaded build 1.
        clock->advance(31);
        QVERIFY(!logs.contains(QStringLiteral("applying bundle update 1.0b")));

        host->sendASR(QStringLiteral("{\"tokens\":[]}"), QStringLiteral("me"));
        QCOMPARE(host->lastSpeechAt(), OverlayHost::Time::min()); // no transcript text, no stamp
        host->sendASR(QStringLiteral("{\"tokens\":[{\"text\":\"hi\"}]}"), QStringLiteral("me"));
        QCOMPARE(host->lastSpeechAt(), OverlayHost::Time(OverlayHost::Seconds(clock->now())));
        clock->advance(60); // speech 60 s ago
        // The files are put in place before the offer, because the host is given only a manifest
        // and has to find the bundle in the store when it applies it.
        install(QStringLiteral("2.0"), 2);
        host->offerUpdate(offered);
        clock->advance(30);
        // An update begun too early would need a moment to show, so the check waits a little.
        pause(20);
        QCOMPARE(host->current()->manifest.version, QStringLiteral("1.0")); // 90 s since speech
        clock->advance(30);
        pause(20);
        QCOMPARE(host->current()->manifest.version, QStringLiteral("1.0")); // exactly 120 s is not more
        // 60 and three times 30 make 150 s since the last word, and more than 120 s are needed, so
        // this step lets the update through.
        clock->advance(30);
        pause(20);
        QCOMPARE(host->current()->manifest.version, QStringLiteral("2.0"));
        QVERIFY(logs.contains(QStringLiteral("applying bundle update 2.0")));
    }

    void levelsAndSpeakersAtTheBridge()
    {
        install(QStringLiteral("silent-1"), 1); // never ready: the test plays the page's messages
        makeHost();
        host->start(base, QStringLiteral("t"));
        const QString level = QStringLiteral("window.kestro && window.kestro.level && window.kestro.level(%1)");
        evaluated.clear();
        host->setListening(true);
        host->setLevel(0.5f);
        // Levels go to the page in steps. 0.5 and 0.51 fall into the same one, so the second makes
        // no call.
        host->setLevel(0.51f); // the same step
        QCOMPARE(
            evaluated,
            (QStringList{QStringLiteral("window.kestro && window.kestro.listening && window.kestro.listening(true)"),
                         level.arg(QStringLiteral("0.5"))}));
        // Before ready nothing of the call reaches the page, nor counts as speech.
        evaluated.clear();
        host->sendASR(QStringLiteral("{\"tokens\":[{\"text\":\"x\"}]}"), QStringLiteral("them"));
        host->sendASREnded(QStringLiteral("them"));
        QVERIFY(evaluated.isEmpty());
        QCOMPARE(host->lastSpeechAt(), OverlayHost::Time::min());
        // The ready message is played by hand and says that the page takes speakers, without which
        // the end of the call's side would not be passed on below.
        OverlayTestAccess::message(
            *host, QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")}, {QStringLiteral("speakers"), true}});
        evaluated.clear();
        // The page got this same level before it was ready and may have missed it. Were the step
        // still remembered, no call would be made now.
        host->setLevel(0.5f); // ready forgets the last step
        host->sendASREnded(QStringLiteral("them"));
        QCOMPARE(evaluated, (QStringList{level.arg(QStringLiteral("0.5")),
                                         QStringLiteral("window.kestro && window.kestro.asrEnded(\"them\")")}));
        // Not listening: 0.0 once, then nothing.
        host->setListening(false);
        evaluated.clear();
        // While nobody listens any level counts as 0. The first call takes the page from 0.5 down
        // to 0.0, and the second finds it there already.
        host->setLevel(0.9f);
        host->setLevel(0.3f);
        QCOMPARE(evaluated, QStringList{level.arg(QStringLiteral("0.0"))});
        // Only a JSON array goes into script.
        evaluated.clear();
        // Put into the script as it stands, this text would close the list and the call and then
        // run a call of its own. It doesn't parse as an array, so an empty list goes in its place.
        host->setConnectors(QStringLiteral("[]);steal(\"x\""));
        QCOMPARE(evaluated, QStringList{QStringLiteral(
                                "window.kestro && window.kestro.connectors && window.kestro.connectors([])")});
    }

    // What is said while the page loads, reloads, fails over or waits for an
    // offline development page reaches the page that comes up, in order; the
    // call's side only when that page takes it.
    void speechWhileThePageLoadsReachesItWhenReady_data()
    {
        QTest::addColumn<QString>("version");
        // Names the way in which the page is kept from being ready while the words are said.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("takesThem");
        QTest::addRow("first load") << QStringLiteral("1.0") << QStringLiteral("start") << true;
        QTest::addRow("first load of a page for the mic only")
            << QStringLiteral("mic-only-1") << QStringLiteral("start") << false;
        QTest::addRow("reload for a new token") << QStringLiteral("1.0") << QStringLiteral("reload") << true;
        QTest::addRow("reload of a page for the mic only")
            << QStringLiteral("mic-only-1") << QStringLiteral("reload") << false;
        QTest::addRow("failover from a page that never came up")
            << QStringLiteral("1.0") << QStringLiteral("failover") << true;
        QTest::addRow("development page offline, then up") << QStringLiteral("dev") << QStringLiteral("offline") << true;
    }

    void speechWhileThePageLoadsReachesItWhenReady()
    {
        QFETCH(QString, version);
        QFETCH(QString, how);
        QFETCH(bool, takesThem);
        FakeHttpServer server;
        if (how == QLatin1String("offline")) {
            QVERIFY(server.listen());
            // The first request is cut off, which makes the host report the server as offline; the
            // retry then gets the page.
            HttpResponse dropped;
            dropped.closeAtOnce = true;
            server.enqueue("GET", QStringLiteral("/cards/"), dropped);
            server.on("GET", QStringLiteral("/cards/"), HttpResponse::text(200, fixturePage(), "text/html; charset=utf-8"));
            prefs->setValue(QString::fromLatin1(Preferences::Key::bundleURL),
                            server.url(QStringLiteral("/cards/")).toString());
        } else {
            install(version, 1);
        }
        // Its higher build makes the silent bundle load first, so the version the row names only
        // comes up through the failover.
        if (how == QLatin1String("failover"))
            install(QStringLiteral("silent-2"), 2);
        makeHost();
        host->setMeeting(meeting, std::nullopt);

        // The two speakers alternate and one of them ends in the middle, so a host that kept a
        // list for each speaker would lose the order between them.
        const QList<Said> before{{QStringLiteral("me"), spoken(QStringLiteral("Hello"))},
                                 {QStringLiteral("them"), spoken(QStringLiteral("Hi"))},
                                 {QStringLiteral("me"), spoken(QStringLiteral(" from"))},
                                 {QStringLiteral("them"), std::nullopt}};
        // The call's side speaks again after its end, so that end must stay in its place and not
        // wipe out what came before or after it.
        const QList<Said> meanwhile{{QStringLiteral("them"), spoken(QStringLiteral("there"))},
                                    {QStringLiteral("me"), spoken(QStringLiteral(" the service."))},
                                    {QStringLiteral("me"), std::nullopt}};

        host->start(base, QStringLiteral("t"));
        if (how == QLatin1String("reload")) {
            // The first page has to be live before the token changes, or this would be just
            // another first load.
            QVERIFY(waitFor(Status::live(version)));
            host->setToken(QStringLiteral("t2"));
        }
        // Said as the load starts, before anything can have come up.
        for (const Said &said : before)
            say(said);
        if (how == QLatin1String("failover")) {
            clock->advance(8);
            // Waits until the next bundle is the one being loaded, so that the second half is said
            // after the failover and the first half before it.
            QVERIFY(TestSupport::waitUntil([&] { return host->stage().bundleVersion() == version; }));
        } else if (how == QLatin1String("offline")) {
            QVERIFY(waitFor(Status::failed(QStringLiteral("Dev server offline")), 10000));
        }
        for (const Said &said : meanwhile)
            say(said);
        if (how == QLatin1String("offline"))
            clock->advance(2); // the retry
        QVERIFY(waitFor(Status::live(version)));
        // Checked on the page that came up in the end, since what it said in its ready message
        // decides what it is given.
        QCOMPARE(host->pageTakesSpeakers(), takesThem);

        QStringList expected;
        // Of the seven entries four are from "me", so a page for the mic only must have heard
        // those four, in the same order.
        for (const Said &said : before + meanwhile) {
            if (takesThem || said.speaker == QLatin1String("me"))
                expected.append(said.heard());
        }
        QCOMPARE(pageHeardSpeech(), expected);

        // Once it is up, what is said goes to it at once.
        evaluated.clear();
        host->sendASR(spoken(QStringLiteral("Now")), QStringLiteral("me"));
        // Checked at once and without a wait: a call still held back would leave the list empty.
        QCOMPARE(evaluated, QStringList{PageCalls::asr(spoken(QStringLiteral("Now")), QStringLiteral("me"))});
    }

    // A page that is slow to come up gets the latest of what was said, up to
    // the limit; the earliest beyond it are dropped, and the log says so.
    void speechKeptForThePageIsBounded()
    {
        install(QStringLiteral("silent-1"), 1); // never ready: the test plays its ready message
        makeHost();
        host->setMeeting(meeting, std::nullopt);
        host->start(base, QStringLiteral("t"));
        LogCapture logs;
        evaluated.clear();
        // Five more than the host keeps. The numbers 0 to 4 must be dropped, and 5 up to the limit
        // plus 4 must arrive.
        const int over = 5;
        for (int i = 0; i < OverlayHost::keptSpeechLimit + over; ++i)
            host->sendASR(spoken(QString::number(i)), QStringLiteral("me"));
        // The filter looks for transcript calls alone, as the host may well send levels or
        // listening to a page that isn't ready.
        QCOMPARE(evaluated.filter(QStringLiteral("kestro.asr(")).size(), 0);
        OverlayTestAccess::message(
            *host, QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")}, {QStringLiteral("speakers"), true}});
        QStringList expected;
        for (int i = over; i < OverlayHost::keptSpeechLimit + over; ++i)
            expected.append(PageCalls::asr(spoken(QString::number(i)), QStringLiteral("me")));
        // Compares the texts and not just their count, so keeping the earliest words in place of
        // the latest would fail.
        QCOMPARE(evaluated.filter(QStringLiteral("kestro.asr(")), expected);
        QVERIFY(logs.messages(QStringLiteral("overlay"))
                    .contains(QStringLiteral("the card page came up after 5 more transcript messages than it keeps: "
                                             "the earliest were dropped")));
    }

    // What was said before the page had a meeting is the meeting's; what was
    // said for a meeting or practice that ended before its page came up goes to
    // no other.
    void speechKeptForThePageBelongsToItsMeeting_data()
    {
        // The state the host is in when the first word is said; the same meeting is made live in
        // each row before the second word.
        QTest::addColumn<QString>("saidFor");
        QTest::addColumn<bool>("reaches");
        QTest::addRow("the page's meeting") << QStringLiteral("meeting") << true;
        QTest::addRow("nothing yet") << QStringLiteral("nothing") << true;
        QTest::addRow("an earlier meeting") << QStringLiteral("earlier") << false;
        QTest::addRow("a practice") << QStringLiteral("practice") << false;
    }

    void speechKeptForThePageBelongsToItsMeeting()
    {
        QFETCH(QString, saidFor);
        QFETCH(bool, reaches);
        install(QStringLiteral("silent-1"), 1); // never ready: the test plays its ready message
        makeHost();
        // The row "nothing" passes through without a branch: the host starts with neither a
        // meeting nor a practice.
        if (saidFor == QLatin1String("meeting"))
            host->setMeeting(meeting, std::nullopt);
        else if (saidFor == QLatin1String("earlier"))
            host->setMeeting(QUuid::createUuid(), std::nullopt);
        else if (saidFor == QLatin1String("practice"))
            host->setPracticing(true);
        host->start(base, QStringLiteral("t"));
        evaluated.clear();
        host->sendASR(spoken(QStringLiteral("before")), QStringLiteral("me"));
        // In the first row this sets the same meeting again, which must not throw away its words.
        // In the other rows it begins the meeting, and for an earlier one or a practice it ends
        // that first.
        host->setMeeting(meeting, std::nullopt);
        host->sendASR(spoken(QStringLiteral("after")), QStringLiteral("me"));
        QCOMPARE(evaluated.filter(QStringLiteral("kestro.asr(")).size(), 0);
        OverlayTestAccess::message(
            *host, QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")}, {QStringLiteral("speakers"), true}});
        QStringList expected;
        if (reaches)
            expected.append(PageCalls::asr(spoken(QStringLiteral("before")), QStringLiteral("me")));
        // Said for the live meeting in each row, so it must always arrive; a host that dropped
        // everything would fail here.
        expected.append(PageCalls::asr(spoken(QStringLiteral("after")), QStringLiteral("me")));
        QCOMPARE(evaluated.filter(QStringLiteral("kestro.asr(")), expected);
    }

    void stageIsPublishedOnlyOnChange()
    {
        // The host is never started: stage messages are handled without a page, so no message but
        // the test's own can reach the spies.
        makeHost();
        QSignalSpy cards(&host->stage(), &OverlayStage::cardsChanged);
        QSignalSpy panel(&host->stage(), &OverlayStage::panelChanged);
        QSignalSpy scale(&host->stage(), &OverlayStage::panelScaleChanged);
        const QJsonObject stage{
            {QStringLiteral("type"), QStringLiteral("stage")},
            {QStringLiteral("cards"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}}}},
            {QStringLiteral("panel"),
             QJsonObject{
                 {QStringLiteral("x"), 1}, {QStringLiteral("y"), 2}, {QStringLiteral("w"), 3}, {QStringLiteral("h"), 4}}},
            {QStringLiteral("place"), QJsonObject{{QStringLiteral("scale"), 1.2}}},
            {QStringLiteral("glass"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("x"), 0}, {QStringLiteral("y"), 0}, {QStringLiteral("w"), 9}, {QStringLiteral("h"), 9}}}}};
        OverlayTestAccess::message(*host, stage);
        // The same stage twice. The signals must stay quiet the second time, while the glass and
        // stack hooks run for each message.
        OverlayTestAccess::message(*host, stage);
        QCOMPARE(cards.count(), 1);
        QCOMPARE(panel.count(), 1);
        QCOMPARE(scale.count(), 1);
        QCOMPARE(glass.size(), 2);
        QCOMPARE(stacks, (QList<bool>{true, true}));
        // Fields that are missing count as empty, so a bare stage message clears the cards, the
        // panel and the glass and doesn't keep the last ones.
        OverlayTestAccess::message(*host, QJsonObject{{QStringLiteral("type"), QStringLiteral("stage")}});
        QVERIFY(host->stage().cards().isEmpty());
        QVERIFY(!host->stage().panel());
        // Without a place the scale goes back from 1.2 to its plain value of 1.0.
        QCOMPARE(host->stage().panelScale(), 1.0);
        QCOMPARE(glass.last(), PageShapes{});
    }

    void developmentPageComesUpLive()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", QStringLiteral("/cards/"), HttpResponse::text(200, fixturePage(), "text/html; charset=utf-8"));
        // An installed bundle is there on purpose: the development page must be used ahead of it
        // and leave it unmarked.
        install(QStringLiteral("1.0"), 1);
        prefs->setValue(QString::fromLatin1(Preferences::Key::bundleURL), server.url(QStringLiteral("/cards/")).toString());
        makeHost();
        host->start(base, QStringLiteral("t"));
        QVERIFY(waitFor(Status::live(QStringLiteral("dev"))));
        // A page that loaded has no time-out left to run.
        clock->advance(61);
        // 61 s is past both the 8 s a bundle has to report ready and the 60 s the page has to
        // answer.
        QCOMPARE(host->stage().status(), Status::live(QStringLiteral("dev")));
        // There is no bundle behind a development page, so code that asks for the current one must
        // be ready for none.
        QVERIFY(!host->current());
        QVERIFY(!store->isBad(QStringLiteral("1.0")));
        QVERIFY(!host->scheme().root()); // no bundle was loaded
        // A page on this machine is trusted with the token.
        QVERIFY(host->lastConfiguration().contains("\"token\":\"t\""));
    }

    void developmentPageOnlyOnThisMachine_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("used");
        QTest::addRow("loopback http") << QStringLiteral("http://127.0.0.1:5173/") << true;
        QTest::addRow("localhost https") << QStringLiteral("https://localhost/cards/") << true;
        QTest::addRow("remote https") << QStringLiteral("https://cards.example/") << false;
        QTest::addRow("file") << QStringLiteral("file:///tmp/index.html") << false;
        QTest::addRow("not a URL") << QStringLiteral("cards") << false;
        QTest::addRow("empty") << QString() << false;
    }

    void developmentPageOnlyOnThisMachine()
    {
        QFETCH(QString, value);
        QFETCH(bool, used);
        prefs->setValue(QString::fromLatin1(Preferences::Key::bundleURL), value);
        // Nothing is started or loaded: the answer comes from the preference's value alone, so the
        // rows need no server.
        makeHost();
        QCOMPARE(host->usesDevBundle(), used);
    }

    void developmentPageRetriesWhileOffline()
    {
        install(QStringLiteral("1.0"), 1);
        // A loopback port where nothing listens.
        prefs->setValue(QString::fromLatin1(Preferences::Key::bundleURL), QStringLiteral("http://127.0.0.1:9/"));
        makeHost();
        host->start(base, QStringLiteral("t"));
        QCOMPARE(host->stage().bundleVersion(), QStringLiteral("dev"));
        QVERIFY(!host->current());
        // The development page never fails over.
        clock->advance(8);
        // The clock is past the deadline for bundles. A development page that is late must not be
        // held against a bundle that was never loaded.
        QVERIFY(!store->isBad(QStringLiteral("1.0")));
        QVERIFY(waitFor(Status::failed(QStringLiteral("Dev server offline")), 10000));
        // Offers are ignored while it is configured.
        host->offerUpdate(BundleFixture::manifest(QStringLiteral("9"), 9, {}));
        // The retry reads the preference again, so taking it away now works without a new start.
        prefs->remove(QString::fromLatin1(Preferences::Key::bundleURL));
        clock->advance(2); // the retry finds the preference gone, and no bundle was named
        QCOMPARE(host->stage().status(), Status::failed(QStringLiteral("No card bundle available")));
    }

    // A server that takes the connection and never answers.
    void developmentPageThatNeverAnswersGoesOffline()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Holds the accepted connections open without a word. Were they closed, the load would
        // fail at once and the time-out would never be reached.
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            // One signal may stand for several connections, so the loop takes whatever is waiting.
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held.append(socket);
        });
        const QString page = QStringLiteral("http://127.0.0.1:%1/cards/").arg(silent.serverPort());
        prefs->setValue(QString::fromLatin1(Preferences::Key::bundleURL), page);
        LogCapture logs;
        makeHost();
        host->start(base, QStringLiteral("t"));
        // The request must really be under way before the clock moves, or the time-out could run
        // out on a page that was never asked for.
        QVERIFY(TestSupport::waitUntil([&] { return !held.isEmpty(); }));
        clock->advance(59);
        pause(200);
        // 59 s is long past the 8 s for bundles, and still the page is only starting: for a
        // development page the 60 s for an answer are what counts.
        QCOMPARE(host->stage().status(), Status::starting());
        clock->advance(1);
        // 59 s and 1 s make the full 60 s, and the status changes while the clock advances, with
        // no wait for the engine.
        QCOMPARE(host->stage().status(), Status::failed(QStringLiteral("Dev server offline")));
        QVERIFY(
            logs.messages(QStringLiteral("overlay")).contains(QStringLiteral("overlay load failed: no answer within 60 s")));
        // The retry asks again, and fails again a minute later.
        const auto connections = held.size();
        clock->advance(2);
        QVERIFY(TestSupport::waitUntil([&] { return held.size() > connections; }));
        clock->advance(60);
        QCOMPARE(host->stage().status(), Status::failed(QStringLiteral("Dev server offline")));
        // One warning says a development page is in use, however often it loads.
        const QStringList warnings = logs.messages(QStringLiteral("overlay")).filter(QStringLiteral("in use"));
        QCOMPARE(warnings,
                 QStringList{QStringLiteral("development card page %1 in use instead of the card bundles").arg(page)});
    }
};

int main(int argc, char **argv)
{
    // Must come before the application object: Qt WebEngine wants custom URL schemes, such as the
    // one the previews use, registered by then. QTEST_MAIN would create the application first and
    // leave no place for this call.
    OverlayHost::prepareProcess();
    QApplication app(argc, argv);
    // Made after the application and so destroyed before it, as whatever widgets a case leaves
    // behind must not outlive it.
    TestHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host.moc"
