#pragma once

#include "overlay/BundleSchemeHandler.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtPlugin>

#include <functional>
#include <memory>

class QObject;
class QWidget;

// The web engine behind the card page: its profile, page, web channel and the
// view that is never on screen. The engine's libraries are large and take a
// good part of a second to load, so they live in a module of their own
// (kestro_pageengine) that the app opens only when the card page first starts,
// after its window is up; nothing else in the app links them.
//
// Everything here is header-only on purpose: the module and the app share these
// types, not code. Main thread only.
class PageEngine
{
public:
    static constexpr int pageWidth = 1280;
    static constexpr int pageHeight = 720;

    struct Script
    {
        QString name;
        QString source;
    };

    // What the engine reports about loads and the renderer.
    struct Hooks
    {
        // A load ended well (under the address it was sent to, or where it ended up).
        std::function<void()> loadSucceeded;
        // A load of `url` failed; the engine's own words.
        std::function<void(const QUrl &url, const QString &error)> loadFailed;
        std::function<void()> rendererCrashed;
    };

    // The whole answer to one "kestro" request.
    using Serve = std::function<BundleSchemeHandler::Response(const QUrl &url)>;

    virtual ~PageEngine() = default;

    // The view that paints the page (a widget that is shown but never on screen).
    virtual QWidget *view() const = 0;
    // Loads the page with the scripts injected at document creation into its
    // main frame, in order; only pages of the URL's origin may be shown.
    virtual void load(const QUrl &url, const QList<Script> &scripts) = 0;
    // Breaks off the current load.
    virtual void stop() = 0;
    // The main frame shows the origin the last load allowed.
    virtual bool showsAllowedOrigin() const = 0;
    // Evaluates in the page's main world; `result` (when set) gets the value.
    virtual void runJavaScript(const QString &expression, std::function<void(const QVariant &)> result) = 0;
    // The web channel's client library, which the bridge script embeds.
    virtual QString channelScript() const = 0;

    static bool sameOrigin(const QUrl &a, const QUrl &b)
    {
        return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
               a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port() == b.port();
    }
};

// What the engine module exports: makes the engine for one card page.
class PageEngineFactory
{
public:
    virtual ~PageEngineFactory() = default;

    // Registers the "kestro" scheme (before the first profile exists) and makes
    // the profile, the page and the view, with `bridge` on the web channel as
    // "kestroBridge". Requests for the scheme are answered by `serve`.
    virtual std::unique_ptr<PageEngine> create(QObject *bridge, PageEngine::Serve serve, PageEngine::Hooks hooks) = 0;
};

#define KestroPageEngineFactory_iid "ai.brightloom.kestro.PageEngineFactory/1"
Q_DECLARE_INTERFACE(PageEngineFactory, KestroPageEngineFactory_iid)
