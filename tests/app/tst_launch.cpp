// Starts the real Quillo binary offscreen with a home of its own: a second
// launch hands its link to the running app, which asks before signing in (or
// gives a sign-in's answer to the sign-ins); the signals of a logout, a closed
// terminal or Ctrl+C quit it as "Quit Quillo" does; and under a private X server,
// with a tray host on a private session bus, its tray item carries the menu
// commands.
#include "support/FakeHttpServer.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/FakeSystemdManager.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const char *kStore = R"({"version":4,"meetings":[
 {"id":"11111111-1111-4111-8111-111111111111","name":"Planning","createdAt":1709640000,"updatedAt":1709640060,
  "renamedByUser":false,"hasDefaultName":false,"userNotes":"My notes","appDid":[]}]})";

// A home for one run of the app: settings naming the fake backend, a private
// runtime folder, and a meeting store.
struct Home
{
    QTemporaryDir dir;

    explicit Home(const QUrl &backend)
    {
        QDir().mkpath(path(QStringLiteral("/run")));
        QFile::setPermissions(path(QStringLiteral("/run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(path(QStringLiteral("/.config/brightloom")));
        QFile conf(path(QStringLiteral("/.config/brightloom/kestro.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write("[General]\napiBase=" + backend.toEncoded() + "\n");
        conf.close();
        QDir().mkpath(QFileInfo(storePath()).path());
        QFile store(storePath());
        store.open(QIODevice::WriteOnly);
        store.write(kStore);
    }

    QString path(const QString &sub) const { return dir.path() + sub; }
    QString storePath() const { return path(QStringLiteral("/.local/share/Kestro/sessions/meetings.json")); }
    QString socket() const { return path(QStringLiteral("/run/ai.brightloom.kestro.sock")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("/.local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("/run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        // No session bus: the app must fall back to keeping secrets in memory.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        return env;
    }
};

// Starts the app and waits until it is started: its single-instance socket
// listens and its window has drawn its first frame.
bool startApp(QProcess &app, const Home &home, QByteArray &output, QProcessEnvironment env = {})
{
    if (env.isEmpty())
        env = home.environment();
    env.insert(QStringLiteral("KESTRO_LOG_FIRST_FRAME"), QStringLiteral("1"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(QUILLO_BINARY), {});
    if (!app.waitForStarted())
        return false;
    QDeadlineTimer deadline(TestSupport::hangMs);
    while (!deadline.hasExpired() && app.state() == QProcess::Running) {
        app.waitForReadyRead(100);
        output += app.readAll();
        if (output.contains("first frame") && QFile::exists(home.socket()))
            return true;
    }
    return false;
}

// A second launch with these arguments; answers its exit code.
int secondLaunch(const Home &home, const QStringList &arguments, QProcessEnvironment env = {})
{
    QProcess second;
    second.setProcessEnvironment(env.isEmpty() ? home.environment() : env);
    second.start(QStringLiteral(QUILLO_BINARY), arguments);
    if (!second.waitForFinished(TestSupport::hangMs) || second.exitStatus() != QProcess::NormalExit)
        return -1;
    return second.exitCode();
}

// A private X server on a display of its own choosing; the display (":N"), or
// empty when Xvfb is missing or didn't start.
QString startXServer(QProcess &server)
{
    const QString binary = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (binary.isEmpty())
        return {};
    // -displayfd 1: the server writes the display number it took to its output.
    server.start(binary,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1400x900x24")});
    if (!server.waitForStarted(TestSupport::hangMs))
        return {};
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(TestSupport::hangMs))
        number += server.readAllStandardOutput();
    number = number.trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

// One item of a com.canonical.dbusmenu layout.
struct MenuNode
{
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    QString label() const
    {
        if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"))
            return QStringLiteral("—");
        QString text = properties.value(QStringLiteral("label")).toString();
        // Disabled items say so; an item without the property is enabled.
        if (!properties.value(QStringLiteral("enabled"), true).toBool())
            text += QStringLiteral(" (disabled)");
        return text;
    }
};

// The (ia{sv}av) structure of a layout, children nested in variants.
MenuNode readNode(const QDBusArgument &argument)
{
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.append(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

void stop(QProcess &app)
{
    if (app.state() == QProcess::NotRunning)
        return;
    app.kill();
    app.waitForFinished(TestSupport::hangMs);
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void anOpenedInviteWaitsForThePresenter()
    {
        FakeHttpServer backend;
        QVERIFY(backend.listen());
        backend.on("POST", QStringLiteral("/v1/device"),
                   HttpResponse::json(200, {{QStringLiteral("token"), QStringLiteral("smoke-token")}}));
        Home home(backend.url(QStringLiteral("/")));

        QProcess first;
        QByteArray output;
        QVERIFY2(startApp(first, home, output), output.constData());

        QCOMPARE(secondLaunch(home, {QStringLiteral("kestro://invite?code=SMOKE-1")}), 0);
        const QByteArray asking = "invite link opened: asking before signing in to " +
                                  backend.url(QStringLiteral("/")).toEncoded();
        QTRY_VERIFY((output += first.readAll()).contains(asking));

        // A link that is not an invite is refused with a line that names no code.
        QCOMPARE(secondLaunch(home, {QStringLiteral("kestro://invite?token=SMOKE-2")}), 0);
        QTRY_VERIFY((output += first.readAll()).contains("opened link refused: kestro://invite is not an invite link"));

        // Nothing signs in until the presenter answers.
        QCOMPARE(backend.count(QStringLiteral("/v1/device")), 0);
        QVERIFY(!output.contains("SMOKE-1"));
        QVERIFY(!output.contains("SMOKE-2"));
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    // A browser sign-in's answer comes back as a link the desktop gives a second
    // launch, which passes it on: kestro://oauth/<service>, and Google's
    // reversed-client-ID scheme (the development one under KESTRO_DEV_PROVIDERS,
    // which only a development build honours).
    void aSignInLinkReachesTheRunningApp()
    {
        FakeHttpServer backend;
        QVERIFY(backend.listen());
        Home home(backend.url(QStringLiteral("/")));
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("KESTRO_DEV_PROVIDERS"), backend.url(QString()).toString());

        QProcess first;
        QByteArray output;
        QVERIFY2(startApp(first, home, output, env), output.constData());

        const QString google = QStringLiteral("com.googleusercontent.apps.") +
                               QString::fromLatin1(KESTRO_DEV_GOOGLE_CLIENT_ID).section(QLatin1Char('.'), 0, 0);
        QStringList links = {QStringLiteral("kestro://oauth/slack?code=SMOKE-3&state=SMOKE-S3")};
        if (KESTRO_DEVELOPMENT_APP)
            links.append(google + QStringLiteral(":/oauth2redirect?code=SMOKE-4&state=SMOKE-S4"));
        for (const QString &link : links) {
            QCOMPARE(secondLaunch(home, {link}, env), 0);
            // No sign-in waits for it here, so it is dropped, named without its query.
            const QByteArray dropped = "a sign-in link that no sign-in waits for was dropped: " +
                                       link.section(QLatin1Char('?'), 0, 0).toUtf8();
            QTRY_VERIFY((output += first.readAll()).contains(dropped));
        }
        QVERIFY(!output.contains("SMOKE-"));
        // Only a development build sends the providers to the origin in the
        // environment; any other would send stored tokens there in clear.
        QCOMPARE(output.contains("providers: development fakes at"), bool(KESTRO_DEVELOPMENT_APP));
        stop(first);
    }

    void aSignalQuitsAsQuitDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addRow("SIGTERM (a logout)") << int(SIGTERM);
        QTest::addRow("SIGINT (Ctrl+C)") << int(SIGINT);
        QTest::addRow("SIGHUP (a closed terminal)") << int(SIGHUP);
    }

    void aSignalQuitsAsQuitDoes()
    {
        QFETCH(int, signal);
        FakeHttpServer backend;
        QVERIFY(backend.listen());
        Home home(backend.url(QStringLiteral("/")));

        QProcess app;
        QByteArray output;
        QVERIFY2(startApp(app, home, output), output.constData());

        QCOMPARE(::kill(pid_t(app.processId()), signal), 0);
        QVERIFY(app.waitForFinished(TestSupport::hangMs));
        output += app.readAll();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, output.constData());
        QCOMPARE(app.exitCode(), 0);
        // The quit-time writes ran, and the store is whole.
        QVERIFY2(output.contains("quit: pending meeting saves written"), output.constData());
        QFile store(home.storePath());
        QVERIFY(store.open(QIODevice::ReadOnly));
        QVERIFY(store.readAll().contains("11111111-1111-4111-8111-111111111111"));
        // The single-instance socket went with the app.
        QVERIFY(!QFile::exists(home.socket()));
    }

    // Under an X server whose OpenGL is Mesa's software rasteriser the windows
    // draw with Qt Quick's software renderer, from the first start, and the
    // next start takes the kept answer instead of asking the driver again.
    void softwareOpenGLMeansTheSoftwareRenderer()
    {
        QProcess xServer;
        const QString display = startXServer(xServer);
        const auto stopX = qScopeGuard([&] {
            xServer.terminate();
            xServer.waitForFinished(TestSupport::hangMs);
        });
        if (display.isEmpty())
            QSKIP("needs Xvfb");
        FakeHttpServer backend;
        QVERIFY(backend.listen());
        Home home(backend.url(QStringLiteral("/")));
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path(QStringLiteral("/.cache")));
        for (const char *name : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER"})
            env.remove(QString::fromLatin1(name));
        const QString kept = home.path(QStringLiteral("/.cache/brightloom/kestro/gl-renderer"));
        for (int start = 0; start < 2; ++start) {
            QProcess app;
            const auto stopApp = qScopeGuard([&] { stop(app); });
            QByteArray output;
            QVERIFY2(startApp(app, home, output, env), output.constData());
            QFile answer(kept);
            QVERIFY(answer.open(QIODevice::ReadOnly));
            const QByteArray renderer = answer.readAll().split('\n').value(1);
            if (!renderer.startsWith("llvmpipe") && !renderer.startsWith("softpipe"))
                QSKIP(qPrintable(QStringLiteral("this X server's OpenGL is %1").arg(QString::fromUtf8(renderer))));
            QVERIFY2(output.contains("the windows use Qt Quick's software renderer"), output.constData());
        }
    }

    void theTrayCarriesTheMenuCommands()
    {
        QProcess xServer;
        const QString display = startXServer(xServer);
        const auto stopX = qScopeGuard([&] {
            xServer.terminate();
            xServer.waitForFinished(TestSupport::hangMs);
        });
        if (display.isEmpty())
            QSKIP("needs Xvfb");
        PrivateBus bus;
        if (bus.address().isEmpty())
            QSKIP("needs dbus-daemon");
        FakeStatusNotifierWatcher watcher(bus.connect(QStringLiteral("tray-host")));
        QVERIFY(watcher.isRegistered());
        QDBusConnection client = bus.connect(QStringLiteral("tray-client"));

        FakeHttpServer backend;
        QVERIFY(backend.listen());
        Home home(backend.url(QStringLiteral("/")));
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));

        // The app asks the tray host while it starts, so this process keeps
        // answering on the bus meanwhile.
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(QUILLO_BINARY), {});
        const auto stopApp = qScopeGuard([&] { stop(app); });
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT(((output += app.readAll()), !watcher.registeredItems().isEmpty()), output.constData(),
                                  30000);
        const QString item = watcher.registeredItems().constFirst();

        QDBusMessage call = QDBusMessage::createMethodCall(
            item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        call.setArguments({0, -1, QStringList()});
        const QDBusMessage reply = client.call(call, QDBus::Block, 10000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        const MenuNode root = readNode(reply.arguments().value(1).value<QDBusArgument>());
        QStringList labels;
        int quitID = -1;
        for (const MenuNode &node : root.children) {
            labels.append(node.label());
            if (node.label() == QLatin1String("Quit Quillo"))
                quitID = node.id;
        }
        // The listening title follows the microphone's stream, which this run
        // may or may not have.
        QCOMPARE(labels.size(), 18);
        QVERIFY2(labels[9] == QLatin1String("Start Listening") || labels[9] == QLatin1String("Stop Listening"),
                 qPrintable(labels[9]));
        labels[9] = QStringLiteral("Start Listening");
        // Menu by menu with a divider between, "Quit Quillo" last; out of date
        // checks, and signing out while signed out, are disabled.
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("Check for Updates… (disabled)"), QStringLiteral("—"),
                              QStringLiteral("Settings…"), QStringLiteral("—"), QStringLiteral("New Meeting"),
                              QStringLiteral("—"), QStringLiteral("Show Quillo Window"), QStringLiteral("Show Preview"),
                              QStringLiteral("—"), QStringLiteral("Start Listening"), QStringLiteral("Hide Cards"),
                              QStringLiteral("—"), QStringLiteral("Reinstall Camera Extension"),
                              QStringLiteral("Check for Card Updates"), QStringLiteral("—"),
                              QStringLiteral("Sign Out (disabled)"), QStringLiteral("—")}) +
                     QStringList{QStringLiteral("Quit Quillo")});
        QVERIFY(quitID > 0);

        QDBusMessage click = QDBusMessage::createMethodCall(
            item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        click.setArguments({quitID, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
        client.call(click, QDBus::NoBlock);
        QVERIFY(app.waitForFinished(TestSupport::hangMs));
        output += app.readAll();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, output.constData());
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(output.contains("quit: pending meeting saves written"), output.constData());
    }

    void asRootWithTheEngineSandboxOnItSaysWhy()
    {
        if (::geteuid() != 0)
            QSKIP("only root meets the web engine's refusal");
        FakeHttpServer backend;
        QVERIFY(backend.listen());
        Home home(backend.url(QStringLiteral("/")));
        QProcessEnvironment env = home.environment();
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));

        QProcess app;
        QByteArray output;
        QVERIFY2(startApp(app, home, output, env), output.constData());
        QTRY_VERIFY((output += app.readAll()).contains("the card page is off: the web engine refuses to run as root"));
        // The app goes on without its card page, window and all.
        QTest::qWait(1000);
        QCOMPARE(app.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(app.processId()), SIGTERM), 0);
        QVERIFY(app.waitForFinished(TestSupport::hangMs));
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
