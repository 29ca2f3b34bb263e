#pragma once

#include "support/loopback/LoopbackModuleState.h"

#include <QString>

#include <optional>

// The test's hand on the loopback stand-in: what `modprobe v4l2loopback` and
// `modprobe -r` do (the device's state, its name under the sysfs-like folder,
// and last its node, as udev makes it), and a look at the state as the module
// holds it. Processes see the device only when started with environment().
class FakeLoopbackModule
{
public:
    // `stateFolder` holds the stand-in's files, `deviceFolder` the nodes.
    FakeLoopbackModule(QString stateFolder, QString deviceFolder);

    // Loads device `nr` with `card_label` and `exclusive_caps`; answers its node.
    QString load(int nr, const QString &cardLabel, bool exclusiveCaps = true);
    void unload(int nr);
    std::optional<LoopbackModule::Device> device(int nr) const;
    // Where the app looks for the devices' names (its /sys/class/video4linux).
    QString sysfsFolder() const { return m_state + QStringLiteral("/sys"); }

    // The library that stands in for the module, and the variables that point
    // a process at it.
    static QString preloadLibrary();
    QStringList environment() const;

private:
    QString stateFile(int nr) const;

    QString m_state;
    QString m_devices;
};
