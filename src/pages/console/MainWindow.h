#pragma once

#include "meetings/MeetingController.h"
#include "pages/console/ConsoleNavigation.h"
#include "pages/meeting/NotesSharing.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSizeF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class Preferences;
class QJSEngine;
class QQmlEngine;

// The one owner of the app's main window. The app's entry makes it once; QML's
// MainWindow singleton is that object. The window itself is built on the first
// show() by the factory the app shell sets (it loads the window's QML), and is
// kept for the life of the process: closing it only hides it.
//
// Two layouts: the onboarding layout (fixed size, centred, never remembered) while
// setup is not done, and the console layout (resizable, its frame remembered in
// the preferences as "x y width height").
//
// Main thread only.
class MainWindow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(ConsoleNavigation *navigation READ navigation CONSTANT)
    // The meeting page's publishing, whose hooks the app shell sets.
    Q_PROPERTY(NotesSharing *sharing READ sharing CONSTANT)
    Q_PROPERTY(double titlebarHeight READ titlebarHeight NOTIFY titlebarHeightChanged)

public:
    // The preference that keeps the console layout's frame.
    static constexpr const char *frameKey = "NSWindow Frame Kestro main window 2";

    explicit MainWindow(Preferences &prefs, QObject *parent = nullptr);
    ~MainWindow() override;

    // The one instance the app made; null before.
    static MainWindow *shared();
    static MainWindow *create(QQmlEngine *, QJSEngine *);

    // Set by the app shell before the first show().
    std::function<QQuickWindow *()> makeWindow;
    // Whether first-run setup is done; decides the layout a new window takes.
    std::function<bool()> onboardingDone = [] { return true; };
    // Withdraws a meeting's published notes (the sidebar's delete of a shared meeting).
    std::function<QCoro::Task<>(QUuid)> unpublishNotes;
    // Reopens setup at its first unfinished step, where the presenter signs in again.
    std::function<void()> reopenOnboarding;
    // Runs `action` once the app knows whether setup is done (the account read
    // back from the secret store), so a meeting asked for as the window shows
    // waits for that rather than meet the setup alert; at once when unset.
    // Meant for startWhenSetupKnown(), which every way to a live meeting takes.
    std::function<void(QObject *context, std::function<void()> action)> whenSetupKnown;
    void setMeetings(MeetingController *meetings) { m_meetings = meetings; }

    ConsoleNavigation *navigation() const { return m_navigation; }
    NotesSharing *sharing() const { return m_sharing; }
    QQuickWindow *window() const { return m_window; }
    // The layout last applied: true for onboarding, none before the first.
    std::optional<bool> onboarding() const { return m_onboarding; }

    // Switches to the page when one is given, builds the window if needed, and
    // brings it forward. Never fails.
    void show(const std::optional<ConsolePage> &page = std::nullopt);
    Q_INVOKABLE void show(const QString &page) { show(ConsolePage::fromText(page)); }
    // The window exists, is visible and is not minimised.
    bool isOnScreen() const;
    Q_INVOKABLE void applyLayout(bool onboarding);
    // The New Meeting command: the window comes forward on its page, then the
    // controller is asked for a meeting (it refuses while setup is unfinished).
    Q_INVOKABLE void startNewMeeting();
    // An earlier meeting taken on camera again from outside the window (a meeting
    // prompt): the console's root view takes it as its own Continue on Camera, so
    // the notes open with the caret at their end. With no view, the controller.
    // Waits for setup to be known, as a new meeting does.
    void continueMeeting(const QUuid &id);
    // Runs `start` (a new or continued meeting) once setup is known; at once when
    // it is. Asked again while one waits, the later ask takes the earlier one's
    // place: however many clicks came meanwhile, one meeting goes live.
    void startWhenSetupKnown(std::function<void()> start);
    // The root view's reaction to a sign-out and its alert's "Finish Setup", and
    // the meeting page's "Sign in again".
    Q_INVOKABLE void resumeOnboarding();

    // The height of the sidebar's top row, the title bar's last measured height.
    static double titlebarHeight();
    // Takes a measured height when it differs by more than half a point; true
    // when it did.
    static bool adoptTitlebarHeight(std::optional<double> height);

    // The frame arithmetic, in points.
    static QSizeF defaultSize();
    static QSizeF consoleMinSize();
    static QSizeF onboardingSize();
    static QSizeF minimumSize(QSizeF visible);
    static QSizeF defaultFrameSize(QRectF visible);
    static QRectF fitFrame(QRectF frame, QRectF visible, QSizeF minimum);
    // The title bar above the content: none when the content starts at the
    // window's top, when it takes the whole frame, or in full screen.
    static std::optional<double> measureTitlebar(double frameHeight, double contentTop, bool fullScreen);

    // The remembered frame's text form, "x y width height".
    static QString frameString(QRect frame);
    static std::optional<QRect> frameFromString(const QString &text);

signals:
    void titlebarHeightChanged();
    // continueMeeting() for the console's root view, which acts on it.
    void continueRequested(const QUuid &id);

private:
    void build();
    void saveFrameSoon();
    void saveFrame();
    void saveFrameOf(const QWindow *window);

    Preferences &m_prefs;
    ConsoleNavigation *m_navigation; // a child
    NotesSharing *m_sharing;         // a child
    QPointer<QQuickWindow> m_window;
    std::optional<bool> m_onboarding;
    QPointer<MeetingController> m_meetings;
    bool m_remembersFrame = false;
    QTimer m_saveTimer;
    // The start asked for last while setup isn't known, and whether a wait for it is out.
    std::function<void()> m_waitingStart;
    bool m_startWaits = false;
};
