// The app's private folders and files: made 0700 and 0600, tightened when the
// user owns them, written atomically.
#include "platform/base/AppPaths.h"
#include "platform/base/RemoveTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// Checks that private folders end up 0700 and private files 0600, and that clearing a tree stops
// at links. modeOf() reads the mode back from disk and gives -1 when stat fails, so a missing path
// cannot match an expected mode. The tests loosen a mode with chmod before the call under test,
// which shows that the call tightened it and not the umask. Each test works in a temporary
// directory of its own.
int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a folder's
    // 040700 becomes 0700.
    return int(info.st_mode & 07777);
}
} // namespace

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void makesFoldersPrivateLeavingParentsAlone()
    {
        QTemporaryDir root;
        const QString parent = root.path() + QStringLiteral("/shared");
        QVERIFY(QDir().mkdir(parent));
        ::chmod(QFile::encodeName(parent).constData(), 0755);

        // Both a and b are missing, so the call has to make two levels, and the one in between
        // must come out private as well.
        const QString made = parent + QStringLiteral("/a/b");
        QVERIFY(AppPaths::makePrivateDir(made));
        QCOMPARE(modeOf(parent + QStringLiteral("/a")), 0700);
        QCOMPARE(modeOf(made), 0700);
        // The parent was there before the call, so its mode is not the call's to change.
        QCOMPARE(modeOf(parent), 0755);
    }

    void tightensAFolderTheUserOwns()
    {
        QTemporaryDir root;
        const QString sessions = root.path() + QStringLiteral("/sessions");
        QVERIFY(QDir().mkdir(sessions));
        ::chmod(QFile::encodeName(sessions).constData(), 0755);
        QVERIFY(AppPaths::makePrivateDir(sessions));
        QCOMPARE(modeOf(sessions), 0700);
    }

    void tightensAFileTheUserOwns()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/aside.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
        QVERIFY(AppPaths::makePrivateFile(path));
        QCOMPARE(modeOf(path), 0600);
        // A file that is not there is reported as a failure.
        QVERIFY(!AppPaths::makePrivateFile(root.path() + QStringLiteral("/missing")));
    }

    void writesPrivateFilesAtomically()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/new/list.json");
        // The folder new does not exist yet; the write makes it, and makes it private.
        QVERIFY(AppPaths::writePrivateFile(path, "one"));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(root.path() + QStringLiteral("/new")), 0700);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // Replacing a file must not carry over its loosened 0644.
        QVERIFY(AppPaths::writePrivateFile(path, "two"));
        QCOMPARE(modeOf(path), 0600);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("two"));
        // A temporary file left behind by the atomic write would make this 2. Hidden entries are
        // listed too, since such a file may have a name starting with a dot.
        QCOMPARE(QDir(root.path() + QStringLiteral("/new")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // What is cleared goes, links included; what a link points to stays.
    void removeTreeNeverFollowsLinks_data()
    {
        QTest::addColumn<QString>("layout"); // "f" file, "d/" folder, "l>target" link, in "cleared/"
        // A leading = makes cleared itself the link, instead of a folder with entries in it.
        QTest::addRow("a link to a folder") << QStringLiteral("=kept");
        // Entries are made from left to right, so a folder has to stand ahead of the link inside
        // it.
        QTest::addRow("a folder holding a link to a folder") << QStringLiteral("a/,a/b/,a/b/link>kept,a/file");
        QTest::addRow("a link to a file") << QStringLiteral("=kept/inside/keep");
        // Clearing what does not exist counts as success.
        QTest::addRow("nothing there") << QString();
    }

    void removeTreeNeverFollowsLinks()
    {
        QFETCH(QString, layout);
        QTemporaryDir root;
        const QString kept = root.filePath(QStringLiteral("kept"));
        QVERIFY(QDir().mkpath(kept + QStringLiteral("/inside")));
        QVERIFY(AppPaths::writePrivateFile(kept + QStringLiteral("/inside/keep"), "kept"));
        const QString cleared = root.filePath(QStringLiteral("cleared"));
        if (layout.startsWith(u'=')) {
            QVERIFY(QFile::link(root.filePath(layout.mid(1)), cleared));
        } else if (!layout.isEmpty()) {
            QVERIFY(QDir().mkpath(cleared));
            for (const QString &item : layout.split(u',')) {
                // section() gives the part before the > or the whole item if there is none:
                // a/b/link>kept becomes a link at cleared/a/b/link that points to kept under the
                // root.
                const QString at = cleared + u'/' + item.section(u'>', 0, 0);
                if (item.contains(u'>'))
                    QVERIFY(QFile::link(root.filePath(item.section(u'>', 1)), at));
                else if (item.endsWith(u'/'))
                    QVERIFY(QDir().mkpath(at));
                else
                    QVERIFY(AppPaths::writePrivateFile(at, "x"));
            }
        }
        QVERIFY(removeTree(cleared));
        // exists() follows links and says false for a dangling one, so a link left in place is
        // only caught by isSymLink().
        QVERIFY(!QFileInfo::exists(cleared) && !QFileInfo(cleared).isSymLink());
        QCOMPARE(QDir(kept + QStringLiteral("/inside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("keep")});
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
