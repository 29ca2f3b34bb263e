// Why the last list handed over is not on the disk: told to the controller
// after each failed save and once when one works again, and logged once a reason
// while it lasts, as a failed append to the journal is.
#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingsLog.h"

#include <QFileInfo>

std::optional<MeetingPersisting::WriteTrouble> FileMeetingPersistence::writeTrouble() const
{
    std::lock_guard lock(m_troubleMutex);
    return m_trouble;
}

void FileMeetingPersistence::setOnWriteTrouble(std::function<void()> changed)
{
    std::lock_guard lock(m_troubleMutex);
    m_onTrouble = std::move(changed);
}

void FileMeetingPersistence::setTrouble(std::optional<WriteTrouble> trouble)
{
    std::function<void()> tell;
    {
        std::lock_guard lock(m_troubleMutex);
        // Each failure is told, so the controller knows to try again; a working
        // write only when it ends a failure.
        if (!trouble && !m_trouble)
            return;
        m_trouble = std::move(trouble);
        tell = m_onTrouble;
    }
    if (tell)
        tell();
}

bool FileMeetingPersistence::FailureLog::fresh(const QString &reason)
{
    if (reason == m_logged)
        return false;
    m_logged = reason;
    return true;
}

bool FileMeetingPersistence::FailureLog::ended()
{
    if (m_logged.isEmpty())
        return false;
    m_logged.clear();
    return true;
}

void FileMeetingPersistence::writeFailed(const QString &reason)
{
    m_writeFailure = reason;
    if (m_storeFailures.fresh(reason))
        qCWarning(lcMeeting).noquote() << "meeting store not written:" << reason;
}

QList<MeetingPersisting::SetAside> FileMeetingPersistence::setAside() const
{
    std::lock_guard lock(m_troubleMutex);
    return m_setAside;
}

std::optional<MeetingPersisting::UnfinishedDelete> FileMeetingPersistence::unfinishedDelete() const
{
    std::lock_guard lock(m_troubleMutex);
    return m_unfinished;
}

void FileMeetingPersistence::tellSetAside(const SetAside &aside)
{
    std::function<void()> tell;
    {
        std::lock_guard lock(m_troubleMutex);
        m_setAside.removeIf([&](const SetAside &told) { return told.pending && told.what == aside.what; });
        m_setAside.append(aside);
        tell = m_onTrouble;
    }
    if (tell)
        tell();
}

void FileMeetingPersistence::forgetPendingAside()
{
    std::function<void()> tell;
    {
        std::lock_guard lock(m_troubleMutex);
        if (m_setAside.removeIf([](const SetAside &told) { return told.pending; }) == 0)
            return;
        tell = m_onTrouble;
    }
    if (tell)
        tell();
}

void FileMeetingPersistence::tellUnfinished(const std::optional<UnfinishedDelete> &unfinished)
{
    std::function<void()> tell;
    {
        std::lock_guard lock(m_troubleMutex);
        // A delete of a meeting whose changes went aside takes that file too.
        const qsizetype before = m_setAside.size();
        m_setAside.removeIf([](const SetAside &aside) { return !QFileInfo::exists(aside.path); });
        if (unfinished == m_unfinished && m_setAside.size() == before)
            return;
        m_unfinished = unfinished;
        tell = m_onTrouble;
    }
    if (tell)
        tell();
}
