// A process that runs the meeting controller on the real meeting store through
// a live meeting until it is killed: it loads the store in the folder it is
// given, makes a meeting live when none is, and then streams the card page's
// states and the presenter's note edits at random (seeded by its second
// argument), with pauses past the notes' quiet second. It prints
//   "state <lines>"       once applyState() for that state returned,
//   "edit <edits> <ns>"   once setNotes() returned, with the steady clock's time,
//   "saved <lines> <edits>" once a save the controller made is on the disk.
#include "LiveEditsScript.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingController.h"
#include "platform/base/Clock.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The app's store, with each save waited for, so a save that returned is one
// on the disk, and reported.
class ReportingStore final : public MeetingPersisting
{
public:
    explicit ReportingStore(const QString &dir) : m_store(dir, nullptr, QLocale::c(), QTimeZone::utc()) {}

    QList<Meeting> loadMeetings() override { return m_store.loadMeetings(); }
    std::optional<QUuid> loadLiveID() override { return m_store.loadLiveID(); }
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) override
    {
        m_store.save(meetings, liveID);
        m_store.waitForWrites();
        for (const Meeting &meeting : meetings) {
            if (liveID && meeting.id == *liveID) {
                const int lines = meeting.state ? meeting.state->value(QLatin1String("seq")).toInt() : 0;
                report("saved " + QByteArray::number(lines) + ' ' +
                       QByteArray::number(LiveEditsScript::editsOf(meeting.userNotes)));
            }
        }
    }
    void flush() override { m_store.flush(); }

private:
    FileMeetingPersistence m_store;
};

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    MeetingController meetings(std::make_unique<ReportingStore>(QString::fromLocal8Bit(argv[1])), Clock::system());
    QRandomGenerator random(QByteArray(argv[2]).toUInt());

    // Two earlier meetings and the live one; a run killed while it made them
    // left fewer.
    while (!meetings.liveMeeting() || meetings.meetingCount() < 3) // the first call waits for the load
        meetings.newMeeting();
    const std::optional<Meeting> live = meetings.liveMeeting();
    if (!live)
        return 3;
    int lines = live->state ? live->state->value(QLatin1String("seq")).toInt() : 0;
    int edits = LiveEditsScript::editsOf(live->userNotes);
    if (edits < 0)
        return 4;

    QTimer step;
    step.setSingleShot(true);
    QObject::connect(&step, &QTimer::timeout, &app, [&] {
        const quint32 roll = random.bounded(100);
        if (roll < 55) {
            meetings.applyState(LiveEditsScript::pageState(++lines), live->id);
            report("state " + QByteArray::number(lines));
        } else if (roll < 92) {
            meetings.setNotes(LiveEditsScript::notes(++edits), live->id);
            report("edit " + QByteArray::number(edits) + ' ' + QByteArray::number(steadyNs()));
        }
        // Now and then a pause past the notes' quiet second, with nothing else saving.
        step.start(roll < 92 ? int(random.bounded(40)) : 1000 + int(random.bounded(600)));
    });
    step.start(0);
    return app.exec();
}
