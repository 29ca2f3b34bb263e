// The card overlay as the root object wires it, with the real web engine and the
// starter card page: sign-in, transcript reaching the page, the page's meeting
// state reaching the live meeting, frames, the auth error, tool calls and
// staged updates.
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "overlay/BundleStore.h"
#include "overlay/BundleUpdater.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "core/KestroIDs.h"
#include "meetings/MeetingInfo.h"
#include "platform/base/KestroError.h"
#include "support/ManualClock.h"
#include "overlay/OverlayHost.h"
#include "overlay/PageLoader.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The build's signed starter bundle, laid out as an installed bundle.
bool installStarter(const QString &bundlesDir)
{
    const QString from = QStringLiteral(KESTRO_STARTER_BUNDLE_DIR);
    const QString to = bundlesDir + QStringLiteral("/starter");
    if (from.isEmpty() || !QDir().mkpath(to) ||
        !QFile::copy(from + QStringLiteral("/manifest.json"), to + QStringLiteral("/manifest.json")))
        return false;
    QDirIterator files(from + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString target = to + QLatin1Char('/') + QDir(from + QStringLiteral("/files")).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(path, target))
            return false;
    }
    return true;
}

QString speech(const QString &text)
{
    return QStringLiteral("{\"tokens\":[{\"text\":\"%1\",\"is_final\":true},{\"text\":\"<end>\",\"is_final\":true}]}").arg(text);
}

// Words still being said: a final token and a tail, with no end of the utterance.
QString speaking(const QString &final, const QString &tail)
{
    return QStringLiteral("{\"tokens\":[{\"text\":\"%1\",\"is_final\":true},{\"text\":\"%2\",\"is_final\":false}]}")
        .arg(final, tail);
}

QStringList lineTexts(const MeetingContent &content)
{
    QStringList texts;
    for (const TranscriptLine &line : content.lines)
        texts.append(line.text);
    return texts;
}

} // namespace

// Reaches the host's handlers as the web engine and the timers would.
struct OverlayTestAccess
{
    static void message(OverlayHost &host, const QJsonValue &body) { host.handleMessage(body); }
    static void tick(OverlayHost &host) { host.m_frames.tick(); }
    static void resetFrames(OverlayHost &host) { host.m_frames.reset(); }
    // Runs a script in the page and waits for its value.
    static QVariant run(OverlayHost &host, const QString &script)
    {
        std::optional<QVariant> value;
        host.m_loader->engine().runJavaScript(script, [&](const QVariant &result) { value = result; });
        if (!TestSupport::waitUntil([&] { return value.has_value(); }))
            return {};
        return *value;
    }
};

class TestAppModelOverlay : public QObject
{
    Q_OBJECT

private:
    struct Rig
    {
        QTemporaryDir data;
        FakeHttpServer server;
        DevBackend backend{server};
        ManualClock clock;
        AppServices services{AppServices::inMemory(data.path())};
        std::unique_ptr<AppModel> model;

        // prepare: fills the data folder before the root object reads it.
        explicit Rig(const std::function<void(Rig &)> &prepare = {})
        {
            server.listen();
            if (prepare)
                prepare(*this);
            services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url().toString()}});
            services.clock = &clock;
            model = std::make_unique<AppModel>(services);
        }

        bool signIn()
        {
            TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite")));
            return model->account()->state() == Account::State::SignedIn;
        }

        OverlayHost &overlay() { return *model->overlay(); }
    };

private slots:
    void bundlesLiveInTheAppsDataFolder()
    {
        Rig rig;
        QCOMPARE(rig.model->bundleStore().base(), rig.data.path());
        QVERIFY(!rig.overlay().hasWebView()); // nothing runs before start
    }

    void starterPageShowsTheTranscriptAndSavesTheMeeting()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        QVERIFY(rig.signIn());
        rig.model->start();
        // The page runs once a meeting is live.
        rig.model->meetings()->newMeeting();
        const auto live = rig.model->meetings()->liveID();
        QVERIFY(live);
        QCOMPARE(rig.overlay().meetingID(), live);
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.overlay().stage().status() == OverlayHost::Status::live(QStringLiteral("starter")); }));
        QCOMPARE(
            QJsonDocument::fromJson(rig.overlay().lastConfiguration()).object().value(QLatin1String("token")).toString(),
            *rig.model->account()->token());

        // The streamers' messages reach the page through the root object.
        emit rig.model->speechMessage(speech(QStringLiteral("Hello there")), Speaker::Me);
        QVERIFY(TestSupport::waitUntil([&] { return !rig.overlay().stage().cards().isEmpty(); }));
        QCOMPARE(rig.overlay().stage().cards().last().title, QStringLiteral("Hello there"));
        QCOMPARE(rig.overlay().stage().cards().last().status, QStringLiteral("done"));
        // The page's panels and card stack reach the compositor.
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->glassMask().has_value(); }));
        QCOMPARE(rig.model->compositor()->stackShown(), true);

        // The page's meeting state lands in the live meeting, transcript included.
        QVERIFY(TestSupport::waitUntil([&] {
            const auto meeting = rig.model->meetings()->liveMeeting();
            return meeting && meeting->state &&
                   !meeting->state->value(QLatin1String("context")).toObject().value(QLatin1String("entries")).toArray().isEmpty();
        }));
        const QJsonArray entries = rig.model->meetings()
                                       ->liveMeeting()
                                       ->state->value(QLatin1String("context"))
                                       .toObject()
                                       .value(QLatin1String("entries"))
                                       .toArray();
        QCOMPARE(entries.first().toObject().value(QLatin1String("type")).toString(), QStringLiteral("line"));
        QCOMPARE(entries.first().toObject().value(QLatin1String("text")).toString(), QStringLiteral("Hello there"));

        // The panel editor's placement moves the panel; a reset puts it back.
        rig.overlay().place(0.25, 0.5, 1.0);
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.overlay().stage().panel() && rig.overlay().stage().panel()->center().x() == 320; }));
        QCOMPARE(rig.overlay().stage().panel()->center().y(), 360);
        rig.overlay().resetPlace();
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.overlay().stage().panel() && rig.overlay().stage().panel()->right() == 1280 - 32; }));

        // The meeting controller's snapshot of the page is the same state.
        std::optional<std::optional<QJsonObject>> answer;
        rig.overlay().pageSnapshot([&](std::optional<QJsonObject> state) { answer = std::move(state); });
        QVERIFY(TestSupport::waitUntil([&] { return answer.has_value(); }));
        QVERIFY(*answer);
        QCOMPARE((**answer).value(QLatin1String("context")).toObject().value(QLatin1String("entries")).toArray(), entries);

        // The page's picture reaches the compositor.
        rig.model->compositor()->setOverlay(QImage());
        OverlayTestAccess::resetFrames(rig.overlay());
        OverlayTestAccess::tick(rig.overlay());
        QCOMPARE(rig.model->compositor()->overlay().width(), 1280);
    }

    // A card shows the end of a long utterance, cut between whole characters:
    // an emoji at the cut goes whole or not at all, on the card and in the
    // meeting's saved state.
    void aLongCardIsCutBetweenCharacters()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        QVERIFY(rig.signIn());
        rig.model->start();
        rig.model->meetings()->newMeeting();
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.overlay().stage().status() == OverlayHost::Status::live(QStringLiteral("starter")); }));

        // A letter and 200 emoji, two UTF-16 units each: the card's last 239
        // units would begin with the second half of one.
        const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
        emit rig.model->speechMessage(speech(QStringLiteral("a") + grin.repeated(200)), Speaker::Me);
        const QString shown = QStringLiteral("…") + grin.repeated(119);
        QVERIFY(TestSupport::waitUntil([&] {
            return !rig.overlay().stage().cards().isEmpty() &&
                   rig.overlay().stage().cards().last().status == QLatin1String("done");
        }));
        QCOMPARE(rig.overlay().stage().cards().last().title, shown);
        const auto savedTitle = [&] {
            const auto meeting = rig.model->meetings()->liveMeeting();
            if (!meeting || !meeting->state)
                return QString();
            const QJsonArray cards =
                meeting->state->value(QLatin1String("stage")).toObject().value(QLatin1String("cards")).toArray();
            return cards.isEmpty() ? QString() : cards.last().toObject().value(QLatin1String("title")).toString();
        };
        QVERIFY(TestSupport::waitUntil([&] { return !savedTitle().isEmpty(); }));
        QCOMPARE(savedTitle(), shown);
    }

    // The web engine is the biggest thing the app runs: an idle app starts
    // none of it. A meeting that goes live starts the page, with that meeting;
    // its end lets go of it again and takes the cards off the camera. An open preview (practice) needs the page as well.
    void cardPageRunsOnlyWhileSomethingShowsIt()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        QVERIFY(rig.signIn());
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        QTest::qWait(300);
        QVERIFY(!rig.overlay().hasWebView());

        const auto isLive = [&] {
            return rig.overlay().stage().status() == OverlayHost::Status::live(QStringLiteral("starter"));
        };
        meetings.newMeeting();
        const QUuid id = *meetings.liveID();
        QVERIFY(TestSupport::waitUntil(isLive));
        QCOMPARE(QJsonDocument::fromJson(rig.overlay().lastConfiguration()).object().value(QLatin1String("meetingId")),
                 QJsonValue(KestroIDs::uuidString(id)));
        emit rig.model->speechMessage(speech(QStringLiteral("Hello there")), Speaker::Me);
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->stackShown(); }));

        meetings.endMeeting();
        QVERIFY(TestSupport::waitUntil([&] { return !rig.overlay().hasWebView(); }));
        QCOMPARE(rig.overlay().stage().status(), OverlayHost::Status::starting());
        QVERIFY(rig.model->compositor()->overlay().isNull());
        QVERIFY(!rig.model->compositor()->stackShown());
        QVERIFY(!rig.model->compositor()->glassMask());

        rig.model->setPreviewOpen(QStringLiteral("window"), true);
        QVERIFY(TestSupport::waitUntil(isLive));
        QVERIFY(
            QJsonDocument::fromJson(rig.overlay().lastConfiguration()).object().value(QLatin1String("practice")).toBool());
        rig.model->setPreviewOpen(QStringLiteral("window"), false);
        QVERIFY(TestSupport::waitUntil([&] { return !rig.overlay().hasWebView(); }));
    }

    // The app died while a meeting was live, before the card page had saved
    // anything of it. Started again later, the page counts the meeting from its
    // creation, not from the restart, and the state it saves says so.
    void aLiveMeetingWithoutAStateStartsAtItsCreation()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        QVERIFY(rig.signIn());
        rig.model->start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->meetings()->isLoaded(); }));
        rig.model->meetings()->newMeeting();
        const QUuid id = *rig.model->meetings()->liveID();
        const double createdAt = rig.model->meetings()->liveMeeting()->createdAt;
        rig.model->meetings()->flushNow();
        QVERIFY(!rig.model->meetings()->liveMeeting()->state);

        rig.model.reset();
        rig.clock.advance(600);
        rig.model = std::make_unique<AppModel>(rig.services);
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        QCOMPARE(meetings.liveID(), std::optional<QUuid>(id));
        QVERIFY(!meetings.liveMeeting()->state);
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.overlay().stage().status() == OverlayHost::Status::live(QStringLiteral("starter")); }));

        std::optional<std::optional<QJsonObject>> answer;
        rig.overlay().pageSnapshot([&](std::optional<QJsonObject> state) { answer = std::move(state); });
        QVERIFY(TestSupport::waitUntil([&] { return answer.has_value(); }));
        QVERIFY(*answer);
        QCOMPARE((**answer).value(QLatin1String("context")).toObject().value(QLatin1String("startedAt")).toDouble(),
                 createdAt * 1000.0);

        emit rig.model->speechMessage(speech(QStringLiteral("Hello again")), Speaker::Me);
        QVERIFY(TestSupport::waitUntil([&] {
            const auto meeting = meetings.liveMeeting();
            return meeting && !MeetingInfo::content(*meeting).lines.isEmpty();
        }));
        QCOMPARE(MeetingInfo::content(*meetings.liveMeeting()).startedAt, std::optional<double>(createdAt * 1000.0));
        QCOMPARE(MeetingInfo::minutes(*meetings.liveMeeting(), true, rig.clock.now()), std::optional<int>(10));
    }

    // What was said in a live meeting is its transcript, before and after End
    // Meeting and in the store; it is nothing that Quillo did.
    void wordsOfALiveMeetingAreItsTranscript()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        QVERIFY(rig.signIn());
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        meetings.newMeeting();
        const QUuid id = *meetings.liveID();
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.overlay().stage().status() == OverlayHost::Status::live(QStringLiteral("starter")); }));

        emit rig.model->speechMessage(speech(QStringLiteral("Hello there")), Speaker::Me);
        QVERIFY(TestSupport::waitUntil([&] {
            const auto meeting = meetings.liveMeeting();
            return meeting && !MeetingInfo::content(*meeting).lines.isEmpty();
        }));
        QCOMPARE(lineTexts(MeetingInfo::content(*meetings.liveMeeting())), QStringList{QStringLiteral("Hello there")});
        QCOMPARE(MeetingInfo::didItems(*meetings.liveMeeting(), true).size(), 0);

        // The meeting ends mid-sentence: the words so far are its last line.
        emit rig.model->speechMessage(speaking(QStringLiteral("Before we"), QStringLiteral(" stop")), Speaker::Me);
        QVERIFY(TestSupport::waitUntil([&] {
            return !rig.overlay().stage().cards().isEmpty() &&
                   rig.overlay().stage().cards().last().title == QLatin1String("Before we stop");
        }));
        meetings.endMeeting();
        QVERIFY(TestSupport::waitUntil([&] { return !meetings.isSwitching() && meetings.wrapping().isEmpty(); }));
        QVERIFY(meetings.wrapFailures().isEmpty());

        const Meeting ended = *meetings.meeting(id);
        const QStringList said{QStringLiteral("Hello there"), QStringLiteral("Before we stop")};
        QCOMPARE(lineTexts(MeetingInfo::content(ended)), said);
        QVERIFY(MeetingInfo::content(ended).summary.has_value()); // the wrap-up's summary, beside the lines
        QCOMPARE(MeetingInfo::didItems(ended, false).size(), 0);

        meetings.flushNow();
        QFile store(rig.data.path() + QStringLiteral("/sessions/meetings.json"));
        QVERIFY(store.open(QIODevice::ReadOnly));
        std::optional<QJsonObject> stored;
        for (const QJsonValue &meeting :
             QJsonDocument::fromJson(store.readAll()).object().value(QLatin1String("meetings")).toArray()) {
            if (meeting.toObject().value(QLatin1String("id")).toString() == KestroIDs::uuidString(id))
                stored = meeting.toObject().value(QLatin1String("state")).toObject();
        }
        QVERIFY(stored);
        QCOMPARE(lineTexts(MeetingContent(stored)), said);
    }

    // The card page draws each word into the card it belongs to: the card's
    // list item stays the same element from its first word to its end, and
    // items on the page stay as they are while others come and go, so the
    // engine redraws what changed, not a list built afresh for every word.
    void wordsChangeTheirCardInPlace()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        QVERIFY(rig.signIn());
        rig.model->start();
        rig.model->meetings()->newMeeting();
        OverlayHost &overlay = rig.overlay();
        QVERIFY(TestSupport::waitUntil(
            [&] { return overlay.stage().status() == OverlayHost::Status::live(QStringLiteral("starter")); }));
        const auto lastTitle = [&](const QString &title) {
            return TestSupport::waitUntil(
                [&] { return !overlay.stage().cards().isEmpty() && overlay.stage().cards().last().title == title; });
        };
        // Each item as [class, text, the text it had when marked, or ""].
        const auto items = [&] {
            return QJsonDocument::fromJson(
                       OverlayTestAccess::run(
                           overlay, QStringLiteral("JSON.stringify(Array.prototype.map.call("
                                                   "document.querySelectorAll('#cards li'), function (li) {"
                                                   " return [li.className, li.textContent, li.dataset.marked || ''];"
                                                   " }))"))
                           .toString()
                           .toUtf8())
                .array();
        };
        const auto mark = [&] {
            OverlayTestAccess::run(overlay,
                                   QStringLiteral("document.querySelectorAll('#cards li').forEach("
                                                  "function (li) { li.dataset.marked = li.textContent; }); 0"));
        };
        const auto item = [](const QString &className, const QString &text, const QString &marked = QString()) {
            return QJsonArray{className, text, marked};
        };

        emit rig.model->speechMessage(speaking(QStringLiteral("Hello"), QStringLiteral(" there")), Speaker::Me);
        QVERIFY(lastTitle(QStringLiteral("Hello there")));
        QCOMPARE(items(), QJsonArray{item(QStringLiteral("running"), QStringLiteral("You saidHello there"))});
        mark();
        emit rig.model->speechMessage(speaking(QStringLiteral(" there"), QStringLiteral(" friend")), Speaker::Me);
        QVERIFY(lastTitle(QStringLiteral("Hello there friend")));
        QCOMPARE(items(), QJsonArray{item(QStringLiteral("running"), QStringLiteral("You saidHello there friend"),
                                          QStringLiteral("You saidHello there"))});
        emit rig.model->speechMessage(speech(QStringLiteral(" friend")), Speaker::Me);
        QVERIFY(TestSupport::waitUntil([&] {
            return !overlay.stage().cards().isEmpty() && overlay.stage().cards().last().status == QLatin1String("done");
        }));
        QCOMPARE(items(), QJsonArray{item(QStringLiteral("done"), QStringLiteral("You saidHello there friend"),
                                          QStringLiteral("You saidHello there"))});

        // Four cards at most: the oldest leaves, the others stay where they are.
        for (const QString &said : {QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")}) {
            emit rig.model->speechMessage(speech(said), Speaker::Me);
            QVERIFY(lastTitle(said));
        }
        mark();
        emit rig.model->speechMessage(speech(QStringLiteral("Five")), Speaker::Me);
        QVERIFY(lastTitle(QStringLiteral("Five")));
        QCOMPARE(items(),
                 (QJsonArray{item(QStringLiteral("done"), QStringLiteral("You saidTwo"), QStringLiteral("You saidTwo")),
                             item(QStringLiteral("done"), QStringLiteral("You saidThree"), QStringLiteral("You saidThree")),
                             item(QStringLiteral("done"), QStringLiteral("You saidFour"), QStringLiteral("You saidFour")),
                             item(QStringLiteral("done"), QStringLiteral("You saidFive"))}));

        // A card in focus is marked as such; the others are as they were.
        QCOMPARE(overlay.stage().cards().size(), 4);
        overlay.focusCard(overlay.stage().cards().at(1).id);
        QVERIFY(TestSupport::waitUntil([&] { return overlay.stage().focus() == overlay.stage().cards().at(1).id; }));
        QCOMPARE(items(),
                 (QJsonArray{
                     item(QStringLiteral("done"), QStringLiteral("You saidTwo"), QStringLiteral("You saidTwo")),
                     item(QStringLiteral("done focus"), QStringLiteral("You saidThree"), QStringLiteral("You saidThree")),
                     item(QStringLiteral("done"), QStringLiteral("You saidFour"), QStringLiteral("You saidFour")),
                     item(QStringLiteral("done"), QStringLiteral("You saidFive"))}));
    }

    void pageAuthErrorSignsOut()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        QVERIFY(rig.signIn());
        rig.model->start();
        rig.model->setPreviewOpen(QStringLiteral("window"), true);
        QVERIFY(TestSupport::waitUntil([&] { return rig.overlay().hasWebView(); }));
        OverlayTestAccess::message(rig.overlay(), QJsonObject{{QStringLiteral("type"), QStringLiteral("auth_error")}});
        QCOMPARE(rig.model->account()->state(), Account::State::Failed);
        QCOMPARE(rig.model->account()->failureMessage(),
                 QStringLiteral("Your Quillo sign-in expired. Enter your invite code again."));
        // The page is reloaded without the token.
        QCOMPARE(rig.overlay().stage().status(), OverlayHost::Status::waitingForAccount());
        QVERIFY(!rig.overlay().lastConfiguration().contains("\"token\""));
    }

    void toolListAndToolCallsGoThroughTheConnectorStore()
    {
        // A custom server kept in connectors.json: the development backend's MCP server.
        Rig rig([](Rig &rig) {
            const QJsonArray servers{QJsonObject{{QStringLiteral("id"), QStringLiteral("dev")},
                                                 {QStringLiteral("name"), QStringLiteral("Dev")},
                                                 {QStringLiteral("url"), rig.server.url(QStringLiteral("/mcp")).toString()},
                                                 {QStringLiteral("allowWrites"), false}}};
            QFile file(rig.data.path() + QStringLiteral("/connectors.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(servers).toJson());
        });

        rig.model->start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.overlay().connectorTools().contains("dev__echo"); }));
        QVERIFY(!rig.overlay().connectorTools().contains("dev__save_note"));
        auto call = rig.overlay().onConnectorCall;
        QCOMPARE(TestSupport::waitFor(call(QStringLiteral("dev__echo"), R"({"text":"hello"})")),
                 QStringLiteral("hello"));
        QCOMPARE(thrownText([&] { TestSupport::waitFor(call(QStringLiteral("dev__nothing"), "{}")); }),
                 QStringLiteral("dev__nothing isn't connected now"));
    }

    void stagedBundlesAreOffered()
    {
        Rig rig;
        QVERIFY(installStarter(rig.model->bundleStore().bundlesDir()));
        rig.model->start();
        rig.model->setPreviewOpen(QStringLiteral("window"), true);
        QVERIFY(TestSupport::waitUntil([&] { return rig.overlay().current().has_value(); }));
        BundleManifest staged = rig.overlay().current()->manifest;
        staged.version = QStringLiteral("99");
        staged.build = 99;
        LogCapture logs;
        emit rig.model->bundleUpdater().stagedChanged(staged);
        rig.clock.advance(30);
        QVERIFY(TestSupport::waitUntil([&] { return logs.contains(QStringLiteral("applying bundle update 99")); }));
    }

private:
    template <typename F>
    static QString thrownText(F run)
    {
        try {
            run();
        } catch (const KestroError &error) {
            return error.message();
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }
};

int main(int argc, char **argv)
{
    OverlayHost::prepareProcess();
    QApplication app(argc, argv);
    TestAppModelOverlay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appmodel_overlay.moc"
