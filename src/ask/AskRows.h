// A list model of rows keyed by one role, that takes each new set of rows in place: rows
// whose key is unchanged get dataChanged for the roles that changed, new rows are
// inserted and gone ones removed, never a reset. A view's delegates so stay alive across
// updates, and an editor in one keeps its focus and caret while its own text comes back.
#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class AskRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // `roles` are the row maps' keys the views read; `key` names the one that keys rows.
    AskRows(QByteArrayList roles, QByteArray key, QObject *parent = nullptr);

    int count() const { return int(m_rows.size()); }
    const QVariantMap &row(int index) const { return m_rows.at(index); }
    Q_INVOKABLE QVariant get(int index, const QString &role) const;

    void setRows(const QList<QVariantMap> &rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QByteArrayList m_roles;
    QByteArray m_key;
    QList<QVariantMap> m_rows;
};
