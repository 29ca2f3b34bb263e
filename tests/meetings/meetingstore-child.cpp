// A process that runs the meeting store through LiveMeetingScript until it is
// killed: it loads the store in the folder it is given (taking in a journal an
// earlier run left), goes on from the step it finds, and prints "synced <step>"
// once each step's save is on the disk.
//
// With a second argument, a number of bytes, it dies at its first write of a
// file past that size, at once, as a kill would leave the write.
#include "LiveMeetingScript.h"
#include "meetings/FileMeetingPersistence.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void dieAtOnce(int)
{
    ::_exit(9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    if (argc == 3) {
        std::signal(SIGXFSZ, dieAtOnce);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(QByteArray(argv[2]).toULongLong());
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    }
    FileMeetingPersistence store(QString::fromLocal8Bit(argv[1]), nullptr, QLocale::c(), QTimeZone::utc());
    QList<Meeting> meetings = store.loadMeetings();
    int step = 0;
    if (!meetings.isEmpty() && meetings.first().state)
        step = meetings.first().state->value(QLatin1String("step")).toInt();
    const QUuid live = LiveMeetingScript::meetingID(0);
    for (;;) {
        ++step;
        meetings = LiveMeetingScript::meetingsAt(step, meetings);
        store.save(meetings, live);
        store.waitForWrites();
        std::printf("synced %d\n", step);
        std::fflush(stdout);
    }
}
