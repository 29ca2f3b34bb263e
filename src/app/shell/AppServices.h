#pragma once

#include <QString>

#include <memory>

class Clock;
class Keychain;
class Preferences;
class QNetworkAccessManager;
class SecretStore;

// The machine-level services the root object builds on: preferences, the secret
// store, the HTTP client, the clock and the folder for the app's files. The app
// uses the machine's own; tests hand in in-memory ones and a temporary folder.
struct AppServices
{
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<Keychain> keychain;
    std::unique_ptr<QNetworkAccessManager> network;
    Clock *clock = nullptr;
    QString sessionsDir; // empty: the user's sessions folder

    AppServices();
    AppServices(AppServices &&) noexcept;
    ~AppServices();

    // The machine's preferences, secret service and clock.
    static AppServices system();
    // In-memory preferences and secrets, files under the given folder.
    static AppServices inMemory(const QString &dataDir);
};
