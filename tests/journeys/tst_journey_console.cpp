// The console as a presenter who has finished setup uses it: meetings opened one
// after the other, the sidebar's search typed at a person's pace, a name edited in
// place, and a connector connected and later refused. The presenter signs in once,
// through the welcome page; the meetings are the ones an earlier run left on disk.
#include "journeys/Journey.h"

#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>

namespace {

const QString kDesign = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kStandup = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kBudget = QStringLiteral("33333333-3333-4333-8333-333333333333");
const QString kRetro = QStringLiteral("44444444-4444-4444-8444-444444444444");

// A finished meeting as the store keeps it: its transcript lines and, when given,
// its summary.
QJsonObject meeting(const QString &id, const QString &name, double updatedAt, const QStringList &lines = {},
                    const QString &summary = {})
{
    QJsonArray entries;
    for (int i = 0; i < lines.size(); ++i)
        entries.append(QJsonObject{{"type", "line"}, {"ts", (updatedAt - 600 + i * 10) * 1000.0}, {"text", lines.at(i)}});
    QJsonObject state{{"context", QJsonObject{{"entries", entries}}}};
    if (!summary.isEmpty())
        state.insert("notes", QJsonObject{{"summary", QJsonObject{{"lead", summary}}}});
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"createdAt", updatedAt - 600},
                       {"updatedAt", updatedAt},
                       {"state", state},
                       {"renamedByUser", false},
                       {"hasDefaultName", false},
                       {"userNotes", ""},
                       {"appDid", QJsonArray{}}};
}

using Journey::findItem;
using Journey::keepMeetings;
using Journey::rowNamed;
using Journey::storeFile;

// The meetings on disk now, by id.
QHash<QString, QJsonObject> storedMeetings()
{
    QFile file(storeFile());
    QHash<QString, QJsonObject> found;
    if (!file.open(QIODevice::ReadOnly))
        return found;
    const QJsonArray meetings = QJsonDocument::fromJson(file.readAll()).object().value("meetings").toArray();
    for (const QJsonValue &value : meetings)
        found.insert(value.toObject().value("id").toString().toUpper(), value.toObject());
    return found;
}

// Four meetings, the design review newest.
QJsonArray fourMeetings()
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    return QJsonArray{
        meeting(kDesign, QStringLiteral("Design review"), now - 3600,
                {"We looked at the new onboarding.", "The budget for icons is tight.", "Ana takes the budget question."},
                QStringLiteral("The onboarding ships next week.")),
        meeting(kStandup, QStringLiteral("Standup"), now - 7200, {"Nothing blocks anyone."},
                QStringLiteral("Everyone is on track.")),
        meeting(kBudget, QStringLiteral("Budget review"), now - 86400, {"Travel is over."},
                QStringLiteral("Travel gets cut.")),
        meeting(kRetro, QStringLiteral("Retro"), now - 2 * 86400, {"Shorter meetings."}, QStringLiteral("Fewer meetings."))};
}

// The sidebar's rows that stand out (their fill lit by selection or by the pointer),
// as "meetingRow live", "meetingRow <name>", "settingsRow" or "connectorsRow".
QStringList litRows(const Journey::App &app)
{
    QStringList lit;
    findItem(app.named(QStringLiteral("sidebar")), [&](QQuickItem *row) {
        const QString name = row->objectName();
        if (name != QLatin1String("meetingRow") && name != QLatin1String("settingsRow") &&
            name != QLatin1String("connectorsRow"))
            return false;
        // The row's fill is its first rounded rectangle (its focus ring comes later).
        const QList<QQuickItem *> children = row->childItems();
        const auto fill = std::find_if(children.cbegin(), children.cend(),
                                       [](QQuickItem *child) { return child->inherits("ContinuousRect"); });
        if (fill == children.cend() || (*fill)->property("color").value<QColor>().alpha() == 0)
            return false;
        if (name != QLatin1String("meetingRow"))
            lit.append(name);
        else if (row->property("live").toBool())
            lit.append(QStringLiteral("meetingRow live"));
        else
            lit.append(QStringLiteral("meetingRow ") + row->property("name").toString());
        return false;
    });
    return lit;
}

} // namespace

class TestJourneyConsole : public QObject
{
    Q_OBJECT

private slots:
    // A presenter who finished setup on an earlier day: signed in through the welcome
    // page, and setup marked done.
    void initTestCase() { QVERIFY(Journey::setUpOnAnEarlierDay()); }

    // Meeting A on its transcript with a search typed and a publish under way; then
    // meeting B: it opens on its summary, with no search and its own share button, and
    // A's publish, when it ends, opens nothing on B.
    void eachMeetingOpensOnItsOwnPage()
    {
        keepMeetings(fourMeetings());
        // Publishing takes two seconds here.
        DevBackend &backend = Journey::World::get().backend();
        backend.onAuthorized("POST", QStringLiteral("/v1/notes/publish"), [&backend](const HttpRequest &) {
            const QString slug = QStringLiteral("slowslug01");
            return HttpResponse::json(
                       200, {{"url", backend.server().url(QStringLiteral("/n/") + slug).toString()}, {"slug", slug}})
                .after(2000);
        });

        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        app.click(rowNamed(app, QStringLiteral("Design review")));
        QVERIFY(app.waitForText(QStringLiteral("The onboarding ships next week.")));
        QVERIFY(app.clickText(QStringLiteral("Transcript")));
        QQuickItem *search = app.waitForNamed(QStringLiteral("searchInput"));
        QVERIFY(search);
        app.pause(300); // the tab row settles
        app.click(search);
        app.type(QStringLiteral("budget"));
        QVERIFY(app.waitForText(QStringLiteral("1 of 2")));
        app.click(app.waitForNamed(QStringLiteral("shareButton")));
        QVERIFY(app.waitForNamed(QStringLiteral("shareSpinner")));

        app.click(rowNamed(app, QStringLiteral("Standup")));
        QVERIFY(app.waitForText(QStringLiteral("Everyone is on track.")));
        QVERIFY(!app.showing(QStringLiteral("The onboarding ships next week.")));
        QVERIFY(!app.named(QStringLiteral("searchInput")));
        QVERIFY(!app.showing(QStringLiteral("1 of 2")));
        QVERIFY(!app.named(QStringLiteral("shareSpinner")));
        QQuickItem *share = app.named(QStringLiteral("shareButton"));
        QVERIFY(share);
        QVERIFY(share->isEnabled());

        // A's publish ends while B shows: B's popover stays shut.
        app.pause(2500);
        QVERIFY2(!app.named(QStringLiteral("sharePopover")), qPrintable(app.texts().join(" | ")));
        QVERIFY(!app.named(QStringLiteral("linkField")));

        // Back on A: its summary, and its link, since its publish went through.
        app.click(rowNamed(app, QStringLiteral("Design review")));
        QVERIFY(app.waitForText(QStringLiteral("The onboarding ships next week.")));
        QVERIFY(!app.named(QStringLiteral("searchInput")));
        app.click(app.waitForNamed(QStringLiteral("shareButton")));
        QQuickItem *link = app.waitForNamed(QStringLiteral("linkField"));
        QVERIFY(link);
        QVERIFY(link->property("text").toString().endsWith(QStringLiteral("/n/slowslug01")));
        app.quit();

        const auto stored = storedMeetings();
        QVERIFY(stored.value(kDesign.toUpper()).value("shareURL").toString().endsWith(QStringLiteral("/n/slowslug01")));
        QVERIFY(!stored.value(kStandup.toUpper()).contains("shareURL"));
    }

    // "Continue on Camera" on an earlier meeting with notes, from another meeting's page
    // or from its own: the notes take the keyboard, and what the presenter types goes
    // after what was written before, in the editor and in the meeting saved.
    void aContinuedMeetingsNotesGoOnAtTheirEnd_data()
    {
        QTest::addColumn<bool>("fromItsOwnPage");
        QTest::addRow("from another meeting's page") << false;
        QTest::addRow("from its own page") << true;
    }
    void aContinuedMeetingsNotesGoOnAtTheirEnd()
    {
        QFETCH(bool, fromItsOwnPage);
        QJsonArray meetings = fourMeetings();
        QJsonObject standup = meetings.at(1).toObject();
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines.append(QStringLiteral("Point %1 of the standup").arg(i));
        const QString earlier = lines.join(u'\n');
        standup.insert("userNotes", earlier);
        meetings.replace(1, standup);
        keepMeetings(meetings);

        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        // Going on camera needs the account the keyring holds, read as the app starts.
        QVERIFY(TestSupport::waitUntil([&] { return app.instance().model.account()->isSignedIn(); }));
        QQuickItem *row = rowNamed(app, QStringLiteral("Standup"));
        QVERIFY(row);
        if (fromItsOwnPage) {
            app.click(row);
            QVERIFY(app.waitForText(QStringLiteral("Everyone is on track.")));
        }
        QTest::mouseClick(app.window(), Qt::RightButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QVERIFY(app.clickText(QStringLiteral("Continue on Camera")));
        QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
        QQuickItem *edit = app.waitForNamed(QStringLiteral("notepadEdit"));
        QVERIFY(edit);
        QVERIFY(TestSupport::waitUntil([&] { return edit->hasActiveFocus(); }));
        app.key(Qt::Key_Return);
        app.type(QStringLiteral("Ana takes the budget"));

        const QString expected = earlier + QStringLiteral("\nAna takes the budget");
        QCOMPARE(edit->property("text").toString(), expected);
        app.quit();
        QCOMPARE(storedMeetings().value(kStandup.toUpper()).value("userNotes").toString(), expected);
    }

    // A page changed from the keyboard with the pointer still on the row that opened the
    // page before: only the row of the page shown stands out, not the row under the
    // pointer, until the pointer moves again.
    void aPageFromTheKeyboardLightsOnlyItsOwnRow_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("pointerRow");
        QTest::addColumn<QString>("shownRow");
        QTest::addRow("Ctrl+N from Settings") << QStringLiteral("Settings") << QStringLiteral("Ctrl+N")
                                              << QStringLiteral("settingsRow") << QStringLiteral("meetingRow live");
        QTest::addRow("Ctrl+, from a meeting") << QStringLiteral("Standup") << QStringLiteral("Ctrl+,")
                                               << QStringLiteral("meetingRow Standup") << QStringLiteral("settingsRow");
    }
    void aPageFromTheKeyboardLightsOnlyItsOwnRow()
    {
        QFETCH(QString, from);
        QFETCH(QString, keys);
        QFETCH(QString, pointerRow);
        QFETCH(QString, shownRow);
        keepMeetings(fourMeetings());
        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        // Going on camera needs the account the keyring holds, read as the app starts.
        QVERIFY(TestSupport::waitUntil([&] { return app.instance().model.account()->isSignedIn(); }));
        const auto row = [&]() -> QQuickItem * {
            return from == QLatin1String("Settings")
                       ? app.named(QStringLiteral("settingsRow"))
                       : findItem(app.named(QStringLiteral("sidebar")), [&](QQuickItem *item) {
                             return item->objectName() == QLatin1String("meetingRow") &&
                                    item->property("name").toString() == from;
                         });
        };
        QVERIFY(row());
        app.click(row());
        QVERIFY(TestSupport::waitUntil([&] { return litRows(app) == QStringList{pointerRow}; }));

        app.shortcut(QKeySequence(keys));
        QVERIFY(TestSupport::waitUntil([&] { return litRows(app).contains(shownRow); }));
        app.pause(600); // the rows' colours settle
        QCOMPARE(litRows(app), QStringList{shownRow});

        // The pointer moves on the row: it lights up under it again.
        QQuickItem *again = row();
        QVERIFY(again);
        QTest::mouseMove(app.window(), again->mapToScene(QPointF(again->width() / 2 + 3, again->height() / 2)).toPoint());
        QVERIFY(TestSupport::waitUntil([&] { return litRows(app).size() == 2 && litRows(app).contains(pointerRow); }));
        QVERIFY(litRows(app).contains(shownRow));
    }

    // A word typed into "Search meetings" at a person's pace: the field keeps every
    // letter and the keyboard, and the list shows the meetings with the word.
    void theSearchTakesAWordTypedAtAPersonsPace()
    {
        keepMeetings(fourMeetings());
        Journey::App app;
        QVERIFY(app.clickText(QStringLiteral("Search meetings")));
        app.type(QStringLiteral("review"));
        QQuickItem *focused = app.window()->activeFocusItem();
        QVERIFY(focused);
        QCOMPARE(focused->property("text").toString(), QStringLiteral("review"));
        QVERIFY(TestSupport::waitUntil([&] { return !rowNamed(app, QStringLiteral("Standup")); }));
        QVERIFY(!rowNamed(app, QStringLiteral("Retro")));
        QVERIFY(rowNamed(app, QStringLiteral("Design review")));
        QVERIFY(rowNamed(app, QStringLiteral("Budget review")));
        QCOMPARE(app.window()->activeFocusItem(), focused);

        // A word from a transcript finds its meeting too.
        app.key(Qt::Key_A, Qt::ControlModifier);
        app.type(QStringLiteral("travel"));
        QVERIFY(TestSupport::waitUntil([&] { return !rowNamed(app, QStringLiteral("Design review")); }));
        QVERIFY(rowNamed(app, QStringLiteral("Budget review")));
        QCOMPARE(focused->property("text").toString(), QStringLiteral("travel"));
    }

    // A second click on a row opens its name with the whole name selected: what the
    // presenter types replaces it.
    void aRenameReplacesTheWholeName()
    {
        keepMeetings(fourMeetings());
        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        QQuickItem *row = rowNamed(app, QStringLiteral("Retro"));
        QVERIFY(row);
        app.click(row);
        // The second click comes once the first has opened the meeting, as a
        // person's does: right after the page shows the meeting's name.
        QVERIFY(TestSupport::waitUntil([&] {
            const QQuickItem *title = app.named(QStringLiteral("meetingTitle"));
            return title && title->property("name").toString() == QLatin1String("Retro");
        }));
        app.click(row);
        QQuickItem *field = app.waitForNamed(QStringLiteral("nameInput"));
        QVERIFY(field);
        QCOMPARE(field->property("selectedText").toString(), QStringLiteral("Retro"));
        app.type(QStringLiteral("Quarterly retro"));
        app.key(Qt::Key_Return);
        QVERIFY(TestSupport::waitUntil([&] { return rowNamed(app, QStringLiteral("Quarterly retro")); }));
        app.quit();
        QCOMPARE(storedMeetings().value(kRetro.toUpper()).value("name").toString(), QStringLiteral("Quarterly retro"));
    }

    // The delete question answered from the keyboard. Return as the question comes
    // keeps the meeting; Tab puts a ring on the delete button, which Return then presses.
    void theDeleteQuestionAnswersTheKeyboard()
    {
        keepMeetings(fourMeetings());
        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        const auto ringOn = [&](const QString &button) {
            QQuickItem *item = app.named(button);
            QQuickItem *ring = item ? findItem(item,
                                               [](QQuickItem *child) {
                                                   return child->objectName() == QLatin1String("focusRing");
                                               })
                                    : nullptr;
            return ring != nullptr;
        };
        const auto askToDelete = [&](const QString &name) {
            QQuickItem *row = rowNamed(app, name);
            QVERIFY(row);
            const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
            QTest::mouseClick(app.window(), Qt::RightButton, {}, at);
            QVERIFY(app.clickText(QStringLiteral("Delete Meeting…")));
            QVERIFY(app.waitForNamed(QStringLiteral("deleteConfirmButton")));
            app.pause(300); // the question settles
        };

        askToDelete(QStringLiteral("Budget review"));
        QVERIFY(!ringOn(QStringLiteral("deleteCancel")));
        QVERIFY(!ringOn(QStringLiteral("deleteConfirmButton")));
        app.key(Qt::Key_Return);
        QVERIFY(app.waitUntilGone(QStringLiteral("Delete Meeting")));
        QVERIFY(rowNamed(app, QStringLiteral("Budget review")));

        askToDelete(QStringLiteral("Budget review"));
        app.key(Qt::Key_Tab);
        QVERIFY(TestSupport::waitUntil([&] { return ringOn(QStringLiteral("deleteConfirmButton")); }));
        QVERIFY(!ringOn(QStringLiteral("deleteCancel")));
        app.key(Qt::Key_Return);
        QVERIFY(TestSupport::waitUntil([&] { return !rowNamed(app, QStringLiteral("Budget review")); }));

        app.quit();
        QCOMPARE(storedMeetings().size(), 3);
        QVERIFY(!storedMeetings().contains(kBudget.toUpper()));
    }

    // GitHub connected from the connectors page: "1 connected" in the sidebar. Later
    // GitHub refuses the token: the row's warning dot, and no connector counted.
    void theConnectorsRowFollowsTheConnectors()
    {
        keepMeetings(fourMeetings());
        {
            Journey::App app;
            QQuickItem *connectors = app.waitForNamed(QStringLiteral("connectorsRow"));
            QVERIFY(connectors);
            QVERIFY(!app.named(QStringLiteral("attentionDot")));
            QVERIFY(!app.named(QStringLiteral("trailing")));
            app.click(connectors);
            QVERIFY(app.waitForText(QStringLiteral("GitHub")));
            QQuickItem *card = findItem(app.window()->contentItem(), [](QQuickItem *item) {
                return item->property("connectorID").toString() == QLatin1String("github");
            });
            QVERIFY(card);
            QQuickItem *connect = findItem(
                card, [](QQuickItem *item) { return item->objectName() == QLatin1String("connectButton"); });
            QVERIFY(connect);
            app.click(connect);
            // GitHub approves the code on its second poll, five seconds apart.
            QVERIFY(app.waitForText(QStringLiteral("1 connected"), 30000));
            QVERIFY(!app.named(QStringLiteral("attentionDot")));
        }

        // GitHub now refuses the token; the next start finds out.
        Journey::World::get().backend().server().on(
            "POST", QStringLiteral("/github/mcp/readonly"),
            HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("bad credentials")}}));
        Journey::App app;
        QVERIFY(app.waitForNamed(QStringLiteral("attentionDot"), 20000));
        QVERIFY(!app.showing(QStringLiteral("1 connected")));
    }
};

JOURNEY_MAIN(TestJourneyConsole)
#include "tst_journey_console.moc"
