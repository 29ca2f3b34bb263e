/*
 * Plays the app's backend on a FakeHttpServer, with device tokens, meeting wrap-up, published
 * notes, ask answers, speech keys, bundles and fake providers behind one address. The constructor
 * registers the core routes, while speech keys, bundles and the sign-in providers appear once
 * their serve method is called. A client trades an invite code for a token at /v1/device, and
 * routes registered through onAuthorized then look that token up in m_tokens on every request.
 * Tokens and published pages live in memory and are written out whole after a change, but reach
 * the disk only once keepTokensIn or keepPublishedIn has named a file. The ask route reads the
 * same fake calendars that the calendar endpoints serve.
 */
#include "support/DevBackend.h"

#include "meetings/MeetingContent.h"
#include "support/FakeGraph.h"
#include "support/FakeGoogleCalendar.h"
#include "support/FakeOAuthProvider.h"
#include "support/FakeMcpServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace {

// What a kept file holds, its folder made owner-only first: an empty document
// when there is no file yet, none when it can't be read or isn't JSON.
std::optional<QJsonDocument> readKept(const QString &file)
{
    // The permissions below land on whichever folder holds the file, even one that existed before,
    // so the file needs a folder of its own. A bare file name would resolve to the working
    // directory and make that owner-only.
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return std::nullopt;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile stored(file);
    // A missing file is the normal first run. The null document tells it apart from a failure, and
    // the callers accept it through isNull() and read it as an empty array or object.
    if (!stored.exists())
        return QJsonDocument();
    if (!stored.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

// Writes the whole document in place of the old file. It reports nothing back: when the file can't
// be opened or committed, the data in memory stays as it is and the run goes on.
void writeKept(const QString &file, const QJsonDocument &document)
{
    // An empty path means no keep method was called, so the state lives only as long as the
    // backend.
    if (file.isEmpty())
        return;
    // QSaveFile writes to a temporary file and renames it over the target in commit(), so an
    // interrupted save leaves the earlier file whole. Without the commit nothing would be
    // replaced.
    QSaveFile saved(file);
    if (!saved.open(QIODevice::WriteOnly))
        return;
    // Owner-only before the first byte: tokens are the backend's secrets, and
    // notes are the presenter's until someone opens the link.
    saved.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    saved.write(document.toJson(QJsonDocument::Compact));
    saved.commit();
}

} // namespace

// The route handlers capture this and stay registered on the server, which is held by reference:
// the server has to outlive the backend's use of it, and the backend has to be alive whenever a
// request arrives. The fakes are created with this as parent, which deletes them.
DevBackend::DevBackend(FakeHttpServer &server, QObject *parent) : QObject(parent), m_server(server)
{
    // "/updates/feed.xml": the app update feed, offering the build that is running,
    // so "Check for Updates…" answers that Quillo is up to date. Its item names no
    // archive that exists: the app never downloads a build it already runs.
    m_server.on("GET", QStringLiteral("/updates/feed.xml"), [this](const HttpRequest &) {
        // The build goes into the XML unescaped and is used as both the version and the short
        // version, so the macro has to be a string literal without XML's special characters.
        const QByteArray build = KESTRO_DEV_APP_BUILD;
        const QByteArray feed =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\" xmlns:q=\"urn:ai.brightloom.kestro:update\"><channel><title>Quillo</title>"
            "<item><title>Quillo " +
            build + "</title><enclosure url=\"" + m_server.url(QStringLiteral("/updates/Quillo.tar.xz")).toEncoded() +
            "\" length=\"1\" type=\"application/x-xz\" q:version=\"" + build + "\" q:shortVersion=\"" + build +
            "\" q:edSignature=\"" + QByteArray(64, '\0').toBase64() + "\"/></item></channel></rss>\n";
        return HttpResponse::text(200, feed, "application/rss+xml");
    });
    // "/mcp": an MCP server with a few tools, for kestro-mcp-probe and the connectors.
    new FakeMcpServer(m_server, QStringLiteral("/mcp"), this);
    // "/graph/v1.0": Microsoft Graph's mail, files and calendar with a few samples,
    // for kestro-mcp-probe --graph and the Microsoft connector.
    m_graph = new FakeGraph(m_server, QStringLiteral("/graph/v1.0"), this);
    // The samples are dated from the local day the backend is created, and a process left running
    // past midnight keeps that day.
    m_graph->addSamples(QDate::currentDate());

    // "/google": the calendar tools' two endpoints, with a meeting of the
    // presenter's and one of someone else's coming up.
    m_googleCalendar = new FakeGoogleCalendar(m_server, QStringLiteral("/google/calendar/v3/calendars/primary/events"),
                                              this);
    m_googleCalendar->serveMcp(*new FakeMcpServer(m_server, QStringLiteral("/google/mcp/v1"), this));
    // Meetings start half an hour ahead, in UTC so that ISODate ends in "Z". The next line drops
    // the seconds: created at 14:07:42, the base is 14:37:42 and then 14:37:00.
    QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(30 * 60);
    soon.setTime(QTime(soon.time().hour(), soon.time().minute()));
    // Minutes count from that base: with 14:37:00, at(60) gives 15:37:00Z, the start of the second
    // meeting.
    const auto at = [&](int minutes) {
        return QJsonObject{{QStringLiteral("dateTime"), soon.addSecs(minutes * 60).toString(Qt::ISODate)}};
    };
    const auto guest = [](const char *email) { return QJsonObject{{QStringLiteral("email"), QLatin1String(email)}}; };
    m_googleCalendar->add(
        {{QStringLiteral("summary"), QStringLiteral("Design review")},
         {QStringLiteral("start"), at(0)},
         {QStringLiteral("end"), at(30)},
         {QStringLiteral("hangoutLink"), QStringLiteral("https://meet.google.com/dev-revw-abc")},
         {QStringLiteral("attendees"), QJsonArray{guest("presenter@example.org"), guest("sam@example.org")}}});
    // Naming an organizer is what makes this one somebody else's; the meeting above has the same
    // attendees but no organizer entry.
    m_googleCalendar->add(
        {{QStringLiteral("summary"), QStringLiteral("Planning with Sam")},
         {QStringLiteral("start"), at(60)},
         {QStringLiteral("end"), at(90)},
         {QStringLiteral("organizer"), guest("sam@example.org")},
         {QStringLiteral("attendees"), QJsonArray{guest("presenter@example.org"), guest("sam@example.org")}}});

    // Registered directly and not through onAuthorized, since a client asking for its first token
    // has none to show.
    m_server.on("POST", QStringLiteral("/v1/device"), [this](const HttpRequest &request) {
        const QJsonObject body = request.json();
        const QString code = body.value(QStringLiteral("inviteCode")).toString().trimmed();
        // The code is trimmed first, so one of spaces alone counts as empty. The install id must
        // be a string, but its value is neither checked further nor stored.
        if (code.isEmpty() || !body.value(QStringLiteral("installId")).isString())
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("That invite code is empty.")}});
        if (code == QLatin1String(refusedInviteCode))
            return HttpResponse::json(403, {{QStringLiteral("error"), QString::fromUtf8(refusedInviteText)}});
        // Past the checks above, every code gets a new token, and the same code may be used again.
        // Earlier tokens stay valid until revokeAll.
        const QString token = QStringLiteral("dev-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_tokens.insert(token);
        saveTokens();
        return HttpResponse::json(200, {{QStringLiteral("token"), token}});
    });

    // Meetings: the wrap-up, the meeting close, and publishing notes. The
    // per-meeting wrap-up is for meetings the backend followed live, through a
    // card page that talks to it; this one follows none (the starter page talks
    // only to the app), so it doesn't know the meeting, and the app wraps up
    // from the state it sends instead. Answering here without that state would
    // drop the transcript.
    m_server.onPrefix("POST", QStringLiteral("/v1/meeting/"), [this](const HttpRequest &request) {
        // Checked by hand because onAuthorized registers through on() and this route needs
        // onPrefix(). The check comes first, so without a known token every path below the prefix
        // answers 401 and not 404.
        if (!authorized(request))
            return HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unknown device token")}});
        if (request.path.endsWith(QLatin1String("/wrapup")))
            return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("no such meeting")}});
        if (request.path.endsWith(QLatin1String("/done")))
            return HttpResponse::json(200, {{QStringLiteral("ok"), true}});
        return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("not found")}});
    });
    // A body without a state object yields an empty one, and the answer then holds nothing but the
    // canned summary.
    onAuthorized("POST", QStringLiteral("/v1/wrapup"), [](const HttpRequest &request) {
        const QJsonObject state = request.json().value(QStringLiteral("state")).toObject();
        return HttpResponse::json(
            200, {{QStringLiteral("title"), wrapTitle()}, {QStringLiteral("state"), wrappedState(state)}});
    });
    onAuthorized("POST", QStringLiteral("/v1/notes/publish"), [this](const HttpRequest &request) {
        if (!request.json().value(QStringLiteral("state")).isObject())
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("no state")}});
        // Slugs queued in m_nextSlugs are handed out first, one for each publish. With the queue
        // empty, the slug is the first 10 of the 32 hex digits of a random UUID.
        QString slug = m_nextSlugs.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128).left(10)
                                             : m_nextSlugs.takeFirst();
        // The slug is derived from the title instead: "page-" and the first 10 hex digits of its
        // SHA-256, 15 characters in all. The same title gives the same slug, so publishing again
        // replaces the page under its old link, and two meetings with one title share a page. A
        // queued slug has already been used up by this point.
        if (m_onePagePerMeeting) {
            const QByteArray title = request.json().value(QStringLiteral("title")).toString().toUtf8();
            slug = QStringLiteral("page-") +
                   QString::fromLatin1(QCryptographicHash::hash(title, QCryptographicHash::Sha256).toHex().left(10));
        }
        // The whole request body is kept, including parts of the state that the public page leaves
        // out. notesPage picks what is shown each time the page is opened.
        m_published.insert(slug, request.json());
        savePublished();
        return HttpResponse::json(200, {{QStringLiteral("url"), m_server.url(QStringLiteral("/n/") + slug).toString()},
                                        {QStringLiteral("slug"), slug}});
    });
    onAuthorized("POST", QStringLiteral("/v1/notes/delete"), [this](const HttpRequest &request) {
        // Deleting an unknown or already deleted slug still answers ok, so a client may repeat the
        // call. The file is rewritten only when something was removed.
        if (m_published.remove(request.json().value(QStringLiteral("slug")).toString()))
            savePublished();
        return HttpResponse::json(200, {{QStringLiteral("ok"), true}});
    });
    // The public page of published notes, for anyone with the link, until they are deleted.
    m_server.onPrefix("GET", QStringLiteral("/n/"), [this](const HttpRequest &request) {
        // Dropping the three characters of "/n/" leaves the slug, so "/n/abc" looks up "abc".
        // There is no token check here: the link alone opens the page.
        const auto published = m_published.constFind(request.path.mid(3));
        if (published == m_published.constEnd())
            return HttpResponse::text(404, "No notes here.\n", "text/plain; charset=utf-8");
        return HttpResponse::text(200, notesPage(*published), "text/html; charset=utf-8");
    });
    onAuthorized("POST", QStringLiteral("/v1/ask"), [this](const HttpRequest &request) {
        // The events are gathered anew for each question, so an answer sees meetings added or
        // cancelled since the last one.
        return HttpResponse::json(200, askAnswer(request.json(), calendarEvents()));
    });
}

// Puts both calendars into one list, Google's events first and then Outlook's, without sorting by
// time. The first field says which calendar an event came from. Google calls the title "summary"
// and Graph calls it "subject"; a field an event lacks becomes an empty string.
QList<DevBackend::CalendarEvent> DevBackend::calendarEvents() const
{
    QList<CalendarEvent> events;
    for (const QJsonObject &event : m_googleCalendar->events) {
        // A cancelled Google event can still be in the fake's list, marked only by its status, so
        // it has to be filtered out here.
        if (event.value(QStringLiteral("status")) == QLatin1String("cancelled"))
            continue;
        events.append({QStringLiteral("calendar"), event.value(QStringLiteral("id")).toString(),
                       event.value(QStringLiteral("summary")).toString(),
                       event.value(QStringLiteral("start")).toObject().value(QStringLiteral("dateTime")).toString()});
    }
    for (const QJsonObject &event : m_graph->events)
        events.append({QStringLiteral("outlook"), event.value(QStringLiteral("id")).toString(),
                       event.value(QStringLiteral("subject")).toString(),
                       event.value(QStringLiteral("start")).toObject().value(QStringLiteral("dateTime")).toString()});
    return events;
}

// Brings back an earlier state and writes it to the kept files. Tokens are merged, so devices
// registered since the snapshot stay signed in, while pages, queued slugs and the slug mode are
// replaced: a page published after the snapshot is gone.
void DevBackend::restore(const Snapshot &snapshot)
{
    m_tokens.unite(snapshot.tokens);
    m_published = snapshot.published;
    m_nextSlugs = snapshot.nextSlugs;
    m_onePagePerMeeting = snapshot.onePagePerMeeting;
    saveTokens();
    savePublished();
}

QSet<QString> DevBackend::publishedSlugs() const
{
    QSet<QString> slugs;
    for (auto it = m_published.cbegin(); it != m_published.cend(); ++it)
        slugs.insert(it.key());
    return slugs;
}

// The published notes as anyone with the link sees them: the title, the summary
// (its lead, decisions and next steps) and what Quillo did, all as text. The
// share popover promises no transcript, and the presenter's own notes are theirs
// alone, so neither the record's lines nor "userNotes" come onto the page.
QByteArray DevBackend::notesPage(const QJsonObject &published)
{
    // Titles, the lead and list items come from the request, so each goes through this before it
    // joins the HTML. Any new field added to the page needs it as well.
    const auto escaped = [](const QString &text) { return text.toHtmlEscaped(); };
    const QJsonObject state = published.value(QStringLiteral("state")).toObject();
    // The default applies when the title is missing or isn't a string. An empty string is kept and
    // gives an empty heading.
    const QString title = published.value(QStringLiteral("title")).toString(QStringLiteral("Meeting notes"));
    QString html = QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>") + escaped(title) +
                   QStringLiteral("</title></head><body>\n<h1>") + escaped(title) + QStringLiteral("</h1>\n");
    // Each missing level turns into an empty object, so a state without notes or a summary still
    // gives a page, with the title and whatever the assistant did.
    const QJsonObject summary = state.value(QStringLiteral("notes")).toObject().value(QStringLiteral("summary")).toObject();
    if (summary.value(QStringLiteral("lead")).isString())
        html += QStringLiteral("<p>") + escaped(summary.value(QStringLiteral("lead")).toString()) +
                QStringLiteral("</p>\n");
    // An empty list leaves out its heading too. The heading is inserted as it is, so it has to be
    // a fixed text, while the items are escaped.
    const auto list = [&](const QString &heading, const QStringList &items) {
        if (items.isEmpty())
            return;
        html += QStringLiteral("<h2>") + heading + QStringLiteral("</h2>\n<ul>\n");
        for (const QString &item : items)
            html += QStringLiteral("<li>") + escaped(item) + QStringLiteral("</li>\n");
        html += QStringLiteral("</ul>\n");
    };
    // Takes only the "text" of each entry; other fields, such as a next step's owner or its doable
    // mark, stay off the page.
    const auto texts = [&](const QString &key) {
        QStringList items;
        for (const QJsonValue &item : summary.value(key).toArray())
            items.append(item.toObject().value(QStringLiteral("text")).toString());
        return items;
    };
    list(QStringLiteral("Decisions"), texts(QStringLiteral("decisions")));
    list(QStringLiteral("Next steps"), texts(QStringLiteral("nextSteps")));
    // What the assistant did, as the app lists it for an ended meeting. A failed
    // attempt is named as one: the page must not claim work that didn't happen.
    QStringList did;
    for (const DidItem &item : MeetingContent(state).did) {
        // Items that are blank after trimming are skipped. A failed "Post the recap" is listed as
        // "Post the recap (didn't work)".
        const QString text = item.text.trimmed();
        if (!text.isEmpty())
            did.append(item.status == DidItem::Status::failed ? text + QStringLiteral(" (didn't work)") : text);
    }
    list(QStringLiteral("What Quillo did"), did);
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}

// Signs out every device: the next call to an authorized route answers 401 until the client
// registers again. Published pages stay open, since reading them takes no token. Saving the empty
// set keeps a restart from bringing the old tokens back.
void DevBackend::revokeAll()
{
    m_tokens.clear();
    saveTokens();
}

// Names the file for later saves and adds the tokens it holds to those already in memory. Entries
// are merged without being written back, so tokens issued before this call reach the file at the
// next save.
bool DevBackend::keepTokensIn(const QString &file)
{
    m_tokensFile = file;
    const std::optional<QJsonDocument> document = readKept(file);
    // A null document means there is no file yet and counts as success. False means the file
    // couldn't be read, isn't JSON or holds something other than an array.
    if (!document || (!document->isNull() && !document->isArray()))
        return false;
    for (const QJsonValue &token : document->array()) {
        // An empty string has to stay out of the set, because authorized() would then match a
        // header with nothing after "Bearer ".
        if (token.isString() && !token.toString().isEmpty())
            m_tokens.insert(token.toString());
    }
    return true;
}

void DevBackend::saveTokens() const
{
    QJsonArray tokens;
    for (const QString &token : m_tokens)
        tokens.append(token);
    writeKept(m_tokensFile, QJsonDocument(tokens));
}

// The counterpart of keepTokensIn for pages, kept as one object from slug to published body. A
// page in the file replaces one in memory with the same slug.
bool DevBackend::keepPublishedIn(const QString &file)
{
    m_publishedFile = file;
    const std::optional<QJsonDocument> document = readKept(file);
    if (!document || (!document->isNull() && !document->isObject()))
        return false;
    const QJsonObject published = document->object();
    for (auto it = published.constBegin(); it != published.constEnd(); ++it) {
        // An entry that isn't an object couldn't be rendered by notesPage, so it is skipped and
        // the rest still load.
        if (!it.key().isEmpty() && it.value().isObject())
            m_published.insert(it.key(), it.value().toObject());
    }
    return true;
}

void DevBackend::savePublished() const
{
    QJsonObject published;
    for (auto it = m_published.cbegin(); it != m_published.cend(); ++it)
        published.insert(it.key(), it.value());
    writeKept(m_publishedFile, QJsonDocument(published));
}

// Returns the state it was given with only notes.summary replaced by a canned one. The input isn't
// changed, and whatever else it carries, such as the transcript, comes back as it was sent.
QJsonObject DevBackend::wrappedState(const QJsonObject &state)
{
    const QJsonObject decision{{QStringLiteral("text"), QStringLiteral("Keep the canned summary for dev runs")}};
    const QJsonObject step{{QStringLiteral("text"), QStringLiteral("Try the real backend")},
                           {QStringLiteral("owner"), QStringLiteral("You")}};
    // One step the assistant can carry out, so "Let Quillo do it" can be tried in a dev run.
    const QJsonObject doableStep{{QStringLiteral("text"), QStringLiteral("Post the recap in #general")},
                                 {QStringLiteral("owner"), QStringLiteral("You")},
                                 {QStringLiteral("doable"), true}};
    const QJsonObject topic{{QStringLiteral("title"), QStringLiteral("Wrap-up")},
                            {QStringLiteral("line"), QStringLiteral("The meeting ended and was summarised.")}};
    const QJsonObject summary{
        {QStringLiteral("lead"), QStringLiteral("A short meeting, wrapped up by the development backend.")},
        {QStringLiteral("decisions"), QJsonArray{decision}},
        {QStringLiteral("nextSteps"), QJsonArray{step, doableStep}},
        {QStringLiteral("topics"), QJsonArray{topic}},
    };
    QJsonObject wrapped = state;
    // Starting from the notes already there keeps their other entries. A new object holding only
    // the summary would drop them once it is inserted over "notes" below.
    QJsonObject notes = state.value(QStringLiteral("notes")).toObject();
    notes.insert(QStringLiteral("summary"), summary);
    wrapped.insert(QStringLiteral("notes"), notes);
    return wrapped;
}

// Adds the route that hands out the speech service's address and key. Until this is called the
// path isn't registered. Both values are copied into the handler, so the caller's own may go away.
void DevBackend::serveSpeechKeys(const QUrl &url, const QString &apiKey)
{
    onAuthorized("POST", QStringLiteral("/v1/asr/token"), [url, apiKey](const HttpRequest &request) {
        const QString speaker = request.json().value(QStringLiteral("speaker")).toString();
        // The two sides of a meeting ask separately, and the name comes back as
        // client_reference_id, which lets the streams be told apart.
        if (speaker != QLatin1String("me") && speaker != QLatin1String("them"))
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("unknown speaker")}});
        // Mono 16-bit samples at 16000 Hz make 32000 bytes a second; audio sent in another format
        // wouldn't match what this config announces.
        const QJsonObject config{{QStringLiteral("model"), QStringLiteral("stt-rt-dev")},
                                 {QStringLiteral("audio_format"), QStringLiteral("pcm_s16le")},
                                 {QStringLiteral("sample_rate"), 16000},
                                 {QStringLiteral("num_channels"), 1},
                                 {QStringLiteral("client_reference_id"), speaker}};
        return HttpResponse::json(200, {{QStringLiteral("apiKey"), apiKey},
                                        {QStringLiteral("url"), url.toString()},
                                        {QStringLiteral("config"), config}});
    });
}

// The scheme is matched exactly, including case and the single space. "Bearer dev-1" loses its
// first 7 characters, and "dev-1" is looked up in m_tokens.
bool DevBackend::authorized(const HttpRequest &request) const
{
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer "))
        return false;
    return m_tokens.contains(QString::fromUtf8(header.mid(7)));
}

// Registers a route whose handler runs only for a known token. The check happens on each request
// and not at registration, so revoking or restoring tokens takes effect with the next call.
void DevBackend::onAuthorized(const QByteArray &method, const QString &path, FakeHttpServer::Handler handler)
{
    m_server.on(method, path, [this, handler = std::move(handler)](const HttpRequest &request) {
        if (!authorized(request))
            return HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unknown device token")}});
        return handler(request);
    });
}

#ifdef KESTRO_DEV_BUNDLES
#include "overlay/signing/BundleSigner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// Signs the folder's files as a bundle and makes it the stable one. It returns false when the key
// can't be loaded, the manifest can't be made or a listed file can't be read. The envelope is
// replaced only after every file was read, so a failed call leaves the earlier one being answered.
bool DevBackend::serveBundle(const QString &filesDir, const QString &version, qint64 build)
{
    const auto signer = BundleSigner::fromPemFile(QStringLiteral(KESTRO_DEV_BUNDLE_KEY_FILE));
    if (!signer)
        return false;
    BundleSigner::ManifestFields fields;
    fields.version = version;
    fields.build = build;
    const auto manifest = BundleSigner::manifestForFolder(filesDir, fields);
    if (!manifest)
        return false;
    const QDir root(filesDir);
    for (const QJsonValue &entry : manifest->value(QStringLiteral("files")).toArray()) {
        const QString path = entry.toObject().value(QStringLiteral("path")).toString();
        QFile file(root.filePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Contents are held in memory under version and path, such as "dev-8/index.html", so later
        // edits on disk aren't served until the next call. Files of earlier versions stay
        // available to a client still fetching them.
        m_bundleFiles.insert(version + QLatin1Char('/') + path, file.readAll());
    }
    m_stableEnvelope = signer->envelope(QJsonDocument(*manifest).toJson(QJsonDocument::Compact));
    m_stableVersion = version;

    // Registered once; later calls only change what the routes answer.
    if (!m_bundleRoutes) {
        m_bundleRoutes = true;
        m_server.on("GET", QStringLiteral("/bundles/stable.json"), [this](const HttpRequest &) {
            return HttpResponse::text(200, m_stableEnvelope, "application/json");
        });
        m_server.onPrefix("GET", QStringLiteral("/bundles/v/"), [this](const HttpRequest &request) {
            // The rest of the path is already the key: "/bundles/v/dev-8/index.html" gives
            // "dev-8/index.html".
            const QString key = request.path.mid(int(qstrlen("/bundles/v/")));
            const auto it = m_bundleFiles.constFind(key);
            if (it == m_bundleFiles.constEnd())
                return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("not found")}});
            return HttpResponse::text(200, *it, "application/octet-stream");
        });
    }
    return true;
}

bool DevBackend::serveDevelopmentBundle()
{
    // Serves the starter's own files under a build one higher than the starter's: a starter build
    // of 7 becomes build 8, with the version "dev-8".
    const qint64 build = qint64(KESTRO_STARTER_BUNDLE_BUILD) + 1;
    return serveBundle(QStringLiteral(KESTRO_STARTER_FILES_DIR), QStringLiteral("dev-%1").arg(build), build);
}
#else
// Built without KESTRO_DEV_BUNDLES there is no signer, so both methods report failure and register
// no routes. Callers can use them without an #ifdef of their own.
bool DevBackend::serveBundle(const QString &, const QString &, qint64)
{
    return false;
}

bool DevBackend::serveDevelopmentBundle()
{
    return false;
}
#endif

// Adds the sign-in pages, token endpoints, MCP servers and actions that connectors use. Every call
// creates new fakes, with no guard like the one serveBundle has for its routes, so it is meant to
// be called once.
void DevBackend::serveProviders()
{
    FakeOAuthProvider::serveRelay(m_server);
    new FakeOAuthProvider(m_server, QStringLiteral("/microsoft-login/common/oauth2/v2.0/authorize"),
                          QStringLiteral("/microsoft-login/common/oauth2/v2.0/token"),
                          FakeOAuthProvider::Style::Standard, this);
    new FakeOAuthProvider(m_server, QStringLiteral("/google-accounts/o/oauth2/v2/auth"),
                          QStringLiteral("/google-oauth2/token"), FakeOAuthProvider::Style::Standard, this);
    auto *slack = new FakeOAuthProvider(m_server, QStringLiteral("/slack-web/oauth/v2_user/authorize"),
                                        QStringLiteral("/slack-web/api/oauth.v2.user.access"),
                                        FakeOAuthProvider::Style::Slack, this);
    slack->account = QStringLiteral("Development workspace");
    new FakeGitHub(m_server, QStringLiteral("/github-web"), QStringLiteral("/github-api"), this);

    // The catalog's hosted MCP endpoints under their host keys, each with a few of
    // the read tools the catalog offers, so a connected connector lists tools.
    serveCatalogMcp(QStringLiteral("/slack/mcp"),
                    {{QStringLiteral("slack_search_public"), QStringLiteral("Searches the public channels")},
                     {QStringLiteral("slack_read_channel"), QStringLiteral("Reads a channel's latest messages")}});
    serveCatalogMcp(QStringLiteral("/github/mcp/readonly"),
                    {{QStringLiteral("search_issues"), QStringLiteral("Searches issues")},
                     {QStringLiteral("list_pull_requests"), QStringLiteral("Lists a repository's pull requests")}});
    serveCatalogMcp(QStringLiteral("/gmail/mcp/v1"),
                    {{QStringLiteral("search_threads"), QStringLiteral("Searches mail threads")},
                     {QStringLiteral("get_thread"), QStringLiteral("Reads a mail thread")}});
    serveCatalogMcp(QStringLiteral("/drive/mcp/v1"),
                    {{QStringLiteral("search_files"), QStringLiteral("Searches files")},
                     {QStringLiteral("read_file_content"), QStringLiteral("Reads a file's text")}});
    // A second address for the calendar created in the constructor, so its tools work on the same
    // events as /google/mcp/v1 and the ask route.
    m_googleCalendar->serveMcp(*new FakeMcpServer(m_server, QStringLiteral("/calendar/mcp/v1"), this));

    // The ask agent's own actions: Slack's Web API and GitHub's issues, under the
    // providers' development roots.
    m_server.on("POST", QStringLiteral("/slack/api/chat.postMessage"),
                HttpResponse::json(200, {{QStringLiteral("ok"), true}}));
    m_server.onPrefix("POST", QStringLiteral("/github/repos/"), [this](const HttpRequest &request) {
        // Takes the first two path parts, owner and repository: "/github/repos/acme/site/issues"
        // gives "acme/site", and the answer links to /github-web/acme/site/issues/1. The number is
        // always 1, and nothing is stored.
        const QString repo = request.path.mid(QStringLiteral("/github/repos/").size()).section(QLatin1Char('/'), 0, 1);
        return HttpResponse::json(
            201, {{QStringLiteral("html_url"),
                   m_server.url(QStringLiteral("/github-web/") + repo + QStringLiteral("/issues/1")).toString()}});
    });
}

void DevBackend::serveCatalogMcp(const QString &path, const QList<QPair<QString, QString>> &tools)
{
    auto *mcp = new FakeMcpServer(m_server, path, this);
    // The tools a new FakeMcpServer starts with are dropped, so a connector lists just the ones
    // passed in.
    mcp->tools.clear();
    for (const auto &[name, description] : tools) {
        // Every tool gets the same schema, an object with an optional "query" string, and is
        // marked read-only through MCP's readOnlyHint.
        mcp->tools.append(
            {{QStringLiteral("name"), name},
             {QStringLiteral("description"), description},
             {QStringLiteral("inputSchema"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                          {QStringLiteral("properties"),
                           QJsonObject{{QStringLiteral("query"),
                                        QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}}}}},
             {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("readOnlyHint"), true}}}});
    }
    // Answers any tool name with a line naming the tool and the path, ignoring the arguments,
    // which shows which server a call reached. The path is captured by value because the callback
    // runs long after this method has returned.
    mcp->callTool = [path](const QString &name, const QJsonObject &) -> std::optional<QJsonObject> {
        const QString text = name + QStringLiteral(" answered by the development backend at ") + path;
        return QJsonObject{
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
    };
}

#include "moc_DevBackend.cpp"
