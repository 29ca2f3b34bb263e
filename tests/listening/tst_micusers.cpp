// The reading of who else holds the microphone, asked every 2 s by the call
// check: an answer that changed lands on the main thread, and the same answer
// again ends on the reader's own queue, so an idle app is not woken for it.
#include "listening/MicUsersReader.h"
#include "support/FakeAudioHardware.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

namespace {
AudioProcess recorder(std::uint32_t pid, const QString &id)
{
    AudioProcess process;
    process.object = pid;
    process.pid = std::int32_t(pid);
    process.bundleID = id;
    process.runningInput = true;
    return process;
}
} // namespace

class TestMicUsers : public QObject
{
    Q_OBJECT

private slots:
    void onlyAChangedAnswerLands()
    {
        FakeAudioHardware audio;
        MicUsersReader reader(audio);
        QSignalSpy answered(&reader, &MicUsersReader::answered);

        audio.setProcesses({recorder(4242, QStringLiteral("us.zoom.xos"))});
        reader.ask();
        QVERIFY(answered.wait(TestSupport::hangMs));
        QCOMPARE(reader.names(), QStringList{QStringLiteral("us.zoom.xos")});

        // The same answer: read, and nothing is posted back.
        for (int i = 0; i < 3; ++i) {
            const int reads = audio.processReads();
            reader.ask();
            QVERIFY(TestSupport::waitUntil([&] { return audio.processReads() > reads && !reader.isAsking(); }));
        }
        QCoreApplication::processEvents();
        QCOMPARE(answered.size(), 1);
        QCOMPARE(reader.names(), QStringList{QStringLiteral("us.zoom.xos")});

        audio.setProcesses({});
        reader.ask();
        QVERIFY(answered.wait(TestSupport::hangMs));
        QCOMPARE(reader.names(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestMicUsers)
#include "tst_micusers.moc"
