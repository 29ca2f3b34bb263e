// A dbus-daemon of a test's own.
#pragma once

#include "support/Deadlines.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestSupport {

// The arguments for a dbus-daemon of the test's own, listening in dir, where
// its configuration is written too. That bus starts nothing by activation, so a
// name the test's own peer doesn't hold at that moment is never taken by one of
// the machine's services: a session bus asked for the Secret Service while the
// test's keyring is down (between a stop and the next start) starts a keyring
// of its own, which holds the name with no login collection, and the test's
// next keyring, finding the name taken, never opens one.
inline QStringList privateBusArguments(const QString &dir)
{
    const QString config = QDir(dir).filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString listen = QStringLiteral("unix:dir=") + dir;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(listen.toHtmlEscaped())
                       .toUtf8());
    }
    return {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
}

// dbus-daemon names the socket it makes in a unix:dir folder "dbus-" and ten
// letters, and takes none whose path is longer than this (a socket's path
// holds 107 characters).
inline constexpr int busSocketLimit = 99;

// The address the bus `bus` started with privateBusArguments(dir) names, once
// it does. Empty when it ends first or names none in a hang's time, and `why`
// says what went wrong: dbus-daemon could not be run at all, its socket's path
// was too long for it, or what it said as it ended.
inline QByteArray privateBusAddress(QProcess &bus, const QString &dir, QString &why)
{
    if (!bus.waitForStarted(hangMs)) {
        why = bus.error() == QProcess::FailedToStart
                  ? QStringLiteral("dbus-daemon could not be run (%1); scripts/install-deps installs it").arg(bus.errorString())
                  : QStringLiteral("dbus-daemon did not start in %1 s").arg(hangMs / 1000);
        return {};
    }
    const QDeadlineTimer deadline(hangMs);
    while (!bus.canReadLine() && bus.state() == QProcess::Running && !deadline.hasExpired())
        bus.waitForReadyRead(100);
    if (bus.canReadLine()) {
        const QByteArray address = bus.readLine().trimmed();
        if (!address.isEmpty())
            return address;
    }
    const QString socket = QDir(dir).filePath(QStringLiteral("dbus-XXXXXXXXXX"));
    const qsizetype length = QFile::encodeName(socket).size();
    if (length > busSocketLimit)
        why = QStringLiteral("its socket's path, %1, is %2 characters long, and dbus-daemon takes none past %3")
                  .arg(socket)
                  .arg(length)
                  .arg(busSocketLimit);
    else if (bus.state() == QProcess::NotRunning)
        why = QStringLiteral("dbus-daemon ended with %1").arg(bus.exitCode());
    else
        why = QStringLiteral("dbus-daemon named no address in %1 s").arg(hangMs / 1000);
    const QString said = QString::fromLocal8Bit(bus.readAllStandardError()).trimmed();
    if (!said.isEmpty())
        why += QStringLiteral("; it said: ") + said;
    return {};
}

} // namespace TestSupport
