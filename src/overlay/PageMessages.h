#pragma once

#include "overlay/PageShape.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

// One card as the page's stage message reports it.
struct OverlayCard
{
    QString id;
    QString title;
    QString status;
    double updated = 0; // seconds since 1970, fraction included

    bool operator==(const OverlayCard &) const = default;
};

// Decoding of what the card page posts. The page is not trusted to send well
// formed values: every reader falls back to its default instead of failing,
// and nothing here has side effects.
namespace PageMessages {

// A JSON number, or a Boolean read as 1 or 0 (the platform's bridge hands both
// over as numbers).
std::optional<double> number(const QJsonValue &value);
// true, or the number 1; anything else is false.
bool flag(const QJsonValue &value);
// A string value, or nothing.
std::optional<QString> string(const QJsonValue &value);

struct Ready
{
    bool connectors = false;
    bool speakers = false;
};
Ready decodeReady(const QJsonObject &message);

struct Stage
{
    QList<OverlayCard> cards;
    std::optional<QString> focus;
    std::optional<QString> aside;
    std::optional<QRectF> panel;
    double scale = 1.0;
    PageShapes glass;
    bool stack = true;
};
Stage decodeStage(const QJsonObject &message);

// "meetingId" in the standard 36-character form, or nothing.
std::optional<QUuid> meetingId(const QJsonObject &message);

struct PreviewRequest
{
    QString id;
    QString html;
};
// The body of a "kestroPreview" post, or nothing when it breaks a rule.
std::optional<PreviewRequest> decodePreview(const QJsonValue &body);
bool isPreviewId(const QString &id);
inline constexpr qsizetype maxPreviewBytes = 3999999;

struct ConnectRequest
{
    QString name;
    QByteArray input; // compact JSON, "{}" unless the page gave an object or array
};
// The body of a "kestroConnect" post, or nothing when it breaks a rule.
std::optional<ConnectRequest> decodeConnect(const QJsonValue &body);
inline constexpr qsizetype maxToolNameLength = 64;
// User-perceived characters (grapheme clusters).
qsizetype characterCount(const QString &text);

} // namespace PageMessages
