#include "listening/MicDevices.h"

#include "platform/audio/AudioHardware.h"
#include "platform/base/Preferences.h"

#include <QHash>

namespace MicDevices {

size_t qHash(const Device &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.name);
}

QList<Device> list(AudioHardware &hardware)
{
    QList<Device> devices;
    for (const AudioHardware::InputDevice &input : hardware.inputDevices()) {
        if (input.uid.isEmpty())
            continue;
        devices.append({input.uid, input.name.isEmpty() ? input.uid : input.name});
    }
    return devices;
}

std::optional<QString> currentUID(const Preferences &prefs)
{
    return prefs.string(QLatin1String(Preferences::Key::micDeviceUID));
}

void setCurrentUID(Preferences &prefs, const std::optional<QString> &uid)
{
    choose(prefs, uid);
}

void choose(Preferences &prefs, const std::optional<QString> &uid)
{
    const QString key = QLatin1String(Preferences::Key::micDeviceUID);
    if (uid)
        prefs.setValue(key, *uid);
    else
        prefs.remove(key);
    emit MicDeviceNotifier::instance().micDeviceChanged();
}

} // namespace MicDevices

MicDeviceNotifier &MicDeviceNotifier::instance()
{
    static MicDeviceNotifier notifier;
    return notifier;
}
