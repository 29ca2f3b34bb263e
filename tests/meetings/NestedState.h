#pragma once

#include <QJsonObject>
#include <QString>

// A page state whose object nests `levels` levels, itself the first:
// {"v": marker, "d": {"d": … {}}}. Qt builds it at any depth; its parser takes
// a text of at most 1,024 levels.
inline QJsonObject nestedState(int levels, const QString &marker = QStringLiteral("page"))
{
    if (levels <= 1)
        return {{QStringLiteral("v"), marker}};
    QJsonObject inner;
    for (int level = 3; level <= levels; ++level)
        inner = QJsonObject{{QStringLiteral("d"), inner}};
    return {{QStringLiteral("v"), marker}, {QStringLiteral("d"), inner}};
}
