// Quillo: the process entry. Everything else lives in the libraries.
#include "app/AppQmlModules.h"
#include "app/AppGraphics.h"
#include "app/AppInstance.h"
#include "design/CursorBlink.h"
#include "design/Design.h"
#include "overlay/OverlayHost.h"
#include "app/QuitOnSignals.h"
#include "app/SingleInstance.h"
#include "connectors/ProviderHosts.h"
#include "connectors/oauth/OAuthApps.h"

#include <QApplication>
#include <QUrl>

#include <memory>

int main(int argc, char **argv)
{
#ifdef KESTRO_DEVELOPMENT
    // Before anything asks where the providers are.
    ProviderHosts::honourDevelopmentSetting();
#endif
    // First, before any thread starts: a logout, a closed terminal or Ctrl+C
    // quits as "Quit Quillo" does.
    QuitOnSignals::install();
    // The card page's URL scheme must be known before the application object exists.
    OverlayHost::prepareProcess();
    QApplication app(argc, argv);
    AppInstance::nameApplication();

    // The desktop passes opened kestro:// links, and Google's sign-in redirects in
    // its reversed-client-ID scheme, as arguments.
    QList<QUrl> urls;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.scheme() == QLatin1String("kestro") || OAuthApps::isGoogleRedirect(url))
            urls.append(url);
    }

    SingleInstance instance;
    if (!instance.claim())
        return instance.handOff(urls) ? 0 : 1;

    // The window's first frame waits for the GL driver, which takes as long to
    // load as the window's QML: it loads beside the QML, on the thread that asks
    // it whether it draws in software. Where it does, as this machine's kept
    // answer may already say, the windows draw without it.
    const std::unique_ptr<AppGraphics> graphics = AppGraphics::forProcess();
    // The fonts register beside the root object's making; the window's QML, the
    // first to lay out text, loads after.
    Design::startLoadingFonts();
    CursorBlink cursorBlink;

    AppInstance quillo(AppServices::system());
    if (graphics)
        graphics->apply();
    QObject::connect(&instance, &SingleInstance::reopenRequested, &quillo.delegate, &AppDelegate::reopen);
    QObject::connect(&instance, &SingleInstance::urlsOpened, &quillo.delegate, &AppDelegate::openURLs);
    Design::loadFonts();
    quillo.launch(urls);
    return app.exec();
}
