// The development backend's ask agent: it reads the presenter's question for what
// it is about (Slack, GitHub, mail, the calendar, files) and whether it asks for
// a change, calls the offered tool that fits, with the arguments the question
// names, and then answers with what the tools said.
#include "support/DevBackend.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <QLocale>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// What a question or a tool is about, as bits.
enum Topic : unsigned { slack = 1, github = 2, mail = 4, calendar = 8, files = 16 };
using Topics = unsigned;

// Lower-case words of a text: letters and digits, split at everything else
// and between the words of a camelCase name.
QStringList wordsOf(const QString &text)
{
    // Copies the text with every separator turned into a space, then splits on spaces. Empty parts
    // are dropped, so a double underscore leaves no empty word: "gmail__search_threads" gives
    // gmail, search, threads.
    QString spaced;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A space goes in only where a capital directly follows a lower-case letter, so
        // "searchThreads" gives search and threads, while a run of capitals such as "MCP" stays
        // one word. The i > 0 test keeps at(i - 1) inside the text.
        if (c.isUpper() && i > 0 && text.at(i - 1).isLower())
            spaced.append(QLatin1Char(' '));
        spaced.append(c.isLetterOrNumber() ? c.toLower() : QChar(QLatin1Char(' ')));
    }
    return spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Compares whole words exactly, so the wanted words must be written in lower case, as wordsOf
// produces them. An empty word list matches nothing.
bool hasAny(const QStringList &words, std::initializer_list<const char *> wanted)
{
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const char *word) { return words.contains(QLatin1String(word)); });
}

// Collects the topics as a union of bits, so a text can be about several at once: "Email the
// document" gives mail | files, 4 + 16 = 20. Zero means that no topic was recognised, and callers
// test for that.
Topics topicsOf(const QStringList &words)
{
    Topics topics = 0;
    if (hasAny(words, {"slack", "channel", "channels"}))
        topics |= Topic::slack;
    if (hasAny(words, {"github", "issue", "issues", "pull", "repo", "repository", "repositories"}))
        topics |= Topic::github;
    if (hasAny(words, {"mail", "email", "emails", "inbox", "thread", "threads", "gmail"}))
        topics |= Topic::mail;
    // "schedule" and "reschedule" are also verbs in changeAskedFor, so a request that starts with
    // one of them is about the calendar even when it names no event.
    if (hasAny(words, {"calendar", "event", "events", "schedule", "reschedule", "appointment", "invite"}))
        topics |= Topic::calendar;
    if (hasAny(words, {"drive", "onedrive", "file", "files", "document", "documents", "doc", "docs"}))
        topics |= Topic::files;
    return topics;
}

// A tool's topics come from its full name ("gmail__search_threads"), which
// names its server; its description only when the name says nothing.
Topics toolTopics(const QJsonObject &tool)
{
    // The server's part of the name counts as much as the tool's own part, so "calendar__search"
    // is about the calendar through its prefix alone.
    const Topics byName = topicsOf(wordsOf(tool.value(QStringLiteral("name")).toString()));
    return byName ? byName : topicsOf(wordsOf(tool.value(QStringLiteral("description")).toString()));
}

// The next step's framing ("Do this next step from the meeting: …") says
// nothing about what the step is.
QString plainQuestion(const QString &question)
{
    // The framing has to go before the words are read: with it, verbOf would answer "do" for each
    // such step, and the framing's "meeting" would count as a word of the request in
    // changeAskedFor. The match is exact, including case and the trailing space.
    static const QString framing = QStringLiteral("Do this next step from the meeting: ");
    return question.startsWith(framing) ? question.mid(framing.size()) : question;
}

// The first text the question quotes, in straight or curly double quotes.
std::optional<QString> quoted(const QString &question)
{
    // Either kind of opening quote may pair with either kind of closing quote, and at least one
    // character must stand between them. The text ends at the first closing quote.
    static const QRegularExpression pattern(QStringLiteral("[\"\u201c]([^\"\u201d]+)[\"\u201d]"));
    const auto match = pattern.match(question);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).trimmed();
}

// "called Launch party on Friday" -> "Launch party".
std::optional<QString> calledName(const QString &question)
{
    // The lazy group stops at the earliest listed word that follows a space, or at the end of the
    // question without its final punctuation. A name that itself contains "in", "on" or "for" is
    // therefore cut there unless it is quoted; askAnswer tries quoted() first for that case.
    static const QRegularExpression pattern(
        QStringLiteral(
            "\\b(?:called|titled|named)\\s+(.+?)(?=\\s+(?:in|on|at|for|with|from|tomorrow|today|next)\\b|[.?!]?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(question);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).trimmed();
}

// Answers the first channel with its leading "#". The fallback serves requests that reach
// post_message through the word "slack" or "channel" without naming a channel.
QString channelOf(const QString &question)
{
    static const QRegularExpression pattern(QStringLiteral("#[A-Za-z0-9_-]+"));
    const auto match = pattern.match(question);
    return match.hasMatch() ? match.captured(0) : QStringLiteral("#general");
}

// Takes the first owner/name pair. The closing word boundary makes the match give back a final
// full stop, so "in acme/tools." still yields "acme/tools".
QString repositoryOf(const QString &question)
{
    static const QRegularExpression pattern(QStringLiteral("\\b([A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+)\\b"));
    const auto match = pattern.match(question);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("acme/tools");
}

// Collects the addresses in the order they appear, repeats included. The array is empty when there
// are none, and create_event then leaves its attendees out.
QJsonArray emailsOf(const QString &question)
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
    QJsonArray emails;
    for (auto it = pattern.globalMatch(question); it.hasNext();)
        emails.append(it.next().captured(0));
    return emails;
}

// When the question says: a day ("today", "tomorrow", a weekday, 2026-12-18)
// and a time ("at 3pm", "15:30", "noon"), each when named.
struct NamedTime
{
    std::optional<QDate> day;
    std::optional<QTime> time;
    bool any() const { return day || time; }
};

// Reads the day and the time independently, leaving either unset when the question doesn't name
// it, so that the caller can choose its own default. For the day, an ISO date wins over "today",
// then "tomorrow", then a weekday. `today` is a parameter, so relative days count from the
// caller's date.
NamedTime timeOf(const QString &question, const QDate &today)
{
    NamedTime named;
    const QStringList words = wordsOf(question);
    static const QRegularExpression isoDay(QStringLiteral("\\b(\\d{4})-(\\d{2})-(\\d{2})\\b"));
    if (const auto match = isoDay.match(question); match.hasMatch()) {
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // A date that doesn't exist, such as 2026-02-30, leaves the day unset, and the words below
        // still get their chance.
        if (day.isValid())
            named.day = day;
    }
    if (!named.day && words.contains(QLatin1String("today")))
        named.day = today;
    if (!named.day && words.contains(QLatin1String("tomorrow")))
        named.day = today.addDays(1);
    if (!named.day) {
        static const char *const weekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                               "friday", "saturday", "sunday"};
        // Tries the weekdays in week order rather than in the order of the question: with both
        // Friday and Monday named, Monday is taken.
        for (int i = 0; i < 7 && !named.day; ++i) {
            if (words.contains(QLatin1String(weekdays[i]))) {
                // Qt numbers the days from Monday = 1 to Sunday = 7, hence i + 1; adding 7 keeps
                // the remainder from going negative. On a Wednesday (3), "friday" (i = 4) gives (5
                // - 3 + 7) % 7 = 2 days ahead, and "monday" gives 5. Today's own weekday gives 0,
                // which is taken as a week from now.
                int ahead = (i + 1 - today.dayOfWeek() + 7) % 7;
                named.day = today.addDays(ahead == 0 ? 7 : ahead);
            }
        }
    }
    // Groups 1 to 3 hold a 12-hour time with am or pm, groups 4 and 5 a 24-hour one. The 24-hour
    // form needs its minutes, so a bare number such as the 3 in "3 people" isn't taken for a time.
    static const QRegularExpression clock(
        QStringLiteral("\\b(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm)\\b|\\b(\\d{1,2}):(\\d{2})\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (const auto match = clock.match(question); match.hasMatch()) {
        int hour = 0;
        int minute = 0;
        if (!match.captured(3).isEmpty()) {
            // The remainder turns 12 into 0 before pm adds its 12: 12am becomes 0:00, 12pm becomes
            // 12:00 and 3pm becomes 15:00. Without named minutes, group 2 is empty and toInt gives
            // 0.
            hour = match.captured(1).toInt() % 12;
            minute = match.captured(2).toInt();
            if (match.captured(3).toLower() == QLatin1String("pm"))
                hour += 12;
        } else {
            hour = match.captured(4).toInt();
            minute = match.captured(5).toInt();
        }
        // An impossible time such as 25:00 leaves the time unset, and "noon" isn't tried then,
        // since it is looked for only when no clock time matched.
        if (QTime(hour, minute).isValid())
            named.time = QTime(hour, minute);
    } else if (words.contains(QLatin1String("noon"))) {
        named.time = QTime(12, 0);
    }
    return named;
}

// The length of an event in minutes: "for 2 hours" gives 120, "for 45 min" gives 45, and a
// question that names no length gives 30.
int minutesOf(const QString &question)
{
    static const QRegularExpression pattern(QStringLiteral("\\bfor\\s+(\\d+)\\s*(minutes?|mins?|hours?|h)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (const auto match = pattern.match(question); match.hasMatch())
        return match.captured(2).startsWith(QLatin1Char('h'), Qt::CaseInsensitive) ? match.captured(1).toInt() * 60
                                                                                   : match.captured(1).toInt();
    // Must come before the test for "an hour", which "half an hour" also contains.
    if (question.contains(QLatin1String("half an hour"), Qt::CaseInsensitive))
        return 30;
    if (question.contains(QLatin1String("an hour"), Qt::CaseInsensitive))
        return 60;
    return 30;
}

// Formats the date and time as they stand, with no offset or zone in the text, so whoever reads it
// has to take it as local time.
QString isoLocal(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// The calendar event the question speaks of: the one whose title shares the most
// words with it, the first one when none shares any.
std::optional<DevBackend::CalendarEvent> eventNamed(const QString &question, const QList<DevBackend::CalendarEvent> &events)
{
    const QStringList words = wordsOf(question);
    std::optional<DevBackend::CalendarEvent> best;
    // Starting below zero lets the first event win even with no shared word. Later events need a
    // strictly higher score, so a tie keeps the earlier one; only an empty list answers nothing.
    // For "Move the design review to Friday", "Weekly sync" scores 0 and is then replaced by
    // "Design review" with 2.
    int bestScore = -1;
    for (const DevBackend::CalendarEvent &event : events) {
        int score = 0;
        for (const QString &word : wordsOf(event.title)) {
            // Words of one or two letters don't count, so a shared "of" or "to" can't decide
            // between events.
            if (word.size() > 2 && words.contains(word))
                ++score;
        }
        if (score > bestScore) {
            best = event;
            bestScore = score;
        }
    }
    return best;
}

// Wraps a single call in the answer that asks the app to run a tool. Each call gets a fresh id,
// and the summary is left out when empty, as it is for the look-ups.
QJsonObject callOf(const QString &name, const QJsonObject &args, const QString &summary = {})
{
    QJsonObject call{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("args"), args}};
    if (!summary.isEmpty())
        call.insert(QStringLiteral("summary"), summary);
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_calls")},
                       {QStringLiteral("messages"), QJsonArray()},
                       {QStringLiteral("calls"), QJsonArray{call}}};
}

// The verb a request starts with: "Post …", "Please file …", "Can you move …".
QString verbOf(const QStringList &words)
{
    // Skips the polite opening wherever its words stand before the verb: "Can you move the sync"
    // gives "move". A plain question gives its first word, such as "what", which is no verb of
    // changeAskedFor; a text with nothing else gives an empty string, which matches none either.
    for (const QString &word : words) {
        if (!QStringList{QStringLiteral("please"), QStringLiteral("can"), QStringLiteral("could"),
                         QStringLiteral("would"), QStringLiteral("will"), QStringLiteral("you"), QStringLiteral("kindly")}
                 .contains(word))
            return word;
    }
    return {};
}

// The change the question asks for, when it asks for one: the tool's own name
// ("post_message", "create_issue", "create_event", …) and its topic. Only a
// request asks for a change, so the verb it starts with says which; a question
// ("Are there open issues …?") asks for none. An event the question names by
// its title counts as speaking of the calendar.
std::optional<std::pair<Topic, QString>> changeAskedFor(const QStringList &words, Topics topics, bool namesChannel,
                                                        bool namesEvent)
{
    // A list of one word, so that hasAny can test the verb. The tests below run in order and the
    // first match wins: "Add an issue about the calendar" files an issue, although "add" is also a
    // verb for creating an event.
    const QStringList verb{verbOf(words)};
    if ((topics & Topic::slack || namesChannel) && hasAny(verb, {"post", "send", "share", "tell", "announce", "message"}))
        return std::pair{Topic::slack, QStringLiteral("post_message")};
    if (topics & Topic::github && hasAny(verb, {"file", "create", "open", "raise", "log", "report", "add"}))
        return std::pair{Topic::github, QStringLiteral("create_issue")};
    // Cancelling and changing need an event to act on, so either a calendar word or a title the
    // question names will do.
    if (topics & Topic::calendar || namesEvent) {
        if (hasAny(verb, {"cancel", "delete", "remove", "drop"}))
            return std::pair{Topic::calendar, QStringLiteral("delete_event")};
        if (hasAny(verb, {"reschedule", "move", "rename", "change", "update", "push", "shift"}))
            return std::pair{Topic::calendar, QStringLiteral("update_event")};
    }
    // "meeting" and "call" count only here, for creating: "Book a meeting for Friday" has no topic
    // bit but still becomes create_event. They are kept out of topicsOf, so they don't turn a
    // plain question into a calendar look-up.
    if ((topics & Topic::calendar || hasAny(words, {"meeting", "call"})) &&
        hasAny(verb, {"create", "schedule", "book", "add", "put", "set", "plan", "arrange"}))
        return std::pair{Topic::calendar, QStringLiteral("create_event")};
    return std::nullopt;
}

} // namespace

// Works without memory between requests, reading from the messages how far the question has got.
// The first request on a question normally gets one tool call back; once the messages show that
// call after the question, the same question gets its final answer, built from the results.
QJsonObject DevBackend::askAnswer(const QJsonObject &body, const QList<CalendarEvent> &events)
{
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    // Finds the newest user message, since earlier questions and their tool calls may still be in
    // the conversation. With no user message, last stays -1, the question is empty and the scan
    // below starts at index 0.
    qsizetype last = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).toObject().value(QStringLiteral("role")) == QLatin1String("user"))
            last = i;
    }
    const QString question = last >= 0 ? messages.at(last).toObject().value(QStringLiteral("content")).toString()
                                       : QString();
    bool called = false;
    QStringList results;
    // Looks only after the newest question, so a tool used for an earlier one neither blocks a new
    // call nor leaks its result into this answer. Content that is plain text rather than an array
    // of parts yields an empty array and is passed over.
    for (qsizetype i = last + 1; i < messages.size(); ++i) {
        const QJsonObject message = messages.at(i).toObject();
        for (const QJsonValue &part : message.value(QStringLiteral("content")).toArray()) {
            const QJsonObject object = part.toObject();
            if (object.value(QStringLiteral("type")) == QLatin1String("tool-result"))
                results.append(object.value(QStringLiteral("output")).toObject().value(QStringLiteral("value")).toString());
            if (object.value(QStringLiteral("type")) == QLatin1String("tool-call"))
                called = true;
        }
    }

    // One tool a question: the change it asks for, else a look-up on its topic.
    const QString plain = plainQuestion(question);
    const QStringList words = wordsOf(plain);
    const Topics topics = topicsOf(words);
    bool namesEvent = false;
    for (const CalendarEvent &event : events) {
        // Words of three letters or fewer don't count, so "the" in a title doesn't make a question
        // speak of that event. This is one letter stricter than eventNamed, which only has to
        // choose among events.
        for (const QString &word : wordsOf(event.title))
            namesEvent = namesEvent || (word.size() > 3 && words.contains(word));
    }
    if (!called) {
        const QJsonArray tools = body.value(QStringLiteral("tools")).toArray();
        // Answers the first tool in the request's order that has the wanted `writes` flag and
        // passes the test. A tool without the flag counts as a reading one, so it is never picked
        // for a change.
        const auto offered = [&](bool writes, const std::function<bool(const QJsonObject &)> &fits) {
            std::optional<QJsonObject> found;
            for (const QJsonValue &value : tools) {
                const QJsonObject tool = value.toObject();
                if (tool.value(QStringLiteral("writes")).toBool() == writes && fits(tool)) {
                    found = tool;
                    break;
                }
            }
            return found;
        };
        // Asking for a change rules out a look-up: when no offered write tool fits, or the tool's
        // calendar has no event to act on, control falls through to the answer at the end.
        if (const auto change = changeAskedFor(words, topics, plain.contains(QLatin1Char('#')), namesEvent)) {
            const Topic topic = change->first;
            const QString action = change->second;
            // The service the question names goes first ("in Outlook"), then any that fits.
            std::optional<QJsonObject> tool;
            // The order matters for "in my Outlook calendar", which names two servers: "outlook"
            // comes first, because "calendar" is both a server's name and an everyday word. The
            // whole tool name must match, as in "outlook__update_event".
            for (const char *server : {"outlook", "calendar", "slack", "github"}) {
                if (!tool && words.contains(QLatin1String(server)))
                    tool = offered(true, [&](const QJsonObject &candidate) {
                        return candidate.value(QStringLiteral("name")).toString() ==
                               QLatin1String(server) + QStringLiteral("__") + action;
                    });
            }
            if (!tool)
                tool = offered(true, [&](const QJsonObject &candidate) {
                    // The "__" before the action makes it the whole tool name after the server, so
                    // a longer name that merely ends in "create_event" doesn't fit.
                    return (toolTopics(candidate) & topic) &&
                           candidate.value(QStringLiteral("name")).toString().endsWith(QStringLiteral("__") + action);
                });
            if (tool) {
                const QString name = tool->value(QStringLiteral("name")).toString();
                const QString server = name.section(QStringLiteral("__"), 0, 0);
                if (action == QLatin1String("post_message")) {
                    const QString channel = channelOf(plain);
                    return callOf(
                        name,
                        {{QStringLiteral("channel"), channel}, {QStringLiteral("text"), quoted(plain).value_or(plain)}},
                        QStringLiteral("Post to ") + channel + QStringLiteral(" in Slack"));
                }
                if (action == QLatin1String("create_issue")) {
                    const QString repository = repositoryOf(plain);
                    return callOf(name,
                                  {{QStringLiteral("repo"), repository},
                                   {QStringLiteral("title"), quoted(plain).value_or(plain)},
                                   {QStringLiteral("body"), QStringLiteral("From the meeting: ") + plain}},
                                  QStringLiteral("File an issue in ") + repository);
                }
                // Read once, so the relative days and the default day below count from the same
                // date even around midnight.
                const QDate today = QDate::currentDate();
                const NamedTime when = timeOf(plain, today);
                if (action == QLatin1String("create_event")) {
                    // Without a day the event goes on tomorrow, and without a time at 10:00. Asked
                    // on a Wednesday, "Book a meeting called Launch party on Friday at 3pm for 45
                    // minutes" gives that title, a start two days ahead at 15:00 and an end at
                    // 15:45.
                    const QDate day = when.day.value_or(today.addDays(1));
                    const QDateTime start(day, when.time.value_or(QTime(10, 0)));
                    const QString title = quoted(plain).value_or(
                        calledName(plain).value_or(QStringLiteral("Follow-up from the meeting")));
                    QJsonObject args{{QStringLiteral("title"), title},
                                     {QStringLiteral("start"), isoLocal(start)},
                                     {QStringLiteral("end"), isoLocal(start.addSecs(60 * minutesOf(plain)))}};
                    if (const QJsonArray emails = emailsOf(plain); !emails.isEmpty())
                        args.insert(QStringLiteral("attendees"), emails);
                    return callOf(name, args,
                                  QStringLiteral("Put “") + title + QStringLiteral("” on the calendar, ") +
                                      QLocale::c().toString(start, QStringLiteral("ddd d MMM 'at' HH:mm")));
                }
                // Event ids belong to the server that listed them, so only events of the chosen
                // tool's server may be matched; otherwise an Outlook tool could be given the id of
                // a Google event.
                QList<CalendarEvent> own;
                for (const CalendarEvent &event : events) {
                    if (event.server == server)
                        own.append(event);
                }
                if (const auto event = eventNamed(plain, own)) {
                    // The id is what identifies the event; the title and start go along as
                    // readable text. A cancellation needs nothing more and returns before any new
                    // title or time is looked for.
                    QJsonObject args{{QStringLiteral("eventId"), event->id},
                                     {QStringLiteral("event"), event->title + QStringLiteral(", ") + event->start}};
                    if (action == QLatin1String("delete_event"))
                        return callOf(name, args, QStringLiteral("Cancel “") + event->title + QStringLiteral("”"));
                    // The greedy part runs to the last "to" that lets the rest match, and the
                    // optional quotes and end punctuation stay out of the title: Rename the sync
                    // to "Design review". gives Design review. Only the word "rename" sets a new
                    // title.
                    static const QRegularExpression renamed(
                        QStringLiteral("\\brename\\b.*\\bto\\s+[\"\u201c]?([^\"\u201d]+?)[\"\u201d]?[.?!]?$"),
                        QRegularExpression::CaseInsensitiveOption);
                    if (const auto match = renamed.match(plain); match.hasMatch())
                        args.insert(QStringLiteral("title"), match.captured(1).trimmed());
                    // A change that names no day or time sends neither start nor end, so a mere
                    // rename proposes no new time. When only one is named, the other defaults to
                    // today or to 10:00, and the end follows from minutesOf.
                    if (when.any()) {
                        const QDateTime start(when.day.value_or(today), when.time.value_or(QTime(10, 0)));
                        args.insert(QStringLiteral("start"), isoLocal(start));
                        args.insert(QStringLiteral("end"), isoLocal(start.addSecs(60 * minutesOf(plain))));
                    }
                    return callOf(name, args, QStringLiteral("Change “") + event->title + QStringLiteral("”"));
                }
            }
        } else {
            // Search tools take the question as it stands; the first that fits goes.
            // A tool fits by its topic, or by its server when the question names
            // that ("What does Acme say …?"), as an added server's tools have no topic.
            const auto fits = [&](const QJsonObject &tool) {
                const QString server = tool.value(QStringLiteral("name")).toString().section(QStringLiteral("__"), 0, 0);
                return (toolTopics(tool) & topics) != 0 || words.contains(server.toLower());
            };
            // The first pass wants a tool whose name says "search" or "list", since the call
            // passes just a query; the second takes the first reading tool that fits. With no
            // topic and no server named, neither finds one and the answer comes at once.
            auto tool = offered(false, [&](const QJsonObject &candidate) {
                const QStringList name = wordsOf(candidate.value(QStringLiteral("name")).toString());
                return fits(candidate) && hasAny(name, {"search", "list"});
            });
            if (!tool)
                tool = offered(false, fits);
            if (tool)
                return callOf(tool->value(QStringLiteral("name")).toString(), {{QStringLiteral("query"), plain}});
        }
    }

    QString answer = QStringLiteral("About “") + question + QStringLiteral("”: ");
    if (results.isEmpty())
        answer += QStringLiteral("the meeting alone has what there is.");
    else if (results.contains(QStringLiteral("The person declined this.")))
        answer += QStringLiteral("you declined, so nothing changed. The tools said: ") +
                  results.join(QStringLiteral(" | "));
    else
        answer += QStringLiteral("the tools said: ") + results.join(QStringLiteral(" | "));
    // Cites the meeting by the `ts` of the first and last transcript lines in the state, or just
    // one when there is a single line. Entries of other types are skipped, and a request without a
    // state gets an empty list.
    QJsonArray cites;
    QJsonArray lines;
    const QJsonArray entries = body.value(QStringLiteral("state"))
                                   .toObject()
                                   .value(QStringLiteral("context"))
                                   .toObject()
                                   .value(QStringLiteral("entries"))
                                   .toArray();
    for (const QJsonValue &entry : entries) {
        if (entry.toObject().value(QStringLiteral("type")) == QLatin1String("line"))
            lines.append(entry.toObject().value(QStringLiteral("ts")));
    }
    if (!lines.isEmpty()) {
        cites.append(lines.first());
        if (lines.size() > 1)
            cites.append(lines.last());
    }
    return {{QStringLiteral("type"), QStringLiteral("answer")},
            {QStringLiteral("answer"), answer},
            {QStringLiteral("cites"), cites},
            {QStringLiteral("messages"), QJsonArray()}};
}
