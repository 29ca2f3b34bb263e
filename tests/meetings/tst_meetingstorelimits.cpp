// The store never writes what its reader would not take back: a page state as
// deep as the store keeps loads back, written whole or through the journal; one
// deeper never reaches the disk; every number Qt's writer gives reads back.
#include "FileBytes.h"
#include "StoreFolder.h"
#include "NestedState.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreLimits.h"
#include "meetings/MeetingStoreReader.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

using FileBytes::readBytes;
using FileBytes::writeBytes;
using StoreFolder::enUS;
using StoreFolder::kClockStart;

Meeting sample(const QString &name, double updatedAt, const QJsonObject &state = {{"step", 0}})
{
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.name = name;
    meeting.createdAt = updatedAt - 50;
    meeting.updatedAt = updatedAt;
    meeting.renamedByUser = true;
    meeting.state = state;
    return meeting;
}

// Equal as JSON, numbers by their value: Qt's reader gives a whole number back
// as an integer, which its object equality tells from the double written.
bool sameJson(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isObject() && b.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
            if (!sameJson(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameJson(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    return a == b;
}

void compareStored(const Meeting &actual, const Meeting &expected)
{
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.createdAt, expected.createdAt);
    QCOMPARE(actual.updatedAt, expected.updatedAt);
    QCOMPARE(bool(actual.state), bool(expected.state));
    if (actual.state)
        QVERIFY2(sameJson(*actual.state, *expected.state),
                 QJsonDocument(*actual.state).toJson(QJsonDocument::Compact).left(200).constData());
    QCOMPARE(actual.appDid, expected.appDid);
}

} // namespace

class TestMeetingStoreLimits : public StoreFolder::Rig
{
    Q_OBJECT

private:
    // The store file alone, every entry of it read.
    void checkStoreFile(qsizetype meetings) const
    {
        const auto file = MeetingStoreReader::read(readBytes(storePath()), enUS, QTimeZone::utc());
        QVERIFY(file);
        QVERIFY2(file->dropped.isEmpty(), qPrintable(MeetingStoreReader::describe(file->dropped)));
        QCOMPARE(file->loaded.meetings.size(), meetings);
    }

private slots:
    void init() { newFolder(); }

    // Through the meeting controller on the file store: the deepest page state
    // the store keeps reaches the disk and loads back, saved through the journal
    // or by a whole write; deeper ones are refused as they come in, and the disk
    // keeps the last good one, beside the other meeting.
    void theDeepestPageStateTheStoreKeepsLoadsBack_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::addRow("journal save") << true;
        QTest::addRow("whole write") << false;
    }
    void theDeepestPageStateTheStoreKeepsLoadsBack()
    {
        QFETCH(bool, journal);
        const Meeting other = sample("Other", kClockStart - 100);
        {
            auto store = makeStore();
            store->save({other}, std::nullopt);
            store->flush();
        }
        auto owned = makeStore();
        FileMeetingPersistence *store = owned.get();
        MeetingController meetings(std::move(owned), m_clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        meetings.newMeeting();
        const QUuid live = *meetings.liveID();
        store->waitForWrites();

        // True when the store has nothing left unwritten.
        auto save = [&](const QJsonObject &state) {
            m_clock.advance(1);
            meetings.applyState(state, live);
            if (!journal)
                return !meetings.flushNow(); // the journal taken into a whole write
            store->waitForWrites();
            return !store->writeTrouble();
        };
        auto checkDisk = [&](const QJsonObject &state) {
            QCOMPARE(QFileInfo::exists(journalPath()), journal);
            const auto read = stored();
            QVERIFY(read);
            QCOMPARE(read->liveID, live);
            QCOMPARE(read->meetings.size(), 2);
            QCOMPARE(read->meetings.first().id, live);
            QCOMPARE(read->meetings.first().state, std::optional<QJsonObject>(state));
            compareStored(read->meetings.last(), other);
            checkStoreFile(2);
        };

        const QJsonObject deepest = nestedState(MeetingStoreLimits::stateDepth, "deepest");
        QVERIFY(save(deepest));
        checkDisk(deepest);

        LogCapture log;
        for (const int levels : {MeetingStoreLimits::stateDepth + 1, MeetingStoreLimits::readDepth})
            QVERIFY(save(nestedState(levels, "deeper")));
        checkDisk(deepest);
        QCOMPARE(meetings.liveMeeting()->state, std::optional<QJsonObject>(deepest));
        QCOMPARE(log.messages("meeting").filter("refused").size(), 2);
        QVERIFY(!store->writeTrouble());
    }

    // What the writer gives, the reader takes back as it was, written whole or
    // through the journal: whole numbers that Qt's writer gives in plain digits
    // past the 64-bit integers the reader takes, and the ends of what it takes.
    void everyNumberTheWriterGivesReadsBack_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        const struct
        {
            const char *name;
            QJsonValue value;
        } numbers[] = {
            {"-2^63 as a double", QJsonValue(-0x1p63)},
            {"the double below -2^63", QJsonValue(-9223372036854777856.0)},
            {"a double between -2^64 and -2^63", QJsonValue(-9331264123917177000.0)},
            {"-2^64", QJsonValue(-0x1p64)},
            {"2^64", QJsonValue(0x1p64)},
            {"a 22-digit whole double", QJsonValue(1.2345678901234567e21)},
            {"the double below 2^64", QJsonValue(18446744073709549568.0)},
            {"the smallest 64-bit integer", QJsonValue(std::numeric_limits<qint64>::min())},
            {"the largest 64-bit integer", QJsonValue(std::numeric_limits<qint64>::max())},
            {"minus the largest double", QJsonValue(-std::numeric_limits<double>::max())},
            {"the smallest subnormal double", QJsonValue(std::numeric_limits<double>::denorm_min())},
        };
        for (const char *field : {"state", "text", "time", "did"}) {
            for (const auto &number : numbers)
                QTest::addRow("%s: %s", field, number.name) << field << number.value;
        }
    }
    void everyNumberTheWriterGivesReadsBack()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        auto withValue = [&](Meeting meeting) {
            const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            const QString digits = QString::fromUtf8(array.mid(1, array.size() - 2));
            if (field == "state")
                meeting.state = QJsonObject{{"context", QJsonObject{{"entries", QJsonArray{QJsonObject{{"ts", value}}}}}},
                                            {"n", value}};
            else if (field == "text") // the same digits in a key and a string stay as they are
                meeting.state = QJsonObject{{digits, value}, {"text", digits}};
            else if (field == "time")
                meeting.updatedAt = value.toDouble();
            else
                meeting.appDid = {DidItem{value.toDouble(), "Sent the deck", DidItem::Status::done, {}, {}, {}}};
            return meeting;
        };
        const Meeting other = sample("Other", 10);
        const Meeting live = sample("Live", 20);

        for (const bool journal : {false, true}) {
            m_dir = std::make_unique<QTemporaryDir>();
            auto store = makeStore();
            store->loadMeetings();
            if (journal) // the live meeting's change alone goes to the journal
                store->save({live, other}, live.id);
            store->save({withValue(live), other}, live.id);
            store->waitForWrites();
            QVERIFY(!store->writeTrouble());
            QCOMPARE(QFileInfo::exists(journalPath()), journal);

            const auto read = stored();
            QVERIFY(read);
            QCOMPARE(read->meetings.size(), 2);
            compareStored(read->meetings.first(), withValue(live));
            compareStored(read->meetings.last(), other);
            store->flush(); // the whole store, the journal taken in
            store.reset();
            checkStoreFile(2);
            const QList<Meeting> loaded = makeStore()->loadMeetings();
            QCOMPARE(loaded.size(), 2);
            compareStored(loaded.first(), withValue(live));
        }
    }

    // The writer refuses a state nested deeper than the store keeps, and the
    // store then writes nothing, whole or to the journal, and says so: the disk
    // keeps the save before. The deepest it keeps is written and reads back.
    void theWriterRefusesAStateTheReaderWouldNotTake_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addRow("a level deeper than the store keeps") << MeetingStoreLimits::stateDepth + 1;
        QTest::addRow("as deep as Qt's parser takes") << MeetingStoreLimits::readDepth;
        QTest::addRow("deeper than any parser takes") << MeetingStoreLimits::readDepth + 100;
    }
    void theWriterRefusesAStateTheReaderWouldNotTake()
    {
        QFETCH(int, levels);
        Meeting live = sample("Live", 20, nestedState(levels));
        QVERIFY(!MeetingStoreEncoder::meetingParts(live));
        QVERIFY(!MeetingStoreEncoder::encodeMeeting(live));
        MeetingStoreEncoder encoder;
        QVERIFY(!encoder.encode({live}, live.id));

        const Meeting deepest = sample("Live", 20, nestedState(MeetingStoreLimits::stateDepth));
        const auto encoded = encoder.encode({deepest}, deepest.id);
        QVERIFY(encoded);
        const auto read = MeetingStoreReader::read(encoded->joined(), enUS, QTimeZone::utc());
        QVERIFY(read);
        QCOMPARE(read->loaded.meetings.size(), 1);
        QCOMPARE(read->loaded.meetings.first().state, deepest.state);

        const Meeting other = sample("Other", 10);
        for (const bool journal : {false, true}) {
            m_dir = std::make_unique<QTemporaryDir>();
            auto store = makeStore();
            store->loadMeetings();
            store->save({deepest, other}, std::nullopt);
            if (journal) {
                store->save({deepest, other}, deepest.id);
                Meeting changed = deepest;
                changed.state = QJsonObject{{"step", 1}};
                store->save({changed, other}, deepest.id);
            }
            store->waitForWrites();
            QCOMPARE(QFileInfo::exists(journalPath()), journal);
            const QByteArray storeBefore = readBytes(storePath());
            const QByteArray journalBefore = readBytes(journalPath());
            const auto before = stored();
            QVERIFY(before);

            live.id = deepest.id;
            store->save({live, other}, journal ? std::optional<QUuid>(live.id) : std::nullopt);
            store->waitForWrites();
            QVERIFY(store->writeTrouble());
            QCOMPARE(readBytes(storePath()), storeBefore);
            QCOMPARE(readBytes(journalPath()), journalBefore);
            const auto after = stored();
            QVERIFY(after);
            QCOMPARE(after->meetings.size(), 2);
            compareStored(after->meetings.first(), before->meetings.first());
        }
    }

    // A state the reader took from a store file goes back as it was read, even
    // one nested deeper than a page may bring in now: a later save never refuses
    // what loaded.
    void aStateReadFromTheStoreIsWrittenBackAsRead()
    {
        // The reader takes each meeting's object on its own: the state may nest
        // one level short of its limit.
        const QJsonObject deep = nestedState(MeetingStoreLimits::readDepth - 1, "read");
        const Meeting other = sample("Other", 10);
        Meeting kept = sample("Kept", 20);
        QJsonObject entry = MeetingStoreEncoder::meetingObject(kept);
        const QByteArray entryText = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        const QByteArray file = "{\"version\":4,\"liveID\":null,\"meetings\":[" + entryText.chopped(1) +
                                ",\"state\":" + QJsonDocument(deep).toJson(QJsonDocument::Compact) + "}," +
                                *MeetingStoreEncoder::encodeMeeting(other) + "]}";
        writeBytes(storePath(), file);
        checkStoreFile(2);

        auto store = makeStore();
        QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(meetings.size(), 2);
        QCOMPARE(meetings.first().state, std::optional<QJsonObject>(deep));
        meetings.last().rename("Renamed");
        store->save(meetings, std::nullopt);
        store->flush();
        QVERIFY(!store->writeTrouble());
        store.reset();
        checkStoreFile(2);
        const QList<Meeting> loaded = makeStore()->loadMeetings();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.first().state, std::optional<QJsonObject>(deep));
        QCOMPARE(loaded.last().name, QStringLiteral("Renamed"));
    }
};

QTEST_GUILESS_MAIN(TestMeetingStoreLimits)
#include "tst_meetingstorelimits.moc"
