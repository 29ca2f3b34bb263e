#include "app/AppModel.h"

#include "app/AppLog.h"
#include "app/AppOnboardingFacts.h"
#include "app/AppServices.h"
#include "platform/base/Clock.h"
#include "platform/base/MainThread.h"
#include "platform/base/Preferences.h"
#include "setup/SetupServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

// Setup's wiring: the camera extension's installer, the onboarding model's
// facts, and the permission requests this platform answers by itself.

namespace {

// The app carries no camera extension (the in-memory services of tests): no
// request is ever made, as the installer finds no embedded version first.
class NoExtensions final : public SystemExtensionManager
{
public:
    void submitActivation(const QString &identifier, SystemExtensionDelegate *delegate) override
    {
        fail(identifier, delegate);
    }
    void submitProperties(const QString &identifier, SystemExtensionDelegate *delegate) override
    {
        fail(identifier, delegate);
    }

private:
    static void fail(const QString &identifier, SystemExtensionDelegate *delegate)
    {
        const SystemExtensionRequest request{SystemExtensionRequest::Kind::properties, identifier};
        MainThread::post([request, delegate] {
            delegate->requestDidFail(request, {QString::fromLatin1(SystemExtensionError::domain),
                                               SystemExtensionError::extensionNotFound,
                                               QStringLiteral("The app carries no camera extension"),
                                               {}});
        });
    }
};

} // namespace

void AppModel::createInstaller()
{
    m_extensions = m_services.extensions ? std::move(m_services.extensions) : std::make_unique<NoExtensions>();
    ExtensionInstaller::Environment env = m_services.installerEnvironment;
    if (!env.showMainWindow)
        env.showMainWindow = [this] { emit mainWindowRequested(); };
    m_installer = std::make_unique<ExtensionInstaller>(*m_extensions, *m_services.clock, env);
    // The installer's notices become the root object's, delivered later on the
    // main thread rather than inside the installer's own notice.
    for (auto signal : {&ExtensionInstaller::stateChanged, &ExtensionInstaller::guidingChanged})
        connect(m_installer.get(), signal, this, &AppModel::changed, Qt::QueuedConnection);

    // The setup pages made in QML find the services here; asked when a page is
    // made, so every service exists by then.
    QPointer<AppModel> self(this);
    SetupServices::provide([self] {
        SetupServices services;
        if (!self)
            return services;
        services.model = self.data();
        services.compositor = self->m_compositor.get();
        services.meetings = self->m_meetings.get();
        services.microphones = self->m_micDevices.get();
        // The sound server lives as long as the process.
        if (AudioHardware *audio = self->m_services.audio.get())
            services.listMicrophones = [audio] { return MicDevices::list(*audio); };
        services.connectors = self->m_connectors.get();
        services.connectorSetUp = [self](ConnectorAuth auth) { return self && self->m_signIns->isSetUp(auth); };
        return services;
    });
}

void AppModel::wireSetup()
{
    // An older camera may be replaced only while no call app watches it and no call is on.
    QPointer<AppModel> self(this);
    m_installer->mayReplace = [self] {
        return self && self->m_compositor->inUse() != std::optional<bool>(true) && !self->m_wasInCall;
    };
    m_installer->refresh();
}

Onboarding *AppModel::onboarding()
{
    if (!m_onboarding) {
        m_onboardingFacts = std::make_unique<AppOnboardingFacts>(*this);
        m_onboarding = std::make_unique<Onboarding>(*m_services.prefs, *m_onboardingFacts);
        // The real secret store answers over D-Bus, after the onboarding is made.
        if (m_onboarding->shortcutPending()) {
            Onboarding *onboarding = m_onboarding.get();
            connect(m_account.get(), &Account::stateChanged, onboarding, &Onboarding::accountSettled);
        }
    }
    return m_onboarding.get();
}

void AppModel::requestAccess(MediaType type)
{
    Q_UNUSED(type)
    // Nothing is asked on this platform; the answer still arrives later, as a
    // real one would.
    QPointer<AppModel> self(this);
    MainThread::post([self] {
        if (!self)
            return;
        emit self->changed();
        if (self->permissionsAsked())
            self->startCapturing();
    });
}

void AppModel::revealInFileManager(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call.setArguments({QStringList{QUrl::fromLocalFile(path).toString()}, QString()});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    qCInfo(lcApp, "no file manager answers on the session bus; opening the folder instead");
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
}
