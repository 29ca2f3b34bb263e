#include "app/AppModel.h"

#include "listening/SpeechKey.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingsLog.h"
#include "overlay/OverlayHost.h"
#include "platform/base/Detached.h"

// The speech streamers' wiring: their keys from the backend and what they hear
// on its way to the card page; and what a change of the account's state sets
// off: the page's token, the streamers' retry and the withdrawals still owed.

void AppModel::wireSpeech()
{
    QPointer<AppModel> self(this);
    QPointer<Account> account(m_account.get());
    for (SpeechStreamer *streamer : streamers()) {
        const Speaker speaker = streamer->speaker();
        streamer->fetchKey = [account, speaker] { return fetchSpeechKey(account, speaker); };
        streamer->onMessage = [self, speaker](const QString &message) {
            if (self && self->speechReachesPage())
                emit self->speechMessage(message, speaker);
        };
        streamer->onStreamEnded = [self, speaker] {
            if (self && self->speechReachesPage())
                emit self->speechStreamEnded(speaker);
        };
    }
}

void AppModel::wireAccountState()
{
    connect(m_account.get(), &Account::stateChanged, this, &AppModel::accountStateChanged);
    accountStateChanged();
}

void AppModel::accountStateChanged()
{
    const Account::State state = m_account->state();
    if (m_lastAccountState == state)
        return;
    m_lastAccountState = state;
    m_overlay->setToken(m_account->token());
    if (state != Account::State::SignedIn)
        return;
    // Signing in makes both streamers retry at once rather than after their back-off.
    for (SpeechStreamer *streamer : streamers())
        streamer->retryNow();
    // The links a delete promised to withdraw go out again at start and at every sign-in.
    detached(m_backend->retryWithdrawals(), lcMeeting());
}

QCoro::Task<QJsonObject> AppModel::fetchSpeechKey(QPointer<Account> account, Speaker speaker)
{
    return SpeechKey::fetch(account, speaker);
}

bool AppModel::speechReachesPage() const
{
    return m_meetings->liveID().has_value() || previewing();
}
