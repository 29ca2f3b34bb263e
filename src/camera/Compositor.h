#pragma once

#include "camera/FramePool.h"
#include "camera/Framing.h"
#include "camera/Glass.h"
#include "camera/Locked.h"
#include "overlay/PageShape.h"
#include "platform/base/SerialQueue.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CameraHardware;
class Clock;
class FaceDetector;
class FrameSink;
class Preferences;
class QThread;
class QTimer;

// One camera the presenter can pick.
struct CameraOption
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)

public:
    QString id;
    QString name;

    bool operator==(const CameraOption &) const = default;
};

// The camera pipeline's one object: captures the presenter's camera, follows
// their face so the picture can keep them on the left while cards are shown, and
// composites the card page with frosted glass over the picture into 1280×720
// frames for the virtual camera, about 30 a second while something takes them: a
// shown preview, or the virtual camera, whether or not a call app watches it
// yet (a call app that starts must find a fresh frame there, not the camera's
// placeholder). With neither, as when no camera is installed, the render loop
// makes no frames and sleeps: it tries to link up when the sink's back-off
// says so, and at once when the folder where the camera's socket appears
// changes.
//
// Threads, written down once here:
// - main: start, the camera list and choice, the setters, and every change of a
//   published property (other threads hand those over as queued calls that
//   check the object still exists);
// - the camera's capture thread: the frame handler, which swaps the newest frame
//   into its cell and at most queues one face pass;
// - the serial queue "ai.brightloom.kestro.vision": face passes and framing resets;
// - the thread "ai.brightloom.kestro.render": the render timer and render().
// Values that cross threads live only in Locked cells.
class Compositor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The compositor belongs to the root object")
    Q_PROPERTY(QImage preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(CameraState cameraState READ cameraState NOTIFY cameraStateChanged)
    Q_PROPERTY(QList<CameraOption> cameras READ cameras NOTIFY camerasChanged)
    Q_PROPERTY(QString selectedCameraID READ selectedCameraID NOTIFY selectedCameraIDChanged)
    Q_PROPERTY(QString selectedCameraName READ selectedCameraName NOTIFY selectedCameraNameChanged)
    Q_PROPERTY(bool cameraLinked READ cameraLinked NOTIFY cameraLinkedChanged)
    Q_PROPERTY(QVariant inUse READ inUseValue NOTIFY inUseChanged)
    Q_PROPERTY(bool inUseKnown READ inUseKnown NOTIFY inUseKnownChanged)
    Q_PROPERTY(QString linkProblem READ linkProblem NOTIFY linkProblemChanged)
    Q_PROPERTY(bool showsCards READ showsCards WRITE setShowsCards NOTIFY showsCardsChanged)
    Q_PROPERTY(bool keepsMeLeft READ keepsMeLeft WRITE setKeepsMeLeft NOTIFY keepsMeLeftChanged)

public:
    enum class CameraState { starting, live, denied, unavailable };
    Q_ENUM(CameraState)

    // What the compositor works with; none of it is owned. Without camera
    // hardware there are no cameras; without a sink frames go nowhere, are never
    // linked and nobody watches, as with no virtual camera installed.
    struct Services
    {
        Preferences *preferences = nullptr; // required
        CameraHardware *camera = nullptr;
        FaceDetector *faces = nullptr;
        FrameSink *sink = nullptr;
        Clock *clock = nullptr;  // the system clock when none
        bool renderTimer = true; // off where a test calls render() itself
    };

    // The output frame.
    static constexpr int frameWidth = 1280;
    static constexpr int frameHeight = 720;

    explicit Compositor(Services services, QObject *parent = nullptr);
    ~Compositor() override;

    // Starts capture and the render loop; once.
    void start();
    // The presenter picked a camera.
    void selectCamera(const QString &id);

    // Builds and sends one frame (render thread).
    void render();
    // One turn of the render loop (render thread): a frame while frames are
    // wanted, else only the link's upkeep. Answers the wait in milliseconds
    // before the next turn, or -1 for none until something changes.
    int tick();
    // Frames are wanted: a preview is shown, or the virtual camera's queue was
    // open at the last turn.
    bool framesWanted() const;
    static constexpr int frameInterval = 33;
    // The longest the loop sleeps while nothing takes frames; the sink's
    // back-off and the socket folder's changes wake it sooner.
    static constexpr int longestIdleWait = 60000;
    // From a change in the socket's folder to the attempt: the camera makes its
    // socket a moment before it listens on it.
    static constexpr int settleAfterChange = 100;
    // The socket folder changed (render thread): the sink tries at once.
    void linkChanceCame();

    // Whether a view of the picture is on screen, by the view's name (the preview
    // window, setup's preview, the settings' thumbnail). While any is, frames are
    // made; the first one starts them at once.
    Q_INVOKABLE void setPictureShown(const QString &view, bool shown);
    bool previewShown() const { return m_previewShown.get(); }

    // The card page's picture, scaled to the frame, or a null image for a blank page.
    void setOverlay(const QImage &overlay);
    void setGlass(const PageShapes &shapes);
    void setStackShown(bool shown);

    // The latest frame, renewed at most every 80 ms while a view of the
    // picture is shown (setPictureShown()).
    QImage preview() const { return m_preview; }
    CameraState cameraState() const { return m_cameraState; }
    QList<CameraOption> cameras() const { return m_cameras; }
    // Empty when no camera is selected.
    QString selectedCameraID() const { return m_selectedCameraID; }
    // The selected camera's name, as the settings list it; empty when none is selected.
    QString selectedCameraName() const;
    bool cameraLinked() const { return m_cameraLinked; }
    std::optional<bool> inUse() const { return m_inUse; }
    QVariant inUseValue() const { return m_inUse ? QVariant(*m_inUse) : QVariant(); }
    bool inUseKnown() const { return m_inUseKnown; }
    // Null when there is no problem to show.
    QString linkProblem() const { return m_linkProblem; }
    bool showsCards() const { return m_showsCards; }
    void setShowsCards(bool shows);
    bool keepsMeLeft() const { return m_keepsMeLeft; }
    void setKeepsMeLeft(bool keeps);

    // The card page's latest picture and card-stack flag, as set.
    QImage overlay() const { return m_latestOverlay.get(); }
    bool stackShown() const { return m_stackShown.get(); }
    // Where the face framing wants the crop to be (a unit rectangle of the camera
    // picture), and the mask of the glass panels, as the render loop reads them.
    std::optional<QRectF> targetCrop() const { return m_targetCrop.get(); }
    std::optional<Glass::Mask> glassMask() const { return m_glassMask.get(); }
    // Waits until the face passes and resets queued so far have run.
    void waitForVision();
    // How many frames were composed; a frame whose picture, crop, cards and
    // glass are those of the last one is copied instead and not counted.
    quint64 compositions() const { return m_compositions.load(std::memory_order_relaxed); }
    // How many face passes ran.
    quint64 facePasses() const { return m_facePasses.load(std::memory_order_relaxed); }

signals:
    void previewChanged();
    void cameraStateChanged();
    void camerasChanged();
    void selectedCameraIDChanged();
    void selectedCameraNameChanged();
    void cameraLinkedChanged();
    void inUseChanged();
    void inUseKnownChanged();
    void linkProblemChanged();
    void showsCardsChanged();
    void keepsMeLeftChanged();

private:
    struct CaptureTarget;
    // What a composed frame was made of: the pictures by their cache keys (0
    // for none), the camera's crop.
    struct Composition
    {
        qint64 camera = 0;
        std::optional<QRectF> crop;
        qint64 overlay = 0;
        qint64 glass = 0;

        bool operator==(const Composition &) const = default;
    };

    // Draws a frame afresh (render thread): the camera's picture (none: the
    // plain ground) in the current crop, the glass and the card page over it.
    void compose(const QImage &camera, const QImage &overlay, const std::optional<Glass::Mask> &mask, QImage &frame);
    void startRenderTimer();
    // The link's state and the watched poll, after a frame or without one
    // (render thread); the poll asks at most every 2 s unless `now`.
    void publishLink();
    void pollInUse(bool now = false);
    void watchSocketFolder(QTimer *timer);
    void devicesChanged();
    void refreshCameras();
    QString chooseCamera() const;
    void useCamera(const QString &id);
    void configureSession(const QString &id);
    void cameraFrame(const QImage &frame);
    void detectFace(const QImage &frame);
    bool framingActive() const;
    void resetFraming();

    void setCameraState(CameraState state);
    void setSelectedCameraID(const QString &id);
    // Runs the change on the main thread, if this object still exists then.
    template <typename Change>
    void publish(Change change);

    Services m_services;
    Clock *m_clock;
    const QRectF m_frameRect{0, 0, frameWidth, frameHeight};
    const Framing m_framing;

    // Published; main thread only.
    QImage m_preview;
    CameraState m_cameraState = CameraState::starting;
    QList<CameraOption> m_cameras;
    QString m_selectedCameraID;
    bool m_cameraLinked = false;
    std::optional<bool> m_inUse;
    bool m_inUseKnown = false;
    QString m_linkProblem;
    bool m_showsCards = true;
    bool m_keepsMeLeft = true;

    // Main thread only.
    bool m_started = false;
    QSet<QString> m_shownViews;
    PageShapes m_glassShapes;
    std::shared_ptr<CaptureTarget> m_captureTarget;

    // Cells shared between the threads.
    Locked<QImage> m_latestCamera;
    Locked<QImage> m_latestOverlay;
    Locked<bool> m_cardsVisible{true};
    Locked<std::optional<Glass::Mask>> m_glassMask;
    Locked<bool> m_stackShown{false};
    Locked<bool> m_framingOn{true};
    Locked<bool> m_detecting{false};
    Locked<std::optional<QRectF>> m_targetCrop;
    Locked<bool> m_previewShown{false};

    // Capture thread only.
    double m_lastDetect;
    // Vision queue only.
    double m_lastFaceAt;

    // Render thread only.
    bool m_sinkOpen = false;
    std::optional<FramePool> m_pool;
    std::optional<FramePool> m_previews;
    std::optional<QRectF> m_currentCrop;
    bool m_lastLinked = false;
    QString m_lastProblem;
    double m_lastInUseCheck;
    std::optional<bool> m_lastInUse;
    bool m_inUseChecked = false;
    double m_lastPreview;
    // The last frame composed or copied, a frame of the pool or the preview
    // it became, and what it shows; no frame of the pool when it was drawn in
    // the sink's memory, where lastSent() finds it.
    QImage *m_lastFrame = nullptr;
    bool m_lastInSink = false;
    Composition m_lastComposition;
    // A run of a row of the card page that draws: its columns [from, to),
    // and whether they are all one colour (`even`, then `colour`), as the
    // cards' translucent ground is between their text.
    struct PageRun
    {
        int from = 0;
        int to = 0;
        bool even = false;
        quint32 colour = 0;
    };
    // The part of the last overlay picture that draws anything, by its cache
    // key: its box, and for a picture of the frame's size the runs of each
    // row that draw (those of row y from m_overlayRowRuns[y] to the next's).
    qint64 m_overlayKey = 0;
    QRect m_overlayDrawn;
    std::vector<PageRun> m_overlayRuns;
    std::vector<int> m_overlayRowRuns;
    std::atomic<quint64> m_compositions{0};
    std::atomic<quint64> m_facePasses{0};
    Glass::Frost m_frost;

    QThread *m_renderThread = nullptr;
    QTimer *m_renderTimer = nullptr;
    SerialQueue m_vision{QStringLiteral("ai.brightloom.kestro.vision")};
};
