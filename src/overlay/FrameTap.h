#pragma once

#include "overlay/ChangeProbe.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QQuickWidget;
class QWidget;
class Timer;
struct OverlayTestAccess;

// Turns what the card page's view paints into overlay frames. Eight times a
// second it looks whether the view has really rendered since its last look;
// only then does it read the picture back, and only a picture the change probe
// finds different goes to the consumer, as a frame or as none for a blank page.
//
// Reading the picture back makes the view render it again, so an unconditional
// look would render an unchanged page eight times a second for nothing.
//
// Who takes frames says so with setConsumer; the ticks run only while there is
// a consumer and a view, and only while the page renders: a tick that finds
// nothing rendered stops them, and the view's next render starts them again
// at the next tick of the same beat, so a page that stands still (nobody
// speaks) wakes nobody. Main thread only.
class FrameTap : public QObject
{
    Q_OBJECT

public:
    using Consumer = std::function<void(const std::optional<QImage> &frame)>;

    static constexpr std::chrono::milliseconds interval{125};

    explicit FrameTap(Clock &clock, QObject *parent = nullptr);
    ~FrameTap() override;

    // The view whose pictures become frames; null stops the ticks.
    void setView(QWidget *view);
    // A consumer takes every frame from now on; an empty one means that nobody
    // takes frames, and the ticks stop until the next consumer comes.
    void setConsumer(Consumer consumer);
    bool takesFrames() const { return bool(m_consumer); }
    // Whether the ticks run: while there is a consumer and a view, resting or not.
    bool ticking() const;

    // The next tick reads the picture back and hands it on, changed or not.
    void reset();
    // The page is gone: the consumer gets none (no cards) at once.
    void blank();

    // The page's picture as the view draws it now. Drawn in software, it is
    // the picture the view rendered last, painted into one of the tap's own
    // that is used again once nobody else holds it; else the page is rendered
    // first, which costs a full render and a read-back. Null before the view
    // has painted.
    QImage grabPage();
    // How many pictures were read back.
    quint64 grabs() const { return m_grabs; }
    const ChangeProbe &probe() const { return m_probe; }

private:
    friend struct OverlayTestAccess;

    void updateTicking();
    // Something is there to read: ticking starts again, on the beat, if it
    // stopped for a still page.
    void wake();
    void tick();
    bool eventFilter(QObject *watched, QEvent *event) override;
    QQuickWidget *quickWidget() const;
    void follow(QQuickWidget *quick);

    Clock &m_clock;
    Consumer m_consumer;
    QPointer<QWidget> m_view;
    QPointer<QQuickWidget> m_followed;
    std::unique_ptr<Timer> m_timer;
    // When the ticks' beat began (the clock's uptime), and whether they rest
    // for a still page until its next render.
    double m_beat = 0;
    bool m_resting = false;
    // The tick after a wake comes off the beat's interval; the one after it
    // goes back to the whole interval.
    bool m_offBeat = false;
    ChangeProbe m_probe;
    // Set by every render the tap did not cause itself.
    std::atomic<bool> m_rendered{false};
    bool m_grabbing = false;
    // Whether the followed widget has rendered since the tap follows it.
    std::atomic<bool> m_everRendered{false};
    // The pictures the page was read into, painted again once free.
    QList<QImage> m_pictures;
    quint64 m_grabs = 0;
};
