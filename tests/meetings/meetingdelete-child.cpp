// A process that deletes meetings through the meeting controller on the real
// meeting store, with the meetings' backend client beside it as the app has it
// (signed out, so a shared link's withdrawal stays owed), and kills itself with
// SIGKILL at a chosen step of the delete that touches the disk:
//   meetingdelete-child <store folder> <keep folder> <meeting id | all> <step> [notes]
// It loads the store (with the keep folder), ends the live meeting, and, to
// delete all, starts a new live meeting with the notes given. Once that is on
// the disk it prints "ready", then deletes the meeting (or all but the live
// one) and quits as the app does, flushing the store. Counted from the delete
// on, the step-th call that makes a file's bytes or name durable or changes a
// name (an fsync, a rename, an unlink) kills it before it runs; with a step past
// the last it prints "done <steps>" and exits.
//
// The calls are this program's own definitions of the system's functions, which
// the store and Qt's file calls reach before the C library's, and which do the
// work through the system calls themselves.
#include "core/Account.h"
#include "core/Keychain.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingController.h"
#include "platform/base/Clock.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_steps{0};
long g_killAt = 0;

void step()
{
    if (!g_counting.load())
        return;
    if (++g_steps == g_killAt)
        ::kill(::getpid(), SIGKILL);
}

} // namespace

extern "C" {

int fsync(int fd)
{
    step();
    return int(::syscall(SYS_fsync, fd));
}

int fdatasync(int fd)
{
    step();
    return int(::syscall(SYS_fdatasync, fd));
}

int rename(const char *from, const char *to)
{
    step();
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    step();
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, 0));
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    step();
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

int unlink(const char *path)
{
    step();
    return int(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int unlinkat(int dir, const char *path, int flags)
{
    step();
    return int(::syscall(SYS_unlinkat, dir, path, flags));
}

} // extern "C"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5 && argc != 6)
        return 2;
    const QString what = QString::fromLocal8Bit(argv[3]);
    g_killAt = QByteArray(argv[4]).toLong();
    auto owned = std::make_unique<FileMeetingPersistence>(
        QString::fromLocal8Bit(argv[1]), nullptr, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    owned->setKeepFolders({QString::fromLocal8Bit(argv[2])});
    FileMeetingPersistence *store = owned.get();
    const QStringList folders = QStringList{store->dir()} + store->keepFolders();
    MeetingController meetings(std::move(owned), Clock::system());
    auto prefs = Preferences::inMemory({{QStringLiteral("apiBase"), QStringLiteral("http://127.0.0.1:9/")}});
    MemorySecretStore secrets;
    Keychain keychain(secrets);
    QNetworkAccessManager network;
    Account account(*prefs, keychain, network);
    MeetingBackend backend(account, meetings, Clock::system(), folders);
    meetings.onDelete = [&backend](const Meeting &meeting) { backend.meetingDeleted(meeting); };
    const QDeadlineTimer deadline(60'000);
    while (!meetings.isLoaded() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!meetings.isLoaded())
        return 4;
    meetings.endMeeting();
    if (what == QLatin1String("all")) {
        meetings.newMeeting();
        if (!meetings.liveID())
            return 5;
        meetings.setNotes(QString::fromLocal8Bit(argc == 6 ? argv[5] : ""), *meetings.liveID());
        meetings.save(); // not held for the notes' quiet second
    }
    store->waitForWrites();
    std::printf("ready\n");
    std::fflush(stdout);

    g_counting = true;
    if (what == QLatin1String("all"))
        meetings.deleteMeetings();
    else
        meetings.deleteMeeting(QUuid::fromString(what));
    meetings.flushNow();
    g_counting = false;
    std::printf("done %ld\n", g_steps.load());
    std::fflush(stdout);
    ::_exit(0);
}
