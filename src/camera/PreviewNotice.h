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

    // What an administrator must do with the camera's loopback module before
    // call apps can list the camera at all: nothing the app knows of, load it
    // (the camera runs without a device), or reload it (the device was left
    // unusable).
    enum class Module { noNeed, load, reload };
    Q_ENUM(Module)

    using QObject::QObject;

    // A failed card page wins over the camera: then whether the page is a
    // development page. Otherwise only a live meeting whose camera is known not
    // to be watched; where no call app can list the camera yet, the notice says
    // what it waits for instead of asking the presenter to choose it.
    static std::optional<Notice> pick(bool pageFailed, bool developmentPage, bool meetingOpen,
                                      std::optional<bool> inUse, Module module = Module::noNeed);
    // For QML: the overlay stage's status kind, the compositor's inUse
    // (undefined or a Bool) and a Module. An empty map when no notice shows,
    // else symbol, title and detail.
    Q_INVOKABLE static QVariantMap forState(int statusKind, bool developmentPage, bool meetingOpen,
                                            const QVariant &inUse, int module);
};
