#pragma once

#include "platform/base/KestroError.h"

// A sentence of the connector store's own, shown as it stands.
class ConnectorError : public KestroError
{
public:
    explicit ConnectorError(const QString &message) : KestroError(message) {}
};

// Why a server to add was refused, and which of the typed things the sentence is
// about, so that the sheet drops it once that thing is mended. A server that
// couldn't be reached is about all of them: the sentence tells of one try with
// what was typed, and any change makes that try a past one.
class AddServerError : public ConnectorError
{
public:
    enum class Field { Name, Address, Token, AllowWrites, All };
    AddServerError(Field field, const QString &message) : ConnectorError(message), m_field(field) {}
    Field field() const { return m_field; }

private:
    Field m_field;
};
