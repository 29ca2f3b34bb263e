// The loopback output on a stand-in of the device (a plain file), with real
// reader processes: who reads it, and what a reader finds there first.
#include "camera-extension/LoopbackOutput.h"
#include "camera-extension/LoopbackReaders.h"
#include "camera-extension/Relay.h"
#include "camera-extension/Yuyv.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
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

    // Waits for the count to become `readers` and answers how long that took.
    static qint64 waitForReaders(LoopbackReaders &watch, int readers)
    {
        QElapsedTimer timer;
        timer.start();
        if (!TestSupport::waitUntil([&] { return watch.readers() == readers; }))
            return -1;
        return timer.elapsed();
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The stand-in answers no v4l2 ioctl, as v4l2loopback 0.12 answers EINVAL to
    // the client-usage subscription: both leave the node watch in charge.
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

        // A second reader opens: seen at once.
        auto second = reader(node);
        const qint64 opened = waitForReaders(watch, 2);
        QVERIFY2(opened >= 0 && opened < 500, qPrintable(QString::number(opened)));

        // One closes the node and goes on running.
        auto closer = std::make_unique<QProcess>();
        closer->start(QStringLiteral(KESTRO_CAMERA_READ), {node, QStringLiteral("--seconds"), QStringLiteral("0.5"),
                                                           QStringLiteral("--linger"), QStringLiteral("30")});
        QVERIFY(waitForReaders(watch, 3) >= 0);
        QVERIFY(waitForReaders(watch, 2) >= 0);

        // A reader that dies: its close is seen within a second.
        early->kill();
        QVERIFY(early->waitForFinished(TestSupport::hangMs));
        QElapsedTimer sinceDeath;
        sinceDeath.start();
        QVERIFY(TestSupport::waitUntil([&] { return watch.readers() == 1; }));
        QVERIFY2(sinceDeath.elapsed() < 1000, qPrintable(QString::number(sinceDeath.elapsed())));

        second->terminate();
        QVERIFY(second->waitForFinished(TestSupport::hangMs));
        QVERIFY(waitForReaders(watch, 0) >= 0);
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
        QVERIFY(waitForReaders(watch, 2) >= 0);
        QVERIFY(waitForReaders(watch, 1) >= 0);
        family->kill();
        family->waitForFinished(TestSupport::hangMs);
        QVERIFY(waitForReaders(watch, 0) >= 0);
    }

    // What a reader that opens the device finds there before the camera has
    // heard of it: the app's newest frame while under 2 s old, else the
    // placeholder; the relay's frames go out as they come.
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
        output->setLatest(live);
        QCOMPARE(content(), yuyv(live));
        // Still there while fresh, rewritten on every keep-alive.
        QTest::qWait(1000);
        QCOMPARE(content(), yuyv(live));
        // Two seconds after the app's last frame, the placeholder again.
        QVERIFY(TestSupport::waitUntil([&] { return content() == yuyv(placeholder); }, 1500));

        const QImage relayed = solid(QColor(20, 140, 90));
        output->write(relayed);
        QCOMPARE(content(), yuyv(relayed));
    }
};

QTEST_MAIN(TestLoopback)
#include "tst_loopback.moc"
