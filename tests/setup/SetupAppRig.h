// The root object on in-memory services for the setup tests: a development
// backend, a manual clock, an extension manager that counts its requests and a
// camera sink whose watched flag the test sets.
#pragma once

#include "CameraFakes.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "core/Account.h"
#include "platform/base/Preferences.h"
#include "setup/ExtensionInstaller.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// The item of that object name at or below `root`, through the item tree (a
// Loader's page and a Repeater's rows included, which findChild misses).
inline QQuickItem *named(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = named(child, name))
            return found;
    }
    return nullptr;
}

class CountingManager final : public SystemExtensionManager
{
public:
    int activations = 0;
    int properties = 0;
    void submitActivation(const QString &, SystemExtensionDelegate *) override { ++activations; }
    void submitProperties(const QString &, SystemExtensionDelegate *) override { ++properties; }
};

struct Rig
{
    QTemporaryDir data;
    ManualClock clock;
    FakeHttpServer server;
    DevBackend backend{server};
    AppServices services{AppServices::inMemory(data.path())};
    CountingManager *manager = nullptr; // none when `adjust` put in another manager
    RecordingFrameSink *sink = nullptr;
    bool moduleStuck = false; // the camera's device waits for its module to be reloaded
    std::unique_ptr<AppModel> model;

    // `adjust` may hand the root object other services before it is made.
    explicit Rig(std::optional<QString> version = QStringLiteral("8"), std::optional<bool> watching = false,
                 const std::function<void(AppServices &)> &adjust = {})
    {
        server.listen();
        services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()}});
        services.clock = &clock;
        auto counting = std::make_unique<CountingManager>();
        manager = counting.get();
        services.extensions = std::move(counting);
        services.installerEnvironment.bundleVersion = [version] { return version; };
        services.installerEnvironment.isInApplications = [] { return true; };
        services.installerEnvironment.cameraPresent = [] { return true; };
        services.installerEnvironment.moduleNeedsReload = [this] { return moduleStuck; };
        auto recording = std::make_unique<RecordingFrameSink>();
        // Only a linked camera is asked whether a call app watches it.
        recording->connected = true;
        recording->watching = watching;
        sink = recording.get();
        services.cameraSink = std::move(recording);
        if (adjust) {
            adjust(services);
            if (services.extensions.get() != manager)
                manager = nullptr;
        }
        model = std::make_unique<AppModel>(services);
    }
    ExtensionInstaller &installer() const { return *model->installer(); }
    void signIn() const { TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite"))); }
    void answer(const QList<SystemExtensionProperties> &list) const
    {
        installer().requestFoundProperties(
            {SystemExtensionRequest::Kind::properties, QString::fromLatin1(ExtensionInstaller::extensionID)}, list);
    }
};
