#include "connectors/oauth/WebSignIn.h"

#include "connectors/OAuthError.h"
#include "connectors/oauth/BrowserOpener.h"
#include "connectors/oauth/OAuthLog.h"
#include "connectors/oauth/SignInCallbacks.h"

namespace WebSignIn {

QCoro::Task<QUrl> present(BrowserOpener &browser, SignInCallbacks &callbacks, Clock &clock, QUrl authorize,
                          QString callbackScheme, QString state)
{
    if (!browser.open(authorize)) {
        qCWarning(lcOAuth, "the browser didn't open the sign-in page of %s", qUtf8Printable(authorize.host()));
        throw OAuthError::refused(QStringLiteral("the browser sign-in didn't open"));
    }
    // Links come through the app's queued hand-off, so none can arrive before the
    // wait below is registered.
    co_return co_await callbacks.wait(callbackScheme, state, clock);
}

} // namespace WebSignIn
