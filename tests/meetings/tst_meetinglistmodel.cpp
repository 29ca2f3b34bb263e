// The sidebar's list model over the meeting controller: each change of the list
// reaches views as exactly the rows it touched.
#include "meetings/MeetingController.h"
#include "meetings/MeetingListModel.h"
#include "support/ManualClock.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <memory>

namespace {

// Nothing written comes back: save() drops its arguments, so the loads return only what a test put
// in these fields. Fill them before the store is moved into a controller, because the test's
// pointer is empty afterwards.
class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> storedLive;

    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return storedLive; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

// Answers a snapshot request at once with no snapshot, so a caller waiting for the callback is
// never left hanging.
class NoPage final : public MeetingOverlay
{
public:
    void setMeeting(const std::optional<Meeting> &) override {}
    void pageSnapshot(SnapshotAnswer answer) override { answer(std::nullopt); }
};

// Without a state, so an ended meeting starts no wrap-up unless a test gives it one.
Meeting record(const QString &name, double updatedAt)
{
    Meeting meeting = Meeting::create(updatedAt, std::nullopt, {});
    meeting.name = name;
    // Marks the name as a given one, so the order check compares it literally instead of accepting
    // "*".
    meeting.hasDefaultName = false;
    meeting.updatedAt = updatedAt;
    return meeting;
}

// What views were told, one line per notice.
class Notices : public QObject
{
public:
    // All signals append to this one list in the order they arrive, so comparing it also checks
    // the sequence between different kinds of notice.
    QStringList lines;

    explicit Notices(QAbstractItemModel &model)
    {
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { add("inserted", first, last); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { add("removed", first, last); });
        // The destination is the row the item lands in front of, numbered as before the move:
        // "moved 2 1" takes row 2 and puts it before row 1.
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int from, int, const QModelIndex &, int to) { add("moved", from, to); });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &first, const QModelIndex &last) { add("changed", first.row(), last.row()); });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { lines.append(QStringLiteral("reset")); });
    }

private:
    void add(const char *what, int a, int b)
    {
        lines.append(QStringLiteral("%1 %2 %3").arg(QLatin1String(what)).arg(a).arg(b));
    }
};

} // namespace

class TestMeetingListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    NoPage page;

private slots:
    // Qt Test runs this before each test function and each data row, so time advanced by one row
    // never carries into the next. The controllers are locals of the tests and are gone before
    // their clock is replaced.
    void init() { clock = std::make_unique<ManualClock>(1750000000.0); }

    void changesReachViewsRowByRow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QStringList>("order"); // names, top to bottom, afterwards ("*": a generated name)

        // The list starts as A (live), B, C, newest first.
        QTest::addRow("notes of the live meeting") << "notes" << QStringList{} << QStringList{"A", "B", "C"};
        QTest::addRow("page state of the live meeting at the top")
            << "state" << QStringList{"changed 0 0"} << QStringList{"A", "B", "C"};
        // Row numbers count from the list as the earlier notices left it: the insert at 0 pushes A
        // down, so A's own change is reported at row 1.
        QTest::addRow("new meeting") << "new" << QStringList{"inserted 0 0", "changed 1 1"}
                                     << QStringList{"*", "A", "B", "C"};
        // A changes in place, C moves from row 2 to before row 1, and the last notice is C again
        // at its new row.
        QTest::addRow("continue an older one")
            << "continue C" << QStringList{"changed 0 0", "moved 2 1", "changed 1 1"} << QStringList{"A", "C", "B"};
        QTest::addRow("end") << "end" << QStringList{"changed 0 0"} << QStringList{"A", "B", "C"};
        QTest::addRow("rename a lower one")
            << "rename C" << QStringList{"moved 2 0", "changed 0 0"} << QStringList{"Renamed", "A", "B"};
        QTest::addRow("delete one") << "delete B" << QStringList{"removed 1 1"} << QStringList{"A", "C"};
        // B and C are neighbours, so one removal covering rows 1 to 2 is expected rather than two;
        // the live A stays.
        QTest::addRow("delete all others") << "delete all" << QStringList{"removed 1 2"} << QStringList{"A"};
        QTest::addRow("did item") << "did C" << QStringList{"changed 2 2"} << QStringList{"A", "B", "C"};
        QTest::addRow("link") << "link B" << QStringList{"changed 1 1"} << QStringList{"A", "B", "C"};
    }

    void changesReachViewsRowByRow()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, notices);
        QFETCH(QStringList, order);

        const Meeting a = record("A", 300), b = record("B", 200), c = record("C", 100);
        auto store = std::make_unique<MemoryStore>();
        // Stored out of order on purpose: the expected A, B, C can only come from sorting by
        // updatedAt, 300, 200, 100.
        store->stored = {c, a, b};
        store->storedLive = a.id;
        MeetingController meetings(std::move(store), *clock);
        meetings.setOverlay(&page);
        MeetingListModel &model = *meetings.list();
        // Checks the model's signals and indexes for consistency on every change, and this mode
        // turns a violation into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 3);
        clock->advance(60);

        // Attached only after the load and the clock step, so just the notices from the change
        // under test and later are recorded.
        Notices seen(model);
        if (change == "notes")
            meetings.setNotes(QStringLiteral("typed"), a.id);
        else if (change == "state")
            meetings.applyState(QJsonObject{{"v", 1}}, a.id);
        else if (change == "new")
            meetings.newMeeting();
        else if (change == "continue C")
            meetings.continueMeeting(c.id);
        else if (change == "end")
            meetings.endMeeting();
        else if (change == "rename C")
            meetings.rename(c.id, QStringLiteral("Renamed"));
        else if (change == "delete B")
            meetings.deleteMeeting(b.id);
        else if (change == "delete all")
            meetings.deleteMeetings();
        else if (change == "did C")
            meetings.appendDid(DidItem{}, c.id);
        else if (change == "link B")
            meetings.setLink(QStringLiteral("https://example.invalid/n/s"), QStringLiteral("s"), b.id);
        clock->advance(11); // held writes go out; they tell views nothing

        // Compared after the clock has moved on, so a late notice sent along with the held writes
        // would fail the row too.
        QCOMPARE(seen.lines, notices);
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString name = model.data(model.index(row), MeetingListModel::NameRole).toString();
            // "*" is accepted only if the controller's meeting at the same row still has a default
            // name; otherwise the real name is appended and the comparison fails. value() gives an
            // empty string past the end, so surplus rows show up as a mismatch, not an
            // out-of-range access.
            names.append(order.value(row) == "*" && meetings.meetings().at(row).hasDefaultName ? "*" : name);
        }
        QCOMPARE(names, order);
    }

    void rolesShowTheSidebarsFacts()
    {
        Meeting a = record("A", 300);
        // Having a state is what lets ending this meeting start a wrap-up further down.
        a.state = QJsonObject{{"v", 0}};
        a.shareURL = QStringLiteral("https://example.invalid/n/s");
        const Meeting b = record("B", 200);
        auto store = std::make_unique<MemoryStore>();
        store->stored = {a, b};
        store->storedLive = a.id;
        MeetingController meetings(std::move(store), *clock);
        MeetingListModel &model = *meetings.list();

        const QHash<int, QByteArray> roles = model.roleNames();
        // Looks roles up by their published names, as QML does, so a renamed role breaks the test
        // even if its enum value stays.
        auto value = [&](int row, const QByteArray &role) { return model.data(model.index(row), roles.key(role)); };
        // QUuid prints lower case, so the upper-case form has to be asked for explicitly.
        QCOMPARE(value(0, "id").toString(), a.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(value(0, "name").toString(), QStringLiteral("A"));
        QVERIFY(value(0, "live").toBool());
        QVERIFY(value(0, "shared").toBool());
        QVERIFY(value(0, "subtitle").toString().startsWith(QStringLiteral("Live now")));
        QVERIFY(!value(1, "live").toBool());
        QVERIFY(!value(1, "shared").toBool());
        QVERIFY(!value(1, "wrapping").toBool());
        QVERIFY(!value(1, "wrapFailed").toBool());
        // Needed before the next check, since every string starts with an empty one.
        QVERIFY(!value(1, "dayLabel").toString().isEmpty());
        QVERIFY(value(1, "subtitle").toString().startsWith(value(1, "dayLabel").toString()));

        // Ending A starts its wrap-up, which the default hook fails.
        meetings.endMeeting();
        // Runs the event loop until no wrap-up is pending, or fails on timeout; the failure flag
        // is read only once the wrap-up has finished.
        QTRY_VERIFY(meetings.wrapping().isEmpty());
        QVERIFY(value(0, "wrapFailed").toBool());
        QVERIFY(!value(0, "live").toBool());
    }
};

// A QCoreApplication is enough for the model and the event loop, so no display is needed. The moc
// output is included below because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestMeetingListModel)
#include "tst_meetinglistmodel.moc"
