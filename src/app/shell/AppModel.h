#pragma once

#include "Account.h"
#include "MeetingController.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <QCoroTask>

#include <memory>

struct AppServices;
class CalendarSource;
class MeetingPrompts;
class SessionLog;

// Lets QML name the account's states (Account.SignedIn, …).
struct AccountForeign
{
    Q_GADGET
    QML_FOREIGN(Account)
    QML_NAMED_ELEMENT(Account)
    QML_UNCREATABLE("The account belongs to the root object")
};

// The root object: creates every long-lived service of the app once, in a fixed
// order, keeps them for the life of the process, republishes their change
// notices so windows observe one object, and wires them together in start().
// Everything here lives on the main thread.
class AppModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Account *account READ account CONSTANT)
    Q_PROPERTY(MeetingController *meetings READ meetings CONSTANT)

public:
    explicit AppModel(AppServices &services, QObject *parent = nullptr);
    ~AppModel() override;

    // The one instance the app made; QML's AppModel singleton is this object.
    static AppModel *shared();
    static AppModel *create(QQmlEngine *, QJSEngine *engine);

    Account *account() const { return m_account.get(); }
    SessionLog &sessionLog() const { return *m_sessionLog; }
    MeetingController *meetings() const { return m_meetings.get(); }
    MeetingPrompts *prompts() const { return m_prompts.get(); }
    AppServices &services() const { return m_services; }

    // Wires and starts everything. Only the first call does anything.
    void start();
    bool isStarted() const { return m_started; }

    // Whether setup allows a meeting to go live: signed in (this platform asks no
    // camera or microphone permission, and the camera extension is not built yet).
    bool mayGoLive() const;

    // The backend requests behind the meeting controller's hooks. They hold only
    // the account, weakly.
    static QCoro::Task<MeetingController::WrapResult> wrapUpRequest(QPointer<Account> account, QUuid id,
                                                                     QJsonObject state, QString name,
                                                                     QString userNotes);
    // Fire and forget: the outcome of these is not reported.
    void closeMeetingRequest(const QUuid &id);
    void unpublishOnDelete(const QString &slug);

signals:
    // Any change of a republished service.
    void changed();
    // A meeting prompt was accepted: the main window comes forward, on its current page.
    void mainWindowRequested();

private:
    void republish(QObject *service, const char *signal);

    AppServices &m_services;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<SessionLog> m_sessionLog;
    std::unique_ptr<MeetingController> m_meetings;
    std::unique_ptr<CalendarSource> m_calendar;
    std::unique_ptr<MeetingPrompts> m_prompts;
    bool m_started = false;
};
