#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

struct ConnectorSpec;

// One MCP server the presenter added, as kept in "connectors.json".
struct CustomServer
{
    QString id;
    QString name;
    QUrl url;
    bool allowWrites = false;
    // Added by a version whose keyring items for a server always name its
    // address ("itemsNameAddress" in the file): an item naming none was left by
    // an earlier server under the same id, never written for this one. An
    // entry without it is an earlier version's, whose items may name none.
    bool itemsNameAddress = false;

    QJsonObject toJson() const;
    // None unless "id", "name", "url" (a URL) and "allowWrites" are all there
    // with their types; "itemsNameAddress" holds when present and not false,
    // and other keys are ignored.
    static std::optional<CustomServer> fromJson(const QJsonObject &object);
    // A whole file: a JSON array of them, read element by element so that one
    // entry that doesn't read costs only itself.
    struct List
    {
        QList<CustomServer> servers;
        int unreadable = 0; // elements that didn't read
    };
    // None when the text isn't a JSON array.
    static std::optional<List> listFromJson(const QByteArray &json);

    // Every connector's id and every id of its servers.
    static QSet<QString> takenIDs(const QList<ConnectorSpec> &specs);
    // The id of a new custom server: the name's lower-case ASCII letters and
    // digits, from the first letter, at most 12 ("mcp" when nothing is left),
    // numbered from 2 while taken.
    static QString makeID(const QString &name, const QSet<QString> &taken);

    friend bool operator==(const CustomServer &, const CustomServer &) = default;
};
