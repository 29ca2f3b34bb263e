/*
 * Passes the app's frames to an output callback and fills the silences between them. A pushed
 * frame is stored and, while running, sent at once; a 100 ms timer repeats the newest frame, or
 * sends a drawn placeholder when that is too old or absent. start(), stop() and push() hand their
 * work to the object's own thread, so the state is touched there without locks.
 */
#include "camera-extension/Relay.h"

#include "camera-extension/CameraLog.h"
#include "core/KestroIDs.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <ctime>

using namespace std::chrono_literals;

namespace {
// Compared on a 100 ms tick: after a frame at 0, the tick at 100 ms is skipped and the one at 200
// ms sends, so a silent app yields about five frames a second.
constexpr quint64 gapNs = 150'000'000;
constexpr int frameWidth = 1280;
constexpr int frameHeight = 720;
constexpr int baselineFromBottom = 346;
} // namespace

quint64 Relay::monotonicNs()
{
    timespec ts = {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1'000'000'000ull + quint64(ts.tv_nsec);
}

Relay::Relay(Clock &clock, std::function<quint64()> uptimeNs, QObject *parent)
    : QObject(parent), m_clock(clock), m_uptimeNs(std::move(uptimeNs))
{
}

Relay::~Relay() = default;

void Relay::start()
{
    QMetaObject::invokeMethod(this, [this] { onStart(); });
}

void Relay::stop()
{
    QMetaObject::invokeMethod(this, [this] { onStop(); });
}

void Relay::push(const QImage &frame)
{
    if (frame.isNull())
        return;
    // The lambda holds its own QImage, which shares the pixels and keeps them alive if the call is
    // queued to another thread.
    QMetaObject::invokeMethod(this, [this, frame] { onPush(frame); });
}

void Relay::onStart()
{
    m_running = true;
    // Makes the next send() flag its frame as the first of this run.
    m_sentFirst = false;
    // One live timer: a start while running replaces the old one, stopped first,
    // so the ticks never double.
    if (m_timer)
        m_timer->stop();
    m_timer = m_clock.createTimer();
    connect(m_timer.get(), &Timer::timeout, this, &Relay::tick);
    m_timer->start(100ms);
    // Sends without waiting 100 ms for the timer. The time of the last send survives a stop, so a
    // restart within 150 ms of it still waits for a later tick.
    tick();
}

void Relay::onStop()
{
    m_running = false;
    if (m_timer)
        m_timer->stop();
    m_timer.reset();
}

void Relay::onPush(const QImage &frame)
{
    // Stored even while stopped, so that a start soon afterwards has a real frame to send.
    m_latest = frame;
    m_latestAt = m_uptimeNs();
    if (m_running)
        send(m_latest);
}

void Relay::send(const QImage &frame)
{
    if (!m_output)
        return;
    const quint64 now = m_uptimeNs();
    m_output(frame, !m_sentFirst, now);
    m_sentFirst = true;
    m_lastSentAt = now;
}

void Relay::tick()
{
    if (!m_running)
        return;
    const quint64 now = m_uptimeNs();
    // An empty value means nothing was ever sent, so the first tick goes ahead.
    if (m_lastSentAt && now - *m_lastSentAt <= gapNs)
        return;
    if (!m_latest.isNull() && now - m_latestAt <= freshNs) {
        send(m_latest);
        return;
    }
    if (const QImage *image = placeholder())
        send(*image);
}

const QImage *Relay::placeholder()
{
    // Tried once, on first need; a failure is remembered too, so it is logged once and not on
    // every tick.
    if (!m_placeholderTried) {
        m_placeholderTried = true;
        m_placeholder = makePlaceholder();
        if (m_placeholder.isNull())
            qCWarning(lcRelay, "placeholder could not be made");
    }
    return m_placeholder.isNull() ? nullptr : &m_placeholder;
}

QImage Relay::makePlaceholder()
{
    QImage image(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(QColor::fromRgbF(0.04f, 0.05f, 0.07f));
    QPainter painter(&image);
    if (!painter.isActive())
        return {};
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.85f, 0.85f, 0.85f));
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString text = QStringLiteral("Open the %1 app").arg(KestroIDs::appName());
    // Example: a text 400 px wide starts at x = (1280 − 400) × 0.5 = 440, on the baseline y = 720
    // − 346 = 374.
    const qreal w = QFontMetricsF(font).horizontalAdvance(text);
    // The baseline lies 346 px above the bottom edge, the text centred across.
    painter.drawText(QPointF((frameWidth - w) * 0.5, frameHeight - baselineFromBottom), text);
    return image;
}

#include "moc_Relay.cpp"
