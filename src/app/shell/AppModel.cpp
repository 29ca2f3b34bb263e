#include "AppModel.h"

#include "AppServices.h"
#include "SessionLog.h"

#include <QPointer>

namespace {
AppModel *g_shared = nullptr;
}

AppModel::AppModel(AppServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
    // The creation order is fixed: later services may take earlier ones.
    m_account = std::make_unique<Account>(*services.prefs, *services.keychain, *services.network);
    m_sessionLog = std::make_unique<SessionLog>(services.sessionsDir, services.clock);

    republish(m_account.get(), SIGNAL(stateChanged()));

    if (!g_shared)
        g_shared = this;
}

AppModel::~AppModel()
{
    if (g_shared == this)
        g_shared = nullptr;
}

AppModel *AppModel::shared()
{
    return g_shared;
}

AppModel *AppModel::create(QQmlEngine *, QJSEngine *)
{
    AppModel *model = shared();
    Q_ASSERT(model);
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

void AppModel::republish(QObject *service, const char *signal)
{
    // Queued, so an observer of the root object reads the service after its
    // change has landed rather than inside the service's own notice.
    connect(service, signal, this, SIGNAL(changed()), Qt::QueuedConnection);
}

void AppModel::start()
{
    if (m_started)
        return;
    m_started = true;
}
