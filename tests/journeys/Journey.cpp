#include "journeys/Journey.h"

#include "app/AppQmlModules.h"
#include "connectors/ProviderHosts.h"
#include "design/CursorBlink.h"
#include "design/Design.h"
#include "overlay/OverlayHost.h"
#include "platform/base/AppPaths.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/FakeSpeechService.h"
#include "support/PrivateBusArguments.h"
#include "support/PrivateKeyring.h"
#include "support/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace Journey {

namespace {

World *g_world = nullptr;
// The private session bus, started before the application object so nothing in
// the process can reach another bus first.
std::unique_ptr<QProcess> g_bus;
QString g_busDir;

// The bus and the keyring end with the journey program, even one that crashed.
void endWithThisProcess(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Asked to end, it ends cleanly however busy the machine: a daemon killed
    // halfway leaves what the next one starts from.
    process.terminate();
    if (!process.waitForFinished(TestSupport::hangMs)) {
        process.kill();
        process.waitForFinished(TestSupport::hangMs);
    }
}

bool shown(const QQuickItem *item)
{
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    for (const QQuickItem *up = item; up; up = up->parentItem()) {
        if (up->opacity() <= 0.01)
            return false;
    }
    return true;
}

template <typename Match>
QQuickItem *findShown(QQuickItem *item, const Match &match)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (match(item) && shown(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findShown(child, match))
            return found;
    }
    return nullptr;
}

// Where an item is on screen, scaled and faded in or not.
QRectF sceneBox(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item || !item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (text.metaType().id() == QMetaType::QString && !text.toString().isEmpty() && shown(item))
        texts.append(text.toString());
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

} // namespace

void prepareProcess()
{
    // A screen as large as a laptop's, so the console's frame and the
    // onboarding's differ, as on a presenter's computer.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) {
        const QString screens = QDir::home().filePath(QStringLiteral("journey-screens.json"));
        QFile file(screens);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("journeys: can't write the screen's description");
        file.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true,
                       "screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1600, "height": 900,
                                    "logicalDpi": 96, "logicalBase": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.toUtf8());
    }
    // Each journey program has a home of its own (tests/support/TestWorld.cpp
    // made it before main()); the bus's socket lives in its runtime folder.
    g_busDir = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/journey-bus");
    QDir().mkpath(g_busDir);
    g_bus = std::make_unique<QProcess>();
    endWithThisProcess(*g_bus);
    g_bus->start(QStringLiteral("dbus-daemon"), TestSupport::privateBusArguments(g_busDir));
    QString why;
    const QByteArray address = TestSupport::privateBusAddress(*g_bus, g_busDir, why);
    if (address.isEmpty())
        qFatal("journeys: the private session bus did not start: %s", qPrintable(why));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // What main() does before the application object.
    OverlayHost::prepareProcess();
}

int run(QObject &test, int argc, char **argv)
{
    AppInstance::nameApplication();
    Design::loadFonts();
    CursorBlink cursorBlink;
    int status = 0;
    {
        World world;
        status = QTest::qExec(&test, argc, argv);
    }
    stop(*g_bus);
    g_bus.reset();
    return status;
}

World::World()
{
    g_world = this;
    m_server = std::make_unique<FakeHttpServer>();
    m_backend = std::make_unique<DevBackend>(*m_server);
    if (!m_server->listen())
        qFatal("journeys: the development backend can't listen on 127.0.0.1");
    m_speech = std::make_unique<FakeSpeechService>();
    m_speech->expectedApiKey = QStringLiteral("journey-speech-key");
    m_speech->setCanned(true);
    if (!m_speech->listen())
        qFatal("journeys: the speech service can't listen on 127.0.0.1");
    m_backend->serveSpeechKeys(m_speech->url(), m_speech->expectedApiKey);
    m_backend->serveDevelopmentBundle();
    m_backend->serveProviders();
    // The connectors' providers are the backend's fakes, as in a dev run.
    ProviderHosts::honourDevelopmentSetting();
    qputenv("KESTRO_DEV_PROVIDERS", m_server->url(QStringLiteral("/")).toString(QUrl::StripTrailingSlash).toUtf8());
    startKeyring();
    nameTheBackend();
}

World::~World()
{
    stopKeyring();
    g_world = nullptr;
}

World &World::get()
{
    Q_ASSERT(g_world);
    return *g_world;
}

QUrl World::apiBase() const
{
    return m_server->url(QStringLiteral("/"));
}

QString World::dataDir()
{
    return AppPaths::dataRoot();
}

QString World::settingsFile()
{
    return QSettings(QStringLiteral("brightloom"), QStringLiteral("kestro")).fileName();
}

bool World::hasSoundServer()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") || !qEnvironmentVariableIsEmpty("KESTRO_SOUND_SERVER_REQUIRED");
}

void World::freshStart()
{
    stopKeyring();
    // Only ever inside the test's own home (tests/support/TestWorld.cpp made it),
    // never a folder the test did not make.
    const QString home = QDir(qEnvironmentVariable("KESTRO_TEST_HOME")).canonicalPath();
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                                QStandardPaths::GenericCacheLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        if (home.isEmpty() || !canonical.startsWith(home + QLatin1Char('/')))
            qFatal("journeys: a fresh start removes only what is inside the test's own home (%s), not %s; run it as "
                   "`ctest -R '^%s$'`",
                   qPrintable(home.isEmpty() ? QStringLiteral("none is set") : home), qPrintable(folder),
                   qPrintable(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
        QDir(canonical).removeRecursively();
    }
    startKeyring();
    nameTheBackend();
}

void World::restartKeyring()
{
    stopKeyring();
    startKeyring();
}

// Every start of Quillo in a journey shares one process, where a real start is a
// process of its own. The keyring's client library (loaded by qtkeychain) keeps
// its session with the Secret Service for the process; once the keyring
// restarted that session is gone, and reads and writes would fail as no new
// process's would.
static void forgetKeyringSession()
{
    QLibrary secret(QStringLiteral("secret-1"), 0);
    if (!secret.load())
        return;
    using Disconnect = void (*)();
    if (const auto disconnect = reinterpret_cast<Disconnect>(secret.resolve("secret_service_disconnect")))
        disconnect();
}

void World::startKeyring()
{
    forgetKeyringSession();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        qFatal("journeys: no private session bus");
    // Now and then, after a restart, the daemon takes its name but never opens
    // its login collection (writes then fail as "locked" or "does not exist"
    // until it is started again). On a busy machine making or opening that
    // collection can take many seconds, and a start cut short begins again from
    // nothing: each start gets a hang's time to open it.
    for (int attempt = 1;; ++attempt) {
        endWithThisProcess(m_keyring);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                                                 QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted())
            qFatal("journeys: gnome-keyring-daemon did not start (scripts/install-deps installs it)");
        m_keyring.write("journey-keyring-password");
        m_keyring.closeWriteChannel();
        const auto registered = [&] {
            return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        };
        if (!TestSupport::waitUntil(registered))
            qFatal("journeys: the keyring did not take the Secret Service's name");
        if (TestSupport::waitUntil([&] { return PrivateKeyring::loginOpen(bus); }))
            return;
        if (attempt == 3)
            qFatal("journeys: the keyring did not open its login collection");
        qWarning("journeys: the keyring did not open its login collection; starting it again");
        stopKeyring();
    }
}

void World::stopKeyring()
{
    stop(m_keyring);
    const auto released = [] {
        return !QDBusConnection::sessionBus()
                    .interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                    .value();
    };
    TestSupport::waitUntil(released);
}

// A journey's app goes while its work may still be out: a reply the backend wrote
// that it never read, a step held open. Its network manager took those replies
// with it, and the coroutines that waited on them resume from the event loop (and
// end, finding their owners gone), as do the objects it let go with deleteLater.
// That runs here, in the test that made it, never in the next one's start, whose
// waits for the keyring run the event loop too.
void World::endAppWork()
{
    // The backend's answers the app will never read, held open or kept back.
    m_server->dropHeld();
    m_server->releaseAnswers();
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    const QDeadlineTimer deadline(TestSupport::hangMs);
    bool busy = true;
    while (busy && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        busy = dispatcher->processEvents(QEventLoop::AllEvents);
    }
    if (busy)
        qWarning("journeys: the app's last work still runs %d s after it quit", TestSupport::hangMs / 1000);
}

void World::nameTheBackend()
{
    QSettings settings(QStringLiteral("brightloom"), QStringLiteral("kestro"));
    settings.setValue(QStringLiteral("apiBase"), apiBase().toString());
    settings.sync();
}

App::App(const QList<QUrl> &openedLinks) : m_instance(std::make_unique<AppInstance>(AppServices::system()))
{
    m_instance->launch(openedLinks);
    const bool up = TestSupport::waitUntil(
        [this] { return window() && window()->isExposed() && m_instance->model.isStarted(); });
    if (!up)
        qWarning("journeys: the window is not up, or the root object did not start");
}

App::~App()
{
    if (!m_quit)
        quit();
}

QQuickWindow *App::window() const
{
    return m_instance->delegate.mainWindow();
}

QQuickItem *App::named(const QString &objectName) const
{
    if (!window())
        return nullptr;
    return findShown(window()->contentItem()->parentItem() ? window()->contentItem()->parentItem()
                                                           : window()->contentItem(),
                     [&](QQuickItem *item) { return item->objectName() == objectName; });
}

QQuickItem *App::showing(const QString &text) const
{
    if (!window())
        return nullptr;
    return findShown(window()->contentItem()->parentItem() ? window()->contentItem()->parentItem()
                                                           : window()->contentItem(),
                     [&](QQuickItem *item) { return item->property("text").toString() == text; });
}

QStringList App::texts() const
{
    QStringList texts;
    if (window())
        collectTexts(window()->contentItem()->parentItem() ? window()->contentItem()->parentItem()
                                                           : window()->contentItem(),
                     texts);
    return texts;
}

QQuickItem *App::waitForNamed(const QString &objectName, int timeoutMs) const
{
    TestSupport::waitUntil([&] { return named(objectName) != nullptr; }, timeoutMs);
    QQuickItem *item = named(objectName);
    if (!item)
        qWarning("journeys: nothing named %s is shown; the window shows: %s", qPrintable(objectName),
                 qPrintable(texts().join(QStringLiteral(" | "))));
    return item;
}

QQuickItem *App::waitForText(const QString &text, int timeoutMs) const
{
    TestSupport::waitUntil([&] { return showing(text) != nullptr; }, timeoutMs);
    QQuickItem *item = showing(text);
    if (!item)
        qWarning("journeys: \"%s\" is not shown; the window shows: %s", qPrintable(text),
                 qPrintable(texts().join(QStringLiteral(" | "))));
    return item;
}

bool App::waitUntilGone(const QString &text, int timeoutMs) const
{
    return TestSupport::waitUntil([&] { return showing(text) == nullptr; }, timeoutMs);
}

void App::click(QQuickItem *item) const
{
    if (!item)
        return;
    // Answers and sheets slide and grow into place as they appear; a person
    // clicks where a thing has come to rest, not where its first frame put it.
    QPointer<QQuickItem> guard(item);
    QRectF box = sceneBox(item);
    for (int still = 0, tries = 0; still < 2 && tries < 40 && guard; ++tries) {
        pause(25);
        if (!guard)
            break;
        const QRectF now = sceneBox(item);
        still = now == box ? still + 1 : 0;
        box = now;
    }
    if (!guard)
        return;
    const QPointF centre = box.center();
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    pause(30);
}

bool App::clickText(const QString &text) const
{
    QQuickItem *item = waitForText(text);
    click(item);
    return item != nullptr;
}

bool App::enterInviteCode(const QString &code) const
{
    QQuickItem *field = waitForNamed(QStringLiteral("codeField"));
    if (!field || !TestSupport::waitUntil([&] { return field->isEnabled(); }))
        return false;
    click(field);
    type(code);
    if (field->property("text").toString() != code) {
        qWarning("journeys: the invite field holds \"%s\", not the code typed",
                 qPrintable(field->property("text").toString()));
        return false;
    }
    key(Qt::Key_Return);
    return true;
}

bool App::signInAndSetUp() const
{
    if (!enterInviteCode())
        return false;
    if (!waitForText(QStringLiteral("Allow access")) || !clickText(QStringLiteral("Continue")))
        return false;
    if (!waitForText(QStringLiteral("Try it")) || !clickText(QStringLiteral("Continue")))
        return false;
    if (!waitForText(QStringLiteral("Connect your tools")) || !clickText(QStringLiteral("Later")))
        return false;
    return waitForText(QStringLiteral("Start a meeting")) != nullptr;
}

void App::type(const QString &text) const
{
    for (const QChar c : text) {
        QTest::keyClick(window(), c.toLatin1());
        pause(60);
    }
}

void App::key(Qt::Key key, Qt::KeyboardModifiers modifiers) const
{
    QTest::keyClick(window(), key, modifiers);
    pause(30);
}

void App::shortcut(const QKeySequence &sequence) const
{
    QTest::keySequence(window(), sequence);
    pause(30);
}

void App::pause(int ms)
{
    // Never sleeps between rounds: the web engine's messages keep flowing.
    TestSupport::waitUntil([] { return false; }, ms);
}

void App::quit()
{
    m_quit = true;
    if (!window()) {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    } else {
        // The quit runs the app's last writes as the event loop ends.
        QWindow *target = window();
        runUntilQuit(QStringLiteral("Ctrl+Q"),
                     [target] { QTest::keySequence(target, QKeySequence(QStringLiteral("Ctrl+Q"))); });
    }
    m_instance.reset();
    World::get().endAppWork();
}

void App::quitOnSignal(int signal)
{
    m_quit = true;
    runUntilQuit(QStringLiteral("SIG") + QString::fromUtf8(sigabbrev_np(signal)),
                 [signal] { ::kill(::getpid(), signal); });
    m_instance.reset();
    World::get().endAppWork();
}

void App::runUntilQuit(const QString &how, const std::function<void()> &ask)
{
    QTimer::singleShot(0, qApp, ask);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, [how] {
        qWarning("journeys: %s did not quit Quillo within %d s", qPrintable(how), TestSupport::hangMs / 1000);
        QCoreApplication::exit(1);
    });
    safety.start(TestSupport::hangMs);
    QCoreApplication::exec();
}

QString storeFile()
{
    return World::dataDir() + QStringLiteral("/sessions/meetings.json");
}

void markSetupDone()
{
    QSettings settings(QStringLiteral("brightloom"), QStringLiteral("kestro"));
    settings.remove(QStringLiteral("onboardingStep"));
    settings.setValue(QStringLiteral("onboardingDone"), true);
    settings.sync();
}

bool setUpOnAnEarlierDay()
{
    World::get().freshStart();
    {
        App app;
        if (!app.enterInviteCode() || !app.waitForText(QStringLiteral("Allow access")))
            return false;
    }
    markSetupDone();
    return true;
}

void keepMeetings(const QJsonArray &meetings)
{
    QDir().mkpath(QFileInfo(storeFile()).path());
    QFile file(storeFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(QJsonObject{{"version", 4}, {"meetings", meetings}}).toJson());
}

QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &accepts)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (accepts(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, accepts))
            return found;
    }
    return nullptr;
}

QQuickItem *rowNamed(const App &app, const QString &name)
{
    return findItem(app.named(QStringLiteral("sidebar")), [&](QQuickItem *item) {
        return item->objectName() == QLatin1String("rowName") && item->property("text").toString() == name;
    });
}

} // namespace Journey
