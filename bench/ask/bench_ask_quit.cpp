// At a quit, the write action already sent gets a short while to come back and
// record what it did: how soon after its answer the quit's wait ends (the tests
// show that it ends before its bound; this says how soon). A post to the
// tests' Slack on 127.0.0.1, confirmed, its answer kept back until the quit
// waits; from letting the answer go to the end of the quit's wait. Goal: under
// 100 ms, long before the wait's bound of 2 s.
#include "../TimedRuns.h"

#include "ask/AskConnectors.h"
#include "ask/AskSession.h"
#include "ask/AskSessions.h"
#include "connectors/ProviderHosts.h"
#include "meetings/MeetingController.h"
#include "meetings/FileMeetingPersistence.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// Slack connected with the scope to post; no tool of its own.
class SlackOnly final : public AskConnectors
{
public:
    SlackOnly()
    {
        ConnectorStore::Entry slack;
        slack.spec.id = QStringLiteral("slack");
        slack.spec.name = QStringLiteral("Slack");
        list = {slack};
    }
    QList<ConnectorStore::Entry> list;
    const QList<ConnectorStore::Entry> &entries() const override { return list; }
    bool hasScopes(const QString &id, const QStringList &) const override { return id == QLatin1String("slack"); }
    QCoro::Task<QString> callTool(QString, QByteArray, QList<OfferedTool>, Http::Abort) override { co_return {}; }
    QCoro::Task<QString> withToken(QString id, std::function<QCoro::Task<QString>(QString token)> operation) override
    {
        co_return co_await operation(QStringLiteral("token-of-") + id);
    }
};

void BM_QuitWaitAfterTheAnswer(benchmark::State &state)
{
    FakeHttpServer slack;
    slack.listen();
    ProviderHosts::honourDevelopmentSetting();
    qputenv("KESTRO_DEV_PROVIDERS", slack.url().toString(QUrl::RemovePath).toUtf8());
    slack.on("POST", QStringLiteral("/slack/api/chat.postMessage"), HttpResponse::json(200, {{"ok", true}}));
    ManualClock clock;
    QNetworkAccessManager network;
    SlackOnly connectors;
    for (auto _ : state) {
        QTemporaryDir sessions;
        MeetingController meetings(std::make_unique<FileMeetingPersistence>(sessions.path(), &clock), clock);
        meetings.newMeeting();
        if (!Bench::spinUntil([&] { return meetings.liveID().has_value(); })) {
            state.SkipWithError("no meeting");
            return;
        }
        const QUuid meetingID = *meetings.liveID();
        // One step: the post; then an answer that never comes.
        auto steps = std::make_shared<int>(0);
        AskSession::Services services;
        services.connectors = &connectors;
        services.meetings = &meetings;
        services.clock = &clock;
        services.network = &network;
        services.askStep = [steps](QJsonObject, QString, QJsonArray, QList<OfferedTool>,
                                   std::shared_ptr<std::function<void()>>) -> QCoro::Task<std::optional<AskStep>> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            if ((*steps)++ == 0)
                co_return AskStep(AskToolCalls{{AskCall{QStringLiteral("W1"),
                                                        QStringLiteral("slack__post_message"),
                                                        {{"channel", "#general"}, {"text", "Standup moved"}},
                                                        QStringLiteral("Post to #general")}},
                                               {}});
            co_return std::nullopt;
        };
        AskSessions owner(
            [&services](const QUuid &id, const std::optional<QString> &step) {
                return AskSession::make(services, id, QJsonObject{{"title", "Standup"}}, QString(), step);
            },
            nullptr);
        const std::shared_ptr<AskSession> session = owner.make(meetingID, QStringLiteral("Tell the team"));
        if (!session) {
            state.SkipWithError("no session");
            return;
        }
        session->ask(QStringLiteral("q"));
        if (!Bench::spinUntil([&] {
                const auto card = session->findConfirm(QStringLiteral("W1"));
                return card && card->state == WriteConfirm::State::waiting;
            })) {
            state.SkipWithError("the post was not offered");
            return;
        }
        slack.holdAnswers();
        session->confirm(QStringLiteral("W1"));
        if (!Bench::spinUntil([&] { return slack.answersKept() == 1; })) {
            state.SkipWithError("the post did not reach Slack");
            return;
        }
        QSignalSpy settled(&owner, &AskSessions::quitSettled);
        owner.quit();
        QElapsedTimer took;
        took.start();
        slack.releaseAnswers();
        const bool ended = Bench::spinUntil([&] { return settled.size() == 1; });
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        if (!ended || session->findConfirm(QStringLiteral("W1"))->state != WriteConfirm::State::done) {
            state.SkipWithError("the quit's wait did not end with the post done");
            return;
        }
    }
}
BENCHMARK(BM_QuitWaitAfterTheAnswer)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &, double ms) {
        return Bench::goalLine("a quit's wait, from the post's answer to the wait's end", ms, 100, "%.2f");
    });
}
