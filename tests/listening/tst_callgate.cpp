/*
 * Checks the decisions about whether a call is on and who holds the microphone, without audio
 * hardware or real time. CallGate is fed a camera state, a microphone state and a time in seconds,
 * and each answer depends on the updates before it, so a timeline row is one ordered story for one
 * gate. MicUsers reads a process list from a fake source and is checked through its names, its
 * users and its plain list of ids. ListeningRule is a pure function of two flags and is tried with
 * each combination.
 */
#include "listening/CallGate.h"
#include "listening/ListeningRule.h"
#include "listening/MicUsers.h"

#include <QCoreApplication>
#include <QTest>

#include <optional>

namespace {

// One call of the gate and what it should answer. camera: 1 watched, 0 not
// watched, -1 not known.
struct Step
{
    // Seconds, passed to the gate as an argument, so a row can cover minutes without waiting.
    // Times within a row must not run backwards.
    double now;
    int camera;
    bool micHeld;
    bool inCall;
};

// From `from` to `to` (inclusive) every 2 s, as the call check ticks.
QList<Step> ticks(double from, double to, int camera, bool micHeld, bool inCall)
{
    QList<Step> steps;
    // Whole numbers of this size are exact in a double, so the end is really reached: ticks(2,
    // 118, ...) gives 59 steps, the last at 118. If the span isn't a multiple of 2, the last step
    // falls short of the end.
    for (double now = from; now <= to; now += 2)
        steps.append({now, camera, micHeld, inCall});
    return steps;
}

// Hands back whatever list a test puts in, so MicUsers can be tried with made-up ids and pids.
class FakeProcesses final : public AudioProcessSource
{
public:
    QList<AudioProcess> list;
    QList<AudioProcess> processes() const override { return list; }
};

} // namespace

// Lets these lists be used as QTest data columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(QList<AudioProcess>)

class TestCallGate : public QObject
{
    Q_OBJECT

private slots:
    void listeningRule()
    {
        for (bool live : {false, true}) {
            for (bool other : {false, true}) {
                // Either flag is enough for the microphone, while the call's audio needs both.
                // With live false and other true, the microphone is on and the call audio off.
                QCOMPARE(ListeningRule::mic(live, other), live || other);
                QCOMPARE(ListeningRule::callAudio(live, other), live && other);
            }
        }
    }

    // The rows fix these rules. A sighting of the camera keeps the call on for 120 s whatever the
    // microphone does: after one at 0, 119.999 is still in and 120 may be out. From then on the
    // call lasts only if the microphone was held at the sighting and at each known step since; one
    // release, even inside the grace, can't be made good by holding it again. A new sighting
    // starts afresh: seen at 100 with the microphone held, the call is still on at 400.
    void timeline_data()
    {
        QTest::addColumn<QList<Step>>("steps");

        // While the camera has never been known, the answer is in a call, even with the microphone
        // free at 1000 s.
        QTest::addRow("camera never reported")
            << QList<Step>{{0, -1, false, true}, {500, -1, true, true}, {1000, -1, false, true}};
        // Known to be unwatched and never seen before: a held microphone alone doesn't make a
        // call.
        QTest::addRow("never watched, whatever the mic does")
            << QList<Step>{{0, 0, false, false}, {2, 0, true, false}, {200, 0, true, false}};
        // A watched camera is enough by itself; the microphone is free throughout.
        QTest::addRow("watched") << QList<Step>{{0, 1, false, true}, {1000, 1, false, true}};

        // Watched at 0 with the mic held, then unwatched with the mic held: still
        // in a call at 119 s and on; a release at 200 s ends it, and holding the
        // mic again at 202 s does not bring it back.
        QTest::addRow("held mic, release at 200, held again at 202")
            << QList<Step>{{0, 1, true, true}} + ticks(2, 118, 0, true, true) + QList<Step>{{119, 0, true, true}} +
                   ticks(120, 198, 0, true, true) +
                   QList<Step>{{200, 0, false, false}, {202, 0, true, false}, {300, 0, true, false}} +
                   QList<Step>{{302, 1, true, true}, {500, 0, true, true}};

        // Watched at 0 with the mic free, then the mic held from then on: a call
        // only during the grace.
        QTest::addRow("mic taken after the sighting")
            << QList<Step>{{0, 1, false, true}} + ticks(2, 118, 0, true, true) +
                   QList<Step>{{119.999, 0, true, true}, {120, 0, true, false}, {122, 0, true, false}};

        // A release during the grace does not end the call early, but at 120 s.
        QTest::addRow("release during the grace")
            << QList<Step>{{0, 1, true, true},  {30, 0, true, true},  {40, 0, false, true},
                           {50, 0, true, true}, {119, 0, true, true}, {120, 0, true, false}};

        // Each sighting starts the grace again and takes the mic's state anew.
        QTest::addRow("sighted again") << QList<Step>{{0, 1, false, true},  {100, 1, true, true}, {150, 0, true, true},
                                                      {219, 0, true, true}, {220, 0, true, true}, {400, 0, true, true}};

        // A watched flag of none changes nothing.
        QTest::addRow("unknown in between")
            << QList<Step>{{0, 1, true, true}, {100, -1, false, true}, {130, 0, true, true}};
    }

    void timeline()
    {
        QFETCH(QList<Step>, steps);
        // One gate for the whole row, since the steps build on the state left by the earlier ones.
        CallGate gate;
        for (const Step &step : steps) {
            // The test's -1 becomes an empty optional, which the gate treats differently from
            // false.
            const std::optional<bool> camera = step.camera < 0 ? std::nullopt : std::optional<bool>(step.camera == 1);
            // The message gives the time of the step, because the line number is the same for all
            // of them.
            QVERIFY2(gate.update(camera, step.micHeld, step.now) == step.inCall,
                     qPrintable(QStringLiteral("at %1 s").arg(step.now)));
        }
    }

    void unknownCameraLeavesGateAlone()
    {
        CallGate gate;
        gate.update(true, true, 10);
        // By 500 the grace from the sighting at 10 is long over and the microphone is free, so a
        // known unwatched camera would end the call here. The unknown one neither ends it nor
        // counts as a release, as the two fields below show.
        QVERIFY(gate.update(std::nullopt, false, 500));
        QCOMPARE(gate.cameraSeenAt, std::optional<double>(10));
        QVERIFY(gate.micHeldSinceCamera);
    }

    // The braces fill AudioProcess in the order object id, recording or not, pid, bundle id.
    void micUsers_data()
    {
        // Converted to the field's 32-bit type up front, because a narrowing conversion inside the
        // braces below wouldn't compile.
        const auto own = std::int32_t(QCoreApplication::applicationPid());
        QTest::addColumn<QList<AudioProcess>>("processes");
        QTest::addColumn<QStringList>("names");

        QTest::addRow("nobody") << QList<AudioProcess>{} << QStringList{};
        QTest::addRow("nobody recording")
            << QList<AudioProcess>{{1, false, 100, "us.zoom.xos"}, {2, false, 101, "com.microsoft.teams2"}}
            << QStringList{};
        // Object 7 comes before 5 in the result: the source's order is kept and nothing is sorted
        // by id.
        QTest::addRow("in order") << QList<AudioProcess>{{7, true, 100, "us.zoom.xos"},
                                                         {3, false, 101, "com.other"},
                                                         {5, true, 102, "com.microsoft.teams2"}}
                                  << QStringList{"us.zoom.xos", "com.microsoft.teams2"};
        // The second entry has no bundle id and would otherwise show up as a pid, so it is the pid
        // that must rule it out.
        QTest::addRow("ourselves left out, whatever our id")
            << QList<AudioProcess>{{1, true, own, "us.zoom.xos"}, {2, true, own, ""}} << QStringList{};
        QTest::addRow("no bundle id") << QList<AudioProcess>{{9, true, 4711, ""}} << QStringList{"pid 4711"};
        // A pid of 0 is still shown as a user of the microphone and not dropped.
        QTest::addRow("no bundle id, no pid") << QList<AudioProcess>{{9, true, 0, ""}} << QStringList{"pid 0"};
        // Being from com.apple isn't enough to be left out: FaceTime stays, as a call app would.
        // Endings such as .xpc or .x86_64 don't save a service from the match.
        QTest::addRow("system services left out")
            << QList<AudioProcess>{{1, true, 10, "com.apple.CoreSpeech"},
                                   {2, true, 11, "com.apple.corespeech.xpc"},
                                   {3, true, 12, "com.apple.siri.embeddedspeech"},
                                   {4, true, 13, "com.apple.assistantd"},
                                   {5, true, 14, "com.apple.SpeechRecognitionCore.brokerd"},
                                   {6, true, 15, "com.apple.speech.speechsynthesisd.x86_64"},
                                   {7, true, 16, "com.apple.accessibility.heard"},
                                   {8, true, 17, "com.apple.FaceTime"}}
            << QStringList{"com.apple.FaceTime"};
        // These differ from the left-out services in case or stop short of the full prefix:
        // com.apple.Speech is neither com.apple.speech nor com.apple.SpeechRecognitionCore.
        QTest::addRow("prefixes compare case-sensitively")
            << QList<AudioProcess>{{1, true, 10, "com.apple.Speech"},
                                   {2, true, 11, "com.apple.SIRI"},
                                   {3, true, 12, "com.apple.COREspeech"}}
            << QStringList{"com.apple.Speech", "com.apple.SIRI", "com.apple.COREspeech"};
    }

    void micUsers()
    {
        QFETCH(QList<AudioProcess>, processes);
        QFETCH(QStringList, names);

        FakeProcesses source;
        source.list = processes;
        QCOMPARE(MicUsers::names(source), names);

        const QList<MicUsers::User> users = MicUsers::current(source);
        // Same size as the names, so both views leave out the same number of processes.
        QCOMPARE(users.size(), names.size());
        for (const MicUsers::User &user : users) {
            // Object ids are unique within each row, so the match is unambiguous.
            const auto found = std::find_if(processes.begin(), processes.end(),
                                            [&](const AudioProcess &p) { return p.object == user.object; });
            // A failed check returns from the test, so the line after it never dereferences the
            // end iterator.
            QVERIFY(found != processes.end());
            QVERIFY(found->runningInput);
        }

        // Unlike the two views above, this one is unfiltered: ids of idle processes, of ourselves
        // and of system services are expected too, in the source's order.
        QList<std::uint32_t> ids;
        for (const AudioProcess &process : std::as_const(processes))
            ids.append(process.object);
        QCOMPARE(MicUsers::processes(source), ids);
    }
};

QTEST_GUILESS_MAIN(TestCallGate)
#include "tst_callgate.moc"
