/*
 * Answers a URL with a complete in-memory response: a stored preview page when the host is
 * "preview", otherwise a file below the folder last given to setRoot. The root and the previews
 * share one mutex, which serve releases before it edits HTML or touches the disk. A refusal is a
 * bare status without headers or body: 403 for a path not allowed below the root, 404 when there
 * is nothing to serve.
 */
#include "overlay/BundleSchemeHandler.h"

#include "overlay/BundleStore.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QByteArray BundleSchemeHandler::Response::header(const QByteArray &name) const
{
    // The first match wins. A missing header and one with an empty value both come back empty.
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

BundleSchemeHandler::BundleSchemeHandler() = default;

BundleSchemeHandler::~BundleSchemeHandler() = default;

std::optional<QString> BundleSchemeHandler::root() const
{
    std::lock_guard lock(m_lock);
    return m_root;
}

void BundleSchemeHandler::setRoot(const std::optional<QString> &root)
{
    std::lock_guard lock(m_lock);
    m_root = root;
}

void BundleSchemeHandler::storePreview(const QString &id, const QString &html)
{
    // Encoding a large page happens before the lock is taken, so a request on another thread does
    // not wait for it.
    QByteArray bytes = html.toUtf8();
    std::lock_guard lock(m_lock);
    // Removing before appending moves a stored id to the newest end. With eight pages held,
    // storing one of them again drops nothing, while a ninth id pushes out the first in the list.
    m_previews.removeIf([&](const auto &entry) { return entry.first == id; });
    m_previews.append({id, std::move(bytes)});
    while (m_previews.size() > maxPreviews)
        m_previews.removeFirst();
}

QStringList BundleSchemeHandler::previewIds() const
{
    std::lock_guard lock(m_lock);
    QStringList ids;
    for (const auto &entry : m_previews)
        ids.append(entry.first);
    return ids;
}

BundleSchemeHandler::Response BundleSchemeHandler::status(int code)
{
    Response response;
    response.status = code;
    return response;
}

QByteArray BundleSchemeHandler::contentType(const QString &path)
{
    // Just the text after the last dot counts, so "app.min.JS" is treated as "js".
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("html"))
        return "text/html; charset=utf-8";
    if (extension == QLatin1String("js") || extension == QLatin1String("mjs"))
        return "text/javascript; charset=utf-8";
    if (extension == QLatin1String("css"))
        return "text/css; charset=utf-8";
    if (extension == QLatin1String("json"))
        return "application/json";
    if (extension == QLatin1String("svg"))
        return "image/svg+xml";
    if (extension == QLatin1String("png"))
        return "image/png";
    if (extension == QLatin1String("woff2"))
        return "font/woff2";
    if (extension == QLatin1String("wasm"))
        return "application/wasm";
    return "application/octet-stream";
}

QByteArray BundleSchemeHandler::withPolicyElement(const QByteArray &html)
{
    const QByteArray element = QByteArray("<meta http-equiv=\"Content-Security-Policy\" content=\"") + previewPolicy +
                               QByteArray("\">");
    static const QRegularExpression doctype(QStringLiteral("^\\s*<!doctype[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Only the start matters; a prefix keeps a multi-megabyte page out of the matcher.
    const QRegularExpressionMatch match = doctype.match(QString::fromLatin1(html.left(512)));
    if (match.hasMatch()) {
        // Latin-1 maps each byte to one character, so the match's end is also a byte offset into
        // the UTF-8 page. For "<!DOCTYPE html><html>" it is 15, and the element lands between the
        // two tags.
        const qsizetype end = match.capturedEnd();
        return html.left(end) + element + html.mid(end);
    }
    return element + html;
}

BundleSchemeHandler::Response BundleSchemeHandler::serve(const QUrl &url) const
{
    if (url.host() == QLatin1String("preview")) {
        // The id is whatever follows the last slash, so "/a/b" looks up "b".
        const QString id = url.path().section(QLatin1Char('/'), -1);
        std::optional<QByteArray> bytes;
        {
            std::lock_guard lock(m_lock);
            for (const auto &entry : m_previews) {
                if (entry.first == id) {
                    bytes = entry.second;
                    break;
                }
            }
        }
        if (!bytes)
            return status(404);
        Response response;
        // The policy element lengthens the page, so it has to be in the body before Content-Length
        // is measured below.
        response.body = withPolicyElement(*bytes);
        response.headers = {
            {"Content-Type", "text/html; charset=utf-8"},
            {"Content-Length", QByteArray::number(response.body.size())},
            // Where a header can be sent, the policy also sandboxes the document.
            {"Content-Security-Policy", QByteArray(previewPolicy) + "; sandbox allow-scripts"},
            {"Cache-Control", "no-store"},
        };
        return response;
    }

    // A copy of the root serves the whole request, so a setRoot in the meantime cannot mix two
    // bundles in one answer.
    const std::optional<QString> bundleRoot = root();
    if (!bundleRoot)
        return status(404);
    // Decoding comes before the path check, so an escaped separator or dot is judged in the form
    // the file system would see. The query is not part of the path: "card.js?v=2" reads "card.js".
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (!BundleStore::isSafePath(path))
        return status(403);
    // isSafePath judges the text alone; resolve also follows links, which may lead out of the
    // root.
    const std::optional<QString> file = BundleStore::resolve(*bundleRoot, path);
    if (!file)
        return status(403);
    QFile in(*file);
    // A folder gets 404, as there is no index page to fall back on.
    if (QFileInfo(*file).isDir() || !in.open(QIODevice::ReadOnly))
        return status(404);
    Response response;
    response.body = in.readAll();
    // readAll returns what it got before a failure, so without this check a truncated file would
    // go out with status 200.
    if (in.error() != QFileDevice::NoError)
        return status(404);
    response.headers = {
        {"Content-Type", contentType(path)},
        {"Content-Length", QByteArray::number(response.body.size())},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"},
    };
    return response;
}
