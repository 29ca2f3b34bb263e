#pragma once

#include "platform/updates/UpdateError.h"
#include "platform/updates/UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class QNetworkAccessManager;
class Timer;

// What the updater asks of the app and tells it. Called on the main thread.
class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;
    // The feed address to use; none: the one the bundle's Info.plist names.
    virtual std::optional<QString> feedURL() = 0;
    virtual void updateFound(const UpdateItem &item) = 0;
    // A verified build is staged. True: the app installs it itself through
    // `installNow`; false: the updater installs it when the app quits.
    virtual bool installsOnQuit(const UpdateItem &item, const std::function<void()> &installNow) = 0;
    virtual void updateFailed(const UpdateError &error) = 0;
};

// What the updater works on: the running bundle and the key its updates are signed with.
struct UpdaterConfig
{
    QString bundlePath;    // the running bundle, canonical: "<root>/Applications/Quillo.app"
    QString bundleFeedURL; // the bundle's own feed address ("KestroUpdateFeed"), possibly empty
    qint64 runningBuild = 0;
    QString bundleID;     // the release identifier a staged update must carry
    QString executable;   // "Quillo"
    QByteArray publicKey; // raw Ed25519 key every archive must be signed with
};

// Checks the feed 60 s after start and then daily, or when the presenter asks;
// downloads and verifies the newest build, stages it beside the running bundle
// and swaps it in when the app quits.
class UpdaterController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool sessionInProgress READ sessionInProgress NOTIFY sessionInProgressChanged)

public:
    UpdaterController(UpdaterConfig config, UpdaterDelegate *delegate, QNetworkAccessManager *network, Clock &clock,
                      QObject *parent = nullptr);
    ~UpdaterController() override;

    // Schedules the automatic checks and the install at quit; clears copies left
    // staged by an earlier run.
    void start();

    bool canCheckForUpdates() const { return !m_inProgress; }
    bool sessionInProgress() const { return m_inProgress; }

    // A check the presenter asked for: its outcome comes back as userMessage().
    void checkForUpdates();
    // One attempt; does nothing while one runs. Awaitable for tests.
    QCoro::Task<> check(bool userStarted);

    // The staged bundle waiting for the quit; empty when none.
    QString staged() const { return m_staged; }
    // Swaps the staged bundle in; logs one line and changes nothing when that fails.
    void installStaged();

signals:
    void canCheckForUpdatesChanged();
    void sessionInProgressChanged();
    // The answer to a check the presenter asked for, in a sentence.
    void userMessage(const QString &text);

private:
    QCoro::Task<UpdateItem> attempt();
    QCoro::Task<QString> download(const UpdateItem &item);
    void setInProgress(bool inProgress);
    QString applicationsFolder() const;

    UpdaterConfig m_config;
    UpdaterDelegate *m_delegate;
    QPointer<QNetworkAccessManager> m_network;
    Clock &m_clock;
    std::unique_ptr<Timer> m_timer;
    bool m_inProgress = false;
    bool m_firstCheckDone = false;
    QString m_staged;
    std::optional<UpdateItem> m_stagedItem;
};
