#pragma once

#include "ask/AskRecords.h"
#include "core/AskStep.h"
#include "connectors/OfferedTool.h"
#include "platform/net/Http.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class AskConnectors;
class Clock;
class MeetingController;
class QNetworkAccessManager;

// The conversation about one meeting: the turns the dock shows, the messages the
// backend sees, and the write calls waiting for the presenter. Each question is
// one turn whose step loop runs on the main thread.
//
// Sessions are held by std::shared_ptr (make one with AskSession::make): a running
// turn and every started write action hold their session, so dropping it neither
// stops the turn nor an action. Owners call cancel() before they drop it.
//
// The session holds its services by pointer, and whoever owns them calls end()
// before they go (AskSessions does, for every session it made). Each of its
// coroutines looks at that after every wait, and one that comes back to an ended
// session returns without touching a service or the conversation.
//
// At a quit the owner first calls close(), waits a little for the write actions
// already sent (actionsRunning(), actionsSettled()) so they record what they did,
// and calls endUnanswered() for a session whose action is still out.
class AskSession final : public QObject, public std::enable_shared_from_this<AskSession>
{
    Q_OBJECT
    Q_PROPERTY(QVariantList turns READ turnsList NOTIFY turnsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY turnsChanged)

public:
    // Called once per step: its messages are cut and sent with the meeting's state,
    // the notes and the tools. Gives none for an unusable answer; throws the
    // backend's or the transport's error. `abort`, when the hook sets it, ends the
    // request in flight; cancel() calls it.
    using StepHook = std::function<QCoro::Task<std::optional<AskStep>>(QJsonObject state, QString userNotes,
                                                                       QJsonArray messages, QList<OfferedTool> tools,
                                                                       std::shared_ptr<std::function<void()>> abort)>;

    // Valid until end(); see above.
    struct Services
    {
        StepHook askStep;
        AskConnectors *connectors = nullptr;
        MeetingController *meetings = nullptr;
        Clock *clock = nullptr;
        QNetworkAccessManager *network = nullptr;
    };

    static constexpr int maxSteps = 8;

    // None when the meeting has no state.
    static std::shared_ptr<AskSession> make(Services services, const QUuid &meetingID,
                                            const std::optional<QJsonObject> &state, const QString &userNotes,
                                            const std::optional<QString> &step);

    QUuid id() const { return m_id; }
    QUuid meetingID() const { return m_meetingID; }
    std::optional<QString> step() const { return m_step; }
    const QList<AskTurn> &turns() const { return m_turns; }
    QVariantList turnsList() const;
    const QJsonArray &messages() const { return m_messages; }
    bool busy() const;

    // Starts a turn, unless one is running.
    Q_INVOKABLE void ask(const QString &question);
    // Stops the running turn: the step in flight ends, waiting cards are declined,
    // a started write action runs to its end.
    Q_INVOKABLE void cancel();
    // The services are about to go: the turn stops as cancel() stops it, no new one
    // starts, and what is still in flight (a step, a read, a lookup, a started write
    // action) ends on its return without reaching a service or changing a turn.
    void end();
    // The app is quitting: the turn stops as cancel() stops it, and no turn, and no
    // write action the presenter confirmed, starts any more. An action already sent
    // runs on and records what it did while the services are there.
    void close();
    // Write actions sent whose answer has not come back yet.
    bool actionsRunning() const { return !m_running.isEmpty(); }
    // Records each write action still out as sent with its answer not seen, as the
    // meeting can't tell whether it happened, then ends the session.
    void endUnanswered();

    // The presenter's side of a write call's card.
    Q_INVOKABLE void confirm(const QString &callID);
    Q_INVOKABLE void decline(const QString &callID);
    Q_INVOKABLE void edit(const QString &callID);
    Q_INVOKABLE QString fieldValue(const QString &callID, const QString &key) const;
    Q_INVOKABLE void setFieldValue(const QString &callID, const QString &key, const QString &text);

    std::optional<WriteConfirm> findConfirm(const QString &callID) const;

    // The turn's tools: the built-in ones with a stored credential first, then the
    // connectors' own (without a built-in's name), cut to the offer's bounds.
    static QList<OfferedTool> toolList(const AskConnectors &connectors);
    static QString connectorName(const std::optional<QString> &id, const AskConnectors &connectors);
    // The arguments that ran as compact JSON when they differ from the call's own.
    static std::optional<QString> changedArgsJSON(const QJsonObject &own, const QJsonObject &ran);

signals:
    void turnsChanged();
    // The last write action out has come back.
    void actionsSettled();

private:
    AskSession(Services services, const QUuid &meetingID, const QJsonObject &state, const QString &userNotes,
               const std::optional<QString> &step);

    struct Turn
    {
        bool cancelled = false;
        std::shared_ptr<std::function<void()>> abort = std::make_shared<std::function<void()>>();
    };
    struct Waiter
    {
        std::coroutine_handle<> handle;
        std::optional<QJsonObject> value;
    };
    struct DecisionAwaiter
    {
        AskSession *session;
        QString id;
        std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        std::optional<QJsonObject> await_resume() const { return waiter->value; }
    };

    static QCoro::Task<> runSteps(std::shared_ptr<AskSession> self, std::shared_ptr<Turn> turn);
    QCoro::Task<QString> runRead(AskCall call, QList<OfferedTool> tools, Http::Abort abort);
    QCoro::Task<std::optional<QJsonObject>> decision(QString callID, std::shared_ptr<Turn> turn);
    static QCoro::Task<QString> runTool(std::shared_ptr<AskSession> self, AskCall call, QJsonObject args);
    QCoro::Task<QString> runAction(QString name, QJsonObject args);
    // The event a built-in change or cancel of an event names, when the tool's
    // connector holds what it needs to look it up.
    struct EventFound
    {
        bool found = false;
        QString text; // the event as the presenter reads it, or the failure's sentence
    };
    bool needsEventLookup(const QString &name) const;
    QCoro::Task<EventFound> lookUpEvent(QString name, QJsonObject args, Http::Abort abort);
    static QString lookupFailure(const QString &name, const QString &connectorShown, std::exception_ptr error);
    static QString describe(std::exception_ptr error);
    void fail(std::exception_ptr error, const Turn &turn);
    void failTurn(const QString &sentence);
    void resume(const QString &callID, const std::optional<QJsonObject> &value);
    void changeConfirm(const QString &callID, const std::function<void(WriteConfirm &)> &change);
    void changeLastTurn(const std::function<void(AskTurn &)> &change);
    void declineIfWaiting(const QString &callID);
    // The action of the call has recorded what it did.
    void settle(const QString &callID);

    QUuid m_id = QUuid::createUuid();
    Services m_services;
    QUuid m_meetingID;
    QJsonObject m_state;
    QString m_userNotes;
    std::optional<QString> m_step;
    QList<AskTurn> m_turns;
    QJsonArray m_messages;
    QHash<QString, AskCall> m_calls;
    std::shared_ptr<Turn> m_turn;
    QHash<QString, std::shared_ptr<Waiter>> m_waiting;
    QHash<QString, QJsonObject> m_decided;
    QSet<QString> m_declinedEarly;
    struct Running
    {
        AskCall call;
        double ts = 0;
    };
    QHash<QString, Running> m_running; // write actions sent, by call id
    bool m_closed = false;
    bool m_ended = false;
};
