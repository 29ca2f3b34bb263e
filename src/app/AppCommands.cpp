/*
 * Builds the app's menu commands as one ordered list and answers lookups in it by menu or by id.
 * Each entry pairs callbacks that read a title and an enabled state with an action on the model,
 * the window or the updater. An entry reads its state when it is made, again when a followed
 * signal fires, and once more when it is triggered. The first instance made also registers itself
 * as the shared one, which QML receives through create(), so it has to exist before QML asks for
 * the singleton.
 */
#include "app/AppCommands.h"

#include "app/AppLog.h"
#include "app/AppModel.h"
#include "app/AppUpdates.h"
#include "overlay/BundleUpdater.h"
#include "pages/console/MainWindow.h"
#include "platform/base/Detached.h"

namespace {
// Not owned: the constructor sets it and the destructor of the same instance clears it.
AppCommands *g_shared = nullptr;

// Wraps a constant title as the callback a Spec expects. The text is decoded from UTF-8 once,
// because titles such as "Settings…" aren't plain ASCII, and each call returns that shared string.
std::function<QString()> fixed(const char *title)
{
    return [text = QString::fromUtf8(title)] { return text; };
}
} // namespace

AppCommands::AppCommands(AppModel &model, MainWindow &window, QObject *parent)
    : AppCommands(model, window, *model.appUpdates(), parent)
{
}

// The callbacks below keep plain pointers to the model's parts, the window and the updates, so
// those must outlive the commands. The enabled and title callbacks already run inside add(), so
// these objects must be readable by now.
AppCommands::AppCommands(AppModel &model, MainWindow &window, AppUpdates &updates, QObject *parent)
    : QObject(parent), quit([root = &model] { root->quit(); })
{
    const QString app = QLatin1String(appMenu);
    const QString file = QLatin1String(fileMenu);
    const QString camera = QLatin1String(cameraMenu);
    Account *account = model.account();
    SpeechStreamer *mic = model.mic();
    Compositor *compositor = model.compositor();
    ExtensionInstaller *installer = model.installer();
    PreviewWindow *preview = model.previewWindow();
    BundleUpdater *bundles = &model.bundleUpdater();
    AppModel *root = &model;
    MainWindow *main = &window;
    AppUpdates *appUpdates = &updates;

    // The enabled state can change while the menu is showing, so the command follows the signal;
    // without it the entry would stay as first read until triggered.
    add({app,
         QStringLiteral("checkForUpdates"),
         fixed("Check for Updates…"),
         {},
         [appUpdates] { return appUpdates->canCheck(); },
         [appUpdates] { appUpdates->checkForUpdates(); }})
        ->follow(appUpdates, &AppUpdates::canCheckChanged);
    add(AppCommand::dividerIn(app));
    add({app, QStringLiteral("settings"), fixed("Settings…"), QStringLiteral("Ctrl+,"), [] { return true; },
         [main] { main->show(ConsolePage::fromText(QStringLiteral("settings"))); }});
    add(AppCommand::dividerIn(app));
    // The action goes through the public quit member when it is triggered, not through a copy, so
    // a function assigned to it later is the one that runs.
    add({app, QStringLiteral("quit"), fixed("Quit Quillo"), QStringLiteral("Ctrl+Q"), [] { return true; },
         [this] {
             qCInfo(lcApp, "quit asked for from the menu");
             quit();
         }});

    add({file, QStringLiteral("newMeeting"), fixed("New Meeting"), QStringLiteral("Ctrl+N"), [] { return true; },
         [main] { main->startNewMeeting(); }});

    add({camera,
         QStringLiteral("showWindow"),
         fixed("Show Quillo Window"),
         {},
         [] { return true; },
         [main] { main->show(); }});
    add({camera,
         QStringLiteral("showPreview"),
         fixed("Show Preview"),
         {},
         [] { return true; },
         [preview] { preview->show(); }});
    add(AppCommand::dividerIn(camera));
    // The title names what a click will do, so it has to follow the microphone's state: while it
    // is on, the entry reads "Stop Listening".
    add({camera, QStringLiteral("listening"),
         [mic] { return mic->isOn() ? QStringLiteral("Stop Listening") : QStringLiteral("Start Listening"); },
         QStringLiteral("Ctrl+Shift+L"), [] { return true; }, [root] { root->toggleListening(); }})
        ->follow(mic, &SpeechStreamer::stateChanged);
    add({camera, QStringLiteral("cards"),
         [compositor] { return compositor->showsCards() ? QStringLiteral("Hide Cards") : QStringLiteral("Show Cards"); },
         QStringLiteral("Ctrl+Shift+H"), [] { return true; },
         [compositor] { compositor->setShowsCards(!compositor->showsCards()); }})
        ->follow(compositor, &Compositor::showsCardsChanged);
    add(AppCommand::dividerIn(camera));
    add({camera,
         QStringLiteral("reinstallCamera"),
         fixed("Reinstall Camera Extension"),
         {},
         [] { return true; },
         [installer] { installer->activate(); }});
    // A second click while a check runs is absorbed by the updater; nothing is shown when it ends.
    add({camera,
         QStringLiteral("cardUpdates"),
         fixed("Check for Card Updates"),
         {},
         [] { return true; },
         [bundles] { detached(bundles->check(), lcApp()); }});
    add(AppCommand::dividerIn(camera));
    // Enabled only in the SignedIn state; any other account state greys it out.
    add({camera,
         QStringLiteral("signOut"),
         fixed("Sign Out"),
         {},
         [account] { return account->state() == Account::State::SignedIn; },
         [account] { account->signOut(); }})
        ->follow(account, &Account::stateChanged);

    // The first instance stays the shared one; a later one, made while it lives, doesn't replace
    // it.
    if (!g_shared)
        g_shared = this;
}

AppCommands::~AppCommands()
{
    // Destroying an instance that isn't the shared one must leave the pointer alone.
    if (g_shared == this)
        g_shared = nullptr;
}

AppCommands *AppCommands::shared()
{
    return g_shared;
}

AppCommands *AppCommands::create(QQmlEngine *, QJSEngine *)
{
    AppCommands *commands = shared();
    Q_ASSERT(commands);
    // The app's C++ side owns this object. Without this the QML engine could take ownership of the
    // singleton and delete it as well.
    QJSEngine::setObjectOwnership(commands, QJSEngine::CppOwnership);
    return commands;
}

// Appends in call order, which is the order the menus show. The command is a child of this object,
// so the returned pointer, used to chain follow(), must not be deleted by the caller.
AppCommand *AppCommands::add(AppCommand::Spec spec)
{
    auto *command = new AppCommand(std::move(spec), this);
    m_commands.append(command);
    return command;
}

QStringList AppCommands::menus() const
{
    return {QLatin1String(appMenu), QLatin1String(fileMenu), QLatin1String(cameraMenu)};
}

// Dividers carry their menu's title too, so they come back in place among the commands. An unknown
// title gives an empty list.
QList<AppCommand *> AppCommands::commandsIn(const QString &menu) const
{
    QList<AppCommand *> found;
    for (AppCommand *command : m_commands) {
        if (command->menu() == menu)
            found.append(command);
    }
    return found;
}

QList<QObject *> AppCommands::inMenu(const QString &menu) const
{
    QList<QObject *> found;
    // Copied one by one because a list of AppCommand pointers doesn't convert to a list of QObject
    // pointers.
    for (AppCommand *command : commandsIn(menu))
        found.append(command);
    return found;
}

AppCommand *AppCommands::command(const QString &id) const
{
    for (AppCommand *command : m_commands) {
        // Dividers have an empty id, so skipping them makes a lookup of an empty id return null
        // instead of the first divider.
        if (!command->divider() && command->id() == id)
            return command;
    }
    return nullptr;
}

#include "moc_AppCommands.cpp"
