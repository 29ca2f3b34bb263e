#pragma once

#include <QUrl>

#include <functional>
#include <memory>

class BrowserOpener;
class Clock;
class QNetworkAccessManager;
class SignInCallbacks;
class SignInFlows;

// The connector store's sign-ins: the providers' OAuth flows and GitHub's device
// flow. Made in a file of its own because the sign-ins' device flow and the
// connector status's device code share a name, so their headers can't meet in
// one source file.
std::unique_ptr<SignInFlows> makeConnectorSignIns(QNetworkAccessManager &network, Clock &clock, BrowserOpener &browser,
                                                  SignInCallbacks &callbacks, std::function<QUrl()> apiBase);
