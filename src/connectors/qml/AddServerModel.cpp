/*
 * Keeps the fields of an add-server form and runs one add at a time against the store. A field's
 * setter drops an error about what it changes and emits `changed` once for both. add() raises
 * m_checking and passes copies of the fields to run(), which holds the model and the store weakly
 * across its await, then lowers m_checking and leaves either an error or an `added` signal.
 */
#include "connectors/qml/AddServerModel.h"

#include "connectors/ConnectorsLog.h"
#include "platform/base/Detached.h"
#include "platform/base/KestroError.h"
#include "platform/base/Text.h"

#include <QSet>

AddServerModel::AddServerModel(QObject *parent) : QObject(parent) {}

void AddServerModel::setStore(ConnectorStore *store)
{
    if (store == m_store)
        return;
    m_store = store;
    emit storeChanged();
}

void AddServerModel::setField(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    emit changed();
}

// Emits nothing itself: the setters call it before their own `changed`, which then covers value
// and error together. A failure that came without a field leaves m_errorField empty, which equals
// no field, so its text stays until the next add().
void AddServerModel::mended(AddServerError::Field field)
{
    if (m_errorField == field || m_errorField == AddServerError::Field::All) {
        m_error.clear();
        m_errorField.reset();
    }
}

void AddServerModel::setName(const QString &name)
{
    if (name != m_name)
        mended(AddServerError::Field::Name);
    setField(m_name, name);
}

void AddServerModel::setUrl(const QString &url)
{
    if (url != m_url)
        mended(AddServerError::Field::Address);
    setField(m_url, url);
}

void AddServerModel::setToken(const QString &token)
{
    if (token != m_token)
        mended(AddServerError::Field::Token);
    setField(m_token, token);
}

void AddServerModel::setAllowWrites(bool allow)
{
    if (allow == m_allowWrites)
        return;
    m_allowWrites = allow;
    mended(AddServerError::Field::AllowWrites);
    emit changed();
}

bool AddServerModel::canAdd() const
{
    // One typed field is enough: a name of two spaces beside a typed address passes, spaces in
    // both don't.
    return !m_checking && !(Text::trimSpaces(m_name).isEmpty() && Text::trimSpaces(m_url).isEmpty());
}

QString AddServerModel::addLabel() const
{
    return m_checking ? QStringLiteral("Checking…") : QStringLiteral("Add");
}

QString AddServerModel::explanation() const
{
    return m_allowWrites
               ? QStringLiteral(
                     "The Agent can use every tool the server has, including ones that write, send or delete.")
               : QStringLiteral("The Agent gets only the tools the server marks read-only.");
}

void AddServerModel::add()
{
    if (!canAdd() || !m_store)
        return;
    m_checking = true;
    m_error.clear();
    m_errorField.reset();
    emit changed();
    detached(run(QPointer<AddServerModel>(this), m_store, m_name, m_url, m_token, m_allowWrites), lcConnectors());
}

QCoro::Task<> AddServerModel::run(QPointer<AddServerModel> self, QPointer<ConnectorStore> store, QString name,
                                  QString url, QString token, bool allowWrites)
{
    // QCoro starts a task at once, so these ids are read before add() returns, while the store it
    // checked still exists.
    QSet<QString> before;
    for (const ConnectorStore::Entry &entry : store->entries())
        before.insert(entry.spec.id);
    QString failure;
    std::optional<AddServerError::Field> field;
    try {
        co_await store->addServer(std::move(name), std::move(url), std::move(token), allowWrites);
    } catch (const AddServerError &error) {
        failure = error.message();
        field = error.field();
    } catch (const KestroError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    self->m_checking = false;
    if (!failure.isEmpty()) {
        self->m_error = failure;
        self->m_errorField = field;
        emit self->changed();
        co_return;
    }
    // The new id is found by comparison: with a and b before and a, b, c now, c is reported if it
    // is custom. It stays empty when the store is gone or lists nothing new.
    QString added;
    if (store) {
        for (const ConnectorStore::Entry &entry : store->entries()) {
            if (entry.spec.custom && !before.contains(entry.spec.id))
                added = entry.spec.id;
        }
    }
    emit self->changed();
    emit self->added(added);
}

#include "moc_AddServerModel.cpp"
