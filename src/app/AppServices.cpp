#include "app/AppServices.h"

#include "platform/base/Clock.h"
#include "platform/base/LatestAnswer.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/base/Preferences.h"
#include "platform/audio/PulseAudioHardware.h"
#include "camera/CameraSink.h"
#include "platform/camera/QtCameraHardware.h"
#include "platform/keychain/SystemSecretStore.h"
#include "platform/virtualcam/VirtualCamLink.h"
#include "platform/virtualcam/VirtualCameraClient.h"
#include "app/AppModel.h"
#include "core/KestroIDs.h"
#include "platform/bundle/AppBundle.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/sysext/UserServiceExtensionManager.h"
#include "connectors/oauth/BrowserOpener.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include <memory>
#include <mutex>

namespace {
// A sign-in in memory never reaches a real browser.
class NoBrowser final : public BrowserOpener
{
public:
    void open(const QUrl &, NotOpened notOpened) override
    {
        if (notOpened)
            QTimer::singleShot(0, notOpened);
    }
};

// The system's video inputs for the sink, which reads them on the render thread:
// listed on the main thread when `list` is called, and again whenever a camera
// comes or goes.
CameraSink::VideoInputs cachedInputs(CameraHardware &camera, std::function<void()> &list)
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
    list = refresh;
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
                                                       *services.clock,
                                                       cachedInputs(*services.camera, services.listCameras));

    // The camera extension embedded in the app's bundle, installed as a user service.
    const QString bundle = AppBundle::bundlePath();
    const QString root = AppBundle::applicationsRoot();
    const QString embedded = AppBundle::embeddedExtension(bundle, QString::fromLatin1(ExtensionInstaller::extensionID));
    auto extensions = std::make_unique<UserServiceExtensionManager>(UserServiceExtensionManager::Options::system(
        embedded, root, KestroIDs::cameraNames(), VirtualCamLink::socketPath()));
    const UserServiceExtensionManager *userService = extensions.get();
    services.extensions = std::move(extensions);
    ExtensionInstaller::Environment &env = services.installerEnvironment;
    env.bundleVersion = [embedded]() -> std::optional<QString> {
        const std::optional<BundleInfo> info = BundleInfo::read(embedded);
        return info ? info->string(QStringLiteral("CFBundleVersion")) : std::nullopt;
    };
    env.isInApplications = [bundle, root] { return AppBundle::isInApplications(bundle, root); };
    // The camera answers the check within its socket's bound, which the window
    // must not wait for: it is asked on a pool thread, and each look of the
    // check, a second apart, gives the answer found since the last one.
    env.cameraPresent = [latest = std::make_shared<LatestAnswer<bool>>(false, std::chrono::seconds(2)),
                         client = std::make_shared<VirtualCameraClient>(VirtualCamLink::socketPath()),
                         camera = services.camera.get()] {
        return latest->ask(
            [client, inputs = camera->devices()] { return CameraSink::installedDevice(*client, inputs).has_value(); });
    };
    env.moduleNeedsReload = [userService] { return userService->cameraDeviceStuck(); };
    env.revealApp = [bundle] { AppModel::revealInFileManager(bundle); };
    services.browser = std::make_unique<DesktopBrowserOpener>();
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
    services.browser = std::make_unique<NoBrowser>();
    return services;
}
