#include "listening/MicInput.h"

#include "listening/AudioConverter.h"
#include "listening/Chunker.h"
#include "listening/InputFailure.h"
#include "listening/ListeningLog.h"
#include "listening/MicDevices.h"
#include "platform/audio/AudioError.h"
#include "platform/base/Clock.h"
#include "platform/base/NextSignal.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr MicInput::Seconds restartDelay = 300ms;
constexpr MicInput::Seconds watchdogGap = 3s;
constexpr auto startBound = 2s;
constexpr MicInput::Seconds longestRetry = 5s;

} // namespace

// When audio last came (or the device was last opened or started), as uptime;
// written by the I/O thread, the queue and the main thread.
struct MicInput::LastBuffer
{
    std::mutex lock;
    Seconds value{0};

    void set(Seconds now)
    {
        std::lock_guard guard(lock);
        value = now;
    }
    Seconds get()
    {
        std::lock_guard guard(lock);
        return value;
    }
};

// What the I/O callback of one open device owns; dropped with the capture.
struct MicInput::Render
{
    std::shared_ptr<LastBuffer> lastBuffer;
    Clock *clock;
    std::unique_ptr<AudioConverter> converter;
    Chunker chunker;
    AudioSink *sink;

    void operator()(AudioBufferView buffer)
    {
        lastBuffer->set(Seconds(clock->uptime()));
        if (!buffer.data || buffer.frameCount == 0)
            return;
        chunker.convertAndAppend(buffer, *converter, *sink);
    }
};

MicInput::MicInput(AudioHardware &hardware, MicDevices &devices, Clock &clock, QObject *parent)
    : QObject(parent), m_hardware(hardware), m_devices(devices), m_clock(clock), m_lastBuffer(std::make_shared<LastBuffer>())
{
    m_restartTimer = m_clock.createTimer(this);
    m_restartTimer->setSingleShot(true);
    connect(m_restartTimer.get(), &Timer::timeout, this, [this] { m_queue.async([this] { rebuild(); }); });
}

MicInput::~MicInput()
{
    stop();
    // Nothing of the sound system may call into the input once it is gone: the
    // change notices and the capture go before the queue does.
    m_queue.sync([this] {
        m_active = false;
        close();
        disconnect(m_defaultListener);
    });
}

MicInput::Seconds MicInput::uptime() const
{
    return Seconds(m_clock.uptime());
}

void MicInput::requestAccess(std::function<void(bool granted)> completion)
{
    completion(true);
}

QCoro::Task<> MicInput::start(AudioSink::Callback handler)
{
    stop();
    m_sink.setHandler(std::move(handler));
    readChoice();
    const quint64 attempt = ++m_startAttempt;

    m_queue.async([this, attempt] {
        m_active = true;
        m_failedRebuilds = 0;
        if (!m_defaultListener)
            m_defaultListener = connect(
                &m_hardware, &AudioHardware::defaultInputChanged, this,
                [this] { restartOn(QStringLiteral("the default microphone changed")); }, Qt::DirectConnection);
        QString failure;
        try {
            open();
        } catch (const InputFailure &error) {
            close();
            failure = error.message();
        }
        QMetaObject::invokeMethod(
            this, [this, attempt, failure] { emit startSettled(attempt, failure, false); }, Qt::QueuedConnection);
    });

    // The main thread waits suspended, for at most 2 s of the clock.
    m_startTimer = m_clock.createTimer(this);
    m_startTimer->setSingleShot(true);
    connect(m_startTimer.get(), &Timer::timeout, this, [this, attempt] { emit startSettled(attempt, {}, true); });
    m_startTimer->start(startBound);

    QString failure;
    bool timedOut = false;
    for (;;) {
        const auto [answered, text, late] = co_await Signals::next(this, &MicInput::startSettled);
        if (answered == attempt) {
            failure = text;
            timedOut = late;
            break;
        }
    }
    // Stopped, or started again, while it waited: that call has taken over.
    if (attempt != m_startAttempt)
        co_return;
    m_startTimer.reset();

    if (timedOut) {
        qCCritical(lcSpeech, "mic: PulseAudio hasn't answered in %ld s; carrying on without waiting",
                   static_cast<long>(std::chrono::seconds(startBound).count()));
    } else if (!failure.isEmpty()) {
        stop();
        throw InputFailure(failure);
    }

    m_lastBuffer->set(uptime());

    m_watchdog = m_clock.createTimer(this);
    connect(m_watchdog.get(), &Timer::timeout, this, &MicInput::tick);
    m_watchdog->start(1s);

    m_choice = connect(
        &m_devices, &MicDevices::micDeviceChanged, this,
        [this] {
            readChoice();
            m_queue.async([this] { scheduleRestart(QStringLiteral("another microphone was chosen"), restartDelay); });
        },
        Qt::DirectConnection);
}

void MicInput::stop()
{
    m_sink.setHandler({});
    m_watchdog.reset();
    disconnect(m_choice);
    m_choice = {};
    if (m_startTimer) {
        // A start still waiting gives up quietly.
        m_startTimer.reset();
        const quint64 pending = m_startAttempt++;
        QMetaObject::invokeMethod(
            this, [this, pending] { emit startSettled(pending, {}, false); }, Qt::QueuedConnection);
    }
    m_queue.async([this] {
        m_active = false;
        disconnect(m_defaultListener);
        m_defaultListener = {};
        close();
    });
}

void MicInput::readChoice()
{
    std::optional<QString> uid = m_devices.currentUID();
    std::lock_guard guard(m_choiceLock);
    m_chosenUID = std::move(uid);
}

void MicInput::open()
{
    close();

    std::optional<QString> uid;
    {
        std::lock_guard guard(m_choiceLock);
        uid = m_chosenUID;
    }
    std::optional<QString> device;
    if (uid && !uid->isEmpty()) {
        // A chosen microphone that is unplugged or unusable falls back to the
        // default input, without any failure.
        if (m_hardware.inputFormat(*uid))
            device = uid;
    }
    if (!device) {
        device = m_hardware.defaultInputUID();
        if (!device || device->isEmpty())
            throw InputFailure::noMicrophone();
    }

    const std::optional<AudioFormat> format = m_hardware.inputFormat(*device);
    if (!format)
        throw InputFailure::microphoneNotReady();

    auto render = std::make_shared<Render>();
    render->converter = AudioConverter::create(*format);
    if (!render->converter)
        throw InputFailure::microphoneFormatUnsupported();
    render->lastBuffer = m_lastBuffer;
    render->clock = &m_clock;
    render->sink = &m_sink;

    try {
        m_capture = m_hardware.openInput(*device, *format, [render](AudioBufferView buffer) { (*render)(buffer); });
    } catch (const AudioError &error) {
        throw InputFailure::microphoneDidNotStart(error.status());
    }
    if (!m_capture)
        throw InputFailure::microphoneDidNotStart(0);
    m_lastBuffer->set(uptime());
    // The capture's own notice: the device went away, or its channels or rate
    // changed. It goes with the capture.
    connect(
        m_capture.get(), &AudioCapture::lost, this, [this] { restartOn(QStringLiteral("the microphone changed")); },
        Qt::DirectConnection);

    const QString name = m_hardware.deviceName(*device).value_or(QStringLiteral("device %1").arg(*device));
    qCInfo(lcSpeech, "mic: on %s, %ld Hz, %u ch", qUtf8Printable(name), static_cast<long>(format->sampleRate),
           static_cast<unsigned>(format->channelCount));
}

void MicInput::close()
{
    m_capture.reset();
}

void MicInput::restartOn(const QString &reason)
{
    // Change notices come on the sound system's thread; the restart belongs on
    // the queue. The connections go before the input does.
    m_queue.async([this, reason] { scheduleRestart(reason, restartDelay); });
}

void MicInput::tick()
{
    const Seconds gap = uptime() - m_lastBuffer->get();
    if (gap <= watchdogGap)
        return;
    const long seconds = static_cast<long>(gap.count());
    if (m_watchdogAsked.exchange(true)) {
        // The earlier request has not run: the queue is stuck in a sound-system call.
        if (seconds % 30 == 0)
            qCCritical(lcSpeech, "mic: no audio for %ld s, and PulseAudio is still busy", seconds);
        return;
    }
    m_queue.async([this, seconds] {
        m_watchdogAsked = false;
        scheduleRestart(QStringLiteral("no audio from the microphone for %1 s").arg(seconds), restartDelay);
    });
}

void MicInput::scheduleRestart(const QString &reason, Seconds delay)
{
    if (!m_active || m_rebuildPending)
        return;
    m_rebuildPending = true;
    qCInfo(lcSpeech, "mic: %s; restarting it in %s s", qUtf8Printable(reason),
           qUtf8Printable(QString::number(delay.count(), 'f', 1)));
    const auto wait = std::chrono::round<std::chrono::milliseconds>(delay);
    // The timer lives on the main thread; when it fires, the rebuild is queued.
    QMetaObject::invokeMethod(
        this, [this, wait] { m_restartTimer->start(wait); }, Qt::QueuedConnection);
}

void MicInput::rebuild()
{
    m_rebuildPending = false;
    if (!m_active)
        return;
    try {
        open();
        m_failedRebuilds = 0;
    } catch (const InputFailure &error) {
        close();
        ++m_failedRebuilds;
        qCCritical(lcSpeech, "mic: restart failed: %s", qUtf8Printable(error.message()));
        const Seconds delay = std::min(Seconds(std::pow(2.0, m_failedRebuilds - 1)), longestRetry);
        scheduleRestart(QStringLiteral("retrying"), delay);
    }
}

#include "moc_MicInput.cpp"
