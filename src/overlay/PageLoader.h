#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class BundleSchemeHandler;
class Clock;
class OverlayPage;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class Timer;
struct OverlayTestAccess;

// The card page's web view, made once, and its page loads: the scripts run
// before the page's own, the request with its time-out, and what the engine
// reports back about the load and the renderer. What to load, and what a
// failure means, is the host's business. Main thread only.
class PageLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr int pageWidth = 1280;
    static constexpr int pageHeight = 720;
    // A page whose server accepts and never answers fails after this long.
    static constexpr std::chrono::seconds loadTimeout{60};

    struct Script
    {
        QString name;
        QString source;
    };

    PageLoader(BundleSchemeHandler &scheme, Clock &clock, QObject *parent = nullptr);
    ~PageLoader() override;

    // Makes the profile, the page and the view, with the bridge object
    // registered as "kestroBridge". False without a widget application, where
    // there is no page to run.
    bool build(QObject *bridge);
    bool built() const { return m_view != nullptr; }

    // Loads the page with the scripts injected at document creation into its
    // main frame, in order. Only pages of the URL's origin may be shown.
    void load(const QUrl &url, const QList<Script> &scripts);
    QUrl url() const { return m_url; }
    // The last load has neither finished nor failed.
    bool loading() const { return m_loading; }
    // The page reported in (its scripts run, whatever the engine still
    // fetches): its load no longer times out.
    void answered();

    QWebEngineView *view() const { return m_view.get(); }
    OverlayPage *page() const { return m_page.get(); }

signals:
    // The load of url() failed, its time-out included.
    void loadFailed(const QString &description);
    void rendererCrashed();

private:
    friend struct OverlayTestAccess;

    void timedOut();
    // Takes the view's window off the screen when the engine mapped it.
    void unmapView();

    BundleSchemeHandler &m_scheme;
    Clock &m_clock;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<OverlayPage> m_page;
    std::unique_ptr<QWebEngineView> m_view;
    std::unique_ptr<QWebChannel> m_channel;
    std::unique_ptr<Timer> m_timeout;
    QUrl m_url;
    bool m_loading = false;
};
