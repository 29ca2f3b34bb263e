#include "app/AppModel.h"

#include "app/AppLog.h"
#include "app/AppServices.h"
#include "overlay/BundleUpdater.h"
#include "platform/base/Clock.h"

#include <algorithm>

// The card page's wiring: its pictures and panels on their way to the camera,
// its calls into the app, and what the app tells it.

void AppModel::wireOverlayHooks()
{
    QPointer<AppModel> self(this);
    // The page's pictures, panels and card stack go to the compositor. The
    // compositor is the one that takes frames, so the page is read back only
    // after it has really drawn something new.
    QPointer<Compositor> compositor(m_compositor.get());
    m_overlay->setFrameConsumer([compositor](const std::optional<QImage> &frame) {
        if (compositor)
            compositor->setOverlay(frame.value_or(QImage()));
    });
    m_overlay->onGlass = [compositor](const PageShapes &glass) {
        if (compositor)
            compositor->setGlass(glass);
    };
    m_overlay->onStack = [compositor](bool shown) {
        if (compositor)
            compositor->setStackShown(shown);
    };
    QPointer<Account> account(m_account.get());
    m_overlay->onAuthError = [account] {
        if (account)
            account->signOut(QString::fromLatin1(Account::expiredMessage));
    };
    QPointer<MeetingController> meetings(m_meetings.get());
    m_overlay->onMeetingStateSaved = [meetings](const QJsonObject &state, const QUuid &id) {
        if (meetings)
            meetings->applyState(state, id);
    };
    // What the streamers hear, while it reaches the page.
    connect(this, &AppModel::speechMessage, m_overlay.get(),
            [this](const QString &message, Speaker speaker) { m_overlay->sendASR(message, rawValue(speaker)); });
    connect(this, &AppModel::speechStreamEnded, m_overlay.get(),
            [this](Speaker speaker) { m_overlay->sendASREnded(rawValue(speaker)); });
}

void AppModel::wirePageListening()
{
    connect(m_mic.get(), &SpeechStreamer::listeningChanged, this, &AppModel::updateOverlayListening);
    connect(m_meetings.get(), &MeetingController::liveIDChanged, this, &AppModel::updateOverlayListening);
    connect(this, &AppModel::previewingChanged, this, &AppModel::updateOverlayListening);
    updateOverlayListening();
    const auto sendLevel = [this] { m_overlay->setLevel(std::max(m_mic->level(), m_callAudio->level())); };
    connect(m_mic.get(), &SpeechStreamer::levelChanged, this, sendLevel);
    connect(m_callAudio.get(), &SpeechStreamer::levelChanged, this, sendLevel);
    sendLevel();
    // A preview opening or closing switches the page's practice mode, then runs
    // the call check once the change has landed. The state at this moment is
    // the page's starting state, so nothing runs for it now.
    connect(this, &AppModel::previewingChanged, this, [this] {
        m_overlay->setPracticing(previewing());
        queueCallCheck();
    });
    QPointer<AppModel> self(this);
    m_overlay->onPracticeEnded = [self](const QUuid &id) {
        if (self)
            closePracticeRequest(self->m_account.get(), self->m_services.clock, id);
    };
}

void AppModel::updateOverlayListening()
{
    m_overlay->setListening(m_mic->listening() && speechReachesPage());
}

void AppModel::wireStagedBundles()
{
    connect(m_updater.get(), &BundleUpdater::stagedChanged, m_overlay.get(), &OverlayHost::offerUpdate);
    if (const std::optional<BundleManifest> &staged = m_updater->staged())
        m_overlay->offerUpdate(*staged);
}

// The card page's web engine is the biggest thing the app runs (three helper
// processes and the engine's libraries): it starts when something is to show
// the cards and stops when nothing is, so an idle app holds none of it.
void AppModel::wireCardPage()
{
    connect(m_meetings.get(), &MeetingController::liveIDChanged, this, &AppModel::queueCardPageCheck);
    connect(this, &AppModel::previewingChanged, this, &AppModel::queueCardPageCheck);
    connect(m_compositor.get(), &Compositor::inUseChanged, this, &AppModel::queueCardPageCheck);
    updateCardPage();
}

bool AppModel::cardPageNeeded() const
{
    return m_meetings->liveID().has_value() || previewing() || m_compositor->inUse() == true;
}

void AppModel::queueCardPageCheck()
{
    // After the change has landed: a meeting that goes live has told the host
    // its id by then, so the page loads once, with it.
    if (m_cardPageCheckQueued)
        return;
    m_cardPageCheckQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_cardPageCheckQueued = false;
            updateCardPage();
        },
        Qt::QueuedConnection);
}

void AppModel::updateCardPage()
{
    const bool needed = m_cardPageAllowed && cardPageNeeded();
    if (needed == m_cardPageOn)
        return;
    m_cardPageOn = needed;
    if (needed) {
        qCInfo(lcApp, "the card page starts");
        m_overlay->start(m_account->apiBase(), m_account->token());
    } else {
        m_overlay->stop();
    }
}
