#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

class BrowserOpener;
class Clock;
class SignInCallbacks;
class SignInCancel;

// The browser sign-in of the scheme and relay redirects: the authorize page opens
// in the default browser, and the sign-in waits for the link the desktop hands
// back to the app (through SignInCallbacks) with this sign-in's scheme and state.
namespace WebSignIn {

// Answers the redirect link. Throws OAuthError::refused("the browser sign-in
// didn't open") when the browser didn't open, OAuthError::canceled when the wait
// is cancelled, and OAuthError::refused when no link came in the time the
// loopback receiver allows. Canceling `cancel` ends this wait alone.
QCoro::Task<QUrl> present(BrowserOpener &browser, SignInCallbacks &callbacks, Clock &clock, QUrl authorize,
                          QString callbackScheme, QString state, std::shared_ptr<SignInCancel> cancel = {});

} // namespace WebSignIn
