/*
 * Runs a conversation in which a model may read through tools on its own but changes something
 * only after the presenter confirms a card. ask() starts the runSteps() coroutine, which sends the
 * history, takes back an answer or tool calls, runs the reads, shows cards for the writes, waits
 * for the decisions and goes round again with the results. confirm() and decline() reach that loop
 * through m_waiting when it is suspended on their call, and through m_decided or m_declinedEarly
 * when the presenter was ahead of it. Turns change through changeLastTurn() and changeConfirm(),
 * which tell the views.
 */
#include "ask/AskSession.h"

#include "ask/AppActions.h"
#include "ask/AskConnectors.h"
#include "ask/AskLog.h"
#include "core/AccountError.h"
#include "core/WorkerAPI.h"
#include "meetings/MeetingController.h"
#include "platform/base/Clock.h"
#include "platform/base/Detached.h"
#include "tools/MCPError.h"

#include <QJsonDocument>
#include <QTimer>
#include <QVariantMap>

namespace {

// Shown both when the history fails the size check before sending and when the server turns the
// messages down.
const QString tooLong = QStringLiteral("This conversation is too long to go on. Press Esc and ask again.");

// GCC 12 destroys the temporaries of a conditional expression twice inside a
// coroutine, so the coroutines below choose their texts through these helpers.
QString readStatus(const AskCall &call)
{
    // A summary equal to the tool's bare name says nothing to the presenter, so a general text
    // stands in.
    if (call.summary == call.name)
        return QStringLiteral("Looking up…");
    return call.summary + QStringLiteral("…");
}

// Tells the model that the result belongs to other arguments than it sent. With changed as
// {"title":"B"} and text "ok" it gives: The person changed this call before it ran, to
// {"title":"B"}. ok
QString withChangeNotice(const std::optional<QString> &changed, const QString &text)
{
    if (!changed)
        return text;
    return QStringLiteral("The person changed this call before it ran, to ") + *changed + QStringLiteral(". ") + text;
}

// An unset text becomes an invalid QVariant, which QML sees as undefined, so "no answer yet" stays
// distinct from an empty answer.
QVariant optional(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// The fields of a change to an event: "event" shows the event as it was found
// (also when the call left it out), and neither it nor "eventId" can be edited;
// to change another event the presenter cancels and asks again.
QList<ArgField> eventFields(const QJsonObject &args, const QString &found)
{
    QJsonObject shown = args;
    // Replaces an "event" the call brought along, but in this copy only: the arguments to be sent
    // are not touched.
    shown.insert(QStringLiteral("event"), found);
    QList<ArgField> fields = argFields(shown);
    for (ArgField &field : fields) {
        if (field.key == QLatin1String("event") || field.key == QLatin1String("eventId"))
            field.readOnly = true;
    }
    return fields;
}

// What cancel() calls while a read or a lookup is out: the request ends at once.
// Made outside the coroutines: GCC 12 miscompiles lambdas with captures inside
// coroutine bodies.
std::function<void()> aborting(const Http::Abort &handle)
{
    // The handle is captured by value, so the function does not depend on the coroutine's local
    // variable.
    return [handle] { handle.abort(); };
}

QJsonArray arrayOf(const QList<QJsonObject> &objects)
{
    QJsonArray array;
    for (const QJsonObject &object : objects)
        array.append(object);
    return array;
}

} // namespace

// Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be null,
// as std::rethrow_exception() is undefined for that.
QString AskSession::describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KestroError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Gives null when there is no state to ask about. The session has to be owned by a shared_ptr
// because ask() calls shared_from_this(). The last reference may be dropped by the coroutine or
// inside a signal of the session itself, so the deleter leaves the deletion to the event loop.
std::shared_ptr<AskSession> AskSession::make(Services services, const QUuid &meetingID,
                                             const std::optional<QJsonObject> &state, const QString &userNotes,
                                             const std::optional<QString> &step)
{
    if (!state)
        return nullptr;
    return std::shared_ptr<AskSession>(new AskSession(std::move(services), meetingID, *state, userNotes, step),
                                       [](AskSession *session) { session->deleteLater(); });
}

AskSession::AskSession(Services services, const QUuid &meetingID, const QJsonObject &state, const QString &userNotes,
                       const std::optional<QString> &step)
    : m_services(std::move(services)), m_meetingID(meetingID), m_state(state), m_userNotes(userNotes), m_step(step)
{
}

// Looking at the last turn is enough: ask() adds no turn until the one before it has an answer or
// an error.
bool AskSession::busy() const
{
    return !m_turns.isEmpty() && !m_turns.last().finished();
}

// Builds the whole snapshot anew on each call, as plain maps for the views. A field's kind and
// original are left out, since they serve the way back to JSON in confirm().
QVariantList AskSession::turnsList() const
{
    QVariantList list;
    for (const AskTurn &turn : m_turns) {
        QVariantList confirms;
        for (const WriteConfirm &confirm : turn.confirms) {
            QVariantList fields;
            for (const ArgField &field : confirm.fields) {
                fields.append(QVariantMap{{QStringLiteral("key"), field.key},
                                          {QStringLiteral("label"), field.label()},
                                          {QStringLiteral("value"), field.value},
                                          {QStringLiteral("display"), field.display()},
                                          {QStringLiteral("multiline"), field.multiline()},
                                          {QStringLiteral("readOnly"), field.readOnly}});
            }
            confirms.append(QVariantMap{{QStringLiteral("id"), confirm.id},
                                        {QStringLiteral("summary"), confirm.summary},
                                        {QStringLiteral("fields"), fields},
                                        {QStringLiteral("editing"), confirm.editing},
                                        {QStringLiteral("state"), WriteConfirm::stateName(confirm.state)},
                                        {QStringLiteral("failedText"), confirm.failedText},
                                        {QStringLiteral("reconnect"), optional(confirm.reconnect)}});
        }
        QVariantList cites;
        for (double cite : turn.cites)
            cites.append(cite);
        list.append(QVariantMap{{QStringLiteral("id"), turn.id},
                                {QStringLiteral("question"), turn.question},
                                {QStringLiteral("status"), optional(turn.status)},
                                {QStringLiteral("confirms"), confirms},
                                {QStringLiteral("answer"), optional(turn.answer)},
                                {QStringLiteral("cites"), cites},
                                {QStringLiteral("error"), optional(turn.error)}});
    }
    return list;
}

void AskSession::ask(const QString &question)
{
    // Two loops at once would mix their messages in the one history, so a question is dropped
    // while another is open.
    if (busy() || m_closed || m_ended)
        return;
    AskTurn turn;
    turn.question = question;
    m_turns.append(turn);
    // Has to be in the history before the loop starts, because the first step sends m_messages as
    // it stands.
    m_messages.append(WorkerAPI::userMessage(question));
    emit turnsChanged();
    // A new Turn for each question starts uncancelled, so a cancel() of an earlier one cannot stop
    // it.
    m_turn = std::make_shared<Turn>();
    detached(runSteps(shared_from_this(), m_turn), lcAsk());
}

void AskSession::cancel()
{
    if (m_turn) {
        // Set before the abort is called, so whatever the abort wakes already finds the turn
        // cancelled.
        m_turn->cancelled = true;
        // A copy: the turn clears its abort once the step has ended.
        const std::function<void()> abort = *m_turn->abort;
        if (abort)
            abort();
    }
    // The keys are copied because resume() takes entries out of m_waiting. An empty value reads as
    // a decline, which lets the suspended loop run on to its cancelled check.
    const QStringList ids = m_waiting.keys();
    for (const QString &id : ids)
        resume(id, std::nullopt);
}

void AskSession::end()
{
    // Set ahead of cancel(), so a step that wakes up returns before it touches the services.
    m_ended = true;
    // An action that comes back to an ended session records nothing.
    m_running.clear();
    cancel();
}

void AskSession::close()
{
    // Unlike end(), this leaves m_ended unset: an action already sent may still come back to the
    // loop, which then declines the cards left and stops at its cancelled check.
    m_closed = true;
    // Confirmed ahead of the loop but not sent: its answer would come after the app
    // has gone, so it never starts.
    const QStringList decided = m_decided.keys();
    m_decided.clear();
    // confirm() has already moved these cards to running, so declineIfWaiting() would pass them
    // by; the state is set outright.
    for (const QString &id : decided)
        changeConfirm(id, [](WriteConfirm &confirm) { confirm.state = WriteConfirm::State::declined; });
    cancel();
}

// Every wait below may come back to an ended session, whose services are gone: an
// ended session's turn is cancelled too, so a check of either returns at once.
QCoro::Task<> AskSession::runSteps(std::shared_ptr<AskSession> self, std::shared_ptr<Turn> turn)
{
    // The coroutine's frame holds self and turn by value, which keeps both alive across the waits
    // even when the owner has let go of the session.
    AskSession &session = *self;
    // Taken once for the question: the same list is offered to the model at each step and checked
    // again in runRead().
    const QList<OfferedTool> tools = toolList(*session.m_services.connectors);
    QSet<QString> writes;
    for (const OfferedTool &tool : tools) {
        if (tool.writes)
            writes.insert(tool.name);
    }

    for (int stepIndex = 0;; ++stepIndex) {
        // Checked on each pass, since the tool results of the step before have made the history
        // longer.
        if (!WorkerAPI::fits(session.m_messages)) {
            session.failTurn(tooLong);
            co_return;
        }
        std::optional<AskStep> step;
        // The exception is carried out of the handler so that the abort is cleared first, on
        // success and failure alike.
        std::exception_ptr error;
        try {
            step = co_await session.m_services.askStep(session.m_state, session.m_userNotes, session.m_messages, tools,
                                                       turn->abort);
        } catch (...) {
            error = std::current_exception();
        }
        *turn->abort = nullptr;
        if (session.m_ended)
            co_return;
        // Comes before the cancelled check because fail() makes that choice itself: some errors
        // are shown even on a cancelled turn.
        if (error) {
            session.fail(error, *turn);
            co_return;
        }
        if (!step) {
            session.failTurn(QStringLiteral("Quillo couldn’t answer that. Try asking another way."));
            co_return;
        }
        if (turn->cancelled)
            co_return;

        if (const AskAnswer *answer = std::get_if<AskAnswer>(&*step)) {
            // Messages that come with the answer replace the history whole. Without them the text
            // is appended, so the next question still follows on from this answer.
            if (!answer->messages.isEmpty())
                session.m_messages = arrayOf(answer->messages);
            else
                session.m_messages.append(WorkerAPI::assistantText(answer->text));
            const AskAnswer final = *answer;
            session.changeLastTurn([&final](AskTurn &last) {
                last.status.reset();
                last.answer = final.text;
                last.cites = final.cites;
            });
            co_return;
        }

        const AskToolCalls step_ = std::get<AskToolCalls>(*step);
        // The calls go into the history now, ahead of the toolResults() message that answers them
        // at the end of the step.
        if (!step_.messages.isEmpty())
            session.m_messages = arrayOf(step_.messages);
        else
            session.m_messages.append(WorkerAPI::assistantCalls(step_.calls));

        // Keyed by call id, as results come in another order than the calls: reads first, then
        // failed lookups, then writes. For calls write A, read B, write C, B runs first, then the
        // cards for A and C show, and the message built at the end lists A, B, C again.
        QHash<QString, QString> results;
        for (const AskCall &call : step_.calls) {
            if (writes.contains(call.name))
                continue;
            const QString status = readStatus(call);
            session.changeLastTurn([&status](AskTurn &last) { last.status = status; });
            const Http::Abort abort = Http::Abort::make();
            *turn->abort = aborting(abort);
            const QString result = co_await session.runRead(call, tools, abort);
            *turn->abort = nullptr;
            results.insert(call.id, result);
            if (turn->cancelled)
                co_return;
        }
        session.changeLastTurn([](AskTurn &last) { last.status.reset(); });

        // A change to an event goes by its id alone, so the event is found before
        // its card shows: the card names what was found, not what the model wrote,
        // and an event the presenter may not change gets no card at all.
        QList<AskCall> writeCalls;
        // The text of the event found for each call that was looked up; calls without an entry
        // show their own arguments as they are.
        QHash<QString, QString> found;
        bool lookedUp = false;
        for (const AskCall &call : step_.calls) {
            if (!writes.contains(call.name))
                continue;
            if (session.needsEventLookup(call.name)) {
                // Cancelled: no card, and the turn ends without a tool message.
                if (turn->cancelled)
                    continue;
                const QString status = readStatus(call);
                session.changeLastTurn([&status](AskTurn &last) { last.status = status; });
                lookedUp = true;
                const Http::Abort abort = Http::Abort::make();
                *turn->abort = aborting(abort);
                const EventFound event = co_await session.lookUpEvent(call.name, call.args, abort);
                *turn->abort = nullptr;
                if (session.m_ended)
                    co_return;
                // The failure becomes the call's result, so the model can read why and try
                // otherwise, while the presenter is asked nothing.
                if (!event.found) {
                    results.insert(call.id, QStringLiteral("error: ") + event.text);
                    continue;
                }
                found.insert(call.id, event.text);
            }
            writeCalls.append(call);
        }
        if (lookedUp)
            session.changeLastTurn([](AskTurn &last) { last.status.reset(); });

        // All cards show before the first wait, so the presenter may decide them in any order. The
        // call is stored before its card appears, because confirm() refuses a card whose call is
        // not in m_calls.
        for (const AskCall &call : writeCalls) {
            session.m_calls.insert(call.id, call);
            WriteConfirm confirm;
            confirm.id = call.id;
            confirm.summary = call.summary;
            if (found.contains(call.id))
                confirm.fields = eventFields(call.args, found.value(call.id));
            else
                confirm.fields = argFields(call.args);
            session.changeLastTurn([&confirm](AskTurn &last) { last.confirms.append(confirm); });
        }

        // Actions still run one at a time in the order of the calls. With cards A and B,
        // confirming B first shows B as running, but it is not sent until A is decided and, if
        // confirmed, has come back.
        for (const AskCall &call : writeCalls) {
            const std::optional<QJsonObject> args = co_await session.decision(call.id, turn);
            // A card confirmed just before the end must not start its action.
            if (session.m_ended)
                co_return;
            if (!args) {
                // decline() has already marked its card; this is for cards let go by cancel(),
                // which are still waiting.
                session.declineIfWaiting(call.id);
                results.insert(call.id, WorkerAPI::declined());
                continue;
            }
            const QJsonObject ran = *args;
            const QString text = co_await runTool(self, call, ran);
            if (session.m_ended)
                co_return;
            // Compares what ran with what the model asked for, so the model learns of the
            // presenter's edits along with the result.
            const std::optional<QString> changed = changedArgsJSON(call.args, ran);
            results.insert(call.id, withChangeNotice(changed, text));
        }
        if (turn->cancelled)
            co_return;

        QList<std::pair<AskCall, QString>> entries;
        // Each call gets an entry, in the model's own order; one that left no result is reported
        // as declined.
        for (const AskCall &call : step_.calls)
            entries.append({call, results.value(call.id, WorkerAPI::declined())});
        session.m_messages.append(WorkerAPI::toolResults(entries));

        // Tested after the tools have run. With maxSteps at 3 the passes are 0, 1 and 2: if the
        // third still brings calls, they are carried out, but their results are not sent and the
        // turn ends with this error.
        if (stepIndex == maxSteps - 1) {
            session.failTurn(QStringLiteral("Quillo couldn’t finish that in ") + QString::number(maxSteps) +
                             QStringLiteral(" steps. Try asking for one thing at a time."));
            co_return;
        }
    }
}

// A failing tool does not end the turn: the failure comes back as text beginning with "error: ",
// which runSteps() stores like any other result for the model to read.
QCoro::Task<QString> AskSession::runRead(AskCall call, QList<OfferedTool> tools, Http::Abort abort)
{
    // Only a tool offered this turn runs; any other name never reaches a server.
    const bool listed = std::any_of(tools.begin(), tools.end(),
                                    [&call](const OfferedTool &tool) { return tool.name == call.name && !tool.writes; });
    if (!listed)
        co_return QStringLiteral("error: ") + call.name + QStringLiteral(" isn't connected now");
    const QByteArray input = QJsonDocument(call.args).toJson(QJsonDocument::Compact);
    try {
        co_return co_await m_services.connectors->callTool(call.name, input, tools, abort);
    } catch (...) {
        co_return QStringLiteral("error: ") + describe(std::current_exception());
    }
}

void AskSession::DecisionAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // The handle is filled in before the waiter is listed, since a listed waiter is one that
    // resume() may wake.
    waiter->handle = handle;
    session->m_waiting.insert(id, waiter);
}

// Gives the arguments to run with, or nothing for a decline. An early choice is taken out of its
// container, so it counts once. It is looked up before the cancelled flag, so an action confirmed
// ahead still goes out after a plain cancel(); close() empties m_decided to prevent that.
QCoro::Task<std::optional<QJsonObject>> AskSession::decision(QString callID, std::shared_ptr<Turn> turn)
{
    if (m_decided.contains(callID))
        co_return m_decided.take(callID);
    if (m_declinedEarly.remove(callID))
        co_return std::nullopt;
    if (turn->cancelled)
        co_return std::nullopt;
    // A named awaiter: GCC 12 destroys a temporary one twice.
    DecisionAwaiter awaiter{this, callID};
    const std::optional<QJsonObject> value = co_await awaiter;
    co_return value;
}

void AskSession::resume(const QString &callID, const std::optional<QJsonObject> &value)
{
    // Taken out at once, not when the timer fires: a second call for the same id then finds
    // nothing, and the coroutine handle is resumed just once, as it must be.
    const std::shared_ptr<Waiter> waiter = m_waiting.take(callID);
    if (!waiter)
        return;
    waiter->value = value;
    // Resumed from the event loop, so a card's button never runs the loop inside its own call.
    QTimer::singleShot(0, this, [waiter] { waiter->handle.resume(); });
}

// Picks the sentence for a failed step. A signed-out account and a conversation the server finds
// too long are told even on a cancelled turn. Other errors, account errors among them, drop out of
// the try block to the lines below it.
void AskSession::fail(std::exception_ptr error, const Turn &turn)
{
    try {
        std::rethrow_exception(error);
    } catch (const AccountError &e) {
        if (e.kind() == AccountError::Kind::SignedOut) {
            failTurn(QStringLiteral("You’re signed out. Sign in again to ask."));
            return;
        }
        // A 400 whose text speaks of "messages" is taken to mean that the history was refused, and
        // gets the same sentence as the size check before sending.
        if (e.kind() == AccountError::Kind::Server && e.code() == 400 &&
            e.serverMessage().contains(QStringLiteral("messages"))) {
            failTurn(tooLong);
            return;
        }
    } catch (...) {
    }
    // Aborting a request can itself surface as an error, so after a cancel() it is neither logged
    // nor shown.
    if (turn.cancelled)
        return;
    qCCritical(lcAsk, "ask failed: %s", qUtf8Printable(describe(error)));
    failTurn(QStringLiteral("Quillo couldn’t answer that. Check your connection and try again."));
}

// Setting the error finishes the turn, so busy() turns false and ask() takes the next question.
void AskSession::failTurn(const QString &sentence)
{
    changeLastTurn([&sentence](AskTurn &last) {
        last.status.reset();
        last.error = sentence;
    });
}

// The last turn is the one the loop works on. The change runs before this returns, which is why
// callers can capture their locals by reference.
void AskSession::changeLastTurn(const std::function<void(AskTurn &)> &change)
{
    if (m_turns.isEmpty())
        return;
    change(m_turns.last());
    emit turnsChanged();
}

// Looks through earlier turns as well as the last. An unknown id changes nothing and emits
// nothing.
void AskSession::changeConfirm(const QString &callID, const std::function<void(WriteConfirm &)> &change)
{
    bool changed = false;
    for (AskTurn &turn : m_turns) {
        for (WriteConfirm &confirm : turn.confirms) {
            if (confirm.id == callID) {
                change(confirm);
                changed = true;
                break;
            }
        }
    }
    if (changed)
        emit turnsChanged();
}

// Returns a copy, so the caller's card stays valid, and stays as it was, when m_turns changes
// afterwards.
std::optional<WriteConfirm> AskSession::findConfirm(const QString &callID) const
{
    for (const AskTurn &turn : m_turns) {
        for (const WriteConfirm &confirm : turn.confirms) {
            if (confirm.id == callID)
                return confirm;
        }
    }
    return std::nullopt;
}

void AskSession::declineIfWaiting(const QString &callID)
{
    // The state is tested inside the change, so a card that is running, done or failed keeps its
    // outcome.
    changeConfirm(callID, [](WriteConfirm &confirm) {
        if (confirm.state == WriteConfirm::State::waiting)
            confirm.state = WriteConfirm::State::declined;
    });
}

// Builds the arguments from the call and the edited fields, then hands them to the loop. The state
// check makes a second press do nothing, since the first one has moved the card on from waiting.
void AskSession::confirm(const QString &callID)
{
    if (m_closed || m_ended)
        return;
    const std::optional<WriteConfirm> card = findConfirm(callID);
    if (!card || card->state != WriteConfirm::State::waiting || !m_calls.contains(callID))
        return;
    QJsonObject args = m_calls.value(callID).args;
    for (const ArgField &field : card->fields) {
        // An untouched field keeps the call's own value, which its text may not
        // carry exactly (a list element holding a comma, a long number); a
        // read-only one shows what was found and changes nothing.
        if (field.readOnly || (field.value == field.original && args.contains(field.key)))
            continue;
        // jsonValue() falls back on this where the text does not fit the kind: a number field of
        // 30 edited to "soon" sends 30. A key the call did not have falls back on the typed text.
        const QJsonValue previous = args.contains(field.key) ? args.value(field.key) : QJsonValue(field.value);
        args.insert(field.key, field.jsonValue(previous));
    }
    changeConfirm(callID, [](WriteConfirm &confirm) {
        confirm.state = WriteConfirm::State::running;
        confirm.editing = false;
    });
    // If the loop is suspended on this call it is woken; if it is still busy with an earlier one,
    // decision() picks the arguments up when it gets here.
    if (m_waiting.contains(callID))
        resume(callID, args);
    else
        m_decided.insert(callID, args);
}

// Has no check for a closed session, as confirm() has, because declining starts no action.
void AskSession::decline(const QString &callID)
{
    const std::optional<WriteConfirm> card = findConfirm(callID);
    if (!card || card->state != WriteConfirm::State::waiting)
        return;
    changeConfirm(callID, [](WriteConfirm &confirm) {
        confirm.state = WriteConfirm::State::declined;
        confirm.editing = false;
    });
    // The same two ways as in confirm(): wake the loop, or leave a note for decision() to find.
    if (m_waiting.contains(callID))
        resume(callID, std::nullopt);
    else
        m_declinedEarly.insert(callID);
}

// Just a flag for the views. The text itself comes in through setFieldValue(), and confirm() or
// decline() clears the flag again.
void AskSession::edit(const QString &callID)
{
    changeConfirm(callID, [](WriteConfirm &confirm) { confirm.editing = true; });
}

// Gives an empty string for an unknown card or key, which the caller cannot tell from an empty
// field.
QString AskSession::fieldValue(const QString &callID, const QString &key) const
{
    const std::optional<WriteConfirm> card = findConfirm(callID);
    if (!card)
        return {};
    for (const ArgField &field : card->fields) {
        if (field.key == key)
            return field.value;
    }
    return {};
}

void AskSession::setFieldValue(const QString &callID, const QString &key, const QString &text)
{
    // original is left alone, because confirm() compares against it to find edits. Changing "Mon"
    // to "Tue" and back to "Mon" thus counts as untouched, and the call's own value is sent.
    changeConfirm(callID, [&key, &text](WriteConfirm &confirm) {
        for (ArgField &field : confirm.fields) {
            if (field.key == key) {
                if (!field.readOnly)
                    field.value = text;
                break;
            }
        }
    });
}

#include "moc_AskSession.cpp"
