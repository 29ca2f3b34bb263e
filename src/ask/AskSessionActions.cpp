// The ask session's tool side: the turn's tool list, the run of a confirmed
// write call through the app's own actions or the calendar servers, and the
// lookup of the event a change names before its card shows.
#include "ask/AskSession.h"

#include "ask/AppActions.h"
#include "ask/AskConnectors.h"
#include "ask/AskLog.h"
#include "connectors/Catalog.h"
#include "meetings/MeetingController.h"
#include "platform/base/Clock.h"
#include "tools/EventInput.h"
#include "tools/EventLookup.h"
#include "tools/MCPError.h"
#include "tools/ToolServer.h"

#include <QJsonDocument>
#include <QPointer>

namespace {

// GCC 12 destroys the temporaries of a conditional expression twice inside a
// coroutine, so the coroutines below choose their texts through these helpers.
QString channelShown(const QString &channel)
{
    // The check keeps the mark from doubling: "general" and "#general" both come out as
    // "#general". This is only for the sentence shown afterwards; the post itself gets the channel
    // as the call gave it.
    if (channel.startsWith(QLatin1Char('#')))
        return channel;
    return QLatin1Char('#') + channel;
}

// An empty text stands for "no address", which runAction() reads as the cue to name the repo
// instead.
QString addressText(const std::optional<QUrl> &address)
{
    if (!address)
        return {};
    return address->toString();
}

QString stringArg(const QJsonObject &args, const QString &key)
{
    // A missing key, a value that isn't a string (the number 5, say) and a text of blanks all come
    // out empty, so callers need only one isEmpty() check.
    const QJsonValue value = args.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

// A calendar server's refusal as a sentence: first character upper-cased, one
// closing full stop.
QString sentenceOf(const QString &text)
{
    QString sentence = text;
    // The guard is needed because an empty text has no first character to write to. "event not
    // found" becomes "Event not found."
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    if (!sentence.endsWith(QLatin1Char('.')))
        sentence += QLatin1Char('.');
    return sentence;
}

// The catalog's server behind a built-in tool, or none.
std::optional<ServerSpec> catalogServer(const OfferedTool &tool)
{
    for (const ConnectorSpec &spec : Catalog::all()) {
        // Both ids have to match: the connector's picks the spec, then the server's picks one of
        // that spec's servers.
        if (spec.id != tool.connector)
            continue;
        for (const ServerSpec &server : spec.servers) {
            if (server.id == tool.server)
                return server;
        }
    }
    return std::nullopt;
}

// The reason of an action that was sent as the app quit and whose answer never came.
QString unansweredReason()
{
    return QStringLiteral("Quillo quit before the answer came, so check whether it went through.");
}

bool changesEvent(const OfferedTool &tool)
{
    // This compares the tool's bare name, the one callTool() gets, and not the prefixed call name
    // that runAction() compares.
    return tool.tool == QLatin1String("update_event") || tool.tool == QLatin1String("delete_event");
}

} // namespace

// Runs one write call and turns either outcome into text for the caller, a failure included.
// `self` is held by value, so the coroutine's frame keeps the session alive while the action is
// out, even when its owner has dropped it.
QCoro::Task<QString> AskSession::runTool(std::shared_ptr<AskSession> self, AskCall call, QJsonObject args)
{
    // Taken before the wait, so the meeting's item carries the time of sending. The same value
    // goes into m_running, where endUnanswered() uses it if no answer comes.
    const double ts = self->m_services.clock->now() * 1000;
    // This has to come before the wait: from here actionsRunning() is true, and a quit knows there
    // is an answer to wait for.
    self->m_running.insert(call.id, Running{call, ts});
    QString text;
    std::exception_ptr error;
    try {
        text = co_await self->runAction(call.name, args);
    } catch (...) {
        // The error is only kept here, so that the check for an ended session below comes before
        // both outcomes touch the card or the services.
        error = std::current_exception();
    }
    // Ended while the action was out: the meeting and the connectors may be gone,
    // and nobody is left to read the card.
    if (self->m_ended)
        co_return QString();
    if (!error) {
        self->changeConfirm(call.id, [](WriteConfirm &confirm) { confirm.state = WriteConfirm::State::done; });
        self->m_services.meetings->appendDid(
            DidItem{ts, call.summary, DidItem::Status::done, std::nullopt, std::nullopt, self->m_step}, self->m_meetingID);
        // Settling comes last. It may emit actionsSettled(), on which AskSessions can finish the
        // quit, so the card and the meeting's item must already be written.
        self->settle(call.id);
        co_return text;
    }

    // Stands for an exception that isn't an AppActions::Failure; the handler below replaces it for
    // those that are.
    QString sentence = QStringLiteral("That didn’t work.");
    std::optional<QString> reconnect;
    try {
        std::rethrow_exception(error);
    } catch (const AppActions::Failure &failure) {
        // A refusal brings its own sentence. The other kind is a lost sign-in: its sentence is
        // built from the connector's name, and the connector's id goes into `reconnect`, for the
        // card and the meeting's item.
        if (failure.kind() == AppActions::Failure::Kind::refused) {
            sentence = failure.text();
        } else {
            const OfferedTool *tool = AppActions::tool(call.name);
            if (tool)
                reconnect = tool->connector;
            sentence = connectorName(reconnect, *self->m_services.connectors) +
                       QStringLiteral(" needs you to sign in again.");
        }
    } catch (...) {
    }
    qCCritical(lcAsk, "%s failed: %s", qUtf8Printable(call.name), qUtf8Printable(describe(error)));
    self->changeConfirm(call.id, [&sentence, &reconnect](WriteConfirm &confirm) {
        confirm.state = WriteConfirm::State::failed;
        confirm.failedText = sentence;
        confirm.reconnect = reconnect;
    });
    QString summary = call.summary;
    // The summary now follows other words, so "Post to #general" becomes "Couldn’t post to
    // #general".
    if (!summary.isEmpty())
        summary[0] = summary[0].toLower();
    self->m_services.meetings->appendDid(
        DidItem{ts, QStringLiteral("Couldn’t ") + summary, DidItem::Status::failed, sentence, reconnect, self->m_step},
        self->m_meetingID);
    self->settle(call.id);
    // The result is plain text, so the prefix is what tells a failure from an action's answer.
    co_return QStringLiteral("error: ") + sentence;
}

void AskSession::settle(const QString &callID)
{
    // remove() is false for an id that isn't there, so the signal comes only from the call that
    // empties the set. With two actions out, the first to settle is silent and the second emits.
    if (m_running.remove(callID) && m_running.isEmpty())
        emit actionsSettled();
}

void AskSession::endUnanswered()
{
    // An ended session has none left: what comes back to it records nothing.
    for (const Running &action : std::as_const(m_running)) {
        qCWarning(lcAsk, "%s: sent, no answer before the quit", qUtf8Printable(action.call.name));
        // Not "done": the meeting can't claim what it never saw. The item is
        // marked for attention, so the presenter checks before asking again.
        QString summary = action.call.summary;
        if (!summary.isEmpty())
            summary[0] = summary[0].toLower();
        m_services.meetings->appendDid(DidItem{action.ts, QStringLiteral("Sent: ") + summary, DidItem::Status::failed,
                                               unansweredReason(), std::nullopt, m_step},
                                       m_meetingID);
    }
    // Must follow the loop, which still needs the meetings service. An answer that comes after
    // this finds the session ended in runTool() and adds no second item for the same action.
    end();
}

// Sends the action and returns its result text. Errors from the work with the connector leave as
// AppActions::Failure, either a refusal with a sentence or a sign-in, the two cases runTool()
// tells apart. The arguments are taken by value because they are read after waits.
QCoro::Task<QString> AskSession::runAction(QString name, QJsonObject args)
{
    const OfferedTool *tool = AppActions::tool(name);
    if (!tool)
        throw AppActions::Failure::refused(QStringLiteral("Quillo can’t do that."));
    AskConnectors &connectors = *m_services.connectors;
    // Checked before a token is asked for, so an action lacking its scopes ends as a sign-in
    // without a request.
    if (!connectors.hasScopes(tool->connector, AppActions::scopes(*tool)))
        throw AppActions::Failure::signIn();
    const QString connector = tool->connector;
    // Named now: the connectors may be gone when a failure comes back.
    const QString connectorShown = connectorName(connector, connectors);
    // The requests start once the connector has a token, which may be after the
    // manager has gone.
    const QPointer<QNetworkAccessManager> network = m_services.network;
    std::exception_ptr error;
    try {
        if (name == QLatin1String("slack__post_message")) {
            const QString channel = stringArg(args, QStringLiteral("channel"));
            const QString text = stringArg(args, QStringLiteral("text"));
            if (channel.isEmpty() || text.isEmpty())
                throw AppActions::Failure::refused(QStringLiteral("Say which channel, and what to post."));
            // The lambda is a coroutine, and it reads its captures from the closure object, not
            // from its own frame. Keeping it in a named local holds those captures in this frame
            // until the wait below is over; `file` and `call` follow the same rule.
            const std::function<QCoro::Task<QString>(QString)> post = [channel, text,
                                                                       network](QString token) -> QCoro::Task<QString> {
                co_await AppActions::postToSlack(channel, text, token, Http::alive(network));
                co_return QString();
            };
            co_await connectors.withToken(QStringLiteral("slack"), post);
            co_return QStringLiteral("Posted to ") + channelShown(channel) + QStringLiteral(".");
        }
        if (name == QLatin1String("github__create_issue")) {
            const QString repo = stringArg(args, QStringLiteral("repo"));
            const QString title = stringArg(args, QStringLiteral("title"));
            if (title.isEmpty())
                throw AppActions::Failure::refused(QStringLiteral("The issue needs a title."));
            const QString body = stringArg(args, QStringLiteral("body"));
            const std::function<QCoro::Task<QString>(QString)> file = [repo, title, body,
                                                                       network](QString token) -> QCoro::Task<QString> {
                const std::optional<QUrl> address = co_await AppActions::createGitHubIssue(repo, title, body, token,
                                                                                           Http::alive(network));
                co_return addressText(address);
            };
            const QString address = co_await connectors.withToken(QStringLiteral("github"), file);
            if (!address.isEmpty())
                co_return QStringLiteral("Filed “") + title + QStringLiteral("”: ") + address;
            co_return QStringLiteral("Filed “") + title + QStringLiteral("” in ") + repo + QStringLiteral(".");
        }
        // Built-in tools other than the two above go through the server the catalog lists for
        // them.
        const std::optional<ServerSpec> server = catalogServer(*tool);
        if (!server)
            throw AppActions::Failure::refused(connectorShown + QStringLiteral(" isn’t available."));
        const ServerSpec spec = *server;
        const QString toolName = tool->tool;
        const QByteArray input = QJsonDocument(args).toJson(QJsonDocument::Compact);
        const std::function<QCoro::Task<QString>(QString)> call = [spec, toolName, input, name,
                                                                   network](QString token) -> QCoro::Task<QString> {
            const std::shared_ptr<ToolServer> client = spec.makeClient(token, Http::alive(network));
            if (!client)
                throw MCPError::badAnswer(QStringLiteral("no client for ") + spec.id);
            const MCPToolResult result = co_await client->callTool(toolName, input);
            // The server reports a refused call as a normal result with isError set, not as an
            // exception. Throwing it as a Failure carries the server's own words past the general
            // sentence at the end.
            if (result.isError) {
                qCCritical(lcAsk, "%s: %s", qUtf8Printable(name), qUtf8Printable(result.text));
                throw AppActions::Failure::refused(sentenceOf(result.text));
            }
            co_return result.text;
        };
        co_return co_await connectors.withToken(connector, call);
    } catch (...) {
        error = std::current_exception();
    }
    // Sorts the error: a Failure passes unchanged, and an Unauthorized answer becomes a sign-in.
    // Another kind of MCPError leaves its handler without throwing and, like an unknown exception,
    // reaches the log and the general sentence below.
    try {
        std::rethrow_exception(error);
    } catch (const AppActions::Failure &) {
        throw;
    } catch (const MCPError &e) {
        if (e.kind() == MCPError::Kind::Unauthorized)
            throw AppActions::Failure::signIn();
    } catch (...) {
    }
    qCCritical(lcAsk, "%s: %s", qUtf8Printable(name), qUtf8Printable(describe(error)));
    throw AppActions::Failure::refused(connectorShown + QStringLiteral(" didn’t take it. Try again in a minute."));
}

QList<OfferedTool> AskSession::toolList(const AskConnectors &connectors)
{
    QList<OfferedTool> builtIn;
    QSet<QString> names;
    for (const OfferedTool &tool : AppActions::tools()) {
        // No particular scopes are asked for here, so a tool can be offered while its connector
        // lacks some it needs; runAction() checks those and asks for a sign-in.
        if (connectors.hasScopes(tool.connector, {})) {
            builtIn.append(tool);
            names.insert(tool.name);
        }
    }
    QList<OfferedTool> all = builtIn;
    for (const ConnectorStore::Entry &entry : connectors.entries()) {
        for (const OfferedTool &tool : entry.tools) {
            // A call is found by name alone, so a connector's tool that shares an offered
            // built-in's name is left out, and the name keeps meaning the built-in.
            if (!names.contains(tool.name))
                all.append(tool);
        }
    }
    return Offer::limit(all).kept;
}

QString AskSession::connectorName(const std::optional<QString> &id, const AskConnectors &connectors)
{
    if (id) {
        for (const ConnectorStore::Entry &entry : connectors.entries()) {
            if (entry.spec.id == *id)
                return entry.spec.name;
        }
    }
    // Reached without an id, and also when no entry has the given one.
    return QStringLiteral("The service");
}

std::optional<QString> AskSession::changedArgsJSON(const QJsonObject &own, const QJsonObject &ran)
{
    // Comparing the serialized text is enough because QJsonObject keeps its keys sorted: the order
    // in which they were set makes no difference.
    const QByteArray ranJSON = QJsonDocument(ran).toJson(QJsonDocument::Compact);
    if (ranJSON == QJsonDocument(own).toJson(QJsonDocument::Compact))
        return std::nullopt;
    return QString::fromUtf8(ranJSON);
}

bool AskSession::needsEventLookup(const QString &name) const
{
    const OfferedTool *tool = AppActions::tool(name);
    // Without its scopes the lookup could not read the event either; the card
    // shows as asked and "Do it" asks for a new sign-in.
    return tool && changesEvent(*tool) && m_services.connectors->hasScopes(tool->connector, AppActions::scopes(*tool));
}

// Reports failures as an EventFound with a sentence instead of throwing. The name must be a
// built-in tool's, as needsEventLookup() establishes, because the tool is dereferenced unchecked.
QCoro::Task<AskSession::EventFound> AskSession::lookUpEvent(QString name, QJsonObject args, Http::Abort abort)
{
    const OfferedTool tool = *AppActions::tool(name);
    AskConnectors &connectors = *m_services.connectors;
    // Named now: the connectors may be gone when the lookup comes back.
    const QString connectorShown = connectorName(tool.connector, connectors);
    const std::optional<ServerSpec> server = catalogServer(tool);
    if (!server)
        co_return EventFound{false, connectorShown + QStringLiteral(" isn’t available.")};
    const ServerSpec spec = *server;
    const QPointer<QNetworkAccessManager> network = m_services.network;
    // `abort` goes along because a lookup only reads and can be stopped midway; runAction() takes
    // none, as a write already sent runs to its end.
    const std::function<QCoro::Task<QString>(QString)> find = [spec, args, network,
                                                               abort](QString token) -> QCoro::Task<QString> {
        const std::shared_ptr<ToolServer> client = spec.makeClient(token, Http::alive(network));
        co_return co_await EventLookup::ownEventText(client, args, abort);
    };
    QString text;
    std::exception_ptr error;
    try {
        text = co_await connectors.withToken(tool.connector, find);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return EventFound{true, text};
    // lookupFailure() is static and works from the name taken before the wait, so this holds even
    // if the session ended meanwhile.
    co_return EventFound{false, lookupFailure(name, connectorShown, error)};
}

QString AskSession::lookupFailure(const QString &name, const QString &connectorShown, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EventInput::Refusal &refusal) {
        // A refusal is about the call's arguments or the event, so its own message is shown and
        // nothing is logged.
        return sentenceOf(refusal.message());
    } catch (const MCPError &e) {
        if (e.kind() == MCPError::Kind::Unauthorized)
            return connectorShown + QStringLiteral(" needs you to sign in again.");
    } catch (...) {
    }
    qCCritical(lcAsk, "%s: %s", qUtf8Printable(name), qUtf8Printable(describe(error)));
    return describe(error);
}
