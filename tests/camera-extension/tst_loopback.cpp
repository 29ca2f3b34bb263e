// The loopback output on a stand-in of the device (a plain file), with real
// reader processes: who reads it, and what a reader finds there first.
#include "camera-extension/LoopbackOutput.h"
#include "camera-extension/LoopbackReaders.h"
#include "camera-extension/Relay.h"
#include "camera-extension/Yuyv.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>

namespace {

constexpr int width = 1280;
constexpr int height = 720;

QImage solid(QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QByteArray yuyv(const QImage &image)
{
    QByteArray out(width * height * 2, Qt::Uninitialized);
    Yuyv::convert(image.constBits(), width, height, image.bytesPerLine(), reinterpret_cast<uchar *>(out.data()));
    return out;
}

// A call app in miniature: a shell that opens the node and then holds it open
// while it sleeps, or closes it first with `closeAfter`.
std::unique_ptr<QProcess> reader(const QString &node, const QString &script = QStringLiteral("exec sleep 30"))
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; ") + script, node});
    process->waitForStarted();
    return process;
}

} // namespace

class TestLoopback : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString standIn(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return path;
    }

    // Waits for the count to become `readers`.
    static bool waitForReaders(LoopbackReaders &watch, int readers)
    {
        return TestSupport::waitUntil([&] { return watch.readers() == readers; });
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The stand-in answers no v4l2 ioctl, as v4l2loopback 0.12 answers EINVAL to
    // the client-usage subscription: both leave the node watch in charge. (How
    // soon an open and a death are seen is bench_camera_loopback_readers' figure.)
    void readersAreCounted()
    {
        const QString node = standIn(QStringLiteral("video7"));
        // One reader that is there before the camera starts.
        auto early = reader(node);
        QVERIFY(TestSupport::waitUntil([&] {
            return LoopbackReaders::countHolders(
                       [&] {
                           struct stat st = {};
                           ::stat(QFile::encodeName(node).constData(), &st);
                           return st;
                       }(),
                       ::getpid()) == 1;
        }));

        const UniqueFd own(::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC));
        LoopbackReaders watch(own.get(), node);
        QVERIFY(!watch.usesModuleEvent());
        // This process's own descriptor is no reader.
        QCOMPARE(watch.readers(), 1);
        QSignalSpy changes(&watch, &LoopbackReaders::readersChanged);

        // A second reader opens: seen.
        auto second = reader(node);
        QVERIFY(waitForReaders(watch, 2));

        // One closes the node, once it has been counted, and goes on running.
        auto closer = reader(node, QStringLiteral("read line; exec 3<&-; exec sleep 30"));
        QVERIFY(waitForReaders(watch, 3));
        closer->write("\n");
        QVERIFY(waitForReaders(watch, 2));

        // A reader that dies: its close is seen.
        early->kill();
        QVERIFY(early->waitForFinished(TestSupport::hangMs));
        QVERIFY(waitForReaders(watch, 1));

        second->terminate();
        QVERIFY(second->waitForFinished(TestSupport::hangMs));
        QVERIFY(waitForReaders(watch, 0));
        closer->kill();
        closer->waitForFinished(TestSupport::hangMs);
        QCOMPARE(changes.last().first().toInt(), 0);
        // Every change was told once.
        for (qsizetype i = 1; i < changes.size(); ++i)
            QVERIFY(changes[i].first() != changes[i - 1].first());
    }

    // A child that shares its parent's descriptor lets go of it without any
    // event, as the parent still holds it; the count is taken again while
    // someone reads.
    void sharedHolderIsSeenLeaving()
    {
        const QString node = standIn(QStringLiteral("video8"));
        const UniqueFd own(::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC));
        LoopbackReaders watch(own.get(), node);
        // The fork is no open either: the second holder shows with a recount.
        auto family = reader(node, QStringLiteral("sleep 1.5 & exec sleep 30"));
        QVERIFY(waitForReaders(watch, 2));
        QVERIFY(waitForReaders(watch, 1));
        family->kill();
        family->waitForFinished(TestSupport::hangMs);
        QVERIFY(waitForReaders(watch, 0));
    }

    // What a reader that opens the device finds there before the camera has
    // heard of it: the app's newest frame while under 2 s old, else the
    // placeholder; the relay's frames go out as they come. The frame's age is
    // bounded from the test's side of each write: a write seen before its 2 s
    // were over was the frame, and the placeholder comes no sooner than 2 s
    // after it, however busy the machine.
    void idleDeviceHoldsTheNewestFrame()
    {
        const QString node = standIn(QStringLiteral("video9"));
        const QImage placeholder = Relay::makePlaceholder();
        auto output = LoopbackOutput::openAt(node, [&] { return placeholder; }).output;
        QVERIFY(output);
        const auto content = [&] {
            QFile file(node);
            file.open(QIODevice::ReadOnly);
            return file.read(width * height * 2);
        };
        QCOMPARE(content(), yuyv(placeholder));

        // The app's first frame replaces the placeholder at once.
        const QImage live = solid(QColor(200, 30, 60));
        quint64 setAt = Relay::monotonicNs();
        output->setLatest(live);
        QCOMPARE(content(), yuyv(live));

        // Still there a second on, while fresh, rewritten on every keep-alive:
        // the stand-in is emptied, and the next keep-alive writes the frame
        // again. A round that a busy machine stretched past the frame's 2 s tells
        // nothing, and is made again with the frame set anew.
        bool seenFresh = false;
        QDeadlineTimer deadline(TestSupport::hangMs);
        while (!seenFresh && !deadline.hasExpired()) {
            setAt = Relay::monotonicNs();
            output->setLatest(live);
            QTest::qWait(1000);
            QVERIFY(QFile(node).open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray rewritten;
            QVERIFY(TestSupport::waitUntil([&] { return !(rewritten = content()).isEmpty(); }));
            if (Relay::monotonicNs() - setAt <= Relay::freshNs) {
                QCOMPARE(rewritten, yuyv(live));
                seenFresh = true;
            }
        }
        QVERIFY2(seenFresh, "no keep-alive came within 2 s of the frame");

        // After the app's last frame, the placeholder again, never before its 2 s are over.
        QVERIFY(TestSupport::waitUntil([&] { return content() == yuyv(placeholder); }));
        QVERIFY(Relay::monotonicNs() - setAt > Relay::freshNs);

        const QImage relayed = solid(QColor(20, 140, 90));
        output->write(relayed);
        QCOMPARE(content(), yuyv(relayed));
    }
};

QTEST_MAIN(TestLoopback)
#include "tst_loopback.moc"
