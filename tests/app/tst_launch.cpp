// Starts the real Quillo binary offscreen with a home of its own, then a second
// launch with an invite link, and sees the first instance redeem it.
#include "support/FakeHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestLaunch : public QObject
{
    Q_OBJECT

private:
    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        // No session bus: the app must fall back to keeping secrets in memory.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        return env;
    }

private slots:
    void aSecondLaunchPassesItsInviteToTheRunningApp()
    {
        FakeHttpServer backend;
        QVERIFY(backend.listen());
        backend.on("POST", QStringLiteral("/v1/device"), HttpResponse::json(200, {{QStringLiteral("token"), QStringLiteral("smoke-token")}}));

        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/run")));
        QFile::setPermissions(home.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.config/brightloom")));
        QFile conf(home.path() + QStringLiteral("/.config/brightloom/kestro.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\napiBase=" + backend.url(QStringLiteral("/")).toEncoded() + "\n");
        conf.close();

        QProcess first;
        first.setProcessEnvironment(environment(home.path()));
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(QStringLiteral(QUILLO_BINARY), {});
        QVERIFY(first.waitForStarted());
        const QString socket = home.path() + QStringLiteral("/run/ai.brightloom.kestro.sock");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

        QProcess second;
        second.setProcessEnvironment(environment(home.path()));
        second.start(QStringLiteral(QUILLO_BINARY), {QStringLiteral("kestro://invite?code=SMOKE-1")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(backend.count(QStringLiteral("/v1/device")), 1, 20000);
        // The card-bundle updater asks the same backend at start, so the device request need not come first.
        const auto requests = backend.requests();
        const auto device = std::find_if(requests.cbegin(), requests.cend(),
                                         [](const HttpRequest &request) { return request.path == QLatin1String("/v1/device"); });
        QVERIFY(device != requests.cend());
        QCOMPARE(device->json().value(QStringLiteral("inviteCode")).toString(), QStringLiteral("SMOKE-1"));
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += first.readAll()).contains("account: signed in"), 10000);
        QVERIFY(!output.contains("smoke-token"));
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        if (!first.waitForFinished(5000))
            first.kill();
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
