/*
 * Lists input devices and keeps the chosen UID in the preferences alone, so each reading asks them
 * afresh.
 */
#include "listening/MicDevices.h"

#include "platform/audio/AudioHardware.h"
#include "platform/base/Preferences.h"

#include <QHash>

// Mixes the same two fields that equality compares, so equal devices hash alike.
size_t qHash(const MicDevices::Device &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.name);
}

MicDevices::MicDevices(Preferences &prefs, QObject *parent) : QObject(parent), m_prefs(prefs) {}

QList<MicDevices::Device> MicDevices::list(AudioHardware &hardware)
{
    QList<Device> devices;
    for (const AudioHardware::InputDevice &input : hardware.inputDevices()) {
        // MicInput takes an empty UID for the default, so such a device could not be chosen.
        if (input.uid.isEmpty())
            continue;
        devices.append({input.uid, input.name.isEmpty() ? input.uid : input.name});
    }
    return devices;
}

std::optional<QString> MicDevices::currentUID() const
{
    return m_prefs.string(QLatin1String(Preferences::Key::micDeviceUID));
}

void MicDevices::setCurrentUID(const std::optional<QString> &uid)
{
    choose(uid);
}

void MicDevices::choose(const std::optional<QString> &uid)
{
    const QString key = QLatin1String(Preferences::Key::micDeviceUID);
    if (uid)
        m_prefs.setValue(key, *uid);
    else
        m_prefs.remove(key);
    // Emitted after the store: MicInput's direct connection reads the choice again inside this
    // call.
    emit micDeviceChanged();
}

#include "moc_MicDevices.cpp"
