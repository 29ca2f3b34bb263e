/*
 * Gives preview code two QObjects to bind to without a real compositor or overlay host. The test
 * sets the state that is read, while calls to place() and resetPlace() are only recorded and leave
 * the stage as it was.
 */
#pragma once

#include "overlay/OverlayStage.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

// Stand-ins for the compositor and the overlay host, with the members the
// preview reads and calls.
class StandInCompositor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage preview MEMBER preview NOTIFY changed)
    Q_PROPERTY(int cameraState MEMBER cameraState NOTIFY changed)
    Q_PROPERTY(QString selectedCameraName MEMBER selectedCameraName NOTIFY changed)
    Q_PROPERTY(bool showsCards MEMBER showsCards NOTIFY changed)
    Q_PROPERTY(QVariant inUse MEMBER inUse NOTIFY changed)

public:
    // Assigning these members directly from C++ emits nothing, so the test has to emit changed()
    // for bindings to update; writing through the property does notify.
    QImage preview;
    int cameraState = 0;
    QString selectedCameraName;
    bool showsCards = true;
    QVariant inUse;

signals:
    void changed();
};

class StandInOverlay : public QObject
{
    Q_OBJECT
    Q_PROPERTY(OverlayStage *stage READ stagePointer CONSTANT)

public:
    struct Place
    {
        double cx;
        double cy;
        double scale;
    };

    Q_INVOKABLE void place(double cx, double cy, double scale) { places.append({cx, cy, scale}); }
    Q_INVOKABLE void resetPlace() { ++resets; }
    Q_INVOKABLE bool usesDevBundle() const { return devPage; }

    // Goes through OverlayStage::apply() with a whole message, and nullopt passes on a message
    // without a panel.
    void setPanel(const std::optional<QRectF> &panel, double scale = 1.0)
    {
        PageMessages::Stage message;
        message.panel = panel;
        message.scale = scale;
        stage.apply(message);
    }

    OverlayStage stage;
    QList<Place> places;
    int resets = 0;
    bool devPage = false;

private:
    OverlayStage *stagePointer() { return &stage; }
};
