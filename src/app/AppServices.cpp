#include "app/AppServices.h"

#include "platform/base/Clock.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/base/Preferences.h"
#include "platform/audio/PulseAudioHardware.h"
#include "camera/FrameSink.h"
#include "platform/camera/QtCameraHardware.h"
#include "platform/keychain/SystemSecretStore.h"

#include <QNetworkAccessManager>

AppServices::AppServices() = default;
AppServices::AppServices(AppServices &&) noexcept = default;
AppServices::~AppServices() = default;

AppServices AppServices::system()
{
    AppServices services;
    services.prefs = Preferences::system();
    services.secrets = std::make_unique<SystemSecretStore>();
    services.keychain = std::make_unique<Keychain>(*services.secrets);
    services.network = std::make_unique<QNetworkAccessManager>();
    services.clock = &Clock::system();
    services.audio = std::make_unique<PulseAudioHardware>();
    services.camera = std::make_unique<QtCameraHardware>();
    return services;
}

AppServices AppServices::inMemory(const QString &dataDir)
{
    AppServices services;
    services.prefs = Preferences::inMemory();
    services.secrets = std::make_unique<MemorySecretStore>();
    services.keychain = std::make_unique<Keychain>(*services.secrets);
    services.network = std::make_unique<QNetworkAccessManager>();
    services.clock = &Clock::system();
    services.sessionsDir = dataDir + QStringLiteral("/sessions");
    return services;
}
