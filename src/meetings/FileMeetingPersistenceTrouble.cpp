// Why the last list handed over is not on the disk: told to the controller
// after each failed save and once when one works again, and logged once a reason.
#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingsLog.h"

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

void FileMeetingPersistence::writeFailed(const QString &reason)
{
    m_writeFailure = reason;
    if (reason == m_loggedFailure)
        return;
    m_loggedFailure = reason;
    qCWarning(lcMeeting).noquote() << "meeting store not written:" << reason;
}
