/*
 * Keeps one cached feed of events per connected calendar account and answers from it without
 * waiting for the network. Each call to events() first removes feeds whose account is gone or has
 * changed, starts a fetch for each feed that is due, then merges what the feeds hold at that
 * moment. A fetch runs as a detached coroutine: it has the connector store run load() with a
 * token, parses the JSON and reports to fetchEnded(), which fills the feed and sets its next fetch
 * time. The map of feeds and the fetch counter are the state these steps share, so a late result
 * is matched by number before it may change anything.
 */
#include "tools/ConnectedCalendars.h"

#include "platform/base/Clock.h"
#include "platform/base/Detached.h"
#include "platform/net/Http.h"
#include "tools/CalendarConnectors.h"
#include "tools/MCPError.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSet>

#include <cmath>

Q_LOGGING_CATEGORY(lcCalendar, "ai.brightloom.kestro.calendar", QtInfoMsg)

namespace {

// Epoch seconds to a UTC moment, rounded to the nearest millisecond: 1.0006 s becomes 1001 ms.
QDateTime moment(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

// The operation's task carries no value, so the JSON goes back through the shared object. If load
// throws, the assignment never happens and the exception reaches the store.
QCoro::Task<> loadTo(QNetworkRequest request, QString token, std::shared_ptr<QNetworkAccessManager> network,
                     std::shared_ptr<QJsonObject> answer, Http::Abort abort)
{
    *answer = co_await ConnectedCalendars::load(std::move(request), std::move(token), std::move(network), std::move(abort));
}

// The operation handed to the store, made outside any coroutine body (GCC 12
// miscompiles lambdas with captures there). It is no coroutine itself: loadTo
// gets copies, so nothing the load uses lives in the lambda the store holds.
CalendarConnectors::TokenOperation loadInto(QNetworkRequest request, std::shared_ptr<QNetworkAccessManager> network,
                                            std::shared_ptr<QJsonObject> answer, Http::Abort abort)
{
    return
        [request = std::move(request), network = std::move(network), answer = std::move(answer),
         abort = std::move(abort)](QString token) { return loadTo(request, std::move(token), network, answer, abort); };
}

// Whether an earlier event has the same title (without case) and start second.
QList<CalendarEvent> withoutDuplicates(const QList<CalendarEvent> &events)
{
    // The first of two equal events stays, so the account order decides which copy is shown.
    // "Standup" at 1000.2 and "standup" at 1000.9 share the second 1000 and become one; 999.9 and
    // 1000.1 do not, and both stay.
    QSet<std::pair<QString, qint64>> seen;
    QList<CalendarEvent> kept;
    for (const CalendarEvent &event : events) {
        // Whole seconds, the fraction cut off.
        if (seen.contains({event.title.toLower(), qint64(event.start)}))
            continue;
        seen.insert({event.title.toLower(), qint64(event.start)});
        kept.append(event);
    }
    return kept;
}

} // namespace

const CalendarAccount &CalendarAccount::google()
{
    static const CalendarAccount account{QStringLiteral("google"), {googleCalendarScope}, GoogleCalendarAPI::api()};
    return account;
}

const CalendarAccount &CalendarAccount::outlook()
{
    static const CalendarAccount account{
        QStringLiteral("microsoft"), {QStringLiteral("Calendars.Read")}, OutlookCalendarAPI::api()};
    return account;
}

const QList<CalendarAccount> &CalendarAccount::all()
{
    static const QList<CalendarAccount> accounts{google(), outlook()};
    return accounts;
}

ConnectedCalendars::ConnectedCalendars(CalendarConnectors &connectors, Clock &clock, QList<CalendarAccount> accounts,
                                       QObject *parent)
    : QObject(parent)
    , m_connectors(connectors)
    , m_clock(clock)
    , m_accounts(std::move(accounts))
    // The last share may go inside a reply's own signal (a fetch ending), where
    // deleting the manager would delete that reply under it: later, then.
    , m_network(new QNetworkAccessManager, [](QNetworkAccessManager *network) { network->deleteLater(); })
{
}

ConnectedCalendars::~ConnectedCalendars()
{
    for (const auto &[connector, feed] : m_feeds)
        feed.abort.abort();
}

void ConnectedCalendars::drop(const QString &connector)
{
    const auto feed = m_feeds.find(connector);
    if (feed == m_feeds.end())
        return;
    // Copied out first, since erasing the feed destroys its handle. The feed goes before the
    // abort, so a fetch that ends through it finds no feed to change and logs no failure.
    const Http::Abort abort = feed->second.abort;
    m_feeds.erase(feed);
    abort.abort();
}

QList<CalendarAccount> ConnectedCalendars::connectedAccounts() const
{
    QList<CalendarAccount> connected;
    for (const CalendarAccount &account : m_accounts) {
        if (m_connectors.hasScopes(account.connector, account.scopes))
            connected.append(account);
    }
    return connected;
}

bool ConnectedCalendars::noneConnected() const
{
    return connectedAccounts().isEmpty();
}

// Does not wait for the fetches it starts, so a new account's events usually appear only in a
// later call.
QList<CalendarEvent> ConnectedCalendars::events(double now)
{
    const QList<CalendarAccount> connected = connectedAccounts();
    QSet<QString> ids;
    for (const CalendarAccount &account : connected)
        ids.insert(account.connector);
    // A removed feed's fetch finds no feed of its number when it ends.
    for (const CalendarAccount &account : m_accounts) {
        if (!ids.contains(account.connector))
            drop(account.connector);
    }

    QList<CalendarEvent> result;
    for (const CalendarAccount &account : connected) {
        // Feeds are keyed by connector, so another person signing in to the same connector would
        // otherwise be served the previous one's events. Two empty values compare equal and keep
        // the feed.
        const std::optional<QString> who = m_connectors.account(account.connector);
        auto feed = m_feeds.find(account.connector);
        if (feed != m_feeds.end() && feed->second.who != who) {
            drop(account.connector);
            feed = m_feeds.end();
        }
        if (feed == m_feeds.end())
            feed = m_feeds.emplace(account.connector, Feed{}).first;
        feed->second.who = who;
        // A new feed has no nextFetch and is due at once. After a success that ended at 1000, a
        // call at 1299 only reads the cache and one at 1300 fetches. nextFetch comes from m_clock,
        // so the caller's now must be on the same time scale.
        if (feed->second.fetching == 0 && (!feed->second.nextFetch || now >= *feed->second.nextFetch))
            fetch(account, now);
        // A fetch only ever changes its own feed, and never removes one.
        result += m_feeds.at(account.connector).events;
    }
    return withoutDuplicates(result);
}

void ConnectedCalendars::fetch(const CalendarAccount &account, double now)
{
    // With now at 10000 the window runs from 6400 to 17200.
    const QNetworkRequest request = account.api.request(moment(now - windowBefore), moment(now + windowAfter));
    const auto feed = m_feeds.find(account.connector);
    if (feed == m_feeds.end())
        return;
    // Marked before it starts: a fetch may end before the call below returns.
    const quint64 number = ++m_lastFetch;
    // The counter is shared by all feeds and raised before use, so the first number is 1 and 0
    // stays free to mean that no fetch is under way.
    feed->second.fetching = number;
    feed->second.abort = Http::Abort::make();
    detached(runFetch(this, &m_connectors, account, request, number, m_network, feed->second.abort), lcCalendar());
}

// Static and given copies, because it can outlive the feed that started it. The connectors pointer
// is read just once, for the withToken call, before the coroutine first suspends.
QCoro::Task<> ConnectedCalendars::runFetch(QPointer<ConnectedCalendars> self, CalendarConnectors *connectors,
                                           CalendarAccount account, QNetworkRequest request, quint64 number,
                                           std::shared_ptr<QNetworkAccessManager> network, Http::Abort abort)
{
    const auto answer = std::make_shared<QJsonObject>();
    std::optional<QList<CalendarEvent>> events;
    QString failure;
    // Nothing may escape: without the call to fetchEnded the feed's number would stay set and it
    // would never fetch again. Parsing is inside too, so an answer that can't be parsed counts as
    // a failed fetch.
    try {
        co_await connectors->withToken(account.connector, loadInto(request, network, answer, abort));
        events = account.api.parse(*answer);
    } catch (const KestroError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("the request failed");
    }
    // The feed (and with it the connectors and the clock) may be gone by now.
    if (self)
        self->fetchEnded(account.connector, number, events, failure);
}

void ConnectedCalendars::fetchEnded(const QString &connector, quint64 number,
                                    const std::optional<QList<CalendarEvent>> &events, const QString &failure)
{
    const auto feed = m_feeds.find(connector);
    // If the account changes while fetch 4 runs, the new feed waits for fetch 5; when 4 ends, the
    // numbers differ and the new feed is left alone.
    if (feed == m_feeds.end() || feed->second.fetching != number)
        return;
    feed->second.fetching = 0;
    // An empty list is still a success and clears the old events; only a missing one means
    // failure.
    if (events) {
        feed->second.events = *events;
        feed->second.nextFetch = m_clock.now() + refetchAfterSuccess;
        return;
    }
    qCCritical(lcCalendar, "%s calendar: %s", qUtf8Printable(connector), qUtf8Printable(failure));
    // The events of the last success stay in the feed and are served until a later fetch replaces
    // them.
    feed->second.nextFetch = m_clock.now() + refetchAfterFailure;
}

QCoro::Task<QJsonObject> ConnectedCalendars::load(QNetworkRequest request, QString token,
                                                  std::shared_ptr<QNetworkAccessManager> network, Http::Abort abort)
{
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    Http::Options options;
    options.timeout = std::chrono::seconds(requestTimeoutSeconds);
    options.maxBodyBytes = 16 * 1024 * 1024;
    options.abort = std::move(abort);
    const HttpReply reply = co_await Http::send(*network, request, "GET", {}, options);
    if (reply.status == 401)
        throw MCPError::unauthorized();
    // A 2xx answer whose body is not a JSON object falls through to the throw below, so a 200 with
    // an array is reported as an error with status 200.
    if (reply.status >= 200 && reply.status < 300) {
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        if (document.isObject())
            co_return document.object();
    }
    throw MCPError::http(reply.status, httpErrorText(reply.body));
}

#include "moc_ConnectedCalendars.cpp"
