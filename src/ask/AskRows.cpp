/*
 * Serves a list of variant maps to views. Role numbers are Qt::UserRole plus the name's place in
 * the constructor's list, and data(), roleNames() and the change lists in setRows() all rely on
 * that same offset. setRows() is where the rows are written: it patches the head whose keys match,
 * then swaps the tail.
 */
#include "ask/AskRows.h"

AskRows::AskRows(QByteArrayList roles, QByteArray key, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles)), m_key(std::move(key))
{
}

QVariant AskRows::get(int index, const QString &role) const
{
    if (index < 0 || index >= m_rows.size())
        return {};
    return m_rows.at(index).value(role);
}

void AskRows::setRows(const QList<QVariantMap> &rows)
{
    const QString key = QString::fromUtf8(m_key);
    const qsizetype before = m_rows.size();
    // Rows keep their place while their keys match; from the first different key on,
    // the old rows go and the new ones come.
    qsizetype same = 0;
    // With keys a, b, c before and a, c after, this stops at 1: b and c are removed and c comes in
    // as a new row, so its delegate is made again.
    while (same < before && same < rows.size() && m_rows.at(same).value(key) == rows.at(same).value(key))
        ++same;
    for (qsizetype i = 0; i < same; ++i) {
        QList<int> changed;
        for (int role = 0; role < m_roles.size(); ++role) {
            const QString name = QString::fromUtf8(m_roles.at(role));
            if (m_rows.at(i).value(name) != rows.at(i).value(name))
                changed.append(Qt::UserRole + role);
        }
        if (changed.isEmpty())
            continue;
        // Stored before the signal, because views read data() again while they handle it.
        m_rows[i] = rows.at(i);
        emit dataChanged(index(int(i)), index(int(i)), changed);
    }
    if (same < before) {
        beginRemoveRows({}, int(same), int(before - 1));
        m_rows.remove(same, before - same);
        endRemoveRows();
    }
    if (same < rows.size()) {
        beginInsertRows({}, int(same), int(rows.size() - 1));
        m_rows.append(rows.mid(same));
        endInsertRows();
    }
    // Replacing rows with equally many leaves count as it was, so nothing is emitted.
    if (m_rows.size() != before)
        emit countChanged();
}

int AskRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AskRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role < Qt::UserRole || role >= Qt::UserRole + m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromUtf8(m_roles.at(role - Qt::UserRole)));
}

QHash<int, QByteArray> AskRows::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int role = 0; role < m_roles.size(); ++role)
        names.insert(Qt::UserRole + role, m_roles.at(role));
    return names;
}

#include "moc_AskRows.cpp"
