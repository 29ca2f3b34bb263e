/*
 * Simulates a sound system for tests: the setters store what the overridden AudioHardware calls
 * will answer, and the fire and render methods run the callbacks those calls registered. Stream,
 * tap and listener IDs come from one counter, so an ID is not shared between the three maps and
 * the highest one in a map is the newest. Listeners and I/O callbacks are copied under m_lock and
 * run after it is released, since std::mutex is not recursive and a callback may call back into
 * this object.
 */
#include "FakeAudioHardware.h"

#include <vector>

void FakeAudioHardware::setDevices(QList<Device> devices)
{
    std::lock_guard lock(m_lock);
    m_devices = std::move(devices);
}

void FakeAudioHardware::setDefaultDevice(std::optional<DeviceID> device)
{
    std::lock_guard lock(m_lock);
    m_default = device;
}

// A status other than 0 makes startInput fail with it. With status 0 and giveStream false,
// startInput returns 0 but opens nothing and leaves the caller's stream ID unwritten.
void FakeAudioHardware::setStartStatus(int status, bool giveStream)
{
    std::lock_guard lock(m_lock);
    m_startStatus = status;
    m_giveStream = giveStream;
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

// The entry stays for later taps too, as the steps only look it up. Its presence alone makes a
// step return early, so even a status of 0 skips whatever work follows.
void FakeAudioHardware::failTapStep(const QString &step, int status)
{
    std::lock_guard lock(m_lock);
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
    // m_hung is already cleared under the lock, so a waiter in defaultInputDevice that wakes finds
    // its condition true unless hang() was called again.
    m_released.notify_all();
}

// Takes copies of the matching listeners in ID order, which is the order they were added, then
// calls them unlocked. A listener may thus add or remove listeners; one removed during the round
// is still called from its copy.
template<typename Match>
void FakeAudioHardware::fire(Match match)
{
    std::vector<Listener> due;
    {
        std::lock_guard lock(m_lock);
        for (const auto &[id, entry] : m_listeners) {
            if (match(entry))
                due.push_back(entry.call);
        }
    }
    for (const Listener &call : due)
        call();
}

void FakeAudioHardware::fireDevice(DeviceID device, DeviceProperty property)
{
    fire([&](const ListenerEntry &entry) {
        // The kind has to be compared as well: default and tap-format entries are stored with
        // device 0 and Alive, so fireDevice(0, Alive) would otherwise reach them.
        return entry.kind == ListenerEntry::Device && entry.device == device && entry.property == property;
    });
}

void FakeAudioHardware::fireDefault()
{
    fire([](const ListenerEntry &entry) { return entry.kind == ListenerEntry::Default; });
}

void FakeAudioHardware::fireTapFormat()
{
    fire([](const ListenerEntry &entry) { return entry.kind == ListenerEntry::TapFormat; });
}

bool FakeAudioHardware::render(AudioBufferView buffer)
{
    IOCallback callback;
    {
        std::lock_guard lock(m_lock);
        if (m_streams.empty())
            return false;
        callback = m_streams.rbegin()->second;
    }
    callback(buffer);
    return true;
}

bool FakeAudioHardware::renderTap(AudioBufferView buffer)
{
    IOCallback callback;
    {
        std::lock_guard lock(m_lock);
        // Looks at the newest tap alone: while that one has no callback yet, an older tap with a
        // callback gets nothing.
        if (m_taps.empty() || !m_taps.rbegin()->second.callback)
            return false;
        callback = m_taps.rbegin()->second.callback;
    }
    callback(buffer);
    return true;
}

QList<AudioHardware::DeviceID> FakeAudioHardware::started() const
{
    std::lock_guard lock(m_lock);
    return m_started;
}

int FakeAudioHardware::openStreams() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_streams.size());
}

int FakeAudioHardware::listenerCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_listeners.size());
}

QList<QList<std::uint32_t>> FakeAudioHardware::tapsMade() const
{
    std::lock_guard lock(m_lock);
    return m_tapsMade;
}

int FakeAudioHardware::liveTaps() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_taps.size());
}

QList<AudioProcess> FakeAudioHardware::processes() const
{
    std::lock_guard lock(m_lock);
    return m_processes;
}

// Takes no lock itself, so callers must hold m_lock and keep it while they use the pointer: it
// points into m_devices, which setDevices replaces.
const FakeAudioHardware::Device *FakeAudioHardware::findDevice(DeviceID device) const
{
    for (const Device &candidate : m_devices) {
        if (candidate.id == device)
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

std::optional<AudioHardware::DeviceID> FakeAudioHardware::defaultInputDevice()
{
    std::unique_lock lock(m_lock);
    // The wait gives up m_lock while it blocks, so the setters and release() can still get in from
    // other threads, and the answer is the default as it stands after the release.
    m_released.wait(lock, [this] { return !m_hung; });
    return m_default;
}

std::optional<AudioHardware::DeviceID> FakeAudioHardware::deviceForUID(const QString &uid)
{
    std::lock_guard lock(m_lock);
    for (const Device &device : std::as_const(m_devices)) {
        if (device.uid == uid)
            return device.id;
    }
    return std::nullopt;
}

std::optional<AudioFormat> FakeAudioHardware::inputFormat(DeviceID device)
{
    std::lock_guard lock(m_lock);
    const Device *found = findDevice(device);
    return found ? found->format : std::nullopt;
}

std::optional<QString> FakeAudioHardware::deviceName(DeviceID device)
{
    std::lock_guard lock(m_lock);
    const Device *found = findDevice(device);
    if (!found || found->name.isEmpty())
        return std::nullopt;
    return found->name;
}

int FakeAudioHardware::startInput(DeviceID device, const AudioFormat &, IOCallback callback, StreamID *stream)
{
    std::lock_guard lock(m_lock);
    if (m_startStatus != 0 || !m_giveStream)
        return m_startStatus;
    const StreamID id = m_nextID++;
    m_streams[id] = std::move(callback);
    m_started.append(device);
    *stream = id;
    return 0;
}

void FakeAudioHardware::stopInput(StreamID stream)
{
    // Declared before the lock so that it is destroyed after the lock is released: whatever the
    // callback captured is then torn down without m_lock held, and may call back in here.
    IOCallback dropped;
    std::lock_guard lock(m_lock);
    const auto found = m_streams.find(stream);
    if (found != m_streams.end()) {
        dropped = std::move(found->second);
        m_streams.erase(found);
    }
}

std::optional<AudioHardware::ListenerID> FakeAudioHardware::addDeviceListener(DeviceID device,
                                                                             DeviceProperty property,
                                                                             Listener listener)
{
    std::lock_guard lock(m_lock);
    const ListenerID id = m_nextID++;
    m_listeners[id] = {ListenerEntry::Device, device, property, std::move(listener)};
    return id;
}

std::optional<AudioHardware::ListenerID> FakeAudioHardware::addDefaultInputListener(Listener listener)
{
    std::lock_guard lock(m_lock);
    const ListenerID id = m_nextID++;
    m_listeners[id] = {ListenerEntry::Default, 0, DeviceProperty::Alive, std::move(listener)};
    return id;
}

void FakeAudioHardware::removeListener(ListenerID listener)
{
    std::lock_guard lock(m_lock);
    m_listeners.erase(listener);
}

bool FakeAudioHardware::supportsProcessTaps()
{
    std::lock_guard lock(m_lock);
    return m_tapsSupported;
}

int FakeAudioHardware::createProcessTap(const QList<std::uint32_t> &processes, TapID *tap)
{
    std::lock_guard lock(m_lock);
    // Recorded before the failure check, so an attempt that fails counts in tapsMade() but not in
    // liveTaps().
    m_tapsMade.append(processes);
    if (auto failure = m_tapFailures.find(QStringLiteral("create")); failure != m_tapFailures.end())
        return failure->second;
    const TapID id = m_nextID++;
    m_taps[id] = Tap{processes, {}, std::nullopt};
    *tap = id;
    return 0;
}

int FakeAudioHardware::tapFormat(TapID, AudioFormat *format)
{
    std::lock_guard lock(m_lock);
    if (auto failure = m_tapFailures.find(QStringLiteral("format")); failure != m_tapFailures.end())
        return failure->second;
    *format = AudioFormat{48000, 2, SampleType::Float32};
    return 0;
}

int FakeAudioHardware::addTapIOProc(TapID tap, IOCallback callback)
{
    std::lock_guard lock(m_lock);
    if (auto failure = m_tapFailures.find(QStringLiteral("ioproc")); failure != m_tapFailures.end())
        return failure->second;
    m_taps[tap].callback = std::move(callback);
    return 0;
}

// Keeps no started state: renderTap delivers as soon as addTapIOProc has stored a callback.
int FakeAudioHardware::startTap(TapID)
{
    std::lock_guard lock(m_lock);
    if (auto failure = m_tapFailures.find(QStringLiteral("start")); failure != m_tapFailures.end())
        return failure->second;
    return 0;
}

std::optional<AudioHardware::ListenerID> FakeAudioHardware::addTapFormatListener(TapID, Listener listener)
{
    std::lock_guard lock(m_lock);
    const ListenerID id = m_nextID++;
    m_listeners[id] = {ListenerEntry::TapFormat, 0, DeviceProperty::Alive, std::move(listener)};
    return id;
}

void FakeAudioHardware::destroyTap(TapID tap)
{
    // Outlives the lock, as in stopInput, so the tap's callback is destroyed unlocked.
    Tap dropped;
    std::lock_guard lock(m_lock);
    if (auto found = m_taps.find(tap); found != m_taps.end()) {
        dropped = std::move(found->second);
        m_taps.erase(found);
    }
}
