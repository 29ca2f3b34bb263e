#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AudioHardware;
class Preferences;

// The input devices the settings page offers, and the presenter's choice of
// microphone: the preference "micDeviceUID", absent for the system default.
namespace MicDevices {

struct Device
{
    QString id;   // the device's UID; what the preference keeps
    QString name; // or the UID when the device has no name

    friend bool operator==(const Device &, const Device &) = default;
};

size_t qHash(const Device &device, size_t seed = 0);

// The name of the notice sent when a microphone is chosen.
inline constexpr const char *changedNotification = "ai.brightloom.kestro.micDeviceChanged";

// Every device with an input, in the system's order, unsorted and unmarked.
// Synchronous calls into the sound system: call it off the main thread.
QList<Device> list(AudioHardware &hardware);

// The chosen device's UID; none means the system default.
std::optional<QString> currentUID(const Preferences &prefs);
// Same as choose().
void setCurrentUID(Preferences &prefs, const std::optional<QString> &uid);

// Stores the choice (none removes it) and then announces it synchronously on
// the caller's thread, even when the same device was chosen again.
void choose(Preferences &prefs, const std::optional<QString> &uid);

} // namespace MicDevices

// Where the choice of a microphone is announced, process-wide, like a named
// notification: the started microphone restarts on it. Connect with a context
// object and Qt::DirectConnection to hear it on the choosing thread.
class MicDeviceNotifier : public QObject
{
    Q_OBJECT

public:
    static MicDeviceNotifier &instance();

signals:
    void micDeviceChanged();

private:
    MicDeviceNotifier() = default;
};
