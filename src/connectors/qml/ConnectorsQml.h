// The connectors' C++ types as QML sees them: the store (made by the app) and the
// page's and cards' rules, which the views create.
#pragma once

#include "connectors/ConnectorCardModel.h"
#include "connectors/ConnectorStore.h"
#include "connectors/ConnectorsPageModel.h"

#include <QtQml/qqml.h>

struct ConnectorStoreForeign
{
    Q_GADGET
    QML_FOREIGN(ConnectorStore)
    QML_NAMED_ELEMENT(ConnectorStore)
    QML_UNCREATABLE("The app makes the one connector store.")
};

struct ConnectorsPageModelForeign
{
    Q_GADGET
    QML_FOREIGN(ConnectorsPageModel)
    QML_NAMED_ELEMENT(ConnectorsPageModel)
};

struct ConnectorCardModelForeign
{
    Q_GADGET
    QML_FOREIGN(ConnectorCardModel)
    QML_NAMED_ELEMENT(ConnectorCardModel)
};
