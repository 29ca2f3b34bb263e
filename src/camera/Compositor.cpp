#include "camera/Compositor.h"

#include "camera/FaceDetector.h"
#include "camera/FrameSink.h"
#include "core/KestroIDs.h"
#include "platform/base/Clock.h"
#include "platform/base/FolderWatch.h"
#include "platform/base/Preferences.h"
#include "platform/camera/CameraHardware.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

constexpr double distantPast = -std::numeric_limits<double>::infinity();
constexpr double detectEvery = 0.16; // seconds between face passes, at least
constexpr double faceHold = 2.0;     // a face keeps its target this long after it was last seen
constexpr double inUseEvery = 2.0;
constexpr double previewEvery = 0.08;

} // namespace

// The camera calls its frame handler on its own thread and may do so while this
// object goes away; the handler reaches the object only through this guard.
struct Compositor::CaptureTarget
{
    std::mutex mutex;
    Compositor *owner = nullptr;
};

Compositor::Compositor(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_clock(services.clock ? services.clock : &Clock::system())
    , m_captureTarget(std::make_shared<CaptureTarget>())
    , m_lastDetect(distantPast)
    , m_lastFaceAt(distantPast)
    , m_lastInUseCheck(distantPast)
    , m_lastPreview(distantPast)
{
    Q_ASSERT(m_services.preferences);
    m_captureTarget->owner = this;
    connect(this, &Compositor::camerasChanged, this, &Compositor::selectedCameraNameChanged);
    connect(this, &Compositor::selectedCameraIDChanged, this, &Compositor::selectedCameraNameChanged);
    m_keepsMeLeft = m_services.preferences->boolean(Preferences::Key::keepsMeLeft).value_or(true);
}

Compositor::~Compositor()
{
    {
        std::lock_guard lock(m_captureTarget->mutex);
        m_captureTarget->owner = nullptr;
    }
    if (m_renderThread) {
        QMetaObject::invokeMethod(
            m_renderTimer, [timer = m_renderTimer] { delete timer; }, Qt::BlockingQueuedConnection);
        m_renderThread->quit();
        m_renderThread->wait();
        delete m_renderThread;
    }
    m_vision.drain();
}

template <typename Change>
void Compositor::publish(Change change)
{
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<Compositor>(this), change = std::move(change)]() mutable {
            if (self)
                change(*self);
        },
        Qt::QueuedConnection);
}

void Compositor::start()
{
    if (m_started)
        return;
    m_started = true;
    // The pipeline's picture work runs on the thread that asks for it: spread
    // over OpenCV's workers, a frame's few milliseconds cost more in waking
    // and spinning them, on a busy machine, than they save, and the render
    // tick and the face pass each have time enough on one core.
    cv::setNumThreads(1);
    m_pool.emplace(QSize(frameWidth, frameHeight));
    m_framingOn.set(m_keepsMeLeft);

    CameraHardware *camera = m_services.camera;
    if (camera) {
        connect(camera, &CameraHardware::devicesChanged, this, &Compositor::devicesChanged);
        connect(camera, &CameraHardware::captureFailed, this, [this] {
            m_latestCamera.set({});
            setCameraState(CameraState::unavailable);
        });
    }
    refreshCameras();

    auto answer = [self = QPointer<Compositor>(this)](bool granted) {
        if (!self)
            return;
        if (granted)
            self->useCamera(self->chooseCamera());
        else
            self->setCameraState(CameraState::denied);
        self->startRenderTimer();
    };
    if (camera)
        camera->requestAccess(answer);
    else
        QTimer::singleShot(0, this, [answer] { answer(true); });
}

void Compositor::startRenderTimer()
{
    if (m_renderThread || !m_services.renderTimer)
        return;
    m_renderThread = new QThread;
    m_renderThread->setObjectName(QStringLiteral("ai.brightloom.kestro.render"));
    m_renderThread->start();
    m_renderTimer = new QTimer;
    m_renderTimer->setTimerType(Qt::PreciseTimer);
    m_renderTimer->moveToThread(m_renderThread);
    QTimer *timer = m_renderTimer;
    connect(timer, &QTimer::timeout, timer, [this, timer] {
        // The first tick comes after 50 ms, then one every 33 ms while frames are
        // wanted; while they are not, when the sink next tries to link.
        const int next = tick();
        if (next < 0)
            timer->stop();
        else if (timer->interval() != next)
            timer->setInterval(next);
    });
    QMetaObject::invokeMethod(timer, [this, timer] {
        watchSocketFolder(timer);
        timer->start(50);
    });
}

void Compositor::watchSocketFolder(QTimer *timer)
{
    FrameSink *sink = m_services.sink;
    const QString folder = sink ? sink->watchedFolder() : QString();
    if (folder.isEmpty())
        return;
    // Both live on the render thread and go with the timer.
    auto watch = std::make_shared<FolderWatch>(folder);
    if (!watch->valid())
        return;
    auto *notifier = new QSocketNotifier(watch->fd(), QSocketNotifier::Read, timer);
    connect(notifier, &QSocketNotifier::activated, timer, [this, watch, timer] {
        if (!watch->changed())
            return;
        linkChanceCame();
        // A loop asleep until the next attempt wakes for this one.
        if (timer->interval() != frameInterval || !timer->isActive())
            timer->start(settleAfterChange);
    });
}

void Compositor::linkChanceCame()
{
    if (m_services.sink)
        m_services.sink->retryNow();
}

void Compositor::devicesChanged()
{
    refreshCameras();
    if (!m_selectedCameraID.isEmpty()) {
        for (const CameraOption &option : std::as_const(m_cameras)) {
            if (option.id == m_selectedCameraID)
                return;
        }
    }
    useCamera(chooseCamera());
}

void Compositor::refreshCameras()
{
    QList<CameraOption> list;
    if (m_services.camera) {
        for (const CameraDevice &device : m_services.camera->devices()) {
            // The app's own virtual camera is never a source.
            if (!KestroIDs::isOwnCamera(device.id, device.name))
                list.append({device.id, device.name});
        }
    }
    if (list != m_cameras) {
        m_cameras = list;
        emit camerasChanged();
    }
}

QString Compositor::selectedCameraName() const
{
    for (const CameraOption &option : m_cameras) {
        if (option.id == m_selectedCameraID)
            return option.name;
    }
    return {};
}

QString Compositor::chooseCamera() const
{
    const auto known = [this](const QString &id) {
        for (const CameraOption &option : m_cameras) {
            if (option.id == id)
                return true;
        }
        return false;
    };
    if (auto saved = m_services.preferences->string(Preferences::Key::selectedCameraID); saved && known(*saved))
        return *saved;
    if (m_services.camera) {
        if (const QString fallback = m_services.camera->defaultDeviceID(); !fallback.isEmpty() && known(fallback))
            return fallback;
    }
    return m_cameras.isEmpty() ? QString() : m_cameras.first().id;
}

void Compositor::useCamera(const QString &id)
{
    CameraHardware *camera = m_services.camera;
    if (camera && !camera->accessAuthorized())
        return;
    bool exists = false;
    if (camera && !id.isEmpty()) {
        for (const CameraDevice &device : camera->devices())
            exists = exists || device.id == id;
    }
    if (exists) {
        setSelectedCameraID(id);
        setCameraState(CameraState::starting);
        resetFraming();
        configureSession(id);
    } else {
        setSelectedCameraID({});
        setCameraState(CameraState::unavailable);
        m_latestCamera.set({});
    }
}

void Compositor::selectCamera(const QString &id)
{
    if (id == m_selectedCameraID)
        return;
    m_services.preferences->setValue(Preferences::Key::selectedCameraID, id);
    useCamera(id);
}

// Qt's camera objects belong to the main thread and start on their own time, so
// the session is set up here rather than on a queue of its own.
void Compositor::configureSession(const QString &id)
{
    std::weak_ptr<CaptureTarget> target = m_captureTarget;
    const bool added = m_services.camera->startCapture(id, [target](const QImage &frame) {
        const auto guard = target.lock();
        if (!guard)
            return;
        std::lock_guard lock(guard->mutex);
        if (guard->owner)
            guard->owner->cameraFrame(frame);
    });
    // No frame of the previous camera is rendered.
    m_latestCamera.set({});
    setCameraState(added ? CameraState::live : CameraState::unavailable);
}

void Compositor::cameraFrame(const QImage &frame)
{
    m_latestCamera.set(frame);
    if (!framingActive() || m_detecting.get())
        return;
    const double now = m_clock->uptime();
    if (now - m_lastDetect <= detectEvery)
        return;
    m_lastDetect = now;
    m_detecting.set(true);
    m_vision.async([this, frame] {
        detectFace(frame);
        m_detecting.set(false);
    });
}

void Compositor::detectFace(const QImage &frame)
{
    if (frame.width() <= 0 || frame.height() <= 0 || !framingActive())
        return;
    // Every pass looks at the whole picture: a presenter who moves after
    // sitting still, or a larger face anywhere, is taken by the next pass.
    const QList<QRectF> boxes = m_services.faces ? m_services.faces->detect(frame) : QList<QRectF>();
    m_facePasses.fetch_add(1, std::memory_order_relaxed);
    const double inputAspect = double(frame.width()) / frame.height();
    const double outputAspect = m_frameRect.width() / m_frameRect.height();
    const QRectF fit = Framing::fitRect(inputAspect, outputAspect);
    const std::optional<QRectF> face = Framing::largestFace(boxes);
    const double now = m_clock->uptime();
    QRectF candidate;
    if (face) {
        m_lastFaceAt = now;
        candidate = m_framing.targetCrop(face, inputAspect, outputAspect);
    } else {
        if (now - m_lastFaceAt <= faceHold)
            return;
        candidate = fit;
    }
    if (!framingActive())
        return;
    const QRectF current = m_targetCrop.get().value_or(fit);
    if (m_framing.outsideDeadZone(current, candidate))
        m_targetCrop.set(candidate);
}

bool Compositor::framingActive() const
{
    return m_framingOn.get() && m_cardsVisible.get() && m_stackShown.get();
}

void Compositor::resetFraming()
{
    m_vision.async([this] {
        m_targetCrop.set(std::nullopt);
        m_lastFaceAt = distantPast;
    });
}

void Compositor::waitForVision()
{
    m_vision.drain();
}

bool Compositor::framesWanted() const
{
    return m_previewShown.get() || m_sinkOpen;
}

int Compositor::tick()
{
    // Whether anyone watches the camera changes nothing here: frames made only
    // for a watcher would come late to it, after the camera's placeholder.
    FrameSink *sink = m_services.sink;
    const bool wasOpen = m_sinkOpen;
    m_sinkOpen = sink && sink->keepLinked();
    if (framesWanted()) {
        render();
        return frameInterval;
    }
    publishLink();
    // Without a link nobody can watch the camera: the answer is read once at
    // the start and once more when the link goes, not every 2 s.
    if (!m_inUseChecked || wasOpen)
        pollInUse(true);
    // Nothing to link up with: asleep until a view of the picture is shown.
    if (!sink)
        return -1;
    const double wait = std::ceil(sink->retryIn() * 1000.0) + 1;
    return int(std::clamp(wait, double(settleAfterChange), double(longestIdleWait)));
}

void Compositor::setPictureShown(const QString &view, bool shown)
{
    if (shown)
        m_shownViews.insert(view);
    else
        m_shownViews.remove(view);
    const bool any = !m_shownViews.isEmpty();
    if (any == m_previewShown.get())
        return;
    m_previewShown.set(any);
    // From the slow upkeep turn to frames, without waiting out its interval.
    if (any && m_renderTimer) {
        QMetaObject::invokeMethod(m_renderTimer, [timer = m_renderTimer] {
            if (!timer->isActive() || timer->interval() != frameInterval)
                timer->start(0);
        });
    }
}

void Compositor::render()
{
    if (!m_pool)
        return;
    FrameSink *sink = m_services.sink;
    // Drawn where the virtual camera reads it, when it lends its memory for
    // the frame: the sink then has nothing to copy. Else in a frame of the
    // pool, which the sink copies out.
    QImage lent = sink ? sink->drawTarget(m_pool->size()) : QImage();
    const bool inSink = !lent.isNull() && lent.size() == m_pool->size() &&
                        lent.format() == QImage::Format_ARGB32_Premultiplied &&
                        lent.bytesPerLine() == qsizetype(frameWidth) * 4;
    QImage *frame = inSink ? &lent : m_pool->take();
    if (!frame)
        return;

    const QImage camera = m_latestCamera.get();
    const bool framed = !camera.isNull() && camera.width() > 0 && camera.height() > 0;
    if (framed) {
        const double inputAspect = double(camera.width()) / camera.height();
        const QRectF fit = Framing::fitRect(inputAspect, m_frameRect.width() / m_frameRect.height());
        const QRectF target = framingActive() ? m_targetCrop.get().value_or(fit) : fit;
        m_currentCrop = m_currentCrop ? Framing::step(*m_currentCrop, target, Framing::easing) : target;
    }
    QImage overlay;
    std::optional<Glass::Mask> mask;
    if (m_cardsVisible.get()) {
        overlay = m_latestOverlay.get();
        if (!overlay.isNull())
            mask = m_glassMask.get();
    }

    // A camera slower than the loop, or a still picture, gives the same frame
    // again: it is copied from the last one rather than composed afresh.
    const Composition composition{framed ? camera.cacheKey() : 0, framed ? m_currentCrop : std::nullopt,
                                  overlay.cacheKey(), mask ? mask->image.cacheKey() : 0};
    // The last frame's pixels: in the pool, or where the sink still has them.
    const QImage last = m_lastInSink && sink ? sink->lastSent() : QImage();
    const uchar *lastPixels = m_lastFrame ? m_lastFrame->constBits()
                              : last.size() == frame->size() && last.bytesPerLine() == frame->bytesPerLine()
                                  ? last.constBits()
                                  : nullptr;
    if (lastPixels && composition == m_lastComposition) {
        if (lastPixels != frame->constBits())
            std::memcpy(frame->bits(), lastPixels, size_t(frame->sizeInBytes()));
    } else {
        compose(framed ? camera : QImage(), overlay, mask, *frame);
        m_compositions.fetch_add(1, std::memory_order_relaxed);
    }
    m_lastFrame = inSink ? nullptr : frame;
    m_lastInSink = inSink;
    m_lastComposition = composition;

    if (sink)
        sink->send(*frame);

    publishLink();
    pollInUse();

    // A preview only while a view shows it: nobody sees one otherwise, and
    // each is a copy of the whole frame. A view that shows gets one with the
    // next frame.
    if (m_previewShown.get() && m_clock->uptime() - m_lastPreview > previewEvery) {
        m_lastPreview = m_clock->uptime();
        // The preview must not hold a frame of the render pool: it takes a
        // preview of its own pool that the main thread has let go of, so that
        // no fresh pages are faulted in for it each time; a new one only while
        // all of those are still held. When nobody but the pool holds the
        // frame (the sink copied it out), the two trade places instead of the
        // frame being copied: the frame becomes the preview, the spare a frame.
        if (!m_previews)
            m_previews.emplace(frame->size(), 3);
        QImage preview;
        if (QImage *spare = m_previews->take(); spare && spare->sizeInBytes() == frame->sizeInBytes()) {
            // The sink's memory is never handed on: the camera reads it, and
            // it is drawn over again.
            if (!inSink && frame->isDetached()) {
                std::swap(*frame, *spare);
                m_lastFrame = spare;
            } else {
                std::memcpy(spare->bits(), frame->constBits(), size_t(frame->sizeInBytes()));
            }
            preview = *spare;
        } else {
            preview = frame->copy();
        }
        publish([preview = std::move(preview)](Compositor &self) {
            self.m_preview = preview;
            emit self.previewChanged();
        });
    }
}

void Compositor::publishLink()
{
    FrameSink *sink = m_services.sink;
    const bool linked = sink && sink->linked();
    QString problem;
    if (sink) {
        const QString status = sink->status();
        for (const char *word : {"old version", "refused", "Could not"}) {
            if (status.contains(QLatin1String(word), Qt::CaseSensitive)) {
                problem = status;
                break;
            }
        }
    }
    if (linked != m_lastLinked || problem != m_lastProblem || problem.isNull() != m_lastProblem.isNull()) {
        m_lastLinked = linked;
        m_lastProblem = problem;
        publish([linked, problem](Compositor &self) {
            if (self.m_cameraLinked != linked) {
                self.m_cameraLinked = linked;
                emit self.cameraLinkedChanged();
            }
            if (self.m_linkProblem != problem || self.m_linkProblem.isNull() != problem.isNull()) {
                self.m_linkProblem = problem;
                emit self.linkProblemChanged();
            }
        });
    }
}

void Compositor::pollInUse(bool now)
{
    FrameSink *sink = m_services.sink;
    if (now || m_clock->uptime() - m_lastInUseCheck > inUseEvery) {
        m_lastInUseCheck = m_clock->uptime();
        // Without a sink there is no virtual camera, so nobody watches it.
        const std::optional<bool> value = sink ? sink->readWatching() : std::optional<bool>(false);
        if (!m_inUseChecked || value != m_lastInUse) {
            m_lastInUse = value;
            m_inUseChecked = true;
            publish([value](Compositor &self) {
                if (self.m_inUse != value) {
                    self.m_inUse = value;
                    emit self.inUseChanged();
                }
                if (!self.m_inUseKnown) {
                    self.m_inUseKnown = true;
                    emit self.inUseKnownChanged();
                }
            });
        }
    }
}

void Compositor::setOverlay(const QImage &overlay)
{
    m_latestOverlay.set(overlay.isNull() || overlay.format() == QImage::Format_ARGB32_Premultiplied
                            ? overlay
                            : overlay.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void Compositor::setGlass(const PageShapes &shapes)
{
    if (shapes == m_glassShapes)
        return;
    m_glassShapes = shapes;
    m_glassMask.set(Glass::mask(shapes, m_frameRect));
}

void Compositor::setStackShown(bool shown)
{
    if (shown == m_stackShown.get())
        return;
    m_stackShown.set(shown);
    if (!shown)
        resetFraming();
}

void Compositor::setShowsCards(bool shows)
{
    m_cardsVisible.set(shows);
    if (shows != m_showsCards) {
        m_showsCards = shows;
        emit showsCardsChanged();
    }
}

void Compositor::setKeepsMeLeft(bool keeps)
{
    m_services.preferences->setValue(Preferences::Key::keepsMeLeft, keeps);
    m_framingOn.set(keeps);
    if (!keeps)
        resetFraming();
    if (keeps != m_keepsMeLeft) {
        m_keepsMeLeft = keeps;
        emit keepsMeLeftChanged();
    }
}

void Compositor::setCameraState(CameraState state)
{
    if (state != m_cameraState) {
        m_cameraState = state;
        emit cameraStateChanged();
    }
}

void Compositor::setSelectedCameraID(const QString &id)
{
    if (id != m_selectedCameraID) {
        m_selectedCameraID = id;
        emit selectedCameraIDChanged();
    }
}

#include "moc_Compositor.cpp"
