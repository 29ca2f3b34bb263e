#pragma once

#include "overlay/PageEngine.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class BundleSchemeHandler;
class Clock;
class QWidget;
class Timer;
struct OverlayTestAccess;

// The card page's web engine, opened once, and its page loads: the scripts run
// before the page's own, the request with its time-out, and what the engine
// reports back about the load and the renderer. What to load, and what a
// failure means, is the host's business. Main thread only.
class PageLoader : public QObject
{
    Q_OBJECT

public:
    // A page whose server accepts and never answers fails after this long.
    static constexpr std::chrono::seconds loadTimeout{60};

    using Script = PageEngine::Script;

    PageLoader(BundleSchemeHandler &scheme, Clock &clock, QObject *parent = nullptr);
    ~PageLoader() override;

    // Opens the engine module and makes the page and the view, with the bridge
    // object registered as "kestroBridge". False without a widget application,
    // where there is no page to run, or when the module is missing.
    bool build(QObject *bridge);
    bool built() const { return m_engine != nullptr; }
    // Lets go of the page, its view and its profile, and with them the page's
    // renderer process; the module stays open for the next build.
    void unbuild();

    // Loads the page with the scripts injected at document creation into its
    // main frame, in order. Only pages of the URL's origin may be shown.
    void load(const QUrl &url, const QList<Script> &scripts);
    QUrl url() const { return m_url; }
    // The last load has neither finished nor failed.
    bool loading() const { return m_loading; }
    // The page reported in (its scripts run, whatever the engine still
    // fetches): its load no longer times out.
    void answered();

    // Only once built.
    QWidget *view() const;
    PageEngine &engine() const { return *m_engine; }

    // Where the engine module is looked for, in order: beside an installed app,
    // then (for a program that runs from the build folder) the build's own.
    static QStringList moduleCandidates();

signals:
    // The load of url() failed, its time-out included.
    void loadFailed(const QString &description);
    void rendererCrashed();

private:
    friend struct OverlayTestAccess;

    void failed(const QUrl &url, const QString &error);
    void timedOut();
    // Takes the view's window off the screen when the engine mapped it.
    void unmapView();

    BundleSchemeHandler &m_scheme;
    Clock &m_clock;
    std::unique_ptr<PageEngine> m_engine;
    std::unique_ptr<Timer> m_timeout;
    QUrl m_url;
    bool m_loading = false;
};
