// The ask dock's world for its tests: a meeting controller in memory with an ended
// meeting (transcript lines, did items), a meeting without saved state and a live one;
// real ask sessions over a scripted backend and connectors with one read and one write
// tool; and the AskSessions that makes them.
#pragma once

#include "ask/AskConnectors.h"
#include "ask/AskSession.h"
#include "ask/AskSessions.h"
#include "ask/MeetingDockModel.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingPersisting.h"
#include "platform/base/Preferences.h"
#include "tools/MCPError.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <memory>

namespace DockFixture {

class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> live;
    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return live; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

// Every connector signed in, so the built-in write actions are offered; GitHub's runs
// end as `refuse` says, without reaching a server.
class Connectors final : public AskConnectors
{
public:
    enum class Refusal { none, signedOut, failed };

    Connectors()
    {
        ConnectorStore::Entry github;
        github.spec.id = QStringLiteral("github");
        github.spec.name = QStringLiteral("GitHub");
        list = {github};
    }
    QList<ConnectorStore::Entry> list;
    QStringList called;
    QList<QByteArray> inputs;
    Refusal refuse = Refusal::none;
    bool holdCalls = false;
    // What each operation under a token gives: the event a change names, when looked up.
    QString tokenAnswer;
    int runs = 0;
    int active = 0; // runs not yet ended

    const QList<ConnectorStore::Entry> &entries() const override { return list; }
    bool hasScopes(const QString &, const QStringList &) const override { return true; }
    QCoro::Task<QString> callTool(QString name, QByteArray input, QList<OfferedTool>, Http::Abort) override
    {
        called.append(name);
        inputs.append(input);
        co_return QStringLiteral("ok");
    }
    QCoro::Task<QString> withToken(QString, std::function<QCoro::Task<QString>(QString)>) override
    {
        ++runs;
        ++active;
        const std::shared_ptr<int> done(&active, [](int *count) { --*count; });
        while (holdCalls)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (refuse == Refusal::signedOut)
            throw MCPError::unauthorized();
        if (refuse == Refusal::failed)
            throw MCPError::http(500, QStringLiteral("down"));
        // A copy: the task moves what co_return hands it.
        const QString answer = tokenAnswer;
        co_return answer;
    }
};

// One scripted answer of the backend; `hold` answers only when the step is aborted.
struct Scripted
{
    std::optional<AskStep> step;
    bool hold = false;
};

inline Scripted answer(const QString &text, const QList<double> &cites = {})
{
    return Scripted{AskStep(AskAnswer{text, cites, {}})};
}

inline Scripted toolCall(const QString &id, const QString &name, const QJsonObject &args, const QString &summary)
{
    return Scripted{AskStep(AskToolCalls{{AskCall{id, name, args, summary}}, {}})};
}

inline Scripted write(const QString &id, const QJsonObject &args, const QString &summary)
{
    return toolCall(id, QStringLiteral("github__create_issue"), args, summary);
}

inline Scripted held()
{
    return Scripted{std::nullopt, true};
}

// The line said at 14:05 local time on the fixture's day, in milliseconds.
inline double lineTime(int hour, int minute)
{
    return double(QDateTime(QDate(2026, 3, 5), QTime(hour, minute)).toMSecsSinceEpoch());
}

class World
{
public:
    explicit World(std::unique_ptr<Preferences> preferences = Preferences::inMemory())
        : preferences(std::move(preferences))
    {
        auto store = std::make_unique<MemoryStore>();
        QJsonArray entries;
        for (int i = 0; i < 6; ++i)
            entries.append(
                QJsonObject{{"type", "line"}, {"ts", lineTime(14, 5 + i)}, {"text", QStringLiteral("Line %1").arg(i)}});
        Meeting ended = Meeting::create(clock.now(), std::nullopt, {});
        ended.state = QJsonObject{{"context", QJsonObject{{"entries", entries}}}};
        ended.appDid = {DidItem{lineTime(14, 6), QStringLiteral("Posted the recap"), DidItem::Status::done},
                        DidItem{lineTime(14, 7), QStringLiteral("Couldn’t file the issue"), DidItem::Status::failed,
                                QStringLiteral("GitHub is signed out"), QStringLiteral("github")}};
        endedID = ended.id;
        Meeting other = Meeting::create(clock.now(), std::nullopt, {});
        other.name = QStringLiteral("Other");
        other.state = QJsonObject{{"context", QJsonObject{{"entries", QJsonArray()}}}};
        otherID = other.id;
        Meeting bare = Meeting::create(clock.now(), std::nullopt, {});
        bare.name = QStringLiteral("Bare");
        bareID = bare.id;
        store->stored = {ended, other, bare};
        meetings = std::make_unique<MeetingController>(std::move(store), clock);
        TestSupport::waitUntil([this] { return meetings->isLoaded(); });
        sessions = std::make_unique<AskSessions>(
            [this](const QUuid &id, const std::optional<QString> &step) { return make(id, step); },
            this->preferences.get());
    }

    ~World()
    {
        TestSupport::waitUntil([this] { return idle(); });
    }
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    std::shared_ptr<AskSession> make(const QUuid &id, const std::optional<QString> &step)
    {
        const std::optional<Meeting> meeting = meetings->meeting(id);
        if (!meeting)
            return nullptr;
        ++made;
        AskSession::Services services;
        services.askStep = [this](QJsonObject, QString, QJsonArray, QList<OfferedTool>,
                                  std::shared_ptr<std::function<void()>> abort) { return step_(abort); };
        services.connectors = &connectors;
        services.meetings = meetings.get();
        services.clock = &clock;
        services.network = &network;
        lastStep = step;
        return AskSession::make(services, meeting->id, meeting->state, meeting->userNotes, step);
    }

    QCoro::Task<std::optional<AskStep>> step_(std::shared_ptr<std::function<void()>> abort)
    {
        ++steps;
        ++activeSteps;
        const std::shared_ptr<int> done(&activeSteps, [](int *count) { --*count; });
        const Scripted next = script.isEmpty() ? answer(QStringLiteral("Nothing more.")) : script.takeFirst();
        if (next.hold) {
            auto aborted = std::make_shared<bool>(false);
            *abort = [aborted] { *aborted = true; };
            while (!*aborted)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            ++aborts;
            throw std::runtime_error("aborted");
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return next.step;
    }

    ManualClock clock{1772700000.0};
    QNetworkAccessManager network;
    Connectors connectors;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<MeetingController> meetings;
    std::unique_ptr<AskSessions> sessions;
    QList<Scripted> script;
    std::optional<QString> lastStep;
    int made = 0;
    int steps = 0;
    int aborts = 0;
    int activeSteps = 0;

    // The dock on one of the world's meetings, as the meeting page sets it up.
    void open(MeetingDockModel &dock, const QUuid &meeting)
    {
        dock.setSessions(sessions.get());
        dock.setMeetings(meetings.get());
        dock.setMeetingIDText(meeting.toString());
    }

    // Every step and run has ended, so nothing reaches the world after it goes.
    bool idle() const { return activeSteps == 0 && connectors.active == 0; }
    QUuid endedID;
    QUuid otherID;
    QUuid bareID;
};

} // namespace DockFixture
