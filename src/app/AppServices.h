#pragma once

#include "setup/ExtensionInstaller.h"

#include <QString>

#include <functional>
#include <memory>

class AudioHardware;
class BrowserOpener;
class CameraHardware;
class FrameSink;
class Clock;
class Keychain;
class Preferences;
class QNetworkAccessManager;
class SecretStore;
class SystemExtensionManager;

// The machine-level services the root object builds on: preferences, the secret
// store, the HTTP client, the clock, the sound server and the folder for the
// app's files. The app uses the machine's own; tests hand in in-memory ones and
// a temporary folder.
struct AppServices
{
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<Keychain> keychain;
    std::unique_ptr<QNetworkAccessManager> network;
    Clock *clock = nullptr;
    // The sound server; none in memory, where the speech streamers hear nothing.
    std::unique_ptr<AudioHardware> audio;
    QString sessionsDir; // empty: the user's sessions folder
    // The cameras (none in memory) and the virtual camera's sink (in memory one
    // that finds no camera).
    std::unique_ptr<CameraHardware> camera;
    std::unique_ptr<FrameSink> cameraSink;
    // Lists the cameras the sink looks for its own among; the root object calls
    // it as it starts, after the window's first frame (the first listing loads
    // Qt Multimedia). None in memory.
    std::function<void()> listCameras;
    // The camera extension's manager (a systemd user service) and what its
    // installer reads of the app's bundle; in memory none, and the app carries
    // no camera extension.
    std::unique_ptr<SystemExtensionManager> extensions;
    ExtensionInstaller::Environment installerEnvironment;
    // Where the connectors' sign-ins open their pages: the desktop's browser; in
    // memory one that opens nothing (tests put their own in).
    std::unique_ptr<BrowserOpener> browser;

    AppServices();
    AppServices(AppServices &&) noexcept;
    ~AppServices();

    // The machine's preferences, secret service, clock and sound server.
    static AppServices system();
    // In-memory preferences and secrets, files under the given folder, no sound server.
    static AppServices inMemory(const QString &dataDir);
};
