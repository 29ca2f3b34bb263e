#pragma once

#include "connectors/OfferedTool.h"
#include "platform/base/KestroError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class QNetworkAccessManager;

// The app's own write tools, offered to the ask agent beside the connected
// servers' tools, and the two HTTP actions the app performs itself.
namespace AppActions {

// A built-in write action's failure: a sentence for the presenter, or a sign-in
// the service no longer takes.
class Failure : public KestroError
{
public:
    enum class Kind { refused, signIn };

    static Failure refused(const QString &sentence) { return Failure(Kind::refused, sentence); }
    static Failure signIn() { return Failure(Kind::signIn, QStringLiteral("The service needs a new sign-in.")); }

    Kind kind() const { return m_kind; }
    // The sentence of a refusal.
    QString text() const { return m_kind == Kind::refused ? message() : QString(); }

    friend bool operator==(const Failure &a, const Failure &b) { return a.m_kind == b.m_kind && a.text() == b.text(); }

private:
    Failure(Kind kind, const QString &message) : KestroError(message), m_kind(kind) {}
    Kind m_kind;
};

// The built-in tools, in the order offered; built once.
const QList<OfferedTool> &tools();
// The built-in tool of that name, or null.
const OfferedTool *tool(const QString &name);
// The scopes the tool's connector must have granted.
QStringList scopes(const OfferedTool &tool);

// Where Slack's Web API and GitHub's REST API are for this run (loopback fakes
// under a development providers origin).
QUrl slackRoot();
QUrl gitHubRoot();

// The sentence for a Slack error code, or none when the sign-in is no longer good.
std::optional<QString> slackErrorText(const QString &code, const QString &channel);

// Posts one message to the channel. Throws Failure or the transport's error.
QCoro::Task<> postToSlack(QString channel, QString text, QString token, QNetworkAccessManager &network,
                          QUrl root = slackRoot());
// Files one issue in "owner/name"; answers the issue's web address when the answer has one.
// Throws Failure or the transport's error.
QCoro::Task<std::optional<QUrl>> createGitHubIssue(QString repository, QString title, QString body, QString token,
                                                   QNetworkAccessManager &network, QUrl root = gitHubRoot());

} // namespace AppActions
