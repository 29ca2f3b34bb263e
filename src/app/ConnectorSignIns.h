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
// flow. Made here so the store's wiring sees only the SignInFlows interface and
// none of the OAuth library's headers.
std::unique_ptr<SignInFlows> makeConnectorSignIns(QNetworkAccessManager &network, Clock &clock, BrowserOpener &browser,
                                                  SignInCallbacks &callbacks, std::function<QUrl()> apiBase);
