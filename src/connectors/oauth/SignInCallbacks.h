#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>

class Clock;
class SignInCancel;

// Where the links the desktop opens for the app (kestro://oauth/<service>?…, the
// Google reversed-client-ID scheme) meet the browser sign-ins that wait for them.
// A link reaches only a waiting sign-in with the same scheme and exactly its
// "state"; every other link is dropped, logged without its query.
//
// Linux can't see the browser window close, so a wait ends with the link, with
// cancelAll(), when its owner drops it, or at the loopback receiver's limit.
class SignInCallbacks : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SignInCallbacks() override;

    // Hands an opened link to the sign-in it belongs to; false when none takes it.
    bool deliver(const QUrl &url);

    // Waits for the link of one sign-in: the scheme (compared without case) and
    // the sign-in's state. Throws OAuthError::canceled when `cancel` is canceled
    // (which ends this wait alone) or on cancelAll(), and OAuthError::refused
    // when no link came within LoopbackRedirect::limitSeconds of the clock.
    QCoro::Task<QUrl> wait(QString scheme, QString state, Clock &clock, std::shared_ptr<SignInCancel> cancel = {});

    // Ends every waiting sign-in as canceled: the broker is going away.
    void cancelAll();

    int waiting() const { return int(m_waits.size()); }

signals:
    // The loopback sign-ins listen for this too.
    void canceledAll();

private:
    struct Wait;
    void endOnCancel(Wait *wait, SignInCancel &cancel);
    QList<std::shared_ptr<Wait>> m_waits;
};
