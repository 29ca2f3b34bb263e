// The preview's rules, read without a window: the panel editor's arithmetic, the
// preview window's sizes, its notice, and what the pane shows.
#include "camera/Compositor.h"
#include "camera/PanelEditorGeometry.h"
#include "camera/PreviewNotice.h"
#include "camera/PreviewPaneRules.h"
#include "camera/PreviewWindowLayout.h"
#include "overlay/OverlayStage.h"

#include <QTest>

using G = PanelEditorGeometry;
using L = PreviewWindowLayout;
using State = Compositor::CameraState;
using Module = PreviewNotice::Module;

// Checks static rule functions with literal inputs and worked results, so no pane, window or
// running compositor is needed. Qt Test runs the private slots in the order they are declared, and
// a slot ending in _data first fills the table that its namesake reads row by row through QFETCH.
// Column names and types must therefore agree between the two. The slots share no state, and a
// failed QCOMPARE or QVERIFY leaves its slot at once, so later checks for that row don't run.
class TestPreviewRules : public QObject
{
    Q_OBJECT

private slots:
    // Follows one move from page to commit: base maps the page's rectangle into the pane, shown
    // adds the drag, and the commit functions turn the dropped rectangle into a centre and a
    // scale.
    void panelMove()
    {
        // A 640-wide pane shows the page's (800, 100, 400, 300) at half size.
        const QSizeF pane(640, 360);
        const QRectF base = G::base(QRectF(800, 100, 400, 300), pane);
        QCOMPARE(base, QRectF(400, 50, 200, 150));

        // The invalid QVariant means that no rectangle is pending, so the drag is applied; growth
        // 0 keeps the size.
        const QRectF dropped = G::shown(base, QPointF(-40, 0), 0, QVariant());
        QCOMPARE(dropped, QRectF(360, 50, 200, 150));
        // The centre is a fraction of the pane, not a point in it: (360 + 100) / 640 = 0.71875
        // across and (50 + 75) / 360 down.
        const QPointF centre = G::commitCentre(dropped, pane);
        QCOMPARE(centre.x(), 0.71875);
        QCOMPARE(centre.y(), 125.0 / 360);
        // A move leaves the width at 200, so the ratio to the base is 1 and the scale passed in
        // comes back unchanged.
        QCOMPARE(G::commitScale(dropped, base, 1.2), 1.2);
    }

    // Each row follows one drag: growth is the width the knob adds, box the size that results, and
    // scaleFactor the new width over the base's 200. Growth 30 gives 230 wide, 172.5 high and 230
    // / 200 = 1.15.
    void knobResize_data()
    {
        QTest::addColumn<QPointF>("drag");
        QTest::addColumn<double>("growth");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<double>("scaleFactor");

        // A downward drag counts at the panel's aspect ratio; the larger wins.
        QTest::addRow("right and a little down") << QPointF(30, 10) << 30.0 << QSizeF(230, 172.5) << 1.15;
        // 30 down counts as 30 × 200 / 150 = 40 of width and beats the 10 to the right. In the row
        // above, 10 down counts as only 13.3, so the 30 wins.
        QTest::addRow("down wins") << QPointF(10, 30) << 40.0 << QSizeF(240, 180) << 1.2;
        // Far up and left: never below 0.35 of the base.
        QTest::addRow("far up-left") << QPointF(-500, -500) << -500.0 << QSizeF(70, 52.5) << 0.35;
    }

    void knobResize()
    {
        QFETCH(QPointF, drag);
        QFETCH(double, growth);
        QFETCH(QSizeF, box);
        QFETCH(double, scaleFactor);

        const QRectF base(400, 50, 200, 150);
        // The growth itself has no floor: far up-left gives -500, the larger of -500 and -666.7.
        // The limit applies in shown, where (200 - 500) / 200 would otherwise turn the box inside
        // out.
        const double grow = G::knobGrowth(drag, base);
        QCOMPARE(grow, growth);
        const QRectF shown = G::shown(base, QPointF(), grow, QVariant());
        QCOMPARE(shown.size(), box);
        // Resizing keeps the top-left corner.
        QCOMPARE(shown.topLeft(), base.topLeft());
        QCOMPARE(G::commitScale(shown, base, 1.0), scaleFactor);
        // The committed scale multiplies the one the panel already had, so successive resizes
        // compound: 1.15 × 0.8 = 0.92.
        QCOMPARE(G::commitScale(shown, base, 0.8), scaleFactor * 0.8);
    }

    // Widths of one point or less, where dividing by the width itself would inflate the result or,
    // at zero, have no answer.
    void slimPanelDividesByOne_data()
    {
        QTest::addColumn<double>("width");
        QTest::addRow("one point") << 1.0;
        QTest::addRow("half a point") << 0.5;
        QTest::addRow("none") << 0.0;
    }

    void slimPanelDividesByOne()
    {
        QFETCH(double, width);
        const QRectF base(10, 10, width, 0.5);
        // With the divisor held at 1, the factor is width + 9, so 10, 9.5 and 9 for the three
        // rows. The 0.35 floor isn't reached here.
        QCOMPARE(G::factor(base, 9), std::max(0.35, width + 9));
        // The height of 0.5 also divides as 1. For the half-point row 4 down gives 4 × 0.5 = 2,
        // where the real aspect ratio would give 4.
        QCOMPARE(G::knobGrowth(QPointF(0, 4), base), 4 * width);
        // The base's width divides as 1 here too, so a 10-wide box commits 10 in each row; the
        // half-point base would otherwise give 20.
        QCOMPARE(G::commitScale(QRectF(10, 10, 10, 5), base, 1.0), 10.0);
    }

    // A pending rectangle is returned untouched, with neither the drag nor the growth added to it.
    // Any one of the three (a move, a growth of either sign, a pending commit) is enough to count
    // as editing.
    void pendingWinsOverDrags()
    {
        const QRectF base(400, 50, 200, 150);
        const QRectF pending(10, 20, 30, 40);
        QCOMPARE(G::shown(base, QPointF(5, 5), 12, QVariant(pending)), pending);
        QVERIFY(G::editing(QPointF(), 0, true));
        QVERIFY(G::editing(QPointF(0, 1), 0, false));
        QVERIFY(G::editing(QPointF(), -3, false));
        QVERIFY(!G::editing(QPointF(), 0, false));
    }

    // The knob is centred on the bottom-right corner: (600, 200) less half of 26 is (587, 187).
    void knobSitsOnTheCorner() { QCOMPARE(G::knobRect(QRectF(400, 50, 200, 150), 26), QRectF(587, 187, 26, 26)); }

    // Editing takes precedence over hovering for the border. The fill depends on editing alone and
    // stays at 0.001, not zero, when the panel is at rest.
    void boxLook_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("hovering");
        QTest::addColumn<double>("border");
        QTest::addColumn<double>("fill");
        QTest::addRow("editing") << true << false << 0.95 << 0.08;
        QTest::addRow("editing and hovered") << true << true << 0.95 << 0.08;
        QTest::addRow("hovered") << false << true << 0.6 << 0.001;
        QTest::addRow("at rest") << false << false << 0.0 << 0.001;
    }

    void boxLook()
    {
        QFETCH(bool, editing);
        QFETCH(bool, hovering);
        QFETCH(double, border);
        QFETCH(double, fill);
        QCOMPARE(G::borderOpacity(editing, hovering), border);
        QCOMPARE(G::fillOpacity(editing), fill);
    }

    void windowSizes()
    {
        QCOMPARE(L::sideMargin(), 22.0);
        QCOMPARE(L::bottomMargin(), 20.0);
        QCOMPARE(L::contentSpacing(), 15.0);
        QCOMPARE(L::minimumContentWidth(), 572.0);
        // The heights in these tables fit a 16:9 pane between the side margins plus 56 points,
        // rounded: 572 - 2 × 22 = 528, 528 × 9 / 16 = 297, and 297 + 56 = 353.
        QCOMPARE(L::standardHeight(572), 353.0);
    }

    // The wider screens get 70% of their width: 1440 × 0.7 = 1008 and 1280 × 0.7 = 896. For 800
    // that would be 560, so the 836 used without a screen applies instead.
    void defaultWidth_data()
    {
        QTest::addColumn<std::optional<QSizeF>>("visible");
        QTest::addColumn<QSizeF>("content");
        QTest::addRow("1440 × 875") << std::optional<QSizeF>(QSizeF(1440, 875)) << QSizeF(1008, 598);
        QTest::addRow("1280 × 775") << std::optional<QSizeF>(QSizeF(1280, 775)) << QSizeF(896, 535);
        QTest::addRow("no screen") << std::optional<QSizeF>() << QSizeF(836, 502);
        // A small screen still gets the default width.
        QTest::addRow("800 × 600") << std::optional<QSizeF>(QSizeF(800, 600)) << QSizeF(836, 502);
    }

    void defaultWidth()
    {
        QFETCH(std::optional<QSizeF>, visible);
        QFETCH(QSizeF, content);
        const double width = L::defaultWidth(visible);
        // Width and height are compared as one size, so each row also pins standardHeight for the
        // width just chosen.
        QCOMPARE(QSizeF(width, L::standardHeight(width)), content);
    }

    void resize_data()
    {
        QTest::addColumn<QSizeF>("proposed");
        QTest::addColumn<QSizeF>("chrome");
        QTest::addColumn<double>("below");
        QTest::addColumn<QSizeF>("answer");
        QTest::addRow("height ignored") << QSizeF(1008, 200) << QSizeF(0, 0) << 0.0 << QSizeF(1008, 598);
        // What lies below is added to the standard height and the fraction dropped: 598 + 80.4
        // gives 678. The proposed 900 has no say.
        QTest::addRow("with a notice") << QSizeF(1008, 900) << QSizeF(0, 0) << 80.4 << QSizeF(1008, 678);
        QTest::addRow("never below the minimum") << QSizeF(300, 900) << QSizeF(0, 0) << 0.0 << QSizeF(572, 353);
        // Chrome comes off before the rule and goes back on after it: 1018 - 10 = 1008 of content,
        // 598 high, then 598 + 28 = 626.
        QTest::addRow("chrome around the content") << QSizeF(1018, 10) << QSizeF(10, 28) << 0.0 << QSizeF(1018, 626);
    }

    void resize()
    {
        QFETCH(QSizeF, proposed);
        QFETCH(QSizeF, chrome);
        QFETCH(double, below);
        QFETCH(QSizeF, answer);
        QCOMPARE(L::resized(proposed, chrome, below), answer);
    }

    // An empty optional means that the window keeps its frame. The frame here must match the one
    // written out in fitHeight, since only the laid-out height travels through the table.
    void fitHeight_data()
    {
        QTest::addColumn<double>("laidOut");
        QTest::addColumn<std::optional<QRect>>("fitted");
        const QRect frame(100, 200, 1008, 598);
        QTest::addRow("taller, top stays") << 679.0 << std::optional<QRect>(QRect(100, 200, 1008, 679));
        QTest::addRow("shorter, top stays") << 560.0 << std::optional<QRect>(QRect(100, 200, 1008, 560));
        QTest::addRow("under a point") << 598.4 << std::optional<QRect>();
        // The rounded height decides, not the size of the difference: 598.6 becomes 599 and
        // resizes, while 598.4 becomes 598, the height the window already has.
        QTest::addRow("rounds to a point") << 598.6 << std::optional<QRect>(QRect(100, 200, 1008, 599));
        // A height of zero means the content has no layout yet; following it would collapse the
        // window.
        QTest::addRow("nothing laid out") << 0.0 << std::optional<QRect>();
    }

    void fitHeight()
    {
        QFETCH(double, laidOut);
        QFETCH(std::optional<QRect>, fitted);
        QCOMPARE(L::fitHeight(QRect(100, 200, 1008, 598), laidOut), fitted);
    }

    void below()
    {
        // The height beyond the standard one for that width: 700 - 598 = 102. A window shorter
        // than standard gives 0, not a negative number.
        QCOMPARE(L::below(700, 1008), 102.0);
        QCOMPARE(L::below(500, 1008), 0.0);
    }

    // An empty title stands for no notice at all. inUse has three states, and its empty one, can't
    // tell, must not raise a warning.
    void notice_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("devPage");
        QTest::addColumn<bool>("meeting");
        QTest::addColumn<std::optional<bool>>("inUse");
        QTest::addColumn<Module>("module");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        const QString didntLoad = QStringLiteral("Cards didn't load");
        const QString cantSee = QStringLiteral("Your call can't see Quillo");
        const QString choose = QStringLiteral("In Zoom or Meet, choose Quillo as your camera. Until then, nobody in "
                                              "the call sees your cards. Zoom remembers the choice.");
        const QString appsCantSee = QStringLiteral("Call apps can't see Quillo");
        const QString load = QStringLiteral("They will once an administrator loads the camera module: Settings "
                                            "shows how, under Quillo camera. Until then, nobody in the call sees "
                                            "your cards.");
        const QString reload = QStringLiteral("They will once an administrator reloads the camera module with: sudo "
                                              "modprobe -r v4l2loopback && sudo modprobe v4l2loopback "
                                              "card_label=Quillo exclusive_caps=1");
        const std::optional<bool> none;
        const std::optional<bool> watched(true);
        const std::optional<bool> unwatched(false);
        QTest::addRow("failed, development page")
            << true << true << false << none << Module::noNeed << didntLoad << QStringLiteral("Quillo keeps trying.");
        QTest::addRow("failed, bundle") << true << false << false << none << Module::noNeed << didntLoad
                                        << QStringLiteral("Check for Card Updates in the Camera menu.");
        // Both causes hold in this row, and the load failure is reported first. The page kind
        // picks only the failure's detail.
        QTest::addRow("failed wins over the camera") << true << false << true << unwatched << Module::load << didntLoad
                                                     << QStringLiteral("Check for Card Updates in the Camera menu.");
        QTest::addRow("live, not watched") << false << false << true << unwatched << Module::noNeed << cantSee << choose;
        QTest::addRow("live, watched") << false << false << true << watched << Module::noNeed << QString() << QString();
        QTest::addRow("live, can't tell") << false << false << true << none << Module::noNeed << QString() << QString();
        QTest::addRow("no meeting, not watched")
            << false << true << false << unwatched << Module::noNeed << QString() << QString();
        // No call app can list the camera: nothing to choose in Zoom or Meet.
        QTest::addRow("live, not watched, no module")
            << false << false << true << unwatched << Module::load << appsCantSee << load;
        QTest::addRow("live, not watched, module to reload")
            << false << false << true << unwatched << Module::reload << appsCantSee << reload;
        QTest::addRow("live, watched, no module")
            << false << false << true << watched << Module::load << QString() << QString();
        QTest::addRow("live, can't tell, no module")
            << false << false << true << none << Module::load << QString() << QString();
        QTest::addRow("no meeting, no module")
            << false << false << false << unwatched << Module::load << QString() << QString();
    }

    void notice()
    {
        QFETCH(bool, failed);
        QFETCH(bool, devPage);
        QFETCH(bool, meeting);
        QFETCH(std::optional<bool>, inUse);
        QFETCH(Module, module);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const auto notice = PreviewNotice::pick(failed, devPage, meeting, inUse, module);
        // Must precede the block below: a missing notice that the row expects would otherwise skip
        // the title and detail checks and pass.
        QCOMPARE(notice.has_value(), !title.isEmpty());
        if (notice) {
            QCOMPARE(notice->symbol, QStringLiteral("exclamationmark.triangle.fill"));
            QCOMPARE(notice->title, title);
            QCOMPARE(notice->detail, detail);
        }
        // QML's form: the stage's status kind, the compositor's inUse as a
        // variant and the module as a number.
        const int kind = int(failed ? OverlayStage::StatusKind::Failed : OverlayStage::StatusKind::Live);
        // An invalid QVariant carries the empty optional across, keeping can't tell apart from
        // false.
        const QVariantMap map = PreviewNotice::forState(kind, devPage, meeting, inUse ? QVariant(*inUse) : QVariant(),
                                                        int(module));
        // A missing key reads as an empty string, so rows without a notice also pass when the map
        // is empty.
        QCOMPARE(map.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(map.value(QStringLiteral("detail")).toString(), detail);
    }

    // Picture and placeholder are separate answers, not opposites: a denied camera hides a picture
    // that exists, and an unavailable one shows both together.
    void placeholder_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("hasPicture");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        const QString noPicture = QStringLiteral("No camera picture");
        const QString noCamera = QStringLiteral("No camera found");
        QTest::addRow("starting") << State::starting << false << false << true << QStringLiteral("video")
                                  << QStringLiteral("Your camera appears here") << QString();
        QTest::addRow("denied with a picture")
            << State::denied << true << false << true << QStringLiteral("video.slash") << noPicture << QString();
        QTest::addRow("live without one")
            << State::live << false << false << true << QStringLiteral("video") << noPicture << QString();
        // Symbol and text depend on the state alone, so they are still answered here, where the
        // placeholder isn't shown.
        QTest::addRow("live with one") << State::live << true << true << false << QStringLiteral("video") << noPicture
                                       << QString();
        // No camera: the placeholder names the camera chosen in the settings, over the
        // plain backdrop that the compositor still sends.
        QTest::addRow("unavailable without one") << State::unavailable << false << false << true
                                                 << QStringLiteral("video") << noCamera << QStringLiteral("Desk Camera");
        QTest::addRow("unavailable with one") << State::unavailable << true << true << true << QStringLiteral("video")
                                              << noCamera << QStringLiteral("Desk Camera");
    }

    void placeholder()
    {
        QFETCH(State, state);
        QFETCH(bool, hasPicture);
        QFETCH(bool, picture);
        QFETCH(bool, placeholder);
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QCOMPARE(PreviewPaneRules::showsPicture(hasPicture, int(state)), picture);
        QCOMPARE(PreviewPaneRules::showsPlaceholder(hasPicture, int(state)), placeholder);
        QCOMPARE(PreviewPaneRules::placeholderSymbol(int(state)), symbol);
        QCOMPARE(PreviewPaneRules::placeholderText(int(state)), text);
        // The same camera name is passed for each state, so the rows with an empty detail prove
        // that the name is held back unless the camera is unavailable.
        QCOMPARE(PreviewPaneRules::placeholderDetail(int(state), QStringLiteral("Desk Camera")), detail);
    }

    // A meeting outranks practice: the practice chip needs practice without a meeting, and the
    // only-you chip needs neither.
    void chips_data()
    {
        QTest::addColumn<bool>("meeting");
        QTest::addColumn<bool>("practice");
        QTest::addColumn<bool>("cards");
        QTest::addColumn<bool>("practiceChip");
        QTest::addColumn<bool>("hiddenChip");
        QTest::addColumn<bool>("onlyYouChip");
        QTest::addRow("nothing, cards shown") << false << false << true << false << false << true;
        // Hidden cards earn no chip of their own while neither a meeting nor practice is on.
        QTest::addRow("nothing, cards hidden") << false << false << false << false << false << true;
        QTest::addRow("practice, cards hidden") << false << true << false << true << true << false;
        QTest::addRow("practice, cards shown") << false << true << true << true << false << false;
        QTest::addRow("meeting, cards hidden") << true << false << false << false << true << false;
        QTest::addRow("meeting, cards shown") << true << false << true << false << false << false;
        QTest::addRow("meeting with practice") << true << true << true << false << false << false;
    }

    void chips()
    {
        QFETCH(bool, meeting);
        QFETCH(bool, practice);
        QFETCH(bool, cards);
        QFETCH(bool, practiceChip);
        QFETCH(bool, hiddenChip);
        QFETCH(bool, onlyYouChip);
        QCOMPARE(PreviewPaneRules::showsPracticeChip(meeting, practice), practiceChip);
        QCOMPARE(PreviewPaneRules::showsCardsHiddenChip(meeting, practice, cards), hiddenChip);
        QCOMPARE(PreviewPaneRules::showsOnlyYouChip(meeting, practice), onlyYouChip);
    }

    // Both conditions are needed; a default QRectF stands for a page that has no panel to edit.
    void editorNeedsCardsAndAPanel()
    {
        QVERIFY(PreviewPaneRules::showsEditor(true, QRectF(800, 100, 400, 300)));
        QVERIFY(!PreviewPaneRules::showsEditor(false, QRectF(800, 100, 400, 300)));
        QVERIFY(!PreviewPaneRules::showsEditor(true, QRectF()));
    }
};

// Starts a QCoreApplication without the GUI, so the rules tested here must not come to need fonts,
// windows or a screen.
QTEST_GUILESS_MAIN(TestPreviewRules)
#include "tst_preview_rules.moc"
