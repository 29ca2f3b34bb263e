#pragma once

// Journeys: Quillo built as main() builds it (AppInstance on the machine's own
// services, the window from the app's QML modules), with only the outside faked:
// the development backend and speech service on 127.0.0.1, a private session bus
// with GNOME Keyring as the Secret Service, and the private sound server
// scripts/test runs the tests beside. A journey moves only through input events
// on the window and checks what the window shows and what is on disk.
//
// A journey program is a QtTest object whose file ends in JOURNEY_MAIN(Class):
//
//     void TestJourneySignIn::typesAnInviteCode()
//     {
//         Journey::World::get().freshStart();
//         Journey::App app;
//         QVERIFY(app.enterInviteCode("KST-1234-AB"));
//         QVERIFY(app.waitForText("Allow access"));
//         QVERIFY(app.clickText("Continue"));
//     }
//
// Add the program in tests/journeys/CMakeLists.txt with kestro_journey().

#include "app/AppInstance.h"
#include "support/Deadlines.h"

#include <QKeySequence>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class DevBackend;
class FakeHttpServer;
class FakeSpeechService;
class QJsonArray;
class QQuickItem;
class QQuickWindow;

namespace Journey {

// The outside world, one per program, made by JOURNEY_MAIN before the tests run.
class World
{
public:
    World();
    ~World();

    static World &get();

    // A machine Quillo has never run on: no settings, no data, an empty keyring.
    // The backend keeps the tokens it issued. The settings name the backend.
    void freshStart();
    // Restarts the keyring daemon on the same keyring files, as after a login.
    void restartKeyring();
    // After an app has gone: ends what it left in flight, so none of it runs in
    // the next test. App calls it once the app is torn down.
    void endAppWork();

    DevBackend &backend() { return *m_backend; }
    FakeSpeechService &speech() { return *m_speech; }
    QUrl apiBase() const;
    // The folder of the app's own files (meetings, session logs, card bundles).
    static QString dataDir();
    // The settings file the app reads its preferences from.
    static QString settingsFile();
    // Whether the run has the sound server scripts/with-sound-server starts: a
    // journey that needs the presenter heard skips without it.
    static bool hasSoundServer();

private:
    void startBus();
    void startKeyring();
    void stopKeyring();
    void nameTheBackend();

    QProcess m_bus;
    QProcess m_keyring;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<DevBackend> m_backend;
    std::unique_ptr<FakeSpeechService> m_speech;
};

// One launch of Quillo, its window on screen and the root object started. Its
// end is the presenter's "Quit Quillo" (Ctrl+Q) unless the journey quit already.
class App
{
public:
    explicit App(const QList<QUrl> &openedLinks = {});
    ~App();

    QQuickWindow *window() const;
    AppInstance &instance() { return *m_instance; }

    // What the window shows. An item counts as shown when it and every item
    // above it are visible, not transparent, and it has a size. Popups count.
    QQuickItem *named(const QString &objectName) const;
    // A shown item whose "text" is exactly `text`.
    QQuickItem *showing(const QString &text) const;
    // Every shown text, for failure messages.
    QStringList texts() const;
    QQuickItem *waitForNamed(const QString &objectName, int timeoutMs = TestSupport::hangMs) const;
    QQuickItem *waitForText(const QString &text, int timeoutMs = TestSupport::hangMs) const;
    bool waitUntilGone(const QString &text, int timeoutMs = TestSupport::hangMs) const;

    // Input, as a presenter gives it: a click at an item's middle, keys one by
    // one with the event loop running between them (about 60 ms apart).
    void click(QQuickItem *item) const;
    bool clickText(const QString &text) const;
    void type(const QString &text) const;
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    void shortcut(const QKeySequence &sequence) const;
    // The welcome page's invite code: once its field takes input (greyed out
    // while the keychain is read), a click in it, the code typed, Return.
    // False when there was no field or it didn't take the code.
    bool enterInviteCode(const QString &code = QStringLiteral("KST-2024-QA")) const;
    // The whole first run: the invite code, the permissions, the practice page
    // and, for later, the tools, up to the console's "Start a meeting".
    bool signInAndSetUp() const;
    // Lets the event loop run, as time passes between a presenter's actions.
    static void pause(int ms);

    // Ctrl+Q, and the event loop until the app has quit (its last writes done);
    // then the app is torn down and what it left in flight ends.
    void quit();
    // The same for a signal the desktop sends the process (SIGTERM at a logout,
    // SIGHUP as its terminal closes) in place of Ctrl+Q.
    void quitOnSignal(int signal);

private:
    // Asks for the quit from the event loop, and runs the loop until the app has quit.
    void runUntilQuit(const QString &how, const std::function<void()> &ask);

    std::unique_ptr<AppInstance> m_instance;
    bool m_quit = false;
};

// The meeting store's file in the world's data folder.
QString storeFile();
// The meetings an earlier run kept, written as the store writes them.
void keepMeetings(const QJsonArray &meetings);
// Setup finished on an earlier day, as the app records it: the next start
// opens on the console.
void markSetupDone();
// A fresh world, signed in through the welcome page, and setup marked done.
bool setUpOnAnEarlierDay();

// The first visible item under `root`, in the visual tree, that `accepts` takes.
QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &accepts);
// The sidebar row's name, as the presenter sees it.
QQuickItem *rowNamed(const App &app, const QString &name);

// Before the application object: what main() does first.
void prepareProcess();
// After it: the names, the fonts and the outside world.
int run(QObject &test, int argc, char **argv);

} // namespace Journey

#define JOURNEY_MAIN(TestObject)                                                                                       \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        Journey::prepareProcess();                                                                                     \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        return Journey::run(test, argc, argv);                                                                         \
    }
