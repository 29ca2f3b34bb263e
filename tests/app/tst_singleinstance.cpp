/*
 * Checks that one running instance owns a Unix socket and that later launches pass their links to
 * it. In most tests several SingleInstance objects in this one process stand for the launches: one
 * claims a path in a fresh temporary folder, the next fails to claim it and hands off instead. The
 * rest cover the socket's permissions, its longest path, the choice of its folder, and a listener
 * of another user. That last one needs a real second process, which reports back through a pipe.
 */
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The permission bits alone: file type and sticky bit are masked off, so a folder set to 01777
// reads as 0777. A failed stat gives -1, which equals no real mode.
int modeOf(const QString &path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// A listener at the path that runs as another user ("nobody"), in a child
// process; it reports through the pipe whether anything reached it.
pid_t listenAsAnotherUser(const QByteArray &path, int reportFd)
{
    // Only the parent returns, with the child's pid or -1 if the fork failed. The child stays in
    // this function until it exits or is killed, so it never runs the test's own code.
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0)
        ::_exit(3);
    ::chmod(path.constData(), 0777);
    // Written only after listen, so a parent that has read the L knows a connection can be made.
    if (::write(reportFd, "L", 1) != 1)
        ::_exit(4);
    for (;;) {
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0)
            ::_exit(5);
        char byte;
        // A peer that connects and closes without sending makes read return 0 and is not reported;
        // only a byte that arrives counts.
        if (::read(peer, &byte, 1) == 1 && ::write(reportFd, "R", 1) != 1)
            ::_exit(6);
        ::close(peer);
    }
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void aSecondLaunchHandsItsLinksToTheFirst()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/quillo.sock");
        SingleInstance running(path);
        QVERIFY(running.claim());
        QSignalSpy opened(&running, &SingleInstance::urlsOpened);
        QSignalSpy reopened(&running, &SingleInstance::reopenRequested);

        SingleInstance second(path);
        QVERIFY(!second.claim());
        // The encoded space in the second link shows that escapes survive the trip between
        // instances.
        const QList<QUrl> links{QUrl(QStringLiteral("kestro://invite?code=ONE")),
                                QUrl(QStringLiteral("kestro://invite?code=T%20W"))};
        QVERIFY(second.handOff(links));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().value<QList<QUrl>>(), links);
        // A launch with links must not ask for a reopen too; the empty hand-off below is what
        // does.
        QCOMPARE(reopened.size(), 0);

        SingleInstance third(path);
        QVERIFY(third.handOff({}));
        QTRY_COMPARE(reopened.size(), 1);
    }

    void theSocketIsTheUsersOnly()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/quillo.sock");
        SingleInstance running(path);
        QVERIFY(running.claim());
        QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    void aLeftoverSocketFromACrashIsTakenOver()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/quillo.sock");
        // A plain file is enough of a leftover: the path exists, but nothing answers there.
        QFile leftover(path);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        SingleInstance running(path);
        QVERIFY(running.claim());
    }

    void aSocketPathTooLongIsNamed_data()
    {
        QTest::addColumn<int>("length"); // of the socket's path
        QTest::addRow("as long as Qt's local server takes") << 106;
        QTest::addRow("one character longer") << 107;
        QTest::addRow("in a runtime folder deep in a checkout") << 140;
    }

    // A runtime folder too deep for the socket is named in one line with how
    // short a folder would do, not left to a silent exit.
    void aSocketPathTooLongIsNamed()
    {
        QFETCH(int, length);
        QTemporaryDir tmp;
        const QString name = QStringLiteral("/quillo.sock");
        // Pads the folder name so the whole path has the wanted length. With a temporary path of
        // 30 characters and a length of 140, 140 - 30 - 1 - 12 gives 97 letters, a folder of 128
        // and a path of 140.
        const qsizetype pad = length - tmp.path().size() - 1 - name.size();
        QVERIFY2(pad > 0, qPrintable(tmp.path()));
        const QString folder = tmp.path() + QLatin1Char('/') + QString(pad, QLatin1Char('d'));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + name;
        QCOMPARE(path.size(), length);
        SingleInstance running(path);
        if (length <= 106) {
            QVERIFY(running.claim());
            return;
        }
        // The advised folder length is the present one less the excess: 128 - (140 - 106) = 94,
        // and 94 plus the 12 of the socket's name is exactly 106.
        const QString line = QStringLiteral("the single-instance socket %1 is %2 characters long, past the 106 a "
                                            "socket's path holds; set XDG_RUNTIME_DIR to a private folder of at "
                                            "most %3 characters")
                                 .arg(path)
                                 .arg(length)
                                 .arg(folder.size() - (length - 106));
        // Has to come before the claim. The test fails if this exact warning never appears.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
        QVERIFY(!running.claim());
    }

    void theSocketFolderIsNeverShared_data()
    {
        QTest::addColumn<int>("mode"); // of the runtime folder; 0 for none
        QTest::addColumn<bool>("usesIt");
        QTest::addRow("private runtime folder") << 0700 << true;
        QTest::addRow("runtime folder others can enter") << 0755 << false;
        QTest::addRow("runtime folder anyone can write") << 01777 << false;
        QTest::addRow("no runtime folder") << 0 << false;
    }

    void theSocketFolderIsNeverShared()
    {
        QFETCH(int, mode);
        QFETCH(bool, usesIt);
        QTemporaryDir tmp;
        QString runtime;
        if (mode) {
            runtime = tmp.path() + QStringLiteral("/run");
            QVERIFY(QDir().mkdir(runtime));
            // Set by chmod because the mode mkdir gives depends on the umask.
            QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode_t(mode)), 0);
        }
        const QString dir = SingleInstance::socketDir(runtime);
        QVERIFY(!dir.isEmpty());
        if (usesIt) {
            QCOMPARE(dir, runtime);
            return;
        }
        QCOMPARE(dir,
                 QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Kestro"));
        QCOMPARE(modeOf(dir), 0700);
        if (mode)
            QCOMPARE(modeOf(runtime), mode & 0777); // not ours to change
    }

    void linksGoOnlyToAListenerOfTheSameUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to listen as another user");
        // A temporary folder is open to its owner alone; the wider mode lets the other user create
        // a socket in it.
        QTemporaryDir tmp;
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0777);
        const QString path = tmp.path() + QStringLiteral("/quillo.sock");
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t child = listenAsAnotherUser(QFile::encodeName(path), report[1]);
        QVERIFY(child > 0);
        char byte = 0;
        QCOMPARE(::read(report[0], &byte, 1), ssize_t(1));
        QCOMPARE(byte, 'L');

        SingleInstance second(path);
        QVERIFY(!second.claim());
        QVERIFY(!second.handOff({QUrl(QStringLiteral("kestro://invite?code=SECRET"))}, std::chrono::seconds(1)));

        // The listener got nothing: no byte is reported within a moment.
        pollfd poll{report[0], POLLIN, 0};
        // poll returns 0 when the 300 milliseconds pass with nothing to read; an R from the child
        // would make it 1.
        QCOMPARE(::poll(&poll, 1, 300), 0);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(report[0]);
        ::close(report[1]);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
