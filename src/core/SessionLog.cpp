/*
 * Writes a run's records as JSON lines, one per record. write() hands each value to the serial
 * queue, where it is checked, redacted and appended; the file is opened by the first record that
 * gets that far, so a run that logs nothing leaves no file. The file and its path are touched on
 * that queue, which spares them a lock.
 */
#include "core/SessionLog.h"

#include "core/SessionLogRedaction.h"

#include "platform/base/AppPaths.h"
#include "platform/base/Clock.h"
#include "platform/base/SerialQueue.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

SessionLog::SessionLog(const QString &dir, Clock *clock) : m_dir(dir.isEmpty() ? AppPaths::sessionsDir() : dir)
{
    const double now = (clock ? *clock : Clock::system()).now();
    // The name has whole seconds: 1740819907.9 gives "2025-03-01T09:05:07Z", and the colons then
    // become dashes.
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000)), Qt::UTC);
    m_baseName = created.toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
    AppPaths::makePrivateDir(m_dir);
    m_queue = std::make_unique<SerialQueue>(QStringLiteral("ai.brightloom.kestro.sessionlog"));
}

// Defined here because unique_ptr needs the complete SerialQueue to delete it, and the header only
// declares it.
SessionLog::~SessionLog() = default;

QString SessionLog::logPath() const
{
    QString path;
    // append() sets m_openedPath on the queue, so it is read there too. Until a file is open the
    // answer is the name without a suffix.
    m_queue->sync([&] {
        path = m_openedPath.isEmpty() ? m_dir + QLatin1Char('/') + m_baseName + QStringLiteral(".jsonl") : m_openedPath;
    });
    return path;
}

void SessionLog::write(const QVariant &value)
{
    m_queue->async([this, value] {
        const int type = value.typeId();
        // A bare string or number is dropped here, since a QJsonDocument holds an object or an
        // array at its top.
        const bool container = type == QMetaType::QVariantMap || type == QMetaType::QVariantHash ||
                               type == QMetaType::QVariantList || type == QMetaType::QStringList ||
                               type == QMetaType::QJsonObject || type == QMetaType::QJsonArray ||
                               (type == QMetaType::QJsonValue &&
                                (value.toJsonValue().isObject() || value.toJsonValue().isArray())) ||
                               (type == QMetaType::QJsonDocument && !value.toJsonDocument().isNull());
        if (!container)
            return;
        const auto json = SessionLogRedaction::toJson(value);
        if (!json)
            return;
        // Compact output has no line breaks and escapes those inside strings, so a record stays on
        // one line.
        QByteArray line = json->isObject() ? QJsonDocument(json->toObject()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(json->toArray()).toJson(QJsonDocument::Compact);
        line.append('\n');
        append(line);
    });
}

void SessionLog::flush()
{
    m_queue->drain();
}

void SessionLog::append(const QByteArray &line)
{
    if (!m_file) {
        // A run that starts in the same second as an earlier one gets a file of
        // its own rather than starting the earlier run's file afresh.
        for (int n = 1; n < 100 && !m_file; ++n) {
            const QString path = m_dir + QLatin1Char('/') + m_baseName +
                                 (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".jsonl");
            auto file = std::make_unique<QFile>(path);
            // NewOnly makes creating the file and testing for it one step: a taken name fails, and
            // the loop goes on to "-2", up to "-99".
            if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                m_openedPath = path;
                m_file = std::move(file);
            } else if (!file->exists()) {
                return; // not writable: drop, and try again at the next record
            }
        }
        // With all 99 names taken the record is dropped, and the next one searches again.
        if (!m_file)
            return;
    }
    m_file->seek(m_file->size());
    m_file->write(line);
    m_file->flush();
}
