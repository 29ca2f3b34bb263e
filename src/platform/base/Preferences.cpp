/*
 * Keeps preferences in one of two stores: QSettings when m_settings is set, otherwise the map in
 * m_memory. The factory that makes the object settles which, and the reads and writes then branch
 * on that pointer. The typed reads go through value() and judge the kind of the QVariant they get,
 * while writes are announced through changed().
 */
#include "platform/base/Preferences.h"

#include <QSettings>

std::unique_ptr<Preferences> Preferences::system()
{
    auto settings = std::make_unique<QSettings>(QStringLiteral("brightloom"), QStringLiteral("kestro"));
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<Preferences>(new Preferences(std::move(settings), {}));
}

std::unique_ptr<Preferences> Preferences::inMemory(const QVariantMap &initial)
{
    return std::unique_ptr<Preferences>(new Preferences(nullptr, initial));
}

Preferences::Preferences(std::unique_ptr<QSettings> settings, QVariantMap memory)
    : m_settings(std::move(settings)), m_memory(std::move(memory))
{
}

Preferences::~Preferences() = default;

bool Preferences::contains(const QString &key) const
{
    return m_settings ? m_settings->contains(key) : m_memory.contains(key);
}

QVariant Preferences::value(const QString &key) const
{
    return m_settings ? m_settings->value(key) : m_memory.value(key);
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    if (m_settings)
        m_settings->setValue(key, value);
    else
        m_memory.insert(key, value);
    // Emitted even when the new value equals the old one, so a directly connected handler must not
    // write the same key back unconditionally.
    emit changed(key);
}

void Preferences::remove(const QString &key)
{
    // An absent key is left alone, so changed() is emitted only for a key that was there.
    if (!contains(key))
        return;
    if (m_settings)
        m_settings->remove(key);
    else
        m_memory.remove(key);
    emit changed(key);
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return std::nullopt;
}

std::optional<bool> Preferences::boolean(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        // Only these exact lower-case spellings count: "True" or "1" reads as nothing.
        const QString s = v.toString();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> Preferences::integer(const QString &key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        // ok turns false on empty text, a fraction or an overflow: "42" gives 42, "4.2" gives
        // nothing.
        const qint64 n = v.toString().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void Preferences::sync()
{
    if (m_settings)
        m_settings->sync();
}

#include "moc_Preferences.cpp"
