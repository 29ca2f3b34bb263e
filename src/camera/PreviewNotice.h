#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The one notice the preview window shows under the picture when something
// keeps the cards from the call, if any.
class PreviewNotice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    struct Notice
    {
        QString symbol;
        QString title;
        QString detail;
        bool operator==(const Notice &) const = default;
    };

    using QObject::QObject;

    // A failed card page wins over the camera: then whether the page is a
    // development page. Otherwise only a live meeting whose camera is known not
    // to be watched.
    static std::optional<Notice> pick(bool pageFailed, bool developmentPage, bool meetingOpen, std::optional<bool> inUse);
    // For QML: the overlay stage's status kind, and the compositor's inUse
    // (undefined or a Bool). An empty map when no notice shows, else symbol,
    // title and detail.
    Q_INVOKABLE static QVariantMap forState(int statusKind, bool developmentPage, bool meetingOpen, const QVariant &inUse);
};
