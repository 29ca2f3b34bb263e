#include "app/AppServices.h"

#include "platform/base/Clock.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/base/Preferences.h"
#include "platform/audio/PulseAudioHardware.h"
#include "camera/CameraSink.h"
#include "platform/camera/QtCameraHardware.h"
#include "platform/keychain/SystemSecretStore.h"
#include "platform/virtualcam/VirtualCamLink.h"
#include "platform/virtualcam/VirtualCameraClient.h"

#include <QNetworkAccessManager>

#include <mutex>

namespace {
// The system's video inputs for the sink, which reads them on the render thread:
// listed on the main thread and listed again whenever a camera comes or goes.
CameraSink::VideoInputs cachedInputs(CameraHardware &camera)
{
    struct Cache
    {
        std::mutex mutex;
        QList<CameraDevice> inputs;
    };
    auto cache = std::make_shared<Cache>();
    const auto refresh = [cache, &camera] {
        const QList<CameraDevice> inputs = camera.devices();
        const std::lock_guard lock(cache->mutex);
        cache->inputs = inputs;
    };
    refresh();
    QObject::connect(&camera, &CameraHardware::devicesChanged, &camera, refresh);
    return [cache] {
        const std::lock_guard lock(cache->mutex);
        return cache->inputs;
    };
}
} // namespace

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
    services.cameraSink = std::make_unique<CameraSink>(std::make_unique<VirtualCameraClient>(VirtualCamLink::socketPath()),
                                                       *services.clock, cachedInputs(*services.camera));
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
    // No camera answers in the data folder: "Quillo camera not found".
    services.cameraSink = std::make_unique<CameraSink>(
        std::make_unique<VirtualCameraClient>(dataDir + QStringLiteral("/no-camera.sock")), *services.clock);
    return services;
}
