#include "listening/MicInput.h"

#include "listening/AudioConverter.h"
#include "listening/Chunker.h"
#include "platform/base/Clock.h"
#include "listening/InputFailure.h"
#include "listening/ListeningLog.h"
#include "listening/MicDevices.h"
#include "platform/base/Preferences.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr double restartDelay = 0.3;
constexpr double watchdogGap = 3.0;
constexpr auto startBound = 2s;

} // namespace

// When audio last came (or the device was last opened or started), in seconds
// of uptime; written by the I/O thread, the queue and the main thread.
struct MicInput::LastBuffer
{
    std::mutex lock;
    double value = 0;

    void set(double now)
    {
        std::lock_guard guard(lock);
        value = now;
    }
    double get()
    {
        std::lock_guard guard(lock);
        return value;
    }
};

// What the I/O callback of one open device owns; dropped with the device.
struct MicInput::Capture
{
    std::shared_ptr<LastBuffer> lastBuffer;
    Clock *clock;
    std::unique_ptr<AudioConverter> converter;
    Chunker chunker;
    AudioSink *sink;

    void render(AudioBufferView buffer)
    {
        lastBuffer->set(clock->uptime());
        if (!buffer.data || buffer.frameCount == 0)
            return;
        const QByteArrayView pcm = convertToPCM16k(buffer, *converter);
        if (!pcm.isEmpty())
            chunker.append(pcm, *sink);
    }
};

MicInput::MicInput(AudioHardware &hardware, Preferences &prefs, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_hardware(hardware)
    , m_prefs(prefs)
    , m_clock(clock)
    , m_lastBuffer(std::make_shared<LastBuffer>())
{
    m_restartTimer = m_clock.createTimer(this);
    m_restartTimer->setSingleShot(true);
    connect(m_restartTimer.get(), &Timer::timeout, this, [this] {
        m_queue.async([this] { rebuild(); });
    });
}

MicInput::~MicInput()
{
    stop();
    // Nothing of the sound system may call into the input once it is gone: the
    // listeners and the capture go before the queue does.
    m_queue.sync([this] {
        m_active = false;
        close();
        if (m_defaultListener)
            m_hardware.removeListener(*m_defaultListener);
        m_defaultListener.reset();
    });
}

void MicInput::requestAccess(std::function<void(bool granted)> completion)
{
    completion(true);
}

void MicInput::start(AudioSink::Callback handler)
{
    stop();
    m_sink.setHandler(std::move(handler));
    readChoice();

    struct Outcome
    {
        std::mutex lock;
        std::condition_variable done;
        bool signalled = false;
        std::optional<QString> failure;
    };
    auto outcome = std::make_shared<Outcome>();

    m_queue.async([this, outcome] {
        m_active = true;
        m_failedRebuilds = 0;
        if (!m_defaultListener)
            m_defaultListener = m_hardware.addDefaultInputListener(
                restartOn(QStringLiteral("the default microphone changed")));
        std::optional<QString> failure;
        try {
            open();
        } catch (const InputFailure &error) {
            close();
            failure = error.message();
        }
        {
            std::lock_guard guard(outcome->lock);
            outcome->failure = failure;
            outcome->signalled = true;
        }
        outcome->done.notify_one();
    });

    std::optional<QString> failure;
    bool answered;
    {
        std::unique_lock guard(outcome->lock);
        answered = outcome->done.wait_for(guard, startBound, [&] { return outcome->signalled; });
        failure = outcome->failure;
    }
    if (!answered) {
        qCCritical(lcSpeech, "mic: Core Audio hasn't answered in %ld s; carrying on without waiting",
                   static_cast<long>(std::chrono::seconds(startBound).count()));
    } else if (failure) {
        stop();
        throw InputFailure(*failure);
    }

    m_lastBuffer->set(m_clock.uptime());

    m_watchdog = m_clock.createTimer(this);
    connect(m_watchdog.get(), &Timer::timeout, this, &MicInput::tick);
    m_watchdog->start(1s);

    m_choice = connect(
        &MicDeviceNotifier::instance(), &MicDeviceNotifier::micDeviceChanged, this,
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
    m_queue.async([this] {
        m_active = false;
        if (m_defaultListener) {
            m_hardware.removeListener(*m_defaultListener);
            m_defaultListener.reset();
        }
        close();
    });
}

void MicInput::readChoice()
{
    std::optional<QString> uid = MicDevices::currentUID(m_prefs);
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
    std::optional<AudioHardware::DeviceID> device;
    if (uid) {
        // A chosen microphone that is unplugged or unusable falls back to the
        // default input, without any failure.
        const auto chosen = m_hardware.deviceForUID(*uid);
        if (chosen && *chosen != 0 && m_hardware.inputFormat(*chosen))
            device = chosen;
    }
    if (!device) {
        device = m_hardware.defaultInputDevice();
        if (!device || *device == 0)
            throw InputFailure::noMicrophone();
    }

    const std::optional<AudioFormat> format = m_hardware.inputFormat(*device);
    if (!format)
        throw InputFailure::microphoneNotReady();

    auto capture = std::make_shared<Capture>();
    capture->converter = AudioConverter::create(*format);
    if (!capture->converter)
        throw InputFailure::microphoneFormatUnsupported();
    capture->lastBuffer = m_lastBuffer;
    capture->clock = &m_clock;
    capture->sink = &m_sink;

    AudioHardware::StreamID stream = 0;
    const int status = m_hardware.startInput(
        *device, *format, [capture](AudioBufferView buffer) { capture->render(buffer); }, &stream);
    if (status != 0 || stream == 0)
        throw InputFailure::microphoneDidNotStart(status);

    m_device = *device;
    m_stream = stream;
    m_lastBuffer->set(m_clock.uptime());
    addDeviceListeners(*device);

    const QString name = m_hardware.deviceName(*device).value_or(QStringLiteral("device %1").arg(*device));
    qCInfo(lcSpeech, "mic: on %s, %ld Hz, %u ch", qUtf8Printable(name), static_cast<long>(format->sampleRate),
           static_cast<unsigned>(format->channelCount));
}

void MicInput::close()
{
    for (AudioHardware::ListenerID listener : std::as_const(m_deviceListeners))
        m_hardware.removeListener(listener);
    m_deviceListeners.clear();
    if (m_device != 0 && m_stream)
        m_hardware.stopInput(*m_stream);
    m_stream.reset();
    m_device = 0;
}

AudioHardware::Listener MicInput::restartOn(const QString &reason)
{
    // Listeners run on the sound system's thread; the restart belongs on the
    // queue. Removing a listener (before the input goes) stops it for good.
    return [this, reason] { m_queue.async([this, reason] { scheduleRestart(reason, restartDelay); }); };
}

void MicInput::addDeviceListeners(AudioHardware::DeviceID device)
{
    for (auto property : {AudioHardware::DeviceProperty::Alive, AudioHardware::DeviceProperty::StreamConfiguration,
                          AudioHardware::DeviceProperty::NominalSampleRate}) {
        if (auto listener = m_hardware.addDeviceListener(device, property,
                                                         restartOn(QStringLiteral("the microphone changed"))))
            m_deviceListeners.append(*listener);
    }
}

void MicInput::tick()
{
    const double gap = m_clock.uptime() - m_lastBuffer->get();
    if (gap <= watchdogGap)
        return;
    const long seconds = static_cast<long>(gap);
    if (m_watchdogAsked.exchange(true)) {
        // The earlier request has not run: the queue is stuck in a sound-system call.
        if (seconds % 30 == 0)
            qCCritical(lcSpeech, "mic: no audio for %ld s, and Core Audio is still busy", seconds);
        return;
    }
    m_queue.async([this, seconds] {
        m_watchdogAsked = false;
        scheduleRestart(QStringLiteral("no audio from the microphone for %1 s").arg(seconds), restartDelay);
    });
}

void MicInput::scheduleRestart(const QString &reason, double delay)
{
    if (!m_active || m_rebuildPending)
        return;
    m_rebuildPending = true;
    qCInfo(lcSpeech, "mic: %s; restarting it in %s s", qUtf8Printable(reason),
           qUtf8Printable(QString::number(delay, 'f', 1)));
    const auto wait = std::chrono::milliseconds(std::llround(delay * 1000));
    // The timer lives on the main thread; when it fires, the rebuild is queued.
    QMetaObject::invokeMethod(this, [this, wait] { m_restartTimer->start(wait); }, Qt::QueuedConnection);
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
        const double delay = std::min(std::pow(2.0, m_failedRebuilds - 1), 5.0);
        scheduleRestart(QStringLiteral("retrying"), delay);
    }
}
