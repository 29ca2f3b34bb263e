#include "app/AppDelegate.h"

#include "app/AppCommands.h"
#include "app/AppLog.h"
#include "app/AppModel.h"
#include "app/AppRename.h"
#include "app/AppServices.h"
#include "app/AppTray.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingPrompts.h"
#include "pages/console/MainWindow.h"
#include "platform/base/Preferences.h"
#include "connectors/oauth/OAuthApps.h"
#include "connectors/oauth/SignInCallbacks.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

AppDelegate::AppDelegate(AppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_owner(std::make_unique<MainWindow>(*model.services().prefs))
    , m_commands(std::make_unique<AppCommands>(model, *m_owner))
{
    m_owner->makeWindow = [this] { return loadWindow(); };
    // A new window takes the layout of what it shows: the console once setup is
    // done, whether or not the account has read its token yet.
    m_owner->onboardingDone = [this] { return m_model.onboarding()->done(); };
    m_owner->reopenOnboarding = [this] { m_model.onboarding()->resume(); };
    m_owner->whenSetupKnown = [this](QObject *context, std::function<void()> action) {
        m_model.whenSetupKnown(context, std::move(action));
    };
    m_owner->unpublishNotes = [this](QUuid meeting) { return m_model.unpublishNotes(meeting); };
    wireSharing(*m_owner->sharing(), m_model);
    m_owner->setMeetings(m_model.meetings());
    // An accepted meeting prompt brings the window forward on its current page; one
    // that continues an earlier meeting does it as Continue on Camera does.
    connect(&m_model, &AppModel::mainWindowRequested, this, &AppDelegate::showMainWindow);
    m_model.prompts()->continueMeeting = [owner = QPointer<MainWindow>(m_owner.get())](const QUuid &meeting) {
        if (owner)
            owner->continueMeeting(meeting);
    };
}

void AppDelegate::wireSharing(NotesSharing &sharing, AppModel &model)
{
    AppModel *app = &model;
    sharing.publish = [app](QUuid meeting) { return app->publishNotes(meeting); };
    sharing.unpublish = [app](QUuid meeting) { return app->unpublishNotes(meeting); };
    sharing.link = [app](const Meeting &meeting) { return app->shareLink(meeting); };
    // What is still out about a page comes from the meeting backend itself, which
    // lives as long as the root object.
    MeetingBackend *backend = model.meetingBackend();
    sharing.status = [backend](QUuid meeting) { return backend->sharingStatus(meeting); };
    sharing.sendOwedNow = [backend] { backend->sendOwedNow(); };
    sharing.awaitShare = [backend](QUuid meeting) { return backend->awaitShare(meeting); };
    QObject::connect(backend, &MeetingBackend::sharingChanged, &sharing, &NotesSharing::statusChanged);
}

AppDelegate::~AppDelegate()
{
    // The tray's menu reads the commands.
    m_tray.reset();
}

void AppDelegate::didFinishLaunching()
{
    Preferences &prefs = *m_model.services().prefs;
    AppRename::noteLaunch(prefs, QCoreApplication::arguments(), AppRename::system(prefs, {}, {}).build);
    // The menus stay reachable with the window closed: a click on the icon
    // shows it, as opening the app again does.
    QPointer<AppDelegate> self(this);
    m_tray = std::make_unique<AppTray>(*m_commands, [self] {
        if (self)
            self->reopen();
    });
    // A relaunch after a self-rename shows the window only when it was on screen
    // at the hand-over.
    if (AppRename::takeRelaunchWithWindow(prefs))
        showMainWindow();
    startOnFirstFrame();
}

void AppDelegate::startOnFirstFrame()
{
    // A window that can't render (none loaded, or not shown) must not hold the
    // start back.
    QQuickWindow *window = mainWindow();
    if (!window || !window->isVisible()) {
        m_model.start();
        return;
    }
    const bool traceFirstFrame = qEnvironmentVariableIsSet("KESTRO_LOG_FIRST_FRAME");
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<AppModel> model(&m_model);
    // A window that is mapped but never drawn (on another workspace, or under a
    // compositor that doesn't show it) sends no frame: the start doesn't wait
    // for one longer than this. start() runs once, whichever comes first.
    QTimer::singleShot(firstFrameWait, this, [connection, model] {
        if (!*connection)
            return;
        QObject::disconnect(*connection);
        *connection = {};
        qCInfo(lcApp, "no first frame after %lld ms: starting without it", static_cast<long long>(firstFrameWait.count()));
        if (model)
            model->start();
    });
    *connection = connect(
        window, &QQuickWindow::frameSwapped, this,
        [connection, model, traceFirstFrame] {
            // A second frame may already be queued when the first one arrives.
            if (!*connection)
                return;
            QObject::disconnect(*connection);
            *connection = {};
            if (traceFirstFrame)
                qCInfo(lcApp, "first frame");
            // The frame has reached the screen; the rest of the start runs after it,
            // on the main thread, outside the render loop's signal.
            QMetaObject::invokeMethod(
                model.data(),
                [model] {
                    if (model)
                        model->start();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void AppDelegate::reopen()
{
    showMainWindow();
}

void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    // Handled after the caller returns, like the platform's opened-links message.
    QPointer<AppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, urls] {
            if (!self)
                return;
            for (const QUrl &url : urls) {
                self->showMainWindow();
                if (const auto code = Account::inviteCode(url)) {
                    qCInfo(lcApp, "invite link opened: asking before signing in to %s",
                           qUtf8Printable(self->m_model.account()->apiBase().toDisplayString()));
                    self->m_model.askInvite(*code);
                } else if ((url.scheme() == QLatin1String("kestro") && url.host() != QLatin1String("invite")) ||
                           OAuthApps::isGoogleRedirect(url)) {
                    // A connector sign-in's answer; only the sign-in with its state takes it. A
                    // malformed invite stays an invite link and is refused below.
                    self->m_model.signInCallbacks()->deliver(url);
                } else {
                    // Only the scheme and host: a malformed invite may still carry a code.
                    qCWarning(lcApp, "opened link refused: %s://%s is not an invite link", qUtf8Printable(url.scheme()),
                              qUtf8Printable(url.host()));
                }
            }
        },
        Qt::QueuedConnection);
}

void AppDelegate::showMainWindow()
{
    m_owner->show();
}

QQuickWindow *AppDelegate::mainWindow() const
{
    return m_owner->window();
}

QQuickWindow *AppDelegate::loadWindow()
{
    if (m_engine)
        return nullptr;
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Kestro/App/qml/AppWindow.qml")));
    const auto roots = m_engine->rootObjects();
    QQuickWindow *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    return window;
}

#include "moc_AppDelegate.cpp"
