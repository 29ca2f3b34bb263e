#pragma once

#include "meetings/FileMeetingPersistence.h"
#include "support/ManualClock.h"

#include <QFile>
#include <QLocale>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <optional>

// What the store's tests share: a fresh folder per test function and a clock
// that dates what the store moves aside, so names and times can be compared.
namespace StoreFolder {

inline constexpr double kClockStart = 1750000000.0; // 15 June 2025, 15:06:40 UTC
inline const QLocale enUS(QLocale::English, QLocale::UnitedStates);

// The test class's base: call newFolder() from init().
class Rig : public QObject
{
protected:
    std::unique_ptr<QTemporaryDir> m_dir;
    ManualClock m_clock{kClockStart};

    void newFolder()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }
    QString storePath() const { return path(QStringLiteral("meetings.json")); }
    QString journalPath() const { return path(QStringLiteral("meetings.journal")); }

    std::unique_ptr<FileMeetingPersistence> makeStore()
    {
        return std::make_unique<FileMeetingPersistence>(m_dir->path(), &m_clock, enUS, QTimeZone::utc());
    }

    // What a journal or a kept list that grew from the store file names it by.
    static MeetingJournal::StoreIdentity writtenBy(const QString &storeFile)
    {
        // Read as text, as the rest of a file may not read.
        QFile file(storeFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        const QByteArray key = "\"writeID\":\"";
        const qsizetype at = bytes.indexOf(key);
        if (at < 0)
            return {};
        return {QUuid::fromString(QLatin1String(bytes.mid(at + key.size(), 36))), std::nullopt};
    }

    // What a load of the folder would give now, nothing written.
    std::optional<MeetingPersisting::Loaded> stored() const
    {
        return FileMeetingPersistence::readStored(m_dir->path(), enUS, QTimeZone::utc());
    }
};

} // namespace StoreFolder
