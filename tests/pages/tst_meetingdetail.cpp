// MeetingDetail offscreen on a real meeting controller: the tab row and the three tabs,
// the summary's views, the notes wired to the meeting, the search field, the transcript's
// highlights, the share popover over stand-in publishing, and renders for people to look
// at. Any QML warning fails.
#include "core/AccountError.h"
#include "design/Design.h"
#include "design/Tokens.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "meetings/MeetingOverlay.h"
#include "meetings/MeetingPersisting.h"
#include "pages/meeting/MeetingPage.h"
#include "pages/meeting/NotesSharing.h"
#include "pages/meeting/ShareButtonModel.h"
#include "pages/meeting/SummaryTab.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cmath>
#include <memory>

// With static linking nothing else refers to these plugins, and the linker would drop them. The
// imports in load(), and those made by the modules it pulls in, would then fail.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_NotesPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_MeetingPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_AskPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_PagesPlugin)

namespace {

// Hands the controller a fixed list of meetings and drops whatever is saved, so nothing reaches
// the disk or the next test. With no live id, a controller starts without a live meeting.
class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return std::nullopt; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

// Answers a snapshot request at once and with nothing, so whoever asks is not left waiting for a
// page that does not exist here.
class NoPage final : public MeetingOverlay
{
public:
    void setMeeting(const std::optional<Meeting> &) override {}
    void pageSnapshot(SnapshotAnswer answer) override { answer(std::nullopt); }
};

// The search tests rest on these three lines: "café" with an accent, "cafe" without one, and a
// line with neither. endedTexts() repeats them and has to be changed along with them.
Meeting endedMeeting()
{
    QJsonArray entries;
    const QStringList texts{QStringLiteral("Let's meet at the caf\u00e9 on Friday."),
                            QStringLiteral("The cafe opens at nine."), QStringLiteral("Nothing else to add.")};
    // The 1.75e12 here is the 1750000000.0 given to Meeting::create times a thousand. The lines
    // follow each other in steps of 60000.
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

// Swaps the notes and the name of endedMeeting() and keeps the rest of the state, so the
// transcript is still there. The state can be dereferenced because endedMeeting() always fills it.
Meeting withNotes(const QJsonObject &notes, const QString &name = QStringLiteral("Roadmap"))
{
    Meeting meeting = endedMeeting();
    meeting.name = name;
    QJsonObject state = *meeting.state;
    state.insert("notes", notes);
    meeting.state = state;
    return meeting;
}

// The three next steps cover three cases: one that is doable and open, one that is doable but
// already done, and one that is not doable. The tags in the lead have to show as plain characters.
Meeting fullSummary()
{
    const QJsonObject summary{
        {"lead", "We agreed to ship the beta on Friday and to keep <b>pricing</b> as it is until the review."},
        {"decisions", QJsonArray{QJsonObject{{"text", "Ship the beta on Friday"}, {"by", "Ana"}},
                                 QJsonObject{{"text", "Keep pricing until the review"}}}},
        {"nextSteps",
         QJsonArray{QJsonObject{{"text", "Send the deck to the board"}, {"owner", "Ana"}, {"due", "Monday"}, {"doable", true}},
                    QJsonObject{{"text", "Book the launch room"}, {"owner", "Ben"}, {"doable", true}},
                    QJsonObject{{"text", "Write the release notes"}}}},
        {"topics", QJsonArray{QJsonObject{{"title", "Beta"}, {"line", "Dates, scope and who tests it."}},
                              QJsonObject{{"title", "Pricing"}, {"line", "No change before the review."}}}}};
    Meeting meeting = withNotes(QJsonObject{{"summary", summary}});
    DidItem done;
    done.ts = 1.75e12;
    done.text = QStringLiteral("Booked room 4");
    // The same words as the second next step. summaryViews() expects this item to mark that step
    // as done.
    done.step = QStringLiteral("Book the launch room");
    meeting.appDid = {done};
    return meeting;
}

// Notes in the shape with sections in place of a summary. The items have the types action,
// decision and an empty one, and olderNotes() counts what each of them shows.
Meeting legacyNotes()
{
    const QJsonArray items{QJsonObject{{"type", "action"}, {"text", "Call the printer"}, {"owner", "Ben"}},
                           QJsonObject{{"type", "decision"}, {"text", "Blue cover"}},
                           QJsonObject{{"type", ""}, {"text", "Paper stock is short"}}};
    return withNotes(QJsonObject{{"sections", QJsonArray{QJsonObject{{"title", "Print run"}, {"items", items}}}}},
                     QStringLiteral("Print run"));
}

Meeting longTranscript()
{
    QJsonArray entries;
    for (int i = 0; i < 80; ++i) {
        const QString text = i == 5 || i == 70 ? QStringLiteral("The budget is settled.") : QStringLiteral("Small talk.");
        entries.append(QJsonObject{{"type", "line"}, {"ts", 1.75e12 + i * 10000.0}, {"text", text}});
    }
    Meeting meeting = Meeting::create(1750000000.0, std::nullopt, {});
    meeting.name = QStringLiteral("Long");
    meeting.hasDefaultName = false;
    meeting.state = QJsonObject{{"context", QJsonObject{{"entries", entries}}}};
    return meeting;
}

// Both forms have the name "Quiet", so a test has to tell idOf() whether it wants the one with
// lines. Neither has notes in its state, and the user's own notes are empty.
Meeting withoutSummary(bool withLines)
{
    Meeting meeting = endedMeeting();
    meeting.name = QStringLiteral("Quiet");
    meeting.userNotes.clear();
    if (!withLines)
        meeting.state = QJsonObject{{"context", QJsonObject{{"entries", QJsonArray{}}}}};
    else
        meeting.state = QJsonObject{{"context", meeting.state->value("context")}};
    return meeting;
}

} // namespace

// The engine and the window are shared by all tests, while the controller and the page are new for
// each row. A test gets its page through load(), finds items by object name and acts on them with
// real key and mouse events.
class MeetingDetailTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The fonts have to be there before any text is laid out, since tests measure line heights
        // and positions.
        QVERIFY(Design::loadFonts());
        // The path "." makes the output directory itself, together with any missing parents.
        QVERIFY(m_out.mkpath(QStringLiteral(".")));
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_window = new QQuickWindow;
        m_window->resize(1000, 640);
        m_window->setColor(Tokens::BG::window());
        m_window->show();
        // Focus, key events and grabbed images depend on a window that is really on show, so no
        // test starts before it is.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    // Runs before every row, so a change one test makes to a meeting cannot reach another. The
    // clock is the exception: it is never set back.
    void init()
    {
        // Qt Test forgets this pattern after each test function, so setting it once in
        // initTestCase() would not be enough.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        auto store = std::make_unique<MemoryStore>();
        // The list has to be filled before the store is moved into the controller, after which
        // this pointer is empty.
        store->stored = {endedMeeting(),       fullSummary(),         legacyNotes(),
                         withoutSummary(true), withoutSummary(false), longTranscript()};
        m_meetings = std::make_unique<MeetingController>(std::move(store), m_clock);
        m_meetings->setOverlay(&m_page);
    }

    // Runs after a failed test too, and deleting a null page does no harm. The page goes first
    // because it was given a plain pointer to the controller, then the overlay is taken away, then
    // the controller goes.
    void cleanup()
    {
        delete m_detail;
        m_detail = nullptr;
        m_meetings->setOverlay(nullptr);
        m_meetings.reset();
    }

    // The window has no parent and must be deleted here; the engine is a child of the test object
    // and goes with it.
    void cleanupTestCase() { delete m_window; }

    void liveMeetingOpensOnEditableNotes()
    {
        m_meetings->newMeeting();
        // A new meeting need not be live when newMeeting() returns, so the id is read only after
        // this wait.
        QVERIFY(TestSupport::waitUntil([&] { return m_meetings->liveID().has_value(); }));
        const QUuid id = *m_meetings->liveID();
        load(id, true);
        // A live meeting opens on the notes, an ended one on the summary, without the test picking
        // a tab.
        QCOMPARE(page()->tab(), MeetingTab::notes);
        QVERIFY(find("endMeeting")->isVisible());
        QQuickItem *notes = find("notesTab");
        QVERIFY(notes);
        QVERIFY(notes->property("editable").toBool());

        // An edit of the notepad reaches the meeting.
        QMetaObject::invokeMethod(notes, "edited", Q_ARG(QString, QStringLiteral("first point")));
        // Compared at once, without waiting: the edit has to reach the controller within the
        // signal.
        QCOMPARE(m_meetings->meeting(id)->userNotes, QStringLiteral("first point"));
        save(QStringLiteral("meeting-live.png"));
    }

    void endedMeetingShowsSummaryTranscriptAndReadOnlyNotes()
    {
        const QUuid id = idOf(QStringLiteral("Weekly"));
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
        // The notes tab may not exist until it is picked, so each try looks for it again. The
        // extra brackets mark the assignment as intended.
        QTRY_VERIFY((notes = find("notesTab")));
        QVERIFY(!notes->property("editable").toBool());
        QCOMPARE(notes->property("text").toString(), QStringLiteral("# Agenda\n- coffee"));
        save(QStringLiteral("notes-readonly.png"));
    }

    void searchFieldKeys()
    {
        const QUuid id = idOf(QStringLiteral("Weekly"));
        load(id, false);
        page()->pick(MeetingTab::transcript);
        QQuickItem *input = find("searchInput");
        QVERIFY(input);
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        // The keys go to the window, which passes them to the item with focus. That is why the
        // focus was awaited first.
        for (const char key : {'c', 'a', 'f', 'e'})
            QTest::keyClick(m_window, key);
        QCOMPARE(page()->query(), QStringLiteral("cafe"));
        // Accents do not count in the search: "cafe" finds "café" in the first line and "cafe" in
        // the second.
        QCOMPARE(page()->total(), 2);
        QCOMPARE(page()->current(), 0);
        save(QStringLiteral("transcript-search.png"));

        QTest::keyClick(m_window, Qt::Key_Down);
        // With two hits the steps wrap round: Down goes from 0 to 1, Return from 1 back to 0, and
        // Up from 0 to 1.
        QCOMPARE(page()->current(), 1);
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(page()->current(), 0);
        QTest::keyClick(m_window, Qt::Key_Up);
        QCOMPARE(page()->current(), 1);

        // Escape does two things at once: it empties the query and gives up the field's focus.
        QTest::keyClick(m_window, Qt::Key_Escape);
        QCOMPARE(page()->query(), QString());
        QVERIFY(!input->hasActiveFocus());
    }

    void summaryViews()
    {
        load(idOf("Roadmap"), false);
        QCOMPARE(page()->summaryView(), int(SummaryTab::View::summary));
        QVERIFY(find("summaryLead"));
        // The text property has to equal the stored string, tags included.
        QCOMPARE(find("summaryLead")->property("text").toString(),
                 QStringLiteral(
                     "We agreed to ship the beta on Friday and to keep <b>pricing</b> as it is until the review."));
        // The booked room is done; the deck is doable; the notes are neither.
        const QList<QQuickItem *> doIt = findAll("doIt");
        // A step may have both items and hide one of them, so the check counts the visible ones,
        // not those that exist.
        const QList<QQuickItem *> done = findAll("stepDone");
        QCOMPARE(visibleCount(doIt), 1);
        QCOMPARE(visibleCount(done), 1);
        QVERIFY(find("subtitle")->property("text").toString().contains(QStringLiteral(" \u00b7 ")));
        save(QStringLiteral("summary.png"));

        // The signal is declared in QML and has no C++ member to point to, hence the signature as
        // text.
        QSignalSpy asked(m_detail, SIGNAL(askRequested(QString, QString)));
        for (QQuickItem *button : doIt) {
            if (button->isVisible())
                click(button);
        }
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toString(), QStringLiteral("Send the deck to the board"));
        // The second argument is the full request: the step's text with its owner and due date in
        // brackets. The first is the bare text.
        QCOMPARE(
            asked.first().at(1).toString(),
            QStringLiteral("Do this next step from the meeting: Send the deck to the board (owner: Ana, due: Monday)"));
        // Asking must not take the presenter away from the summary.
        QCOMPARE(page()->tab(), MeetingTab::summary);
    }

    // The lead's lines stand 6 points further apart than the font's own lines.
    void theLeadsLinesStandApart()
    {
        // Narrow enough for the lead to take several lines.
        m_window->resize(700, 640);
        // A failing check returns from the test at once, so the guard is what brings the width
        // back for the tests that follow.
        const auto wide = qScopeGuard([this] { m_window->resize(1000, 640); });
        load(idOf("Roadmap"), false);
        QQuickItem *lead = find("summaryLead");
        QVERIFY(lead);
        // Pins the number the test's description speaks of: 5 in the design is 6 points on screen.
        QCOMPARE(Tokens::scaled(5), 6.0);
        const double pitch = QFontMetricsF(Tokens::Typo::lead()).lineSpacing() + Tokens::scaled(5);
        // The lead is one paragraph, so the first block of its document holds all its lines.
        QTextLayout *layout = lead->property("textDocument").value<QQuickTextDocument *>()->textDocument()->begin().layout();
        QTRY_VERIFY(layout->lineCount() >= 2);
        const double measured = layout->lineAt(1).y() - layout->lineAt(0).y();
        // Half a point is allowed for rounding in the text layout. The message gives both
        // distances.
        QVERIFY2(qAbs(measured - pitch) < 0.5, qPrintable(QStringLiteral("%1, not %2").arg(measured).arg(pitch)));
        // The view is as tall as its spaced lines.
        QVERIFY(lead->implicitHeight() >= layout->lineCount() * pitch - 1);
    }

    void olderNotes()
    {
        load(idOf("Print run"), false);
        QCOMPARE(page()->summaryView(), int(SummaryTab::View::legacy));
        QVERIFY(find("legacyContent"));
        QStringList glyphs;
        for (QQuickItem *glyph : findAll("summaryGlyph")) {
            if (glyph->isVisible())
                glyphs.append(glyph->property("name").toString());
        }
        // The list needs its own brackets: the preprocessor does not see braces as a group and
        // would split the macro's arguments at the comma.
        QCOMPARE(glyphs, (QStringList{"circle", "minus"}));
        // The item with an empty type shows a plain bullet, while the two typed ones show glyphs.
        QCOMPARE(visibleCount(findAll("summaryBullet")), 1);
        save(QStringLiteral("summary-legacy.png"));
    }

    // The kind of failure decides what the retry button says. A row without a render name saves no
    // images, so it does not write over those of the first row.
    void writingThenFailed_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("retryText");
        QTest::addColumn<QString>("render");
        QTest::addRow("other") << int(MeetingController::WrapFailure::other) << QStringLiteral("Try again")
                               << QStringLiteral("summary-failed.png");
        QTest::addRow("sign in") << int(MeetingController::WrapFailure::signIn) << QStringLiteral("Sign in again")
                                 << QString();
    }
    void writingThenFailed()
    {
        QFETCH(int, failure);
        QFETCH(QString, retryText);
        QFETCH(QString, render);
        Clock &clock = m_clock;
        // The task reads what the lambda captured after it has been suspended, so the lambda
        // itself has to stay alive until then. Keeping it in wrapUp does that.
        m_meetings->wrapUp = [&clock, failure](QUuid, QJsonObject, QString,
                                               QString) -> QCoro::Task<MeetingController::WrapResult> {
            // This sleep follows the manual clock, so the page stays in its writing state for as
            // long as the test needs, until the clock is moved by the same 10 seconds.
            co_await clock.sleep(std::chrono::seconds(10));
            co_return MeetingController::WrapResult{std::nullopt, std::nullopt, MeetingController::WrapFailure(failure)};
        };
        // The form with transcript lines is needed, because the failed view is asked below to open
        // the transcript.
        const QUuid id = idOf("Quiet", true);
        load(id, false);
        m_meetings->startWrapUp(id);
        // The wrap-up is checked through the page before its view, so a failure tells whether the
        // state or the QML is behind.
        QVERIFY(TestSupport::waitUntil([&] { return page()->writing(); }));
        QTRY_VERIFY(find("writingView"));
        if (!render.isEmpty())
            save(QStringLiteral("summary-writing.png"));

        m_clock.advance(10);
        QTRY_VERIFY(find("failedView"));
        QCOMPARE(find("retry")->property("text").toString(), retryText);
        if (!render.isEmpty())
            save(render);
        // The transcript must stay within reach when the summary could not be written.
        click(find("failedOpenTranscript"));
        QCOMPARE(page()->tab(), MeetingTab::transcript);
    }

    // A missing summary has two reasons, each with its own words, and the button to the transcript
    // shows only where there are lines to read.
    void emptySummary_data()
    {
        QTest::addColumn<bool>("withLines");
        QTest::addColumn<QString>("title");
        QTest::addRow("with a transcript") << true << QStringLiteral("No summary for this meeting");
        QTest::addRow("nothing said") << false << QStringLiteral("Nothing was said in this meeting");
    }
    void emptySummary()
    {
        QFETCH(bool, withLines);
        QFETCH(QString, title);
        load(idOf("Quiet", withLines), false);
        QTRY_VERIFY(find("emptyView"));
        QCOMPARE(find("emptyTitle")->property("text").toString(), title);
        QCOMPARE(find("emptyOpenTranscript")->isVisible(), withLines);
        if (withLines) {
            save(QStringLiteral("summary-empty.png"));
            click(find("emptyOpenTranscript"));
            QCOMPARE(page()->tab(), MeetingTab::transcript);
        } else {
            // No lines: the transcript tab says so, and the page shows no search field.
            page()->pick(MeetingTab::transcript);
            QTRY_VERIFY(find("noLines")->isVisible());
            QVERIFY(!find("searchField")->isVisible());
        }
    }

    void highlightsAreFormatsOverEveryHit()
    {
        load(idOf("Weekly"), false);
        page()->pick(MeetingTab::transcript);
        page()->setQuery(QStringLiteral("cafe"));
        QCOMPARE(page()->total(), 2);
        // The current hit has the full accent colour, the other one a faint warning colour. The
        // rows are formatted after the search, so the first look is retried.
        QTRY_COMPARE(hitColours(0), QList<QColor>{Tokens::Ink::accent()});
        QColor faint = Tokens::Ink::warning();
        // QColor compares its components exactly, so the expected shade has to have this very
        // alpha.
        faint.setAlphaF(0.12f);
        QCOMPARE(hitColours(1), QList<QColor>{faint});
        // The line's text is left as it was.
        QCOMPARE(lineText(0)->property("text").toString(), QStringLiteral("Let's meet at the caf\u00e9 on Friday."));

        page()->next();
        QTRY_COMPARE(hitColours(1), QList<QColor>{Tokens::Ink::accent()});
        // The hit that was current falls back to the faint colour, so a single hit stands out at
        // any time.
        QCOMPARE(hitColours(0), QList<QColor>{faint});
        QCOMPARE(hitColours(2), QList<QColor>{});
    }

    void theCurrentHitSlidesToTheCentre()
    {
        load(idOf("Long"), false);
        page()->pick(MeetingTab::transcript);
        auto *list = qobject_cast<QQuickItem *>(find("transcriptList"));
        QVERIFY(list);
        page()->setQuery(QStringLiteral("budget"));
        QCOMPARE(page()->total(), 2);
        QTRY_COMPARE(list->property("moving").toBool(), false);
        const double first = list->property("contentY").toDouble();

        page()->next(); // line 70, far below
        // Under way, not there at once.
        QVERIFY(list->property("contentY").toDouble() < first + 1);
        QTRY_VERIFY(list->property("contentY").toDouble() > first + 500);
        QTest::qWait(300);
        const double settled = list->property("contentY").toDouble();
        // Two readings 100 ms apart that agree show that the slide has ended and not merely slowed
        // down.
        QTest::qWait(100);
        QCOMPARE(list->property("contentY").toDouble(), settled);
        // The row of the hit stands in the middle of the view.
        QQuickItem *row = nullptr;
        for (QQuickItem *text : findAll("lineText")) {
            if (text->property("text").toString() == QStringLiteral("The budget is settled.") &&
                text->mapToItem(list, QPointF()).y() > 0 && text->mapToItem(list, QPointF()).y() < list->height())
                row = text;
        }
        QVERIFY(row);
        // Taken in the list's own coordinates, where the middle of the view is half its height.
        // The 40 points leave room for rows of differing height.
        const double centre = row->mapToItem(list, QPointF(0, row->height() / 2)).y();
        QVERIFY2(qAbs(centre - list->height() / 2) < 40, qPrintable(QString::number(centre)));
    }

    // Back on the transcript tab, the list stays where the presenter left it: only a
    // change of the current hit slides it.
    void comingBackToTheTranscriptKeepsItsPlace()
    {
        load(idOf("Long"), false);
        // The tabs are clicked here, not picked through the page object, so the test goes the way
        // a presenter would.
        click(find("tab-1"));
        QCOMPARE(page()->tab(), MeetingTab::transcript);
        auto *list = qobject_cast<QQuickItem *>(find("transcriptList"));
        QVERIFY(list);
        QQuickItem *input = find("searchInput");
        // The field may still be growing to its width. A click before that could miss it.
        QTRY_VERIFY(input->isVisible() && input->width() > 100);
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        for (const char key : {'b', 'u', 'd', 'g', 'e', 't'})
            QTest::keyClick(m_window, key);
        QCOMPARE(page()->total(), 2);
        QTest::keyClick(m_window, Qt::Key_Down); // line 70, far below
        QTRY_VERIFY(list->property("contentY").toDouble() > 500);
        QTRY_COMPARE(list->property("moving").toBool(), false);
        // Flickable's "moving" tells of dragging and flicking by the user, not of a position set
        // from code, so this wait gives a slide time to end.
        QTest::qWait(250);
        const double settledAtHit = list->property("contentY").toDouble();

        // The presenter drags the list down, towards the top, slowly enough not to flick.
        const QPoint from = list->mapToScene(QPointF(list->width() / 2, list->height() / 4)).toPoint();
        QTest::mousePress(m_window, Qt::LeftButton, {}, from);
        // Thirty moves of 10 points, 10 ms apart. The pause before the release lets the speed drop
        // to nothing, so the list does not run on.
        for (int dy = 10; dy <= 300; dy += 10)
            QTest::mouseMove(m_window, from + QPoint(0, dy), 10);
        QTest::qWait(200);
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, from + QPoint(0, 300));
        QTRY_COMPARE(list->property("moving").toBool(), false);
        const double left = list->property("contentY").toDouble();
        // The drag is 300 points long, but the list starts to follow only after a threshold, so
        // the check asks for 200.
        QVERIFY2(left < settledAtHit - 200, qPrintable(QStringLiteral("%1 %2").arg(left).arg(settledAtHit)));

        click(find("tab-0"));
        QTRY_VERIFY(!list->isVisible());
        click(find("tab-1"));
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(page()->current(), 1);
        QTest::qWait(300);
        // An exact comparison, after time enough for a late slide to show itself.
        QCOMPARE(list->property("contentY").toDouble(), left);

        // A step to another hit still slides the list.
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        // With two hits, Down from the second wraps to the first, and a further Down returns to
        // the second, so the current hit changes twice and the list ends far down again.
        QTest::keyClick(m_window, Qt::Key_Down); // back to line 5, near the top
        QTest::keyClick(m_window, Qt::Key_Down); // line 70
        QTRY_VERIFY(list->property("contentY").toDouble() > 500);
    }

    // The transcript's rows are made the first time its tab shows, not with the page
    // (most visits never open it), and then kept while the page lives.
    void theTranscriptIsMadeWhenItsTabFirstShows()
    {
        load(idOf("Long"), false);
        QCOMPARE(page()->tab(), MeetingTab::summary);
        // Neither the list nor a single row exists yet; being hidden would not be enough.
        QVERIFY(!find("transcriptList"));
        QVERIFY(findAll("lineText").isEmpty());

        click(find("tab-1"));
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = find("transcriptList")) && list->isVisible());
        QTRY_VERIFY(!findAll("lineText").isEmpty());

        click(find("tab-0"));
        QTRY_VERIFY(!list->isVisible());
        // The same pointer as before: leaving the tab hides the list and does not make it anew.
        QCOMPARE(find("transcriptList"), list);
        QVERIFY(!findAll("lineText").isEmpty());
    }

    // The search field's buttons and texts are made as the field first shows, in the
    // same step, so the tab that shows it has them in its first frame; then kept.
    void searchFieldPartsMadeWhenItFirstShows()
    {
        load(idOf("Weekly"), false);
        QCOMPARE(page()->tab(), MeetingTab::summary);
        QVERIFY(!find("searchField")->isVisible());
        QVERIFY(!find("searchNext"));
        QVERIFY(!find("searchClear"));
        // The count exists from the start, with an empty text, while the buttons do not exist at
        // all yet.
        QCOMPARE(find("searchCount")->property("text").toString(), QString());

        page()->pick(MeetingTab::transcript);
        // Checked without retrying, because the parts have to be there as soon as pick() returns.
        QVERIFY(find("searchField")->isVisible());
        QVERIFY(find("searchPrevious"));
        QVERIFY(find("searchNext"));
        QVERIFY(find("searchClear"));
        // The text is already set, though with an empty query the count itself stays hidden, as
        // the next test shows.
        QCOMPARE(find("searchCount")->property("text").toString(), QStringLiteral("No results"));

        page()->pick(MeetingTab::summary);
        QVERIFY(!find("searchField")->isVisible());
        QVERIFY(find("searchNext"));
    }

    void searchFieldCountChevronsAndClear()
    {
        load(idOf("Weekly"), false);
        page()->pick(MeetingTab::transcript);
        QQuickItem *input = find("searchInput");
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        QVERIFY(!find("searchCount")->isVisible());
        for (const char key : {' ', ' '})
            QTest::keyClick(m_window, key);
        // Only spaces: still no count and no buttons.
        QVERIFY(!find("searchCount")->isVisible());
        // The two spaces have to go again, or they would be part of the query typed next.
        QTest::keyClick(m_window, Qt::Key_Backspace);
        QTest::keyClick(m_window, Qt::Key_Backspace);

        for (const char key : {'c', 'a', 'f', 'e'})
            QTest::keyClick(m_window, key);
        // The count starts at one for the reader, while current() starts at zero.
        QCOMPARE(find("searchCount")->property("text").toString(), QStringLiteral("1 of 2"));
        click(find("searchNext"));
        QCOMPARE(find("searchCount")->property("text").toString(), QStringLiteral("2 of 2"));
        click(find("searchPrevious"));
        QCOMPARE(page()->current(), 0);

        // No click on the field comes before this key: the chevrons have to leave the focus in it
        // for the "x" to arrive.
        QTest::keyClick(m_window, 'x');
        QCOMPARE(find("searchCount")->property("text").toString(), QStringLiteral("No results"));
        QVERIFY(!find("searchNext")->isEnabled());
        QVERIFY(!find("searchPrevious")->isEnabled());
        // With no hits there is nowhere to step to, so the arrow keys leave the current index at
        // 0.
        QTest::keyClick(m_window, Qt::Key_Down);
        QTest::keyClick(m_window, Qt::Key_Up);
        QCOMPARE(page()->current(), 0);
        QCOMPARE(page()->query(), QStringLiteral("cafex"));

        // Clear empties the query and leaves the focus where it was.
        click(find("searchClear"));
        QCOMPARE(page()->query(), QString());
        QVERIFY(input->hasActiveFocus());
    }

    void notesTabForms()
    {
        // No notes in an ended meeting: the lock line and a sentence, no editor.
        load(idOf("Quiet", true), false);
        // "Quiet" has no notes of the user's own, which is what leads to the sentence in place of
        // the editor.
        page()->pick(MeetingTab::notes);
        QTRY_VERIFY(find("noNotes") && find("noNotes")->isVisible());
        QVERIFY(find("readOnlyLine")->isVisible());
        QVERIFY(!find("notesTab"));
        save(QStringLiteral("notes-none.png"));
        // A second page is loaded further down. The pointer is cleared as well, so that cleanup()
        // does not delete the first page twice should the test stop in between.
        delete m_detail;
        m_detail = nullptr;

        // Live: editable, focused, and it follows the meeting it shows.
        m_meetings->newMeeting();
        QVERIFY(TestSupport::waitUntil([&] { return m_meetings->liveID().has_value(); }));
        const QUuid live = *m_meetings->liveID();
        load(live, true);
        QQuickItem *notes = nullptr;
        QTRY_VERIFY((notes = find("notesTab")));
        QVERIFY(notes->property("editable").toBool());
        QCOMPARE(notes->property("placeholder").toString(),
                 QStringLiteral("Type your own notes here. Only you see them, and Quillo uses them in the summary."));
        // The focus sits on an editor inside the notes, so the check asks for a descendant. No
        // click was made: opening the page has to set the focus.
        QTRY_VERIFY(m_window->activeFocusItem() && notes->isAncestorOf(m_window->activeFocusItem()));
        QSignalSpy spy(m_meetings.get(), &MeetingController::meetingsChanged);
        QTest::keyClick(m_window, 'a');
        QCOMPARE(m_meetings->meeting(live)->userNotes, QStringLiteral("a"));

        // The same page is given another meeting. Its text must follow, and not keep the "a" typed
        // for the live one.
        m_detail->setProperty("meetingID", idOf("Weekly").toString(QUuid::WithoutBraces));
        QTRY_COMPARE(find("notesTab")->property("text").toString(), QStringLiteral("# Agenda\n- coffee"));
    }

    // A long note of a live meeting whose dock shows over the Notes tab: wherever the keys
    // take the caret, its line stays above the dock and the margin over it, and the space
    // below the last line comes into view at the end.
    void liveNotesKeepTheCaretAboveTheDock()
    {
        // The notes have 150 lines, far more than the window shows, so the caret cannot be kept in
        // view without scrolling.
        const QUuid id = liveMeetingWithLongNotes();
        QVERIFY(!id.isNull());
        DidItem did;
        did.ts = 1.75e12;
        did.text = QStringLiteral("Booked room 4");
        // The dock shows once there is something done to list. It is added before the page loads,
        // so here the dock is up from the start.
        m_meetings->appendDid(did, id);
        load(id, true);
        QQuickItem *dock = find("meetingDock");
        QVERIFY(dock);
        // The dock fades and grows in. Its top edge is the limit for the checks below, so it has
        // to be at rest first.
        QTRY_VERIFY(dock->opacity() > 0.99 && dock->height() > 50);
        QQuickItem *notes = nullptr;
        QTRY_VERIFY((notes = find("notesTab")));
        auto *edit = notes->findChild<QQuickItem *>(QStringLiteral("notepadEdit"));
        QVERIFY(edit);
        QTRY_VERIFY(edit->hasActiveFocus());
        // A Flickable puts its children into a content item of its own, so the way from the editor
        // to the Flickable is two parents up. The class is private to Qt, hence the check by name
        // and the access through properties.
        QObject *flick = edit->parentItem()->parentItem();
        QVERIFY(flick && flick->inherits("QQuickFlickable"));
        const auto contentY = [&] { return flick->property("contentY").toDouble(); };
        // The furthest the view scrolls: the height of the content less that of the view. Being
        // there means the space below the last line shows.
        const auto lastContentY = [&] {
            return flick->property("contentHeight").toDouble() - flick->property("height").toDouble();
        };
        const double margin = Tokens::scaled(24);
        // The cursor rectangle is in the editor's coordinates and moves with scrolling. In scene
        // coordinates it can be compared with the dock.
        const auto caret = [&] { return edit->mapRectToScene(edit->property("cursorRectangle").toRectF()); };
        // The line also must not leave through the top, or scrolling too far would pass as well.
        // Half a point is allowed on both sides for rounding.
        const auto aboveTheDock = [&] {
            const double limit = dock->mapToScene(QPointF()).y() - margin + 0.5;
            return caret().bottom() <= limit && caret().top() >= notes->mapToScene(QPointF()).y() - 0.5;
        };
        // Evaluated when a check needs its message, so it gives the positions at that moment.
        const auto where = [&] {
            return QStringLiteral("caret %1..%2, dock at %3, view at %4 of %5")
                .arg(caret().top())
                .arg(caret().bottom())
                .arg(dock->mapToScene(QPointF()).y())
                .arg(contentY())
                .arg(lastContentY());
        };

        // To the end: the last line over the dock, the space below it in view.
        QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY2(aboveTheDock(), qPrintable(where()));
        QTRY_COMPARE(contentY(), lastContentY());

        // Typing at the end: each new line stays over the dock.
        for (int i = 0; i < 3; ++i) {
            // Each round adds a line to the document, so the view has to follow the growing end
            // and not only a moving caret.
            QTest::keyClick(m_window, Qt::Key_Return);
            for (const char c : {'n', 'e', 'x', 't'})
                QTest::keyClick(m_window, c);
            QTRY_VERIFY2(aboveTheDock(), qPrintable(where()));
        }
        QTRY_COMPARE(contentY(), lastContentY());
        QVERIFY(m_meetings->meeting(id)->userNotes.endsWith(QStringLiteral("\nnext\nnext\nnext")));

        // Page by page from the top to the end, and Down on the last lines.
        QTest::keyClick(m_window, Qt::Key_Home, Qt::ControlModifier);
        QTRY_COMPARE(contentY(), 0.0);
        // The cursor position after the last character equals the length of the text, so this is
        // where paging has to arrive.
        const int end = int(m_meetings->meeting(id)->userNotes.size());
        // The bound of 40 ends the loop should paging get stuck. Within it, each press has to
        // bring the caret further on.
        for (int page = 0; page < 40 && edit->property("cursorPosition").toInt() < end; ++page) {
            const int before = edit->property("cursorPosition").toInt();
            QTest::keyClick(m_window, Qt::Key_PageDown);
            QTRY_VERIFY2(aboveTheDock(), qPrintable(where()));
            QVERIFY(edit->property("cursorPosition").toInt() > before);
        }
        QCOMPARE(edit->property("cursorPosition").toInt(), end);
        QTRY_COMPARE(contentY(), lastContentY());
        // Eight lines up and eight down again below. In between the view is shifted by the room
        // left under the caret: with the caret's bottom at 300 and the limit at 400, contentY
        // drops by 100 and the line lands on the limit.
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(m_window, Qt::Key_Up);
        // The caret's line right on the margin over the dock: each Down takes the view along.
        flick->setProperty("contentY", contentY() - (dock->mapToScene(QPointF()).y() - margin - caret().bottom()));
        QVERIFY2(aboveTheDock(), qPrintable(where()));
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(m_window, Qt::Key_Down);
            QTRY_VERIFY2(aboveTheDock(), qPrintable(where()));
        }
        QTRY_COMPARE(contentY(), lastContentY());
        save(QStringLiteral("notes-live-end.png"));
    }

    // The dock comes up while no key is pressed (the first thing Quillo did arrives): a
    // caret on the last line goes up with its line, above the dock and the margin over it
    // (the lines above it stay clear of the folded list's height); a caret far above the
    // dock leaves the view where it was.
    void theDockComingUpLiftsTheCaretsLine_data()
    {
        // The number is how many lines the caret goes up from the last one before the dock
        // appears: 0 leaves it where the dock will stand, 15 puts it well above.
        QTest::addColumn<int>("upFromTheEnd");
        QTest::addColumn<bool>("moves");
        QTest::addRow("last line") << 0 << true;
        QTest::addRow("far above the dock") << 15 << false;
    }
    void theDockComingUpLiftsTheCaretsLine()
    {
        QFETCH(int, upFromTheEnd);
        QFETCH(bool, moves);
        const QUuid id = liveMeetingWithLongNotes();
        QVERIFY(!id.isNull());
        load(id, true);
        QQuickItem *dock = find("meetingDock");
        QVERIFY(dock);
        QQuickItem *notes = nullptr;
        QTRY_VERIFY((notes = find("notesTab")));
        auto *edit = notes->findChild<QQuickItem *>(QStringLiteral("notepadEdit"));
        QVERIFY(edit);
        QTRY_VERIFY(edit->hasActiveFocus());
        // Nothing has been done in this meeting yet, so the dock has to start out invisible;
        // otherwise the test could not see it arrive.
        QCOMPARE(dock->opacity(), 0.0);
        QObject *flick = edit->parentItem()->parentItem();
        QVERIFY(flick && flick->inherits("QQuickFlickable"));
        const auto contentY = [&] { return flick->property("contentY").toDouble(); };
        const auto caret = [&] { return edit->mapRectToScene(edit->property("cursorRectangle").toRectF()); };
        const auto where = [&] {
            return QStringLiteral("caret %1..%2, dock at %3 (%4 high), view at %5")
                .arg(caret().top())
                .arg(caret().bottom())
                .arg(dock->mapToScene(QPointF()).y())
                .arg(dock->height())
                .arg(contentY());
        };

        QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
        for (int i = 0; i < upFromTheEnd; ++i)
            QTest::keyClick(m_window, Qt::Key_Up);
        // Shows that the view really followed the caret to the end. The short wait after it lets
        // the position settle before it is noted down.
        QTRY_VERIFY(contentY() > 1000);
        QTest::qWait(100);
        const double before = contentY();
        const QRectF caretBefore = caret();

        DidItem did;
        did.ts = 1.75e12;
        did.text = QStringLiteral("Booked room 4");
        // The dock comes up through the meeting's own data, with the page already open and no key
        // pressed.
        m_meetings->appendDid(did, id);
        QTRY_VERIFY(dock->opacity() > 0.99 && dock->height() > 50);
        if (moves) {
            QTRY_VERIFY2(caret().bottom() <= dock->mapToScene(QPointF()).y() - Tokens::scaled(24) + 0.5,
                         qPrintable(where()));
            QVERIFY2(caret().top() >= notes->mapToScene(QPointF()).y(), qPrintable(where()));
        } else {
            // Nothing is expected to happen, so there is no change to wait for. The fixed wait
            // gives a mistaken scroll the time to show.
            QTest::qWait(300);
            QCOMPARE(contentY(), before);
            QCOMPARE(caret(), caretBefore);
            // Confirms what the row assumes: the line was clear of the dock and its margin, so
            // there was no reason to move it.
            QVERIFY2(caret().bottom() <= dock->mapToScene(QPointF()).y() - Tokens::scaled(24), qPrintable(where()));
        }
        // Lifting the line is a matter of scrolling and must not touch the text.
        QCOMPARE(m_meetings->meeting(id)->userNotes, longNotes());
    }

    // Read-only notes scroll under the lock line and clear of it: at any scroll the band
    // under the line, as deep as the space above the first line at rest, shows no text.
    void readOnlyNotesScrollClearOfTheLockLine()
    {
        // Enough lines to scroll, and long enough to have text across the strip of pixels read
        // below.
        QStringList lines;
        for (int i = 0; i < 80; ++i)
            lines.append(QStringLiteral("Point %1 of the meeting, with words to see").arg(i));
        const QUuid weekly = idOf(QStringLiteral("Weekly"));
        // The long notes are put in while the meeting is live again. Ending it afterwards gives
        // the read-only form that this test looks at.
        m_meetings->continueMeeting(weekly);
        QVERIFY(TestSupport::waitUntil([&] { return m_meetings->liveID() == weekly; }));
        m_meetings->setNotes(lines.join(u'\n'), weekly);
        m_meetings->endMeeting();
        QVERIFY(TestSupport::waitUntil([&] { return !m_meetings->liveID(); }));
        load(weekly, false);
        page()->pick(MeetingTab::notes);
        QQuickItem *notes = nullptr;
        QTRY_VERIFY((notes = find("notesTab")));
        QVERIFY(!notes->property("editable").toBool());
        auto *edit = notes->findChild<QQuickItem *>(QStringLiteral("notepadEdit"));
        QVERIFY(edit);
        QObject *flick = edit->parentItem()->parentItem();
        QVERIFY(flick && flick->inherits("QQuickFlickable"));
        QQuickItem *lockLine = find("readOnlyLine");
        QVERIFY(lockLine && lockLine->isVisible());
        QTRY_VERIFY(lockLine->height() > 10);
        // Items get their final places at the polish step, and the positions taken next are used
        // for all the images.
        QVERIFY(QQuickTest::qWaitForPolish(m_window));
        const double labelBottom = lockLine->mapToScene(QPointF(0, lockLine->height())).y();
        const double x = lockLine->mapToScene(QPointF()).x();
        const int gap = int(Tokens::scaled(12));

        // At rest the first line stands that far below the lock line (its caret's box a
        // few points lower in its taller line), no further.
        QRectF first;
        // The rectangle of position 0 is the caret's box before the first character, in the
        // editor's coordinates.
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
        const double firstTop = edit->mapRectToScene(first).top();
        QVERIFY2(firstTop >= labelBottom + gap && firstTop < labelBottom + gap + Tokens::scaled(8),
                 qPrintable(QStringLiteral("first line at %1, lock line ends at %2").arg(firstTop).arg(labelBottom)));

        // The steps are uneven, so different parts of a text line, and the gaps between lines,
        // come to lie under the lock line.
        for (const double contentY : {0.0, 6.0, 14.0, 22.0, 30.0, 41.0, 57.0}) {
            flick->setProperty("contentY", contentY);
            QVERIFY(QQuickTest::qWaitForPolish(m_window));
            QTest::qWait(50);
            const QImage shown = m_window->grabWindow();
            // The background as it shows beside the lines, which are far shorter.
            const QColor background = shown.pixelColor(int(x) + 640, int(labelBottom) + gap / 2);
            // The rows next to the label and to the text are left out, as they may be partly
            // covered. With the label ending at 100.3 and a gap of 14, the rows read are 102 to
            // 113.
            for (int y = int(std::ceil(labelBottom)) + 1; y < int(labelBottom) + gap; ++y) {
                // These 400 columns start at the left edge of the lock line and stay clear of the
                // column, 640 to the right, that the background was taken from.
                for (int dx = 0; dx < 400; ++dx) {
                    const QColor seen = shown.pixelColor(int(x) + dx, y);
                    QVERIFY2(seen == background, qPrintable(QStringLiteral("scrolled %1: text at %2, %3 under the "
                                                                           "lock line at %4")
                                                                .arg(contentY)
                                                                .arg(int(x) + dx)
                                                                .arg(y)
                                                                .arg(labelBottom)));
                }
            }
        }
        save(QStringLiteral("notes-readonly-scrolled.png"));
    }

    // The share popover's content is made as it first opens, not with the page; it is
    // all there when it shows, and kept once it closes.
    void sharePopoverContentMadeWhenFirstOpened()
    {
        NotesSharing sharing;
        // The popover learns the link from the meeting itself, so a change made through the
        // controller is all it takes to show or remove one.
        sharing.link = [](const Meeting &meeting) { return meeting.shareURL; };
        const int status = 503;
        // The co_return makes this a coroutine even though the status here leads to the throw. The
        // error therefore travels inside the task and appears where the task is awaited, not at
        // the call.
        sharing.publish = [status](QUuid) -> QCoro::Task<QString> {
            if (status != 200)
                throw AccountError::server(status, QStringLiteral("not yet"));
            co_return QString();
        };
        load(idOf("Roadmap"), false, &sharing);
        QObject *popover = m_detail->findChild<QObject *>(QStringLiteral("sharePopover"));
        QVERIFY(popover);
        QVERIFY(!popover->property("visible").toBool());
        // The popover object exists with the page, but nothing inside it does until it opens.
        QVERIFY(!m_detail->findChild<QQuickItem *>(QStringLiteral("copyText")));

        click(find("shareButton"));
        QTRY_VERIFY(popover->property("opened").toBool());
        // A QPointer turns null when its item is destroyed, so the check after closing proves that
        // the content was kept.
        const QPointer<QQuickItem> copyText = m_detail->findChild<QQuickItem *>(QStringLiteral("copyText"));
        QVERIFY(copyText && copyText->isVisible());
        QVERIFY(copyText->height() > 0);
        // Opened at its full height, which stays.
        auto *content = popover->property("contentItem").value<QQuickItem *>();
        const double height = popover->property("height").toDouble();
        // The popover has to have room for all its content when it opens, and the second reading
        // shows that it does not grow afterwards.
        QVERIFY(height >= content->implicitHeight());
        QTest::qWait(100);
        QCOMPARE(popover->property("height").toDouble(), height);

        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!popover->property("visible").toBool());
        QVERIFY(copyText);
    }

    void sharePopover_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("render");
        QTest::addRow("published") << 200 << QStringLiteral("share-popover.png");
        QTest::addRow("409") << 409 << QStringLiteral("share-failed.png");
    }
    // Publishing either succeeds and stores a link, or fails with the row's status. The popover
    // opens in both cases and shows the link or the error, never both.
    void sharePopover()
    {
        QFETCH(int, status);
        QFETCH(QString, render);
        NotesSharing sharing;
        MeetingController *meetings = m_meetings.get();
        sharing.link = [](const Meeting &meeting) { return meeting.shareURL; };
        sharing.publish = [meetings, status](QUuid id) -> QCoro::Task<QString> {
            if (status != 200)
                throw AccountError::server(status, QStringLiteral("not yet"));
            const QString url = QStringLiteral("https://notes.quillo.example/n/roadmap-7f3a");
            // The link goes into the meeting before the task ends, so sharing.link already returns
            // it when the model looks.
            meetings->setLink(url, QStringLiteral("roadmap-7f3a"), id);
            co_return url;
        };
        load(idOf("Roadmap"), false, &sharing);
        QQuickItem *button = find("shareButton");
        QVERIFY(button->isEnabled());
        click(button);
        auto *model = find("share")->property("model").value<ShareButtonModel *>();
        // The model works until the publishing task has ended; what the popover shows is settled
        // only then.
        QTRY_VERIFY(!model->working());
        QObject *popover = m_detail->findChild<QObject *>(QStringLiteral("sharePopover"));
        QTRY_VERIFY(popover->property("opened").toBool());
        // The content is searched from the popover's own item, because an open popup is drawn in
        // the window's overlay and not within the page.
        QQuickItem *content = popover->property("contentItem").value<QQuickItem *>();
        const auto inPopover = [&](const char *name) {
            return content->findChild<QQuickItem *>(QLatin1StringView(name));
        };
        if (status == 200) {
            QVERIFY(inPopover("linkField")->isVisible());
            QCOMPARE(inPopover("linkField")->property("text").toString(),
                     QStringLiteral("notes.quillo.example/n/roadmap-7f3a"));
            QVERIFY(inPopover("stopSharing")->isVisible());
            QVERIFY(!inPopover("tryAgain")->isVisible());
        } else {
            QVERIFY(!inPopover("linkField")->isVisible());
            // A 409 is shown as the model's own text for notes that are not ready, not as the "not
            // yet" that came with the error.
            QCOMPARE(inPopover("shareError")->property("text").toString(), ShareButtonModel::notReadyError);
            QVERIFY(inPopover("tryAgain")->isVisible());
            QVERIFY(!inPopover("stopSharing")->isVisible());
        }
        save(render);

        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!popover->property("visible").toBool());
        // Escape closes the popover by itself, and the model must follow, or the button would take
        // it to be open still.
        QVERIFY(!model->isOpen());
    }

    // The share button had the keyboard's focus and opened the popover. Stop sharing
    // from the keyboard, or the link going from elsewhere while the presenter tabs
    // through the popover, closes it and gives the button back its focus with the
    // ring; Stop sharing clicked shows no ring.
    void theShareButtonTakesTheFocusBack_data()
    {
        // The three rows are three ways for the link to go: by key, by pointer, and from outside
        // while the popover is open. The ring is expected back after the two that involve the
        // keyboard.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ring");
        QTest::addRow("Space on Stop sharing") << QStringLiteral("space") << true;
        QTest::addRow("Stop sharing clicked") << QStringLiteral("click") << false;
        QTest::addRow("the link goes") << QStringLiteral("gone") << true;
    }
    void theShareButtonTakesTheFocusBack()
    {
        QFETCH(QString, how);
        QFETCH(bool, ring);
        const QString slug = QStringLiteral("roadmap-7f3a");
        NotesSharing sharing;
        MeetingController *meetings = m_meetings.get();
        sharing.link = [](const Meeting &meeting) { return meeting.shareURL; };
        // Removing the link from the meeting is all this does. The popover has to close because
        // the link is gone.
        sharing.unpublish = [meetings, slug](QUuid id) -> QCoro::Task<> {
            meetings->setLink(std::nullopt, slug, id);
            co_return;
        };
        const QUuid id = idOf("Roadmap");
        // The link is there before the page loads, so the popover opens in its shared form and
        // offers Stop sharing, with no publishing involved.
        m_meetings->setLink(QStringLiteral("https://notes.quillo.example/n/") + slug, slug, id);
        load(id, false, &sharing);
        QQuickItem *button = find("shareButton");
        QVERIFY(button);
        QQuickItem *buttonRing = button->findChild<QQuickItem *>(QStringLiteral("focusRing"));
        QVERIFY(buttonRing);
        // As Tab brings it there.
        button->forceActiveFocus(Qt::TabFocusReason);
        // The reason given with the focus matters: focus that comes by Tab shows the ring, and the
        // popover is opened from that state.
        QTRY_VERIFY(buttonRing->isVisible());
        QTest::keyClick(m_window, Qt::Key_Space);
        QObject *popover = m_detail->findChild<QObject *>(QStringLiteral("sharePopover"));
        QTRY_VERIFY(popover->property("opened").toBool());
        QQuickItem *content = popover->property("contentItem").value<QQuickItem *>();
        QQuickItem *stop = content->findChild<QQuickItem *>(QStringLiteral("stopSharing"));
        QQuickItem *copyText = content->findChild<QQuickItem *>(QStringLiteral("copyText"));
        QVERIFY(stop && stop->isVisible());

        if (how == QLatin1String("click")) {
            click(stop);
        } else {
            QQuickItem *target = how == QLatin1String("space") ? stop : copyText;
            // Goes through the popover's items one Tab at a time. The bound lets the test fail,
            // not hang, when the target cannot be reached.
            for (int tabs = 0; tabs < 5 && !target->hasActiveFocus(); ++tabs)
                QTest::keyClick(m_window, Qt::Key_Tab);
            QVERIFY(target->hasActiveFocus());
            if (how == QLatin1String("space"))
                QTest::keyClick(m_window, Qt::Key_Space);
            else
                m_meetings->setLink(std::nullopt, slug, id);
        }
        auto *model = find("share")->property("model").value<ShareButtonModel *>();
        // The model has to be closed as soon as the link is gone, whereas the popover itself may
        // take a moment to fade.
        QVERIFY(!model->isOpen());
        QTRY_VERIFY(!popover->property("visible").toBool());
        QVERIFY(!m_meetings->meeting(id)->shareURL);
        // After the pointer's click the focus may stay where the click left it.
        if (ring)
            QTRY_VERIFY(button->hasActiveFocus());
        // A short wait before the ring is compared, so one that appears late, after the pointer's
        // click, is noticed too.
        QTest::qWait(50);
        QCOMPARE(buttonRing->isVisible(), ring);
        QVERIFY(button->isEnabled());
    }

private:
    // Notes 150 lines long.
    static QString longNotes()
    {
        QStringList lines;
        for (int i = 0; i < 150; ++i)
            lines.append(QStringLiteral("Point %1 of the meeting").arg(i));
        return lines.join(u'\n');
    }

    // A meeting started with longNotes(): its id, or a null one when it never went live.
    QUuid liveMeetingWithLongNotes()
    {
        // QVERIFY leaves a function by a bare return and cannot stand in one that returns a value.
        // A failure goes back as a null id, which the callers check.
        m_meetings->newMeeting();
        if (!TestSupport::waitUntil([&] { return m_meetings->liveID().has_value(); }))
            return {};
        const QUuid id = *m_meetings->liveID();
        m_meetings->setNotes(longNotes(), id);
        return id;
    }

    // Puts a new page into the window and into m_detail. Creation is split in two so that the
    // meeting, its id and the live flag are set before the page completes; otherwise it would
    // start up without a meeting. A failed check in here ends this helper but not the test that
    // called it.
    void load(const QUuid &id, bool live, NotesSharing *sharing = nullptr)
    {
        QQmlComponent component(m_engine);
        component.setData("import QtQuick\nimport Kestro.Pages.Meeting\nMeetingDetail {}", QUrl());
        QObject *made = component.beginCreate(m_engine->rootContext());
        QVERIFY2(made, qPrintable(component.errorString()));
        made->setProperty("meetings", QVariant::fromValue(m_meetings.get()));
        // The page takes the id as text without braces, and so does the test that changes it
        // later.
        made->setProperty("meetingID", id.toString(QUuid::WithoutBraces));
        made->setProperty("live", live);
        if (sharing)
            made->setProperty("sharing", QVariant::fromValue(sharing));
        component.completeCreate();
        m_detail = qobject_cast<QQuickItem *>(made);
        QVERIFY(m_detail);
        // The page has to be in the window's item tree to be drawn and to get events. It takes the
        // window's size at this moment and is not resized with it later.
        m_detail->setParentItem(m_window->contentItem());
        m_detail->setSize(m_window->size());
    }

    MeetingPage *page() const { return m_detail->property("page").value<MeetingPage *>(); }
    // By object name, through the visual tree (views' and repeaters' rows are not QObject
    // children) and the object tree.
    QQuickItem *find(const char *name) const { return findAll(name).value(0); }
    // Gathers hidden items as well, in the order of the visual tree, then those that only the
    // object tree knows, such as the content of a closed popover. An item found both ways is
    // listed once, since the counts depend on it. find() gives null when nothing matches.
    QList<QQuickItem *> findAll(const char *name) const
    {
        QList<QQuickItem *> found;
        collect(m_detail, QLatin1StringView(name), found);
        for (QQuickItem *item : m_detail->findChildren<QQuickItem *>(QLatin1StringView(name))) {
            if (!found.contains(item))
                found.append(item);
        }
        return found;
    }
    // Parents come before their children and siblings keep their order, which is the order
    // olderNotes() relies on for its glyphs.
    static void collect(QQuickItem *item, QLatin1StringView name, QList<QQuickItem *> &found)
    {
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem *child : item->childItems())
            collect(child, name, found);
    }
    // isVisible() is false for an item inside a hidden parent too, so this counts what can really
    // show.
    static int visibleCount(const QList<QQuickItem *> &items)
    {
        return int(std::count_if(items.begin(), items.end(), [](QQuickItem *item) { return item->isVisible(); }));
    }

    // The meeting with this name (and, for "Quiet", with or without transcript lines).
    QUuid idOf(const QString &name, bool withLines = true) const
    {
        // withLines matters for "Quiet" alone. With true, the meeting that has lines gives false
        // != true and matches; the empty one gives true != true and is passed over. An unknown
        // name gives a null id.
        for (const Meeting &meeting : m_meetings->meetings()) {
            if (meeting.name == name &&
                (name != QLatin1String("Quiet") || MeetingInfo::content(meeting).lines.isEmpty() != withLines))
                return meeting.id;
        }
        return {};
    }

    void click(QQuickItem *item)
    {
        // As in load(), a null item ends this helper, and the test goes on although it is already
        // marked as failed.
        QVERIFY(item);
        // Rows and anchors place their items at the next polish: a click before it
        // aims where a button was, not where it is drawn.
        QVERIFY(QQuickTest::qWaitForPolish(m_window));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The transcript row for the line at this position, by its place in the list.
    QQuickItem *lineText(int line) const
    {
        // Compares texts, so it works for the lines of "Weekly" alone. Null means that no row with
        // this text exists at the moment.
        for (QQuickItem *text : findAll("lineText")) {
            if (text->property("text").toString() == endedTexts().value(line))
                return text;
        }
        return nullptr;
    }
    // A copy of the texts in endedMeeting(). If the two differ, lineText() finds no row and the
    // highlight checks fail.
    static QStringList endedTexts()
    {
        return {QStringLiteral("Let's meet at the café on Friday."), QStringLiteral("The cafe opens at nine."),
                QStringLiteral("Nothing else to add.")};
    }

    // The background colours formatted over the row's text.
    QList<QColor> hitColours(int line) const
    {
        // One colour for each highlighted stretch, in text order. The list is also empty when the
        // row is not found, which lets QTRY_COMPARE wait for the rows to be made.
        QList<QColor> colours;
        QQuickItem *text = lineText(line);
        if (!text)
            return colours;
        auto *document = text->property("textDocument").value<QQuickTextDocument *>();
        for (QTextBlock block = document->textDocument()->begin(); block.isValid(); block = block.next()) {
            // The highlights are extra formats on the block's layout, not part of the document's
            // content, so reading the document's own character formats would miss them.
            for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
                if (range.format.hasProperty(QTextFormat::BackgroundBrush))
                    colours.append(range.format.background().color());
            }
        }
        return colours;
    }

    void save(const QString &name)
    {
        // Past the short fades and width changes, so the render shows where they end.
        QTest::qWait(400);
        // The grab is the window's whole content as drawn, at its current size. An image that
        // cannot be written marks the test as failed.
        const QImage image = m_window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(m_out.filePath(name)));
    }

    // Members are destroyed in reverse order, so the clock and the overlay stand before the
    // controller that uses them.
    ManualClock m_clock{1750000000.0};
    NoPage m_page;
    std::unique_ptr<MeetingController> m_meetings;
    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_detail = nullptr;
    // The directory comes from the build as a string literal, and initTestCase() creates it.
    QDir m_out{QStringLiteral(KESTRO_PAGE_RENDERS_DIR)};
};

// Unlike a test of plain functions, this one needs a full GUI application for its window, fonts
// and events.
QTEST_MAIN(MeetingDetailTest)
#include "tst_meetingdetail.moc"
