// Where the ask dock gets its sessions and its stored fold choice. The app makes one at
// start, sets its hook and publishes it with setShared(); QML's AskSessions singleton is
// that object. Tests make their own with a scripted hook.
//
// The sessions it made reach the services its hook handed them; it goes before them
// (the app's root object makes it last), and ends every session it made as it goes.
// At a quit, before the meetings' last save, quit() lets the write actions already
// sent come back and record what they did. The wait is the caller's own event loop:
// quit() returns at once and quitSettled() says when it is over, so nothing runs
// the loop on behalf of the quit.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AskSession;
class Preferences;
class QJSEngine;
class QQmlEngine;

class AskSessions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using Make = std::function<std::shared_ptr<AskSession>(const QUuid &meetingID, const std::optional<QString> &step)>;

    // How long a quit waits for the answers of write actions already sent: long
    // enough for a service's usual answer, short enough that a quit stays a quit.
    static constexpr std::chrono::milliseconds quitWait{2000};

    AskSessions(Make make, Preferences *preferences, QObject *parent = nullptr);
    ~AskSessions() override;

    // The app is quitting: no session starts a turn or an action any more (a card
    // confirmed but not sent is declined), and the write actions already sent get
    // up to `wait` to come back and record what they did. Returns at once; the
    // caller's event loop carries the wait. When every action is back, or `wait`
    // has passed, an action still out is recorded as sent with its answer not
    // seen, its session ends, and quitSettled() follows (before quit() returns
    // when nothing was out). A later call starts no second wait.
    void quit(std::chrono::milliseconds wait = quitWait);
    // The same without the wait, for a quit that can't or won't wait any longer: a
    // wait under way ends here, and what is still out is recorded now.
    void quitNow();
    // Whether a session this made has a write action sent whose answer has not come back.
    bool actionsRunning() const;

    // A new conversation about the meeting, started for a next step when one is given;
    // none when the meeting has no saved state, or once the app is quitting.
    std::shared_ptr<AskSession> make(const QUuid &meetingID, const std::optional<QString> &step);
    // The preferences that keep "kestroDidFolded"; none keeps the choice for the run only.
    Preferences *preferences() const { return m_preferences; }
    // The meeting was deleted: its sessions end as at the app's end, so nothing of it
    // goes out in a later step or question.
    void endFor(const QUuid &meetingID);

    static void setShared(AskSessions *sessions);
    static AskSessions *shared();
    static AskSessions *create(QQmlEngine *, QJSEngine *);

signals:
    // The quit's wait is over: each write action sent came back or is recorded as
    // unanswered. Sent once; never when this goes while the quit waits.
    void quitSettled();

private:
    void closeSessions();
    void settleQuit();

    Make m_make;
    Preferences *m_preferences;
    std::vector<std::weak_ptr<AskSession>> m_made;
    bool m_quitting = false;
    bool m_quitSettled = false;
    QTimer m_quitWait; // the bound of the quit's wait
};
