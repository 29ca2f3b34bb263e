#pragma once

#include "platform/base/KestroError.h"

// A sentence of the connector store's own, shown as it stands.
class ConnectorError : public KestroError
{
public:
    explicit ConnectorError(const QString &message) : KestroError(message) {}
};

// Why a server to add was refused, and which of the typed things the sentence is
// about, so that the sheet drops it once that thing is mended.
class AddServerError : public ConnectorError
{
public:
    enum class Field { Name, Address, Token, AllowWrites };
    AddServerError(Field field, const QString &message) : ConnectorError(message), m_field(field) {}
    Field field() const { return m_field; }

private:
    Field m_field;
};
