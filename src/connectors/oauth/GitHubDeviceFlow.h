#pragma once

#include "connectors/Credential.h"
#include "connectors/GitHubDeviceCode.h"
#include "connectors/SignInCancel.h"

#include "connectors/oauth/FormRequest.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class Clock;
class QNetworkAccessManager;

// GitHub's device authorization grant (RFC 8628): a device code and a short user
// code, the presenter enters the user code on GitHub's page, and the flow polls
// the token endpoint until the presenter approved, refused, or the code expired.
class GitHubDeviceFlow
{
public:
    static inline const QString scope = QStringLiteral("repo read:org");

    // The same record a connector's status shows while the presenter types it.
    using Code = GitHubDeviceCode;

    struct Endpoints
    {
        QUrl deviceCode; // <web host>/login/device/code
        QUrl token;      // <web host>/login/oauth/access_token
        QUrl user;       // <API host>/user
    };

    GitHubDeviceFlow(QNetworkAccessManager &network, Clock &clock, Endpoints endpoints, QString clientID);
    // GitHub's hosts (ProviderHosts) and the build's client ID.
    static GitHubDeviceFlow standard(QNetworkAccessManager &network, Clock &clock);

    bool isSetUp() const { return !m_clientID.isEmpty(); }
    QString clientID() const { return m_clientID; }

    // Canceling `cancel` ends either with OAuthError::canceled at once: the
    // request in flight is aborted, the sleep between polls cut short.
    QCoro::Task<Code> start(std::shared_ptr<SignInCancel> cancel = {}) const;
    // Polls until a credential.
    QCoro::Task<Credential> poll(Code code, std::shared_ptr<SignInCancel> cancel = {}) const;
    // The GitHub login for the token, or none; never throws.
    QCoro::Task<std::optional<QString>> login(QString accessToken) const;

    // The wait between polls is kept within these bounds: GitHub never asks for
    // less than a second, and a far larger value would overflow a timer.
    static constexpr double minInterval = 1;
    static constexpr double maxInterval = 60;

private:
    QCoro::Task<QJsonObject> post(QUrl url, FormRequest::Fields fields, std::shared_ptr<SignInCancel> cancel) const;
    QCoro::Task<> sleep(std::chrono::milliseconds delay, std::shared_ptr<SignInCancel> cancel) const;

    QNetworkAccessManager &m_network;
    Clock &m_clock;
    Endpoints m_endpoints;
    QString m_clientID;
};
