// Where the ask dock gets its sessions and its stored fold choice. The app makes one at
// start, sets its hook and publishes it with setShared(); QML's AskSessions singleton is
// that object. Tests make their own with a scripted hook.
//
// The sessions it made reach the services its hook handed them; it goes before them
// (the app's root object makes it last), and ends every session it made as it goes.
// At a quit, before the meetings' last save, quit() lets the write actions already
// sent come back and record what they did.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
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

    // The app is quitting: no session starts a turn or an action any more, and the
    // event loop runs, without input, until the actions already sent have come back
    // and recorded what they did, or `wait` has passed. An action still out then is
    // recorded as sent with its answer not seen, and its session ends.
    void quit(std::chrono::milliseconds wait = quitWait);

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

private:
    Make m_make;
    Preferences *m_preferences;
    std::vector<std::weak_ptr<AskSession>> m_made;
    bool m_quitting = false;
};
