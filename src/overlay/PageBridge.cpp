#include "overlay/PageBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

QJsonValue PageBridge::parse(const QString &json)
{
    // Wrapped, since a document holds only objects and arrays at its top.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return QJsonValue(QJsonValue::Null);
    return document.array().at(0);
}

void PageBridge::post(const QString &handler, const QString &json, double generation)
{
    if (!accepts || !accepts(generation) || !onPost)
        return;
    onPost(handler, parse(json));
}

void PageBridge::request(const QString &handler, const QString &json, const QString &id, double generation)
{
    // A post from a page that may not ask gets no answer at all, so it learns nothing.
    if (!accepts || !accepts(generation) || !onRequest)
        return;
    QPointer<PageBridge> self(this);
    onRequest(handler, parse(json), [self, id](bool ok, const QString &value, const QString &error) {
        if (self)
            emit self->replied(id, ok, value, error);
    });
}

#include "moc_PageBridge.cpp"
