/*
 * Backs the settings page with the microphone and camera choices and the confirmed deletion of
 * meetings. The services come in at construction, are tested for null before use, and their data
 * goes through SetupRules, which holds the wording and the enabling rules. Cameras and meetings
 * are read afresh on each call, and changes in them are passed on as this model's own signals.
 * Microphones are different: loadMicrophones() fills a cached list from a worker, and the title,
 * the names and chooseMicrophone() all work from that cache.
 */
#include "setup/SettingsPageModel.h"

#include "camera/Compositor.h"
#include "meetings/MeetingController.h"
#include "platform/base/MainThread.h"
#include "setup/SetupLog.h"
#include "setup/SetupRules.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

// The order of the list must be kept, since menu entries are turned back into devices by their
// position.
QList<SetupRules::Named> named(const QList<MicDevices::Device> &devices)
{
    QList<SetupRules::Named> list;
    for (const MicDevices::Device &device : devices)
        list.append({device.id, device.name});
    return list;
}

QList<SetupRules::Named> named(const QList<CameraOption> &cameras)
{
    QList<SetupRules::Named> list;
    for (const CameraOption &camera : cameras)
        list.append({camera.id, camera.name});
    return list;
}

} // namespace

SettingsPageModel::SettingsPageModel(QObject *parent) : SettingsPageModel(SetupServices::current(), parent) {}

SettingsPageModel::SettingsPageModel(SetupServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // Without a microphone service the choice stays empty, which means the system default.
    if (m_services.microphones)
        m_chosenMic = m_services.microphones->currentUID();
    if (Compositor *compositor = m_services.compositor) {
        // The title depends on the list as well as on the selection, so either change has to
        // refresh the camera properties.
        connect(compositor, &Compositor::camerasChanged, this, &SettingsPageModel::cameraChanged);
        connect(compositor, &Compositor::selectedCameraIDChanged, this, &SettingsPageModel::cameraChanged);
    }
    if (MeetingController *meetings = m_services.meetings) {
        connect(meetings, &MeetingController::meetingsChanged, this, &SettingsPageModel::meetingsChanged);
        // A meeting going live or ending changes what can be deleted and what the message says,
        // even when the list stays the same.
        connect(meetings, &MeetingController::liveIDChanged, this, &SettingsPageModel::meetingsChanged);
    }
}

void SettingsPageModel::loadMicrophones()
{
    if (!m_services.listMicrophones)
        return;
    // The guarded pointer is only carried through the worker and tested on the main thread,
    // because a test on the worker could race with the page's destruction. The listing function is
    // copied into the job for the same reason: the worker doesn't touch the model.
    QPointer<SettingsPageModel> self(this);
    // The list asks the sound system, which may take a while: never on the main thread.
    (void)QtConcurrent::run([self, list = m_services.listMicrophones] {
        QList<MicDevices::Device> mics = list();
        MainThread::post([self, mics] {
            if (!self)
                return;
            self->m_mics = mics;
            emit self->microphonesChanged();
        });
    });
}

QString SettingsPageModel::microphoneTitle() const
{
    // Until loadMicrophones() has delivered, the cached list is empty and even a chosen device
    // shows as "System default".
    return SetupRules::microphoneTitle(named(m_mics), m_chosenMic);
}

QStringList SettingsPageModel::microphoneNames() const
{
    // Drops the first title, "System default": two devices give three titles and two names.
    return SetupRules::microphoneMenu(named(m_mics)).titles.mid(1);
}

bool SettingsPageModel::microphoneDivider() const
{
    return SetupRules::microphoneMenu(named(m_mics)).divider;
}

void SettingsPageModel::chooseMicrophone(int entry)
{
    // Entry numbers run one ahead of the list, so the size itself is valid: with two devices, 0 to
    // 2 are accepted and 2 picks m_mics[1].
    if (entry < 0 || entry > m_mics.size())
        return;
    m_chosenMic = entry == 0 ? std::nullopt : std::optional<QString>(m_mics[entry - 1].id);
    if (m_services.microphones)
        m_services.microphones->choose(m_chosenMic);
    emit microphonesChanged();
}

bool SettingsPageModel::cameraAllowed() const
{
    // The model is known here only as a QObject, so the method is called by name. If there is no
    // model or the call fails, the answer stays false.
    bool allowed = false;
    if (m_services.model)
        QMetaObject::invokeMethod(m_services.model, "cameraAllowed", Q_RETURN_ARG(bool, allowed));
    return allowed;
}

bool SettingsPageModel::cameraMenu() const
{
    return m_services.compositor && !m_services.compositor->cameras().isEmpty();
}

QString SettingsPageModel::cameraTitle() const
{
    const Compositor *compositor = m_services.compositor;
    if (!compositor)
        return SetupRules::cameraControl({}, {}, cameraAllowed()).title;
    return SetupRules::cameraControl(named(compositor->cameras()), compositor->selectedCameraID(), cameraAllowed()).title;
}

QStringList SettingsPageModel::cameraNames() const
{
    QStringList names;
    if (m_services.compositor) {
        for (const CameraOption &camera : m_services.compositor->cameras())
            names.append(camera.name);
    }
    return names;
}

void SettingsPageModel::chooseCamera(int index)
{
    Compositor *compositor = m_services.compositor;
    // The index is checked against the cameras present now, which may be fewer than when the menu
    // was opened. Unlike the microphone entries, 0 is the first device.
    if (!compositor || index < 0 || index >= compositor->cameras().size())
        return;
    compositor->selectCamera(compositor->cameras()[index].id);
}

bool SettingsPageModel::deleteAllEnabled() const
{
    const MeetingController *meetings = m_services.meetings;
    if (!meetings)
        return false;
    QStringList ids;
    for (const Meeting &meeting : meetings->meetings())
        ids.append(meeting.id.toString());
    const std::optional<QUuid> live = meetings->liveID();
    // Both sides are formatted by QUuid::toString(), so the rule can compare them as plain text.
    return SetupRules::deleteAllEnabled(ids, live ? std::optional<QString>(live->toString()) : std::nullopt);
}

QString SettingsPageModel::deleteAllTitle() const
{
    return SetupRules::deleteAllTitle();
}

QString SettingsPageModel::deleteAllMessage() const
{
    return SetupRules::deleteAllMessage(m_services.meetings && m_services.meetings->liveID().has_value());
}

void SettingsPageModel::setConfirming(bool confirming)
{
    if (m_confirmingDelete == confirming)
        return;
    m_confirmingDelete = confirming;
    emit confirmingDeleteChanged();
}

void SettingsPageModel::askDeleteAll()
{
    setConfirming(true);
}

void SettingsPageModel::confirmDeleteAll()
{
    // Only an open confirmation may delete; a second call finds it closed and does nothing.
    if (!m_confirmingDelete)
        return;
    setConfirming(false);
    if (m_services.meetings)
        m_services.meetings->deleteMeetings();
    // Sent even without a meeting controller, so the page change doesn't depend on one.
    emit deleteAll();
}

void SettingsPageModel::cancelDeleteAll()
{
    setConfirming(false);
}

void SettingsPageModel::openPrivacySettings(const QString &anchor) const
{
    qCInfo(lcSetup, "privacy settings (%s): this platform asks no such permission and has no pane to open",
           qUtf8Printable(anchor));
}

#include "moc_SettingsPageModel.cpp"
