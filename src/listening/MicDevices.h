#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AudioHardware;
class Preferences;

// The input devices the settings page offers, and the presenter's choice of
// microphone: the preference "micDeviceUID", absent for the system default.
// The root object owns the one instance; choosing announces itself with
// micDeviceChanged(), on which the started microphone restarts.
class MicDevices : public QObject
{
    Q_OBJECT

public:
    struct Device
    {
        QString id;   // the device's UID; what the preference keeps
        QString name; // or the UID when the device has no name

        friend bool operator==(const Device &, const Device &) = default;
    };

    // The preferences outlive the object.
    explicit MicDevices(Preferences &prefs, QObject *parent = nullptr);

    // Every device with an input, in the system's order, unsorted and unmarked.
    // Synchronous calls into the sound system: call it off the main thread.
    static QList<Device> list(AudioHardware &hardware);

    // The chosen device's UID; none means the system default. Any thread.
    std::optional<QString> currentUID() const;
    // Same as choose().
    void setCurrentUID(const std::optional<QString> &uid);
    // Stores the choice (none removes it) and then announces it synchronously on
    // the caller's thread, even when the same device was chosen again.
    void choose(const std::optional<QString> &uid);

signals:
    // A microphone was chosen. Emitted on the choosing thread; connect with
    // Qt::DirectConnection to hear it there.
    void micDeviceChanged();

private:
    Preferences &m_prefs;
};

size_t qHash(const MicDevices::Device &device, size_t seed = 0);
