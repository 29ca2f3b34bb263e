#pragma once

#include "platform/updates/UpdaterController.h"

#include <QObject>
#include <QQmlEngine>

#include <memory>

class Clock;
class Preferences;
class QNetworkAccessManager;

// The app's side of its own updates: whether the updater runs at all, the feed
// address it asks for, the log lines of found, downloaded and failed updates,
// and whether an update is under way or waiting for the quit.
class AppUpdates : public QObject, public UpdaterDelegate
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the root object")
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)

public:
    struct Environment
    {
        QString bundlePath; // the running bundle, canonical
        QString applicationsRoot;
        Preferences *prefs = nullptr;
        QNetworkAccessManager *network = nullptr;
        Clock *clock = nullptr;
        QByteArray publicKey; // raw Ed25519 key the app's updates are signed with
    };

    // Starts the updater only for the release app under "<root>/Applications/".
    explicit AppUpdates(const Environment &env, QObject *parent = nullptr);
    ~AppUpdates() override;

    // The key compiled in: the product's update key, else the build folder's
    // development key (the one the tests and the development backend sign with).
    static QByteArray builtInKey();

    bool canCheck() const { return m_canCheck; }
    // An update is being checked, downloaded or installed, or waits for the quit.
    bool busy() const;
    Q_INVOKABLE void checkForUpdates();

    UpdaterController *controller() const { return m_controller.get(); }

    std::optional<QString> feedURL() override;
    void updateFound(const UpdateItem &item) override;
    bool installsOnQuit(const UpdateItem &item, const std::function<void()> &installNow) override;
    void updateFailed(const UpdateError &error) override;

signals:
    void canCheckChanged();
    // The updater's own answer to a check the presenter asked for.
    void message(const QString &text);

private:
    void setCanCheck(bool canCheck);

    Preferences *m_prefs = nullptr;
    bool m_canCheck = false;
    std::unique_ptr<UpdaterController> m_controller;
    bool m_heldForQuit = false;
};
