#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

// Serves "kestro" URLs to the card page's web view: the files of the loaded card
// bundle (kestro://bundle/<path>, or any other host) and the preview pages the
// card page hands over (kestro://preview/<id>). The page never reaches the
// network for its own files. The web engine's side of the scheme (its
// registration and the request jobs) lives with the engine (PageEngine).
//
// Threads: requests arrive on the main thread in Qt WebEngine, but the root and
// the previews sit behind one lock anyway so `serve` is safe from any thread;
// nothing but copying happens while it is held.
class BundleSchemeHandler
{
public:
    static constexpr const char *scheme = "kestro";
    static constexpr int maxPreviews = 8;
    // What a preview page may do: its own inline scripts and styles, pictures and
    // media from data: and blob:, fonts from data:; nothing from the network.
    static constexpr const char *previewPolicy =
        "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data: blob:; "
        "font-src data:; media-src data: blob:";

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers; // in the order a reply would send them
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
    };

    BundleSchemeHandler();
    ~BundleSchemeHandler();

    std::optional<QString> root() const;
    void setRoot(const std::optional<QString> &root);

    // Keeps a preview page, replacing one of the same id; the oldest beyond
    // maxPreviews are dropped.
    void storePreview(const QString &id, const QString &html);
    QStringList previewIds() const;

    // The whole answer to one request, status, headers and body.
    Response serve(const QUrl &url) const;

    // "text/html; charset=utf-8" and so on, by the lower-cased extension.
    static QByteArray contentType(const QString &path);
    // The preview document with the preview policy as its first head element,
    // after a leading doctype so the page keeps its standards mode.
    static QByteArray withPolicyElement(const QByteArray &html);

private:
    static Response status(int code);

    mutable std::mutex m_lock;
    std::optional<QString> m_root;
    QList<QPair<QString, QByteArray>> m_previews; // oldest first
};
