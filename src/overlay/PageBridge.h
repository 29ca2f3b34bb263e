#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

// The object the card page's message handlers talk to over the web channel. The
// bridge script gives the page `window.webkit.messageHandlers.kestro`,
// `.kestroPreview` and `.kestroConnect`; their posts arrive here as JSON text
// with the load they came from, and replies go back through `replied`.
class PageBridge : public QObject
{
    Q_OBJECT

public:
    using Reply = std::function<void(bool ok, const QString &value, const QString &error)>;

    explicit PageBridge(QObject *parent = nullptr) : QObject(parent) {}

    // Whether a post of this load may be taken: the current load, from the main
    // frame of the loaded page's origin.
    std::function<bool(double generation)> accepts;
    std::function<void(const QString &handler, const QJsonValue &body)> onPost;
    std::function<void(const QString &handler, const QJsonValue &body, Reply reply)> onRequest;

    Q_INVOKABLE void post(const QString &handler, const QString &json, double generation);
    Q_INVOKABLE void request(const QString &handler, const QString &json, const QString &id, double generation);

    // JSON text of any value (objects, arrays, strings, numbers, null); null for
    // text that is not JSON.
    static QJsonValue parse(const QString &json);

signals:
    void replied(const QString &id, bool ok, const QString &value, const QString &error);
};
