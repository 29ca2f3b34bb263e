#pragma once

#include "platform/base/KestroError.h"

// A sentence of the connector store's own, shown as it stands.
class ConnectorError : public KestroError
{
public:
    explicit ConnectorError(const QString &message) : KestroError(message) {}
};
