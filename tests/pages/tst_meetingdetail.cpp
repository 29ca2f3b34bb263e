// MeetingDetail offscreen on a real meeting controller: the tab row and the three tabs,
// the notes wired to the meeting, the search field's keys, and renders for people to look
// at. Any QML warning fails.
#include "design/Design.h"
#include "design/Tokens.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingOverlay.h"
#include "meetings/MeetingPersisting.h"
#include "pages/meeting/MeetingPage.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_NotesPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_MeetingPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_AskPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_PagesPlugin)

namespace {

class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return std::nullopt; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

class NoPage final : public MeetingOverlay
{
public:
    void setMeeting(const std::optional<Meeting> &) override {}
    void pageSnapshot(SnapshotAnswer answer) override { answer(std::nullopt); }
};

Meeting endedMeeting()
{
    QJsonArray entries;
    const QStringList texts{QStringLiteral("Let's meet at the caf\u00e9 on Friday."),
                            QStringLiteral("The cafe opens at nine."), QStringLiteral("Nothing else to add.")};
    for (int i = 0; i < texts.size(); ++i)
        entries.append(QJsonObject{{"type", "line"}, {"ts", 1.75e12 + i * 60000.0}, {"text", texts.at(i)}});
    const QJsonObject notes{{"summary", QJsonObject{{"lead", "We agreed on Friday at the café."}}}};
    Meeting meeting = Meeting::create(1750000000.0, std::nullopt, {});
    meeting.name = QStringLiteral("Weekly");
    meeting.hasDefaultName = false;
    meeting.userNotes = QStringLiteral("# Agenda\n- coffee");
    meeting.state = QJsonObject{{"context", QJsonObject{{"entries", entries}}}, {"notes", notes}};
    return meeting;
}

} // namespace

class MeetingDetailTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        QVERIFY(m_out.mkpath(QStringLiteral(".")));
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_window = new QQuickWindow;
        m_window->resize(1000, 640);
        m_window->setColor(Tokens::BG::window());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        auto store = std::make_unique<MemoryStore>();
        store->stored = {endedMeeting()};
        m_meetings = std::make_unique<MeetingController>(std::move(store), m_clock);
        m_meetings->setOverlay(&m_page);
    }

    void cleanup()
    {
        delete m_detail;
        m_detail = nullptr;
        m_meetings->setOverlay(nullptr);
        m_meetings.reset();
    }

    void cleanupTestCase() { delete m_window; }

    void liveMeetingOpensOnEditableNotes()
    {
        m_meetings->newMeeting();
        QVERIFY(TestSupport::waitUntil([&] { return m_meetings->liveID().has_value(); }));
        const QUuid id = *m_meetings->liveID();
        load(id, true);
        QCOMPARE(page()->tab(), MeetingTab::notes);
        QVERIFY(find("endMeeting")->isVisible());
        QQuickItem *notes = find("notesTab");
        QVERIFY(notes);
        QVERIFY(notes->property("editable").toBool());

        // An edit of the notepad reaches the meeting.
        QMetaObject::invokeMethod(notes, "edited", Q_ARG(QString, QStringLiteral("first point")));
        QCOMPARE(m_meetings->meeting(id)->userNotes, QStringLiteral("first point"));
        save(QStringLiteral("meeting-live.png"));
    }

    void endedMeetingShowsSummaryTranscriptAndReadOnlyNotes()
    {
        const QUuid id = m_meetings->meetings().first().id;
        load(id, false);
        QCOMPARE(page()->tab(), MeetingTab::summary);
        QVERIFY(!find("endMeeting")->isVisible());
        save(QStringLiteral("summary.png"));

        page()->pick(MeetingTab::transcript);
        QTRY_VERIFY(find("transcriptTab")->isVisible());
        QVERIFY(find("searchField")->isVisible());
        save(QStringLiteral("transcript.png"));

        page()->pick(MeetingTab::notes);
        QQuickItem *notes = nullptr;
        QTRY_VERIFY((notes = find("notesTab")));
        QVERIFY(!notes->property("editable").toBool());
        QCOMPARE(notes->property("text").toString(), QStringLiteral("# Agenda\n- coffee"));
        save(QStringLiteral("notes-readonly.png"));
    }

    void searchFieldKeys()
    {
        const QUuid id = m_meetings->meetings().first().id;
        load(id, false);
        page()->pick(MeetingTab::transcript);
        QQuickItem *input = find("searchInput");
        QVERIFY(input);
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        for (const char key : {'c', 'a', 'f', 'e'})
            QTest::keyClick(m_window, key);
        QCOMPARE(page()->query(), QStringLiteral("cafe"));
        QCOMPARE(page()->total(), 2);
        QCOMPARE(page()->current(), 0);
        save(QStringLiteral("transcript-search.png"));

        QTest::keyClick(m_window, Qt::Key_Down);
        QCOMPARE(page()->current(), 1);
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(page()->current(), 0);
        QTest::keyClick(m_window, Qt::Key_Up);
        QCOMPARE(page()->current(), 1);

        QTest::keyClick(m_window, Qt::Key_Escape);
        QCOMPARE(page()->query(), QString());
        QVERIFY(!input->hasActiveFocus());
    }

private:
    void load(const QUuid &id, bool live)
    {
        QQmlComponent component(m_engine);
        component.setData("import QtQuick\nimport Kestro.Pages.Meeting\nMeetingDetail {}", QUrl());
        QObject *made = component.beginCreate(m_engine->rootContext());
        QVERIFY2(made, qPrintable(component.errorString()));
        made->setProperty("meetings", QVariant::fromValue(m_meetings.get()));
        made->setProperty("meetingID", id.toString(QUuid::WithoutBraces));
        made->setProperty("live", live);
        component.completeCreate();
        m_detail = qobject_cast<QQuickItem *>(made);
        QVERIFY(m_detail);
        m_detail->setParentItem(m_window->contentItem());
        m_detail->setSize(m_window->size());
    }

    MeetingPage *page() const { return m_detail->property("page").value<MeetingPage *>(); }
    QQuickItem *find(const char *name) const { return m_detail->findChild<QQuickItem *>(QLatin1StringView(name)); }

    void save(const QString &name)
    {
        QTest::qWait(50);
        const QImage image = m_window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(m_out.filePath(name)));
    }

    ManualClock m_clock{1750000000.0};
    NoPage m_page;
    std::unique_ptr<MeetingController> m_meetings;
    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_detail = nullptr;
    QDir m_out{QStringLiteral(KESTRO_PAGE_RENDERS_DIR)};
};

QTEST_MAIN(MeetingDetailTest)
#include "tst_meetingdetail.moc"
