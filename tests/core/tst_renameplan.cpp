// The self-rename's plan, idle test, move and enclosing app.
#include "core/AppRenamePlan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace AppRenamePlan;

Q_DECLARE_METATYPE(AppRenamePlan::Step)

namespace {
const QString release = QStringLiteral("ai.brightloom.kestro");
}

class TestRenamePlan : public QObject
{
    Q_OBJECT

private slots:
    void plan_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QString>>("id");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<Step>("step");

        const auto id = std::optional<QString>(release);
        QTest::addRow("older path moves")
            << QStringLiteral("/") << QStringLiteral("/Applications/Kestro.app") << id << false
            << Step(Rename{QStringLiteral("/Applications/Kestro.app"), QStringLiteral("/Applications/Quillo.app")});
        QTest::addRow("the other older path, trailing /")
            << QStringLiteral("/") << QStringLiteral("/Applications/Quilly.app/") << id << false
            << Step(Rename{QStringLiteral("/Applications/Quilly.app"), QStringLiteral("/Applications/Quillo.app")});
        QTest::addRow("through ..") << QStringLiteral("/") << QStringLiteral("/Applications/x/../Kestro.app") << id << false
                                    << Step(Rename{QStringLiteral("/Applications/Kestro.app"),
                                                   QStringLiteral("/Applications/Quillo.app")});
        QTest::addRow("under a root") << QStringLiteral("/tmp/r") << QStringLiteral("/tmp/r/Applications/Kestro.app")
                                      << id << false
                                      << Step(Rename{QStringLiteral("/tmp/r/Applications/Kestro.app"),
                                                     QStringLiteral("/tmp/r/Applications/Quillo.app")});
        QTest::addRow("target already there")
            << QStringLiteral("/") << QStringLiteral("/Applications/Kestro.app") << id << true
            << Step(Stay{QStringLiteral("/Applications/Quillo.app already exists")});
        QTest::addRow("already Quillo.app") << QStringLiteral("/") << QStringLiteral("/Applications/Quillo.app") << id
                                            << false << Step(Stay{QStringLiteral("already Quillo.app")});
        QTest::addRow("another identifier at an older path")
            << QStringLiteral("/") << QStringLiteral("/Applications/Kestro.app")
            << std::optional<QString>(QStringLiteral("ai.brightloom.kestro.dev")) << false
            << Step(Stay{QStringLiteral("not the release app")});
        QTest::addRow("no identifier") << QStringLiteral("/") << QStringLiteral("/Applications/Kestro.app")
                                       << std::optional<QString>() << false
                                       << Step(Stay{QStringLiteral("not the release app")});
        QTest::addRow("Downloads") << QStringLiteral("/") << QStringLiteral("/home/p/Downloads/Kestro.app") << id << false
                                   << Step(Stay{QStringLiteral(
                                          "not in /Applications/Kestro.app or /Applications/Quilly.app")});
        QTest::addRow("an older path outside the root")
            << QStringLiteral("/tmp/r") << QStringLiteral("/Applications/Kestro.app") << id << false
            << Step(Stay{QStringLiteral("not in /tmp/r/Applications/Kestro.app or /tmp/r/Applications/Quilly.app")});
    }

    void plan()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(std::optional<QString>, id);
        QFETCH(bool, targetExists);
        QFETCH(Step, step);
        QStringList asked;
        const auto exists = [&](const QString &p) {
            asked.append(p);
            return targetExists;
        };
        QVERIFY(AppRenamePlan::plan(path, id, exists, root) == step);
    }

    void isIdle_data()
    {
        QTest::addColumn<int>("set"); // which of the six flags is set; -1: none
        QTest::addColumn<std::optional<bool>>("camera");
        QTest::addColumn<bool>("idle");
        QTest::addRow("none, camera unknown") << -1 << std::optional<bool>() << true;
        QTest::addRow("none, camera not watched") << -1 << std::optional<bool>(false) << true;
        QTest::addRow("camera watched") << -1 << std::optional<bool>(true) << false;
        for (int flag : {0, 1, 2, 4, 5})
            QTest::addRow("flag %d", flag) << flag << std::optional<bool>() << false;
    }

    void isIdle()
    {
        QFETCH(int, set);
        QFETCH(std::optional<bool>, camera);
        QFETCH(bool, idle);
        QCOMPARE(AppRenamePlan::isIdle(set == 0, set == 1, set == 2, camera, set == 4, set == 5), idle);
    }

    void enclosingApp_data()
    {
        QTest::addColumn<QString>("helper");
        QTest::addColumn<QString>("app");
        QTest::addRow("plain") << QStringLiteral("/Applications/Kestro.app/Contents/Helpers/QuilloRename.app")
                               << QStringLiteral("/Applications/Kestro.app");
        QTest::addRow("trailing /") << QStringLiteral("/Applications/Kestro.app/Contents/Helpers/QuilloRename.app/")
                                    << QStringLiteral("/Applications/Kestro.app");
        QTest::addRow("through ..") << QStringLiteral("/Applications/x/../Kestro.app/Contents/Helpers/QuilloRename.app")
                                    << QStringLiteral("/Applications/Kestro.app");
    }

    void enclosingApp()
    {
        QFETCH(QString, helper);
        QFETCH(QString, app);
        QCOMPARE(AppRenamePlan::enclosingApp(helper), app);
    }

    void results()
    {
        QCOMPARE(resultKey(), QStringLiteral("renameResult"));
        for (const Result r : {Result::Moved, Result::MoveFailed, Result::NothingToDo})
            QCOMPARE(resultFrom(rawValue(r)), std::optional<Result>(r));
        QCOMPARE(rawValue(Result::MoveFailed), QStringLiteral("moveFailed"));
        QCOMPARE(resultFrom(QStringLiteral("Moved")), std::optional<Result>());
    }

    void moveNeverReplaces()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("Kestro.app"));
        const QString to = dir.filePath(QStringLiteral("Quillo.app"));
        QVERIFY(QDir().mkpath(from + QStringLiteral("/Contents")));
        QVERIFY(QDir().mkpath(to));
        QVERIFY(move(from, to).has_value());
        QVERIFY(QFileInfo(from + QStringLiteral("/Contents")).isDir());
        QVERIFY(QDir().rmdir(to));
        QCOMPARE(move(from, to), std::optional<QString>());
        QVERIFY(QFileInfo(to + QStringLiteral("/Contents")).isDir());
        QVERIFY(!QFileInfo::exists(from));
    }
};

QTEST_GUILESS_MAIN(TestRenamePlan)
#include "tst_renameplan.moc"
