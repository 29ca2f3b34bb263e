#pragma once

#include <QObject>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the preview pane shows for the compositor's and the overlay's state:
// the picture or its placeholder, the chips, and whether the panel editor is
// there. The camera state is the compositor's CameraState as an int, as QML
// hands it over.
class PreviewPaneRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // A refused camera never shows a picture, even an old one.
    Q_INVOKABLE static bool showsPicture(bool hasPicture, int cameraState);
    // Instead of the picture, or over it when no camera gives one: the picture
    // is then the plain backdrop, with the cards over it.
    Q_INVOKABLE static bool showsPlaceholder(bool hasPicture, int cameraState);
    Q_INVOKABLE static QString placeholderSymbol(int cameraState);
    Q_INVOKABLE static QString placeholderText(int cameraState);
    // Under the text when no camera gives a picture: the camera the settings
    // have chosen, by name, if any.
    Q_INVOKABLE static QString placeholderDetail(int cameraState, const QString &selectedCameraName);

    // "Practice, not saved", beside "What others see".
    Q_INVOKABLE static bool showsPracticeChip(bool meetingOpen, bool practice);
    // The chip at the top right: "Cards hidden" while the cards run but are
    // hidden, "Only you, no cards" while nothing runs them.
    Q_INVOKABLE static bool showsCardsHiddenChip(bool meetingOpen, bool practice, bool showsCards);
    Q_INVOKABLE static bool showsOnlyYouChip(bool meetingOpen, bool practice);

    // The editor sits over the page's panel while cards are shown and the page
    // reports one (a null rectangle is none).
    Q_INVOKABLE static bool showsEditor(bool showsCards, const QRectF &panel);
};
