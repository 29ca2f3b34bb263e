#include "connectors/oauth/SignInCallbacks.h"

#include "connectors/OAuthError.h"
#include "connectors/SignInCancel.h"
#include "connectors/oauth/LoopbackRedirect.h"
#include "connectors/oauth/OAuthLog.h"
#include "platform/base/Clock.h"
#include "platform/base/NextSignal.h"

#include <QPointer>
#include <QUrlQuery>

#include <optional>

struct SignInCallbacks::Wait : QObject
{
    Q_OBJECT

public:
    QString scheme;
    QString state;
    std::optional<QUrl> url;
    bool canceled = false;
    bool timedOut = false;

signals:
    void done();
};

SignInCallbacks::~SignInCallbacks()
{
    cancelAll();
}

bool SignInCallbacks::deliver(const QUrl &url)
{
    const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const auto waits = m_waits;
    for (const std::shared_ptr<Wait> &wait : waits) {
        if (wait->url || wait->canceled || state.isEmpty())
            continue;
        if (url.scheme().compare(wait->scheme, Qt::CaseInsensitive) == 0 && state == wait->state) {
            wait->url = url;
            // Queued: the sign-in goes on after the desktop's hand-off returns.
            QMetaObject::invokeMethod(wait.get(), &Wait::done, Qt::QueuedConnection);
            return true;
        }
    }
    // Without its query, which may carry a code.
    qCWarning(lcOAuth, "a sign-in link that no sign-in waits for was dropped: %s",
              qUtf8Printable(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString()));
    return false;
}

QCoro::Task<QUrl> SignInCallbacks::wait(QString scheme, QString state, Clock &clock, std::shared_ptr<SignInCancel> cancel)
{
    if (cancel && cancel->isCanceled())
        throw OAuthError::canceled();
    // Deleted later: its own signal resumes this wait, which may end the sign-in.
    const std::shared_ptr<Wait> wait(new Wait, [](Wait *object) { object->deleteLater(); });
    wait->scheme = std::move(scheme);
    wait->state = std::move(state);
    m_waits.append(wait);
    // A browser closed without signing in sends nothing: the same limit as the
    // loopback receiver's ends the wait.
    const std::unique_ptr<Timer> limit = clock.createTimer();
    limit->setSingleShot(true);
    QObject::connect(limit.get(), &Timer::timeout, wait.get(), [raw = wait.get()] {
        if (raw->url || raw->canceled)
            return;
        raw->timedOut = true;
        emit raw->done();
    });
    limit->start(std::chrono::seconds(LoopbackRedirect::limitSeconds));
    if (cancel)
        endOnCancel(wait.get(), *cancel);
    co_await Signals::next(wait.get(), &Wait::done);
    limit->stop();
    if (wait->timedOut) {
        m_waits.removeOne(wait);
        qCInfo(lcOAuth, "a browser sign-in wasn't finished in time");
        throw OAuthError::refused(QStringLiteral("the sign-in wasn't finished in 5 minutes; connect again"));
    }
    // The broker may be gone by now (it cancels everything on its way out); the
    // wait's own shared pointer keeps what this reads alive.
    if (!wait->canceled)
        m_waits.removeOne(wait);
    if (!wait->url)
        throw OAuthError::canceled();
    co_return *wait->url;
}

void SignInCallbacks::endOnCancel(Wait *wait, SignInCancel &cancel)
{
    QObject::connect(&cancel, &SignInCancel::canceled, wait, [self = QPointer<SignInCallbacks>(this), wait] {
        if (wait->url || wait->canceled)
            return;
        wait->canceled = true;
        if (self)
            self->m_waits.removeIf([wait](const std::shared_ptr<Wait> &waiting) { return waiting.get() == wait; });
        // Queued, as a link is: the canceled sign-in ends after the cancel returns.
        QMetaObject::invokeMethod(wait, &Wait::done, Qt::QueuedConnection);
    });
}

void SignInCallbacks::cancelAll()
{
    const auto waits = std::exchange(m_waits, {});
    for (const std::shared_ptr<Wait> &wait : waits) {
        if (wait->url)
            continue;
        wait->canceled = true;
        QMetaObject::invokeMethod(wait.get(), &Wait::done, Qt::QueuedConnection);
    }
    emit canceledAll();
}

#include "SignInCallbacks.moc"
#include "moc_SignInCallbacks.cpp"
