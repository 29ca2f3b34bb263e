#include "connectors/oauth/WebSignIn.h"

#include "connectors/OAuthError.h"
#include "connectors/SignInCancel.h"
#include "connectors/oauth/BrowserOpener.h"
#include "connectors/oauth/OAuthLog.h"
#include "connectors/oauth/SignInCallbacks.h"

namespace {

// What ends the wait for the link: the presenter's cancel, or the desktop's
// answer that the browser didn't open, which `notOpened` records.
std::shared_ptr<SignInCancel> endOfWait(const std::shared_ptr<SignInCancel> &cancel)
{
    auto ends = std::make_shared<SignInCancel>();
    if (cancel)
        QObject::connect(cancel.get(), &SignInCancel::canceled, ends.get(), &SignInCancel::cancel);
    return ends;
}

BrowserOpener::NotOpened endWaitWhenNotOpened(std::shared_ptr<SignInCancel> ends, std::shared_ptr<bool> notOpened)
{
    return [ends = std::move(ends), notOpened = std::move(notOpened)] {
        *notOpened = true;
        ends->cancel();
    };
}

} // namespace

namespace WebSignIn {

QCoro::Task<QUrl> present(BrowserOpener &browser, SignInCallbacks &callbacks, Clock &clock, QUrl authorize,
                          QString callbackScheme, QString state, std::shared_ptr<SignInCancel> cancel)
{
    if (cancel && cancel->isCanceled())
        throw OAuthError::canceled();
    const std::shared_ptr<SignInCancel> ends = endOfWait(cancel);
    const auto notOpened = std::make_shared<bool>(false);
    // The opener answers later, from the event loop, and links come through the
    // app's queued hand-off: neither can arrive before the wait below is registered.
    browser.open(authorize, endWaitWhenNotOpened(ends, notOpened));
    // Decided after the handler, never thrown from it: GCC 12 mishandles that
    // inside a coroutine.
    std::exception_ptr failure;
    try {
        co_return co_await callbacks.wait(callbackScheme, state, clock, ends);
    } catch (const OAuthError &error) {
        if (error.kind() != OAuthError::Kind::Canceled || !*notOpened)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    qCWarning(lcOAuth, "the browser didn't open the sign-in page of %s", qUtf8Printable(authorize.host()));
    throw OAuthError::refused(QStringLiteral("the browser sign-in didn't open"));
}

} // namespace WebSignIn
