// A dbus-daemon of a test's own.
#pragma once

#include <QDir>
#include <QFile>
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

} // namespace TestSupport
