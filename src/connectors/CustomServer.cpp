#include "connectors/CustomServer.h"

#include "connectors/ConnectorSpec.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject CustomServer::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       // Fully encoded: a decoded "%20" would be a space, which the strict read refuses.
                       {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
                       {QStringLiteral("allowWrites"), allowWrites}};
    // Only where it holds: an earlier version's entry is written back as it was.
    if (itemsNameAddress)
        object.insert(QStringLiteral("itemsNameAddress"), true);
    return object;
}

std::optional<CustomServer> CustomServer::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue allowWrites = object.value(QStringLiteral("allowWrites"));
    if (!id.isString() || !name.isString() || !url.isString() || !allowWrites.isBool())
        return std::nullopt;
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isEmpty())
        return std::nullopt;
    // An earlier version never writes the key, and this one writes only true:
    // any value but false (a damaged or hand-edited "true", 1, null) is this
    // version's entry, whose server never takes an item that names no address.
    const QJsonValue itemsNameAddress = object.value(QStringLiteral("itemsNameAddress"));
    const bool earlier = itemsNameAddress.isUndefined() || itemsNameAddress == QJsonValue(false);
    return CustomServer{id.toString(), name.toString(), parsed, allowWrites.toBool(), !earlier};
}

std::optional<CustomServer::List> CustomServer::listFromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    List list;
    for (const QJsonValue &value : document.array()) {
        const auto server = value.isObject() ? fromJson(value.toObject()) : std::nullopt;
        if (server)
            list.servers.append(*server);
        else
            ++list.unreadable;
    }
    return list;
}

QSet<QString> CustomServer::takenIDs(const QList<ConnectorSpec> &specs)
{
    QSet<QString> taken;
    for (const ConnectorSpec &spec : specs) {
        taken.insert(spec.id);
        for (const ServerSpec &server : spec.servers)
            taken.insert(server.id);
    }
    return taken;
}

QString CustomServer::makeID(const QString &name, const QSet<QString> &taken)
{
    QString kept;
    for (const QChar c : name.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            kept.append(c);
    }
    const qsizetype firstLetter = [&] {
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept.at(i).isLetter())
                return i;
        }
        return kept.size();
    }();
    QString base = kept.mid(firstLetter).left(12);
    if (base.isEmpty())
        base = QStringLiteral("mcp");
    if (!taken.contains(base))
        return base;
    for (int n = 2;; ++n) {
        const QString number = QString::number(n);
        const QString candidate = base.left(11 - number.size()) + number;
        if (!taken.contains(candidate))
            return candidate;
    }
}
