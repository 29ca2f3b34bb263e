#pragma once

#include "overlay/BundleManifest.h"

#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class BundleStore;
class Clock;
class Timer;

// Keeps the card bundle up to date: every 30 minutes, and when the presenter
// asks, it fetches the backend's stable envelope, verifies it and, when it is
// newer than the best bundle the store could show and not marked bad, installs
// it. It never switches the page itself: it publishes what it staged, and the
// overlay host decides when to swap. Everything here runs on the main thread.
class BundleUpdater : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds checkInterval{1800};
    static constexpr int stableTimeoutMs = 60 * 1000;

    // Starts nothing. The clock makes the check timer (tests pass a manual one).
    BundleUpdater(BundleStore &store, QUrl apiBase, Clock *clock = nullptr, QObject *parent = nullptr);
    ~BundleUpdater() override;

    // One check at once, then one every checkInterval. Call once.
    void start();
    // Never throws; a check started while another runs returns at once.
    QCoro::Task<> check();

    // The last manifest a check installed or found installed; never reset.
    const std::optional<BundleManifest> &staged() const { return m_staged; }
    bool isChecking() const { return m_checking; }
    QUrl apiBase() const { return m_apiBase; }

signals:
    // Each time a check stages a manifest, even one equal to the last.
    void stagedChanged(const BundleManifest &manifest);

private:
    QCoro::Task<> runCheck();

    BundleStore &m_store;
    QUrl m_apiBase;
    Clock &m_clock;
    std::unique_ptr<Timer> m_timer;
    bool m_checking = false;
    std::optional<BundleManifest> m_staged;
};
