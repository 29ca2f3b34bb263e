#include "app/AppModel.h"

#include "listening/SpeechKey.h"
#include "overlay/OverlayHost.h"

// The speech streamers' wiring: their keys from the backend, what they hear on
// its way to the card page, and a retry when the account signs in.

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
    // Signing in makes both streamers retry at once rather than after their back-off.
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
    if (state == Account::State::SignedIn) {
        for (SpeechStreamer *streamer : streamers())
            streamer->retryNow();
    }
}

QCoro::Task<QJsonObject> AppModel::fetchSpeechKey(QPointer<Account> account, Speaker speaker)
{
    return SpeechKey::fetch(account, speaker);
}

bool AppModel::speechReachesPage() const
{
    return m_meetings->liveID().has_value() || previewing();
}
