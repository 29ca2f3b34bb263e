#include "app/AppModel.h"

#include "app/AppServices.h"
#include "connectors/ConnectorError.h"
#include "connectors/SignInFlows.h"
#include "platform/base/AppPaths.h"

#include <QFileInfo>

// The connectors' wiring: the store's tool list reaches the card page, and the
// page's tool calls run through the store.

namespace {

// The providers' sign-ins aren't in this build yet: no kind can sign in, and a
// refresh fails without refusing, so a stored credential is never dropped for it.
class NoSignInFlows final : public SignInFlows
{
public:
    bool isSetUp(ConnectorAuth auth) const override { return auth == ConnectorAuth::Token; }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override
    {
        throw ConnectorError(QStringLiteral("signing in again isn't available in this build yet"));
    }
};

} // namespace

void AppModel::createConnectors()
{
    m_signIns = std::make_unique<NoSignInFlows>();
    // connectors.json sits in the app's data folder, beside the sessions folder.
    const QString folder = m_services.sessionsDir.isEmpty() ? AppPaths::dataRoot()
                                                            : QFileInfo(m_services.sessionsDir).path();
    m_connectors = std::make_unique<ConnectorStore>(*m_services.keychain, *m_signIns, *m_services.network,
                                                    *m_services.clock, folder);
}

void AppModel::wireConnectors()
{
    QPointer<OverlayHost> overlay(m_overlay.get());
    m_connectors->onToolsChanged = [overlay](const QString &toolsJSON) {
        if (overlay)
            overlay->setConnectors(toolsJSON);
    };
    QPointer<ConnectorStore> connectors(m_connectors.get());
    m_overlay->onConnectorCall = [connectors](QString name, QByteArray input) -> QCoro::Task<QString> {
        if (!connectors)
            throw ConnectorError(name + QStringLiteral(" isn't connected now"));
        co_return co_await connectors->callTool(std::move(name), std::move(input));
    };
    m_connectors->start();
}
