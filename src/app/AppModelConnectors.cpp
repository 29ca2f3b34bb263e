#include "app/AppModel.h"

#include "app/AppServices.h"
#include "app/ConnectorSignIns.h"
#include "connectors/ConnectorError.h"
#include "connectors/oauth/BrowserOpener.h"
#include "connectors/qml/ConnectorsHost.h"
#include "core/WorkerAPI.h"
#include "platform/base/AppPaths.h"

#include <QFileInfo>

// The connectors' wiring: the store's tool list reaches the card page, the
// page's tool calls run through the store, and the statuses reach the sidebar.

namespace {

QString statusName(const ConnectorStatus &status)
{
    if (status.is<ConnectorStatus::On>())
        return QStringLiteral("on");
    if (status.is<ConnectorStatus::SigningIn>())
        return QStringLiteral("signingIn");
    if (status.is<ConnectorStatus::Trouble>())
        return QStringLiteral("trouble");
    if (status.is<ConnectorStatus::Reconnect>())
        return QStringLiteral("reconnect");
    return QStringLiteral("off");
}

} // namespace

void AppModel::createConnectors()
{
    // The providers' sign-ins: pages in the services' browser, their redirects
    // through the model's callbacks, Slack's relay page on the account's backend.
    m_signIns = makeConnectorSignIns(*m_services.network, *m_services.clock, *m_services.browser, *m_signInCallbacks,
                                     [account = m_account.get()] { return account->apiBase(); });
    // connectors.json sits in the app's data folder, beside the sessions folder.
    const QString folder = m_services.sessionsDir.isEmpty() ? AppPaths::dataRoot()
                                                            : QFileInfo(m_services.sessionsDir).path();
    m_connectors = std::make_unique<ConnectorStore>(*m_services.keychain, *m_signIns, *m_services.network,
                                                    *m_services.clock, folder);
    // The company's own Slack app, when one is set, is kept in the preferences.
    m_connectors->usePreferences(*m_services.prefs);
    connect(m_connectors.get(), &ConnectorStore::entriesChanged, this, &AppModel::updateConnectorStatuses);
    updateConnectorStatuses();

    // The connectors page and its sheets: the store, and the pages they open in the
    // services' browser.
    m_connectorsHost = std::make_unique<ConnectorsHost>(nullptr);
    m_connectorsHost->setStore(m_connectors.get());
    m_connectorsHost->openPage = [browser = m_services.browser.get()](const QUrl &url) { browser->open(url); };
    m_connectorsHost->slackRedirect = [account = m_account.get()] {
        return WorkerAPI::connectURL(QStringLiteral("slack"), account->apiBase());
    };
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
    // The page warns while the card page loaded takes no connected tools.
    OverlayStage &stage = m_overlay->stage();
    m_connectorsHost->setPageTakesConnectors(stage.pageTakesConnectors());
    QObject::connect(
        &stage, &OverlayStage::pageTakesConnectorsChanged, m_connectorsHost.get(),
        [host = m_connectorsHost.get(), &stage] { host->setPageTakesConnectors(stage.pageTakesConnectors()); });
}

void AppModel::updateConnectorStatuses()
{
    QStringList statuses;
    for (const ConnectorStore::Entry &entry : m_connectors->entries())
        statuses.append(statusName(entry.status));
    if (statuses == m_connectorStatuses)
        return;
    m_connectorStatuses = statuses;
    emit connectorStatusesChanged();
}
