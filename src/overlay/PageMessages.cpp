/*
 * Turns the JSON the card page posts into plain structs, field by field, through small readers
 * that pass on to JsonRead. decodeReady and decodeStage give a result whatever arrives, filling
 * gaps with defaults, while meetingId, decodePreview and decodeConnect answer nothing when a
 * required field is missing or breaks a limit. No decoded value is kept between calls, so the
 * decoders may run in any order.
 */
#include "overlay/PageMessages.h"

#include "platform/base/JsonRead.h"
#include "platform/base/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace PageMessages {

std::optional<double> number(const QJsonValue &value)
{
    return JsonRead::number(value);
}

bool flag(const QJsonValue &value)
{
    return JsonRead::flag(value);
}

std::optional<QString> string(const QJsonValue &value)
{
    return JsonRead::string(value);
}

Ready decodeReady(const QJsonObject &message)
{
    return Ready{flag(message.value(QLatin1String("connectors"))), flag(message.value(QLatin1String("speakers")))};
}

namespace {

// The elements when every one is an object; otherwise none at all.
std::optional<QList<QJsonObject>> objectList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        out.append(element.toObject());
    }
    return out;
}

// All four numbers are needed: one missing gives nothing, not a partly zero rectangle. Size is not
// checked here; decodeStage sets its own minimum for glass.
std::optional<QRectF> rectangle(const QJsonObject &object)
{
    const auto x = number(object.value(QLatin1String("x")));
    const auto y = number(object.value(QLatin1String("y")));
    const auto w = number(object.value(QLatin1String("w")));
    const auto h = number(object.value(QLatin1String("h")));
    if (!x || !y || !w || !h)
        return std::nullopt;
    return QRectF(*x, *y, *w, *h);
}

} // namespace

Stage decodeStage(const QJsonObject &message)
{
    Stage stage;

    // One element that is no object drops the whole list, while an object without a string id
    // drops only itself.
    for (const QJsonObject &card : objectList(message.value(QLatin1String("cards"))).value_or(QList<QJsonObject>{})) {
        const auto id = string(card.value(QLatin1String("id")));
        if (!id)
            continue;
        OverlayCard item;
        item.id = *id;
        item.title = string(card.value(QLatin1String("title"))).value_or(*id);
        item.status = string(card.value(QLatin1String("status"))).value_or(QStringLiteral("done"));
        // Milliseconds become seconds: 1500 turns into 1.5, and a missing time into 0.
        item.updated = number(card.value(QLatin1String("updated"))).value_or(0.0) / 1000.0;
        stage.cards.append(item);
    }

    stage.focus = string(message.value(QLatin1String("focus")));
    stage.aside = string(message.value(QLatin1String("aside")));

    const QJsonValue panel = message.value(QLatin1String("panel"));
    if (panel.isObject())
        stage.panel = rectangle(panel.toObject());

    const QJsonValue place = message.value(QLatin1String("place"));
    if (place.isObject())
        stage.scale = number(place.toObject().value(QLatin1String("scale"))).value_or(1.0);

    for (const QJsonObject &element : objectList(message.value(QLatin1String("glass"))).value_or(QList<QJsonObject>{})) {
        const auto rect = rectangle(element);
        // Negated comparisons refuse a NaN size too. A side of exactly 1 is dropped, 1.5 stays.
        if (!rect || !(rect->width() > 1) || !(rect->height() > 1))
            continue;
        stage.glass.append(PageShape{*rect, number(element.value(QLatin1String("r"))).value_or(0.0)});
    }

    // A Boolean stack decides by itself. Without one, an empty pile array gives false and a filled
    // one true; with neither, the answer is true.
    const QJsonValue stack = message.value(QLatin1String("stack"));
    const QJsonValue pile = message.value(QLatin1String("pile"));
    if (stack.isBool())
        stage.stack = stack.toBool();
    else if (pile.isArray())
        stage.stack = !pile.toArray().isEmpty();
    else
        stage.stack = true;
    return stage;
}

std::optional<QUuid> meetingId(const QJsonObject &message)
{
    const auto text = string(message.value(QLatin1String("meetingId")));
    // QUuid::fromString also takes other forms, such as 38 characters with braces, so the length
    // narrows it to the plain one.
    if (!text || text->size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(*text);
    // fromString answers the null id for text it cannot parse, so the text itself tells a real
    // all-zero id from a failure.
    if (id.isNull() && *text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

bool isPreviewId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

// The limit is in UTF-8 bytes, which are never fewer than the UTF-16 units, so the cheap size test
// refuses nothing the exact one would accept. A page of 2,000,000 "é" passes the first but makes
// 4,000,000 bytes and is refused.
std::optional<PreviewRequest> decodePreview(const QJsonValue &body)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject object = body.toObject();
    const auto id = string(object.value(QLatin1String("id")));
    const auto html = string(object.value(QLatin1String("html")));
    if (!id || !html || !isPreviewId(*id))
        return std::nullopt;
    // The UTF-8 length without building the bytes for a page that is far too long.
    if (html->size() > maxPreviewBytes || html->toUtf8().size() > maxPreviewBytes)
        return std::nullopt;
    return PreviewRequest{*id, *html};
}

qsizetype characterCount(const QString &text)
{
    return Text::characterCount(text);
}

std::optional<ConnectRequest> decodeConnect(const QJsonValue &body)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject object = body.toObject();
    const auto name = string(object.value(QLatin1String("name")));
    if (!name || characterCount(*name) > maxToolNameLength)
        return std::nullopt;
    // The preset {} stays when input is missing or a plain value; that alone does not refuse the
    // post.
    ConnectRequest request{*name, QByteArrayLiteral("{}")};
    const QJsonValue input = object.value(QLatin1String("input"));
    if (input.isObject())
        request.input = QJsonDocument(input.toObject()).toJson(QJsonDocument::Compact);
    else if (input.isArray())
        request.input = QJsonDocument(input.toArray()).toJson(QJsonDocument::Compact);
    return request;
}

} // namespace PageMessages
