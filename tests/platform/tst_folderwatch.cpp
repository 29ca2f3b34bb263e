// The change notices a client waits on instead of a short tick: what changes in
// the folder counts, the parent's other traffic does not, and a folder that
// comes, goes and comes again is followed.
#include "platform/base/FolderWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>

namespace {

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Whether the watch's descriptor says there is news, without waiting.
bool readable(const FolderWatch &watch)
{
    pollfd fd{watch.fd(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

} // namespace

class TestFolderWatch : public QObject
{
    Q_OBJECT

private slots:
    void entriesMadeAndRemoved()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("camera"));
        QVERIFY(QDir().mkdir(folder));
        FolderWatch watch(folder);
        QVERIFY(watch.valid());
        QVERIFY(!readable(watch));
        QVERIFY(!watch.changed());

        touch(folder + QStringLiteral("/camera.sock"));
        QVERIFY(readable(watch));
        QVERIFY(watch.changed());
        // Taken in: nothing more until the next change.
        QVERIFY(!readable(watch));
        QVERIFY(!watch.changed());

        QVERIFY(QFile::remove(folder + QStringLiteral("/camera.sock")));
        QVERIFY(watch.changed());
    }

    void theParentsOtherEntriesDontCount()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("camera"));
        FolderWatch watch(folder);
        touch(root.filePath(QStringLiteral("bus")));
        QVERIFY(QDir().mkdir(root.filePath(QStringLiteral("pulse"))));
        QVERIFY(!watch.changed());
    }

    // A folder that is not there yet is waited for; once made it counts as a
    // change, and what happens in it from then on counts too. Removed and made
    // again, it is followed again.
    void aFolderThatComesGoesAndComesAgain()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("camera"));
        FolderWatch watch(folder);
        QVERIFY(watch.valid());
        QVERIFY(!watch.changed());

        QVERIFY(QDir().mkdir(folder));
        QVERIFY(watch.changed());
        touch(folder + QStringLiteral("/camera.sock"));
        QVERIFY(watch.changed());

        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(watch.changed());
        QVERIFY(!watch.changed());
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(watch.changed());
        touch(folder + QStringLiteral("/camera.sock"));
        QVERIFY(watch.changed());
    }
};

QTEST_GUILESS_MAIN(TestFolderWatch)
#include "tst_folderwatch.moc"
