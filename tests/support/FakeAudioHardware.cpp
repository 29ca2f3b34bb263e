/*
 * Plays a sound system from memory, so that tests can script devices, failures, hangs and buffers.
 * openInput() and openTap() hand out a Capture and record it with its callback in m_open under a
 * growing id; the methods that deliver, lose and count walk that map, and the destructor of a
 * Capture takes its entry out. One mutex guards the shared state and is not recursive, so code
 * that holds it must not call a method that takes it. A Capture keeps a reference to the fake and
 * has to be destroyed before it.
 */
#include "support/FakeAudioHardware.h"

#include "platform/audio/AudioError.h"

// A capture of the fake: forgets itself when it goes, so nothing calls its
// callback again.
class FakeAudioHardware::Capture final : public AudioCapture
{
public:
    Capture(FakeAudioHardware &hardware, std::uint64_t id) : m_hardware(hardware), m_id(id) {}
    ~Capture() override { m_hardware.forget(m_id); }

    void fireLost() { emit lost(); }
    // receivers() is protected in QObject, so the fake counts the connections of a capture through
    // this method.
    int lostReceivers() const { return receivers(SIGNAL(lost())); }

private:
    FakeAudioHardware &m_hardware;
    const std::uint64_t m_id;
};

FakeAudioHardware::FakeAudioHardware() = default;
FakeAudioHardware::~FakeAudioHardware() = default;

void FakeAudioHardware::setDevices(QList<Device> devices)
{
    std::lock_guard lock(m_lock);
    m_devices = std::move(devices);
}

void FakeAudioHardware::setDefaultDevice(std::optional<QString> uid)
{
    std::lock_guard lock(m_lock);
    m_default = std::move(uid);
}

// A non-zero status wins over giveCapture, because openInput() tests it first.
void FakeAudioHardware::setStartStatus(int status, bool giveCapture)
{
    std::lock_guard lock(m_lock);
    m_startStatus = status;
    m_giveCapture = giveCapture;
}

void FakeAudioHardware::setProcesses(QList<AudioProcess> processes)
{
    std::lock_guard lock(m_lock);
    m_processes = std::move(processes);
}

void FakeAudioHardware::setTapsSupported(bool supported)
{
    std::lock_guard lock(m_lock);
    m_tapsSupported = supported;
}

void FakeAudioHardware::failTapStep(const QString &step, int status)
{
    std::lock_guard lock(m_lock);
    // The entry stays for later attempts as well. Its presence makes the step fail, and a second
    // call for the same step replaces the status.
    m_tapFailures[step] = status;
}

void FakeAudioHardware::hang()
{
    std::lock_guard lock(m_lock);
    m_hung = true;
}

void FakeAudioHardware::release()
{
    {
        std::lock_guard lock(m_lock);
        m_hung = false;
    }
    // Several readers may be blocked at once, so all are woken, after the lock is released so that
    // they can take it.
    m_released.notify_all();
}

void FakeAudioHardware::waitWhileHung(std::unique_lock<std::mutex> &lock) const
{
    // The wait gives up the lock while it sleeps, which lets release() and the setters in during a
    // hang. The predicate sends spurious wakeups back to sleep.
    m_released.wait(lock, [this] { return !m_hung; });
}

void FakeAudioHardware::loseDevice(const QString &uid)
{
    // Under the lock, so that no capture goes while it is told: receivers only
    // queue work.
    std::lock_guard lock(m_lock);
    // A lost capture stays in m_open, and so still counts as open, until its owner destroys it.
    for (auto &[id, open] : m_open) {
        if (!open.tap && open.uid == uid)
            open.capture->fireLost();
    }
}

void FakeAudioHardware::fireDefault()
{
    // Emitted without the lock, so a directly connected receiver can call defaultInputUID()
    // without a deadlock.
    emit defaultInputChanged();
}

void FakeAudioHardware::fireTapFormat()
{
    // The lock is held while emitting, as in loseDevice(): a receiver that destroyed its capture
    // right here would deadlock in forget().
    std::lock_guard lock(m_lock);
    for (auto &[id, open] : m_open) {
        if (open.tap)
            open.capture->fireLost();
    }
}

bool FakeAudioHardware::deliver(bool tap, AudioBufferView buffer)
{
    // The callback is copied under the lock and called after it is released, so it may call back
    // into the fake or destroy its capture.
    IOCallback callback;
    {
        std::lock_guard lock(m_lock);
        // Ids grow and the map is sorted by them, so walking backwards meets the newest first.
        // With input 1, tap 2 and input 3 open, an input buffer goes to 3 and a tap buffer to 2.
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
            if (it->second.tap == tap) {
                callback = it->second.callback;
                break;
            }
        }
    }
    if (!callback)
        return false;
    callback(buffer);
    return true;
}

bool FakeAudioHardware::render(AudioBufferView buffer)
{
    return deliver(false, buffer);
}

bool FakeAudioHardware::renderTap(AudioBufferView buffer)
{
    return deliver(true, buffer);
}

QStringList FakeAudioHardware::started() const
{
    std::lock_guard lock(m_lock);
    return m_started;
}

int FakeAudioHardware::openStreams() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count_if(m_open.begin(), m_open.end(), [](const auto &open) { return !open.second.tap; }));
}

int FakeAudioHardware::listenerCount() const
{
    std::lock_guard lock(m_lock);
    // One receiver on each of the two signals and two open captures with one receiver each give 4.
    int count = receivers(SIGNAL(defaultInputChanged())) + receivers(SIGNAL(inputDevicesChanged()));
    for (const auto &[id, open] : m_open)
        count += open.capture->lostReceivers();
    return count;
}

QList<QList<std::uint32_t>> FakeAudioHardware::tapsMade() const
{
    std::lock_guard lock(m_lock);
    return m_tapsMade;
}

int FakeAudioHardware::liveTaps() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count_if(m_open.begin(), m_open.end(), [](const auto &open) { return open.second.tap; }));
}

int FakeAudioHardware::processReads() const
{
    std::lock_guard lock(m_lock);
    return m_processReads;
}

QList<AudioProcess> FakeAudioHardware::processes() const
{
    std::unique_lock lock(m_lock);
    // Counted before the wait, so a test can see that a read has arrived while it is still
    // blocked.
    ++m_processReads;
    waitWhileHung(lock);
    return m_processes;
}

const FakeAudioHardware::Device *FakeAudioHardware::findDevice(const QString &uid) const
{
    // Takes no lock itself: the caller holds it, and must keep it while using the pointer, which
    // points into m_devices. The first of two equal uids wins.
    for (const Device &candidate : m_devices) {
        if (candidate.uid == uid)
            return &candidate;
    }
    return nullptr;
}

QList<AudioHardware::InputDevice> FakeAudioHardware::inputDevices()
{
    std::lock_guard lock(m_lock);
    QList<InputDevice> list;
    for (const Device &device : std::as_const(m_devices))
        list.append({device.uid, device.name});
    return list;
}

std::optional<QString> FakeAudioHardware::defaultInputUID()
{
    std::unique_lock lock(m_lock);
    waitWhileHung(lock);
    return m_default;
}

std::optional<AudioFormat> FakeAudioHardware::inputFormat(const QString &uid)
{
    std::lock_guard lock(m_lock);
    const Device *found = findDevice(uid);
    // An unknown device and a known one without a usable input give the same empty answer.
    return found ? found->format : std::nullopt;
}

std::optional<QString> FakeAudioHardware::deviceName(const QString &uid)
{
    std::lock_guard lock(m_lock);
    const Device *found = findDevice(uid);
    if (!found || found->name.isEmpty())
        return std::nullopt;
    return found->name;
}

std::unique_ptr<AudioCapture> FakeAudioHardware::openInput(const QString &uid, const AudioFormat &, IOCallback callback)
{
    std::lock_guard lock(m_lock);
    if (m_startStatus != 0)
        throw AudioError(QStringLiteral("start the microphone"), m_startStatus);
    if (!m_giveCapture)
        return nullptr;
    // Reached after both failure checks, so a failed open uses up no id and leaves no trace in
    // m_started.
    const std::uint64_t id = m_nextID++;
    auto capture = std::make_unique<Capture>(*this, id);
    m_open[id] = Open{capture.get(), false, uid, std::move(callback)};
    m_started.append(uid);
    return capture;
}

bool FakeAudioHardware::supportsProcessTaps()
{
    std::lock_guard lock(m_lock);
    return m_tapsSupported;
}

AudioFormat FakeAudioHardware::tapFormat()
{
    std::lock_guard lock(m_lock);
    if (auto failure = m_tapFailures.find(QStringLiteral("format")); failure != m_tapFailures.end())
        throw AudioError(QStringLiteral("read the tap's format"), failure->second);
    return AudioFormat{48000, 2, SampleType::Float32};
}

std::unique_ptr<AudioCapture> FakeAudioHardware::openTap(const QList<std::uint32_t> &processes, IOCallback callback)
{
    std::lock_guard lock(m_lock);
    // Recorded before the failure checks, so attempts that throw are in the list too, unlike in
    // openInput().
    m_tapsMade.append(processes);
    if (auto failure = m_tapFailures.find(QStringLiteral("create")); failure != m_tapFailures.end())
        throw AudioError(QStringLiteral("create the tap"), failure->second);
    if (auto failure = m_tapFailures.find(QStringLiteral("start")); failure != m_tapFailures.end())
        throw AudioError(QStringLiteral("start the tap"), failure->second);
    const std::uint64_t id = m_nextID++;
    auto capture = std::make_unique<Capture>(*this, id);
    m_open[id] = Open{capture.get(), true, QString(), std::move(callback)};
    return capture;
}

void FakeAudioHardware::forget(std::uint64_t id)
{
    // Declared before the lock and therefore destroyed after it is released: whatever the callback
    // owns is torn down without the mutex held.
    IOCallback dropped;
    std::lock_guard lock(m_lock);
    if (auto found = m_open.find(id); found != m_open.end()) {
        dropped = std::move(found->second.callback);
        m_open.erase(found);
    }
}

#include "moc_FakeAudioHardware.cpp"
