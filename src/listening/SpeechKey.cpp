#include "listening/SpeechKey.h"

#include "core/Account.h"
#include "core/AccountError.h"
#include "core/SessionLogSecrets.h"
#include "core/WorkerAPI.h"
#include "platform/base/UrlSafety.h"

namespace SpeechKey {

QString path()
{
    return QStringLiteral("v1/asr/token");
}

QJsonObject body(Speaker speaker)
{
    return {{QStringLiteral("speaker"), rawValue(speaker)}};
}

std::optional<AsrKey> read(const QJsonObject &answer, Speaker speaker)
{
    const QJsonValue apiKey = answer.value(QStringLiteral("apiKey"));
    const QJsonValue url = answer.value(QStringLiteral("url"));
    const QJsonValue config = answer.value(QStringLiteral("config"));
    // The session log masks it wherever it stands. A key serves one stream, so
    // it takes the place of its speaker's last: a long run of streams never
    // pushes the app's lasting secrets out of the log's reach.
    SessionLogSecrets::replace(QStringLiteral("speech key: ") + rawValue(speaker), apiKey.toString());
    if (!apiKey.isString() || !url.isString() || !config.isObject())
        return std::nullopt;
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    // The key travels on this socket, so it must be encrypted unless it stays on
    // this machine.
    if (!UrlSafety::isSafeWebSocketURL(parsed))
        return std::nullopt;
    QJsonObject withKey = config.toObject();
    withKey.insert(QStringLiteral("api_key"), apiKey.toString());
    return AsrKey{parsed, withKey};
}

QCoro::Task<QJsonObject> fetch(QPointer<Account> account, Speaker speaker)
{
    if (!account)
        throw AccountError::signedOut();
    co_return co_await account->send(path(), body(speaker), WorkerAPI::defaultTimeout);
}

} // namespace SpeechKey
