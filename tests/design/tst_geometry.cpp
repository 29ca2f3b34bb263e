/*
 * Checks the numbers behind the kit's drawing: where a tooltip and its notch go, the outline of
 * the fish mark, rounded rectangles, blurred shadows, and the sizes and colours of buttons.
 * Expected values are written out by hand, mostly as data rows which a test of the same name reads
 * back column by column. Nothing is shown on a screen: items are built without a window and asked
 * for their geometry, and blurs run on images in memory. The tests share no state, so they can run
 * alone or in any order.
 */
#include "design/FishMark.h"
#include "design/KButtonStyle.h"
#include "design/Shapes.h"
#include "design/Tokens.h"
#include "design/TooltipBubbleShape.h"
#include "design/TooltipLayout.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <limits>

using TooltipGeometry::Alignment;
// Lets an alignment travel in a QVariant, which the data table's alignment column needs.
Q_DECLARE_METATYPE(TooltipGeometry::Alignment)

class TestGeometry : public QObject
{
    Q_OBJECT
private slots:
    void tooltipConstants();
    void tooltipPlacement_data();
    void tooltipPlacement();
    void tooltipArea();
    void notchPointsAtControlOnBothSides_data();
    void notchPointsAtControlOnBothSides();
    void fishMarkPath();
    void fishMarkFitsShorterSide();
    void fishMarkCollapsesInEmptyRect();
    void fishLogoMetrics_data();
    void fishLogoMetrics();
    void continuousRect();
    void continuousRectCapsule();
    void insetOutlineStaysInside();
    void shadowBlurKeepsItsMass();
    void silhouetteBlursAsTheWholePicture_data();
    void silhouetteBlursAsTheWholePicture();
    void buttonMetrics_data();
    void buttonMetrics();
    void buttonColours_data();
    void buttonColours();
};

// The placement rows below are worked out from these values. The notch inset is the corner radius
// plus half the notch, 7 + 5.5 = 12.5, so the notch never cuts into a rounded corner.
void TestGeometry::tooltipConstants()
{
    QCOMPARE(TooltipGeometry::radius(), 7.0);
    QCOMPARE(TooltipGeometry::notchWidth(), 11.0);
    QCOMPARE(TooltipGeometry::notchHeight(), 6.0);
    QCOMPARE(TooltipGeometry::notchInset(), 12.5);
    QCOMPARE(TooltipGeometry::edgeGap(), 7.0);
}

// Each row gives the control, the bubble's size, the area it must stay in and the expected answer.
// Below is preferred; above is taken only when below does not fit and above does. The x coordinate
// is then clamped to 7 inside the area, and notchX is the control's centre measured from the
// bubble's left edge, held between 12.5 and the width less 12.5.
void TestGeometry::tooltipPlacement_data()
{
    QTest::addColumn<QRectF>("control");
    QTest::addColumn<QSizeF>("bubble");
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<Alignment>("alignment");
    QTest::addColumn<bool>("above");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<double>("notchX");

    const QRectF window(0, 0, 800, 600);
    const QSizeF bubble(100, 30);
    const double far = std::numeric_limits<double>::max();

    // The control's centre is at x 125, less half the bubble gives 75. Its bottom is 120, plus 1
    // gives 121.
    QTest::addRow("centred below, 1 point under the control")
        << QRectF(100, 100, 50, 20) << bubble << window << Alignment::Center << false << QPointF(75, 121) << 50.0;
    // Below would end at 581 + 30 = 611, past the limit of 600 - 7 = 593. Above starts at 560 - 1
    // - 30 = 529.
    QTest::addRow("no room below, room above: above, bottom 1 point over the control")
        << QRectF(300, 560, 60, 20) << bubble << window << Alignment::Center << true << QPointF(280, 529) << 50.0;
    // The bubble ends at 563 + 30 = 593, the limit itself, which still counts as fitting.
    QTest::addRow("ending exactly 7 above the bottom stays below")
        << QRectF(300, 542, 60, 20) << bubble << window << Alignment::Center << false << QPointF(280, 563) << 50.0;
    // Below would end at 89 with a limit of 73, and above starts at 38 - 31 = 7, again exactly on
    // the limit.
    QTest::addRow("above may start exactly 7 below the top") << QRectF(300, 38, 60, 20) << bubble << QRectF(0, 0, 800, 80)
                                                             << Alignment::Center << true << QPointF(280, 7) << 50.0;
    // Above would start at 37.9 - 31 = 6.9. As neither side fits, the preferred one is used, at
    // 37.9 + 21 = 58.9.
    QTest::addRow("6.9 below the top is too close: below after all")
        << QRectF(300, 37.9, 60, 20) << bubble << QRectF(0, 0, 800, 80) << Alignment::Center << false
        << QPointF(280, 58.9) << 50.0;
    QTest::addRow("no room either side: below, even past the bottom")
        << QRectF(300, 20, 60, 20) << bubble << QRectF(0, 0, 800, 60) << Alignment::Center << false << QPointF(280, 41)
        << 50.0;
    // Centring would give 7 - 50 = -43, which the left limit turns into 7. The notch would then
    // sit at 0 and is moved to 12.5.
    QTest::addRow("unbounded area: always below, 7 right of zero")
        << QRectF(2, 5000, 10, 10) << bubble << QRectF(0, 0, far, far) << Alignment::Center << false << QPointF(7, 5011)
        << 12.5;
    QTest::addRow("wider than a control at the left edge: clamped, notch at the control's centre")
        << QRectF(0, 100, 60, 20) << bubble << window << Alignment::Center << false << QPointF(7, 121) << 23.0;
    QTest::addRow("control centre too close to the end: notch kept 12.5 in")
        << QRectF(0, 100, 20, 20) << bubble << window << Alignment::Center << false << QPointF(7, 121) << 12.5;
    // The largest x is 800 - 7 - 100 = 693. The centre at 785 is 92 from there, beyond the last
    // notch place of 87.5.
    QTest::addRow("clamped at the right edge")
        << QRectF(770, 100, 30, 20) << bubble << window << Alignment::Center << false << QPointF(693, 121) << 87.5;
    QTest::addRow("right edge, centre inside the inset range")
        << QRectF(740, 100, 40, 20) << bubble << window << Alignment::Center << false << QPointF(693, 121) << 67.0;
    // The right limit, 130 - 7 - 100 = 23, lies left of the left limit, 57. The left one wins, and
    // the notch is at 70 - 57 = 13.
    QTest::addRow("area narrower than bubble + 14: left edge 7 inside")
        << QRectF(60, 100, 20, 20) << bubble << QRectF(50, 0, 80, 600) << Alignment::Center << false << QPointF(57, 121)
        << 13.0;
    // The bubble's left edge meets the control's, so the notch is half the control's width in.
    QTest::addRow("leading alignment") << QRectF(500, 100, 60, 20) << bubble << window << Alignment::Leading << false
                                       << QPointF(500, 121) << 30.0;
    // The right edges meet: 560 - 100 = 460, and the centre at 530 is 70 from there.
    QTest::addRow("trailing alignment") << QRectF(500, 100, 60, 20) << bubble << window << Alignment::Trailing << false
                                        << QPointF(460, 121) << 70.0;
    // The notch range is upside down here, from 12.5 to 20 - 12.5 = 7.5, and its lower bound wins
    // over the centre at 10.
    QTest::addRow("bubble narrower than 25: notch at 12.5") << QRectF(100, 100, 20, 20) << QSizeF(20, 30) << window
                                                            << Alignment::Center << false << QPointF(100, 121) << 12.5;
    // Limits count from the area, not from zero: below would end at 551 with a limit of 533, and
    // the left limit is 200 + 7 = 207.
    QTest::addRow("area offset from the window's origin")
        << QRectF(210, 500, 40, 20) << bubble << QRectF(200, 300, 300, 240) << Alignment::Center << true
        << QPointF(207, 469) << 23.0;
}

void TestGeometry::tooltipPlacement()
{
    QFETCH(QRectF, control);
    QFETCH(QSizeF, bubble);
    QFETCH(QRectF, area);
    QFETCH(Alignment, alignment);
    QFETCH(bool, above);
    QFETCH(QPointF, origin);
    QFETCH(double, notchX);

    const auto p = TooltipGeometry::place(control, bubble, area, alignment);
    QCOMPARE(p.above, above);
    QCOMPARE(p.origin, origin);
    QCOMPARE(p.notchX, notchX);

    // The QML entry point answers the same, and reads Qt's alignment flags.
    TooltipLayout layout;
    // QML hands alignments over as plain integers, so the enum is translated to the Qt flag that
    // must lead to the same placement.
    const int flag = alignment == Alignment::Leading    ? Qt::AlignLeft
                     : alignment == Alignment::Trailing ? Qt::AlignRight
                                                        : Qt::AlignHCenter;
    const QVariantMap m = layout.place(control, bubble, area, flag);
    QCOMPARE(m.value("above").toBool(), above);
    QCOMPARE(m.value("x").toDouble(), origin.x());
    QCOMPARE(m.value("y").toDouble(), origin.y());
    QCOMPARE(m.value("notchX").toDouble(), notchX);
}

void TestGeometry::tooltipArea()
{
    const QRectF published(10, 20, 300, 200);
    QCOMPARE(TooltipGeometry::area(published, QSizeF(800, 600)), published);
    // Without published bounds the window's size is used, placed at the origin; without either,
    // the area has no practical end.
    QCOMPARE(TooltipGeometry::area(std::nullopt, QSizeF(800, 600)), QRectF(0, 0, 800, 600));
    const QRectF none = TooltipGeometry::area(std::nullopt, std::nullopt);
    QCOMPARE(none.topLeft(), QPointF(0, 0));
    QCOMPARE(none.width(), std::numeric_limits<double>::max());
    QCOMPARE(none.height(), std::numeric_limits<double>::max());

    // A control outside any window and bounds gets the unbounded area.
    TooltipLayout layout;
    // With neither a parent nor a window, this item has nothing to take an area from.
    QQuickItem orphan;
    QCOMPARE(layout.areaFor(&orphan).width(), std::numeric_limits<double>::max());

    // The nearest TooltipBounds ancestor wins.
    TooltipBounds bounds;
    // The bounds item has no parent, so its position is its place in the scene. The offset of the
    // item in between, (5, 5), must not show up in the result.
    bounds.setPosition(QPointF(40, 50));
    bounds.setSize(QSizeF(300, 200));
    QQuickItem middle(&bounds);
    middle.setPosition(QPointF(5, 5));
    QQuickItem control(&middle);
    QCOMPARE(layout.areaFor(&control), QRectF(40, 50, 300, 200));
}

// For a bubble 100 wide, 12.5 and 87.5 are the two ends of the notch's range. No row uses 50,
// where the mirrored point of the test would be the same point.
void TestGeometry::notchPointsAtControlOnBothSides_data()
{
    QTest::addColumn<double>("notchX");
    QTest::newRow("clamped near the leading end") << 12.5;
    QTest::newRow("off centre") << 30.0;
    QTest::newRow("clamped near the trailing end") << 87.5;
}

void TestGeometry::notchPointsAtControlOnBothSides()
{
    QFETCH(double, notchX);
    // The height includes the notch: 36 less 6 leaves a body of 30.
    const double width = 100, height = 36;
    for (bool up : {true, false}) {
        TooltipBubbleShape shape;
        shape.setSize(QSizeF(width, height));
        shape.setNotchX(notchX);
        shape.setPointsUp(up);
        const QRectF rect(0, 0, width, height);
        QCOMPARE(shape.notchRect(rect).center().x(), notchX);
        QCOMPARE(shape.notchRect(rect).width(), 11.0);
        QCOMPARE(shape.bodyRect(rect).height(), height - 6);
        // Just short of the apex lies inside the shape; the mirrored place does not.
        const double apexY = up ? 0.6 : height - 0.6;
        QVERIFY2(shape.contains(QPointF(notchX, apexY)), up ? "up" : "down");
        QVERIFY2(!shape.contains(QPointF(width - notchX, apexY)), up ? "up" : "down");
    }
    // Unset centres the notch.
    TooltipBubbleShape centred;
    // A negative notchX means unset; half of the 80 wide rectangle is 40.
    centred.setNotchX(-1);
    QCOMPARE(centred.notchRect(QRectF(0, 0, 80, 30)).center().x(), 40.0);
}

void TestGeometry::fishMarkPath()
{
    const QPainterPath p = FishMark::path(QRectF(0, 0, 24, 24));
    // One move and two cubic curves of three points each make 1 + 3 + 3 elements. The curves end
    // at elements 3 and 6; the points between are control points.
    QCOMPARE(p.elementCount(), 7);
    const QList<QPointF> expected = {{2, 16}, {2, 16}, {11, 1}, {22, 12}, {11, 23}, {2, 8}, {2, 8}};
    for (int i = 0; i < p.elementCount(); ++i)
        QCOMPARE(QPointF(p.elementAt(i)), expected[i]);
    QVERIFY(p.elementAt(0).isMoveTo());
    QVERIFY(p.elementAt(1).isCurveTo());
    QVERIFY(p.elementAt(4).isCurveTo());
    // Open: it ends at the tail's other tip, not back at the start.
    QCOMPARE(p.currentPosition(), QPointF(2, 8));
    // Mirror images about y = 12: the halves of the path reflect onto each other.
    const double top = p.boundingRect().top(), bottom = p.boundingRect().bottom();
    QVERIFY(qAbs((12 - top) - (bottom - 12)) < 1e-9);
    // The control points reach up to y 1, but the curve itself turns at about 8, so this shows
    // that the bounds are those of the curve.
    QVERIFY(top > 7.5 && top < 8.5);
}

void TestGeometry::fishMarkFitsShorterSide()
{
    // Wider than high: sized by the height, centred horizontally.
    const QPainterPath p = FishMark::path(QRectF(0, 0, 96, 48));
    // The scale is 48 / 24 = 2 and the 48 wide square starts at (96 - 48) / 2 = 24. The start (2,
    // 16) becomes (24 + 4, 32) and the nose (22, 12) becomes (24 + 44, 24).
    QCOMPARE(QPointF(p.elementAt(0)), QPointF(24 + 4, 32));
    QCOMPARE(QPointF(p.elementAt(3)), QPointF(24 + 44, 24));
    // Here the width decides: the scale is 1 and the square is moved down by (48 - 24) / 2 = 12,
    // besides the rectangle's own x of 10.
    const QPainterPath tall = FishMark::path(QRectF(10, 0, 24, 48));
    QCOMPARE(QPointF(tall.elementAt(3)), QPointF(10 + 22, 12 + 12));
}

void TestGeometry::fishMarkCollapsesInEmptyRect()
{
    // QPainterPath drops curves that do not move, so what remains is the start, at the centre.
    const QPainterPath p = FishMark::path(QRectF(30, 40, 0, 0));
    QVERIFY(p.elementCount() >= 1);
    QCOMPARE(p.currentPosition(), QPointF(30, 40));
    for (int i = 0; i < p.elementCount(); ++i)
        QCOMPARE(QPointF(p.elementAt(i)), QPointF(30, 40));
}

// The line is the frame divided by 11, but not below 1.2. A frame of 13 would give 1.18 and gets
// 1.2; a frame of 14 gives 1.27 and keeps it.
void TestGeometry::fishLogoMetrics_data()
{
    QTest::addColumn<double>("design");
    QTest::addColumn<double>("frame");
    QTest::addColumn<double>("line");
    QTest::newRow("10") << 10.0 << 11.0 << 1.2;
    QTest::newRow("12") << 12.0 << 13.0 << 1.2;
    QTest::newRow("13") << 13.0 << 14.0 << 14.0 / 11;
    QTest::newRow("14 (default)") << 14.0 << 15.0 << 15.0 / 11;
    QTest::newRow("24") << 24.0 << 26.0 << 26.0 / 11;
}

void TestGeometry::fishLogoMetrics()
{
    QFETCH(double, design);
    QFETCH(double, frame);
    QFETCH(double, line);
    QCOMPARE(FishMark::frame(design), frame);
    QCOMPARE(FishMark::lineWidth(design), line);
}

void TestGeometry::continuousRect()
{
    const QRectF r(0, 0, 100, 50);
    const QPainterPath p = Shapes::continuousRect(r, 10);
    // The curves are computed, so the edges are compared with a small tolerance rather than
    // exactly.
    QVERIFY(qAbs(p.boundingRect().left() - r.left()) < 1e-6);
    QVERIFY(qAbs(p.boundingRect().right() - r.right()) < 1e-6);
    QVERIFY(qAbs(p.boundingRect().bottom() - r.bottom()) < 1e-6);
    QVERIFY(p.contains(QPointF(50, 25)));
    QVERIFY(p.contains(QPointF(50, 0.5))); // mid edge
    QVERIFY(p.contains(QPointF(0.5, 25))); // mid edge
    QVERIFY(!p.contains(QPointF(1, 1)));   // corner cut away
    QVERIFY(!p.contains(QPointF(99, 49)));
    // Smoother than a circular arc: the corner starts bending further along the edge
    // (1.53 r from the corner), so near the edge it cuts a little more than a circle does.
    QPainterPath circular;
    circular.addRoundedRect(r, 10, 10);
    // At x 8 a circle of radius 10 leaves the edge by 10 - sqrt(96), about 0.20, so a point at
    // 0.26 is inside it. The smoother corner has already cut deeper there.
    QVERIFY(circular.contains(QPointF(8, 0.26)));
    QVERIFY(!p.contains(QPointF(8, 0.26)));

    // A radius of 0 must give the plain rectangle, corners included.
    QCOMPARE(Shapes::continuousRect(r, 0).boundingRect(), r);
    QVERIFY(Shapes::continuousRect(r, 0).contains(QPointF(0.5, 0.5)));
    // An empty rectangle still gives a path, and no crash.
    QVERIFY(Shapes::continuousRect(QRectF(5, 5, 0, 0), 8).boundingRect().width() == 0);
}

void TestGeometry::continuousRectCapsule()
{
    // A radius of half the height makes half-circle ends.
    const QRectF r(0, 0, 100, 30);
    const QPainterPath p = Shapes::continuousRect(r, 15);
    QVERIFY(p.contains(QPointF(0.5, 15)));
    // On the diagonal, 0.7 of the radius along both axes is 0.99 of it from the centre, just
    // inside a circle; 0.72 is 1.02 of it, just outside.
    QVERIFY(p.contains(QPointF(15 - 15 * 0.7, 15 - 15 * 0.7)));
    QVERIFY(!p.contains(QPointF(15 - 15 * 0.72, 15 - 15 * 0.72)));
    // Radii beyond half the shorter side are clamped to it.
    QCOMPARE(Shapes::continuousRect(r, 40).boundingRect(), p.boundingRect());
}

void TestGeometry::insetOutlineStaysInside()
{
    const QRectF r(0, 0, 80, 40);
    const QPainterPath inset = Shapes::insetContinuousRect(r, 11, 0.5);
    QCOMPARE(inset.boundingRect().topLeft(), QPointF(0.5, 0.5));
    QVERIFY(qAbs(inset.boundingRect().right() - 79.5) < 1e-6);
    QVERIFY(qAbs(inset.boundingRect().bottom() - 39.5) < 1e-6);
}

void TestGeometry::shadowBlurKeepsItsMass()
{
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The block ends the painter before the image is read and blurred; an image should not be
        // changed under an active painter.
        QPainter p(&img);
        p.fillRect(QRect(15, 15, 10, 10), Qt::black);
    }
    const auto alphaSum = [](const QImage &i) {
        qint64 s = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x)
                s += qAlpha(i.pixel(x, y));
        return s;
    };
    const qint64 before = alphaSum(img);
    Shapes::blur(img, 2);
    // The blur spreads the shadow out (a pixel outside the square darkens, the square's
    // corner fades) and keeps its total within rounding.
    QVERIFY(qAlpha(img.pixel(13, 20)) > 0);
    QVERIFY(qAlpha(img.pixel(15, 15)) < 200);
    // The square holds 100 pixels of alpha 255, 25500 in all, so the sum may drift by less than
    // 510, or 2 percent.
    QVERIFY(qAbs(alphaSum(img) - before) < before / 50);
    QCOMPARE(Shapes::shadowReach(0, QPointF()), 0.0);
    QCOMPARE(Shapes::shadowReach(7, QPointF(0, 4)), 15.0);
}

// Each row is a picture size, a shape in it, the blur's sigma and the largest size the blur may
// work on. That last column holds the saving in place: where it equals the picture in one
// direction, nothing has to be spared there.
void TestGeometry::silhouetteBlursAsTheWholePicture_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<double>("sigma");
    // The blur works on a copy at most this wide and this tall.
    QTest::addColumn<QSize>("worksOn");

    const auto rect = [](double x, double y, double w, double h, double r) {
        return Shapes::continuousRect(QRectF(x, y, w, h), r);
    };
    // The meeting dock's field and its two shadows, as the first frame draws them.
    QTest::addRow("wide capsule, wide shadow") << QSize(842, 107) << rect(25, 13, 792, 57, 28.5) << 8.0 << QSize(160, 107);
    QTest::addRow("wide capsule, tight shadow") << QSize(804, 69) << rect(6, 4, 792, 57, 28.5) << 1.5 << QSize(80, 69);
    // Its straight sides are too short for the blur to spare rows.
    QTest::addRow("wide card at fractions of a pixel")
        << QSize(848, 128) << rect(28.3, 16.6, 792, 72, 12) << 9.0 << QSize(150, 128);
    QTest::addRow("tall panel") << QSize(90, 600) << rect(20, 20, 50, 560, 10) << 4.0 << QSize(90, 100);
    QTest::addRow("square corners, half-pixel edges")
        << QSize(400, 300) << rect(30.5, 30.5, 339, 239, 0) << 6.0 << QSize(100, 100);
    // Height, radius and sigma are twice those of the first row, as on a screen with a pixel ratio
    // of 2.
    QTest::addRow("twice the pixels") << QSize(1600, 200) << rect(40, 30, 1520, 114, 57) << 16.0 << QSize(300, 200);
    // The notch breaks the straight top edge between x 300 and 311, so the columns are not alike
    // all the way along. Simplifying merges body and notch into one outline.
    QPainterPath bubble = rect(20, 26, 600, 60, 7);
    bubble.addPath(Shapes::triangle(QRectF(300, 20, 11, 6), true));
    QTest::addRow("tooltip with its notch") << QSize(640, 110) << bubble.simplified() << 3.5 << QSize(400, 90);
    // The short shape ends at x 210, in the middle of the long one's straight part, so that place
    // must not be taken for uniform.
    QPainterPath two = rect(10, 10, 200, 40, 20);
    two.addPath(rect(10, 80, 500, 40, 20));
    QTest::addRow("two shapes, one longer") << QSize(540, 140) << two << 5.0 << QSize(300, 140);
    QTest::addRow("small button") << QSize(44, 58) << rect(12, 8, 20, 34, 10) << 3.5 << QSize(44, 58);
    // An empty path leaves the picture transparent; it must pass through the blur unharmed and
    // still within the size bound.
    QTest::addRow("nothing drawn") << QSize(300, 80) << QPainterPath() << 4.0 << QSize(30, 30);
}

// However the blur is spared work, the shadow is the one the whole picture's
// blur gives: a black one (whose colour channels stay empty) the same as the
// alpha of a white one (whose every channel is blurred alike).
void TestGeometry::silhouetteBlursAsTheWholePicture()
{
    QFETCH(QSize, size);
    QFETCH(QPainterPath, path);
    QFETCH(double, sigma);
    QFETCH(QSize, worksOn);

    // Draws the shape afresh in the given colour. Premultiplied, a fully covered white pixel holds
    // 89 in all four channels, a black one 89 in alpha and 0 in the rest.
    const auto silhouette = [&](const QColor &colour) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, colour);
        return image;
    };
    QImage wholeWhite = silhouette(QColor(255, 255, 255, 89));
    Shapes::blur(wholeWhite, sigma);
    for (const QColor &colour : {QColor(0, 0, 0, 89), QColor(255, 255, 255, 89)}) {
        const QImage drawn = silhouette(colour);
        // Both blurs start from copies of the same drawing, so any difference between them comes
        // from the blur and not from the painting.
        QImage whole = drawn;
        Shapes::blur(whole, sigma);
        QImage spared = drawn;
        const QSize blurred = Shapes::blurSilhouette(spared, sigma);
        // The blur may work on a smaller copy, but the caller must get back a picture of the full
        // size.
        QCOMPARE(spared.size(), size);
        // Compared pixel for pixel with no tolerance: a shortcut that is off by one step anywhere
        // fails.
        QVERIFY2(spared == whole,
                 qPrintable(colour.name() + QStringLiteral(": differs from the whole picture's blur")));
        QVERIFY2(blurred.width() <= worksOn.width() && blurred.height() <= worksOn.height(),
                 qPrintable(QStringLiteral("blurred %1x%2").arg(blurred.width()).arg(blurred.height())));
        // Premultiplied, as they lie in memory.
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // Read from the scan line because QImage::pixel() would undo the premultiplication
                // and hide small differences in the colour channels.
                const QRgb pixel = reinterpret_cast<const QRgb *>(whole.constScanLine(y))[x];
                const QRgb white = reinterpret_cast<const QRgb *>(wholeWhite.constScanLine(y))[x];
                const bool black = colour.red() == 0;
                // Three rules in one: the alpha does not depend on the colour, a black shadow
                // keeps empty colour channels while a white one repeats the reference, and in the
                // reference red equals alpha.
                if (qAlpha(pixel) != qAlpha(white) || (black ? (pixel & 0xffffff) != 0 : pixel != white) ||
                    qRed(white) != qAlpha(white))
                    QFAIL(qPrintable(QStringLiteral("%1 at %2,%3: %4 against white's %5")
                                         .arg(colour.name())
                                         .arg(x)
                                         .arg(y)
                                         .arg(pixel, 8, 16)
                                         .arg(white, 8, 16)));
            }
        }
    }
}

// Enum values go through the table as integers. The pill's radius of 15 is half its height of 30,
// which rounds its ends fully.
void TestGeometry::buttonMetrics_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fontPixels");
    QTest::addColumn<int>("weight");
    QTest::addColumn<double>("padding");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("radius");
    QTest::newRow("small") << int(KButtonStyle::Small) << 13 << int(QFont::Normal) << 12.0 << 24.0 << 7.0;
    QTest::newRow("regular") << int(KButtonStyle::Regular) << 15 << int(QFont::Normal) << 14.0 << 29.0 << 8.0;
    QTest::newRow("pill") << int(KButtonStyle::Pill) << 14 << int(QFont::Medium) << 13.0 << 30.0 << 15.0;
    QTest::newRow("large") << int(KButtonStyle::Large) << 15 << int(QFont::Medium) << 18.0 << 35.0 << 9.0;
}

void TestGeometry::buttonMetrics()
{
    QFETCH(int, size);
    QFETCH(int, fontPixels);
    QFETCH(int, weight);
    QFETCH(double, padding);
    QFETCH(double, height);
    QFETCH(double, radius);
    const auto s = KButtonStyle::Size(size);
    QCOMPARE(KButtonStyle::font(s).pixelSize(), fontPixels);
    QCOMPARE(int(KButtonStyle::font(s).weight()), weight);
    QCOMPARE(KButtonStyle::cornerRadius(s), radius);
    // The kinds with a face share their measures, so only the size decides; the link is checked
    // apart.
    for (auto kind : {KButtonStyle::Primary, KButtonStyle::Secondary, KButtonStyle::Destructive}) {
        QCOMPARE(KButtonStyle::horizontalPadding(kind, s), padding);
        QCOMPARE(KButtonStyle::height(kind, s), height);
    }
    // A link has no padding and no fixed height, whatever its size.
    QCOMPARE(KButtonStyle::horizontalPadding(KButtonStyle::Link, s), 0.0);
    QCOMPARE(KButtonStyle::height(KButtonStyle::Link, s), 0.0);
}

// The label depends on kind and enabled, the face on hovering too, but only while enabled: a
// disabled button under the pointer keeps its resting face. Only an enabled primary button casts a
// shadow.
void TestGeometry::buttonColours_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovering");
    QTest::addColumn<QColor>("label");
    QTest::addColumn<QColor>("face");
    QTest::addColumn<bool>("shadow");
    const auto white = [](double a) { return QColor::fromRgbF(1, 1, 1, float(a)); };
    const QColor clear(Qt::transparent);
    const QColor accent = Tokens::Ink::accent();
    // A hovered primary button keeps the accent's hue and drops to 0.9 opacity, whereas the white
    // faces grow denser, from 0.20 to 0.24.
    QColor accent90 = accent;
    accent90.setAlphaF(0.9f);

    QTest::newRow("primary") << int(KButtonStyle::Primary) << true << false << white(1) << accent << true;
    QTest::newRow("primary hovered") << int(KButtonStyle::Primary) << true << true << white(1) << accent90 << true;
    QTest::newRow("primary disabled") << int(KButtonStyle::Primary) << false << false << white(0.25) << white(0.06)
                                      << false;
    QTest::newRow("primary disabled hovered")
        << int(KButtonStyle::Primary) << false << true << white(0.25) << white(0.06) << false;
    QTest::newRow("secondary") << int(KButtonStyle::Secondary) << true << false << white(0.85) << white(0.20) << false;
    QTest::newRow("secondary hovered") << int(KButtonStyle::Secondary) << true << true << white(0.85) << white(0.24)
                                       << false;
    QTest::newRow("secondary disabled hovered")
        << int(KButtonStyle::Secondary) << false << true << white(0.28) << white(0.20) << false;
    QTest::newRow("destructive") << int(KButtonStyle::Destructive) << true << false << Tokens::Ink::danger()
                                 << white(0.20) << false;
    QTest::newRow("destructive hovered") << int(KButtonStyle::Destructive) << true << true << Tokens::Ink::danger()
                                         << white(0.24) << false;
    QTest::newRow("destructive disabled hovered")
        << int(KButtonStyle::Destructive) << false << true << white(0.28) << white(0.20) << false;
    QTest::newRow("link") << int(KButtonStyle::Link) << true << true << accent << clear << false;
    QTest::newRow("link disabled") << int(KButtonStyle::Link) << false << false << white(0.25) << clear << false;
}

void TestGeometry::buttonColours()
{
    QFETCH(int, kind);
    QFETCH(bool, enabled);
    QFETCH(bool, hovering);
    QFETCH(QColor, label);
    QFETCH(QColor, face);
    QFETCH(bool, shadow);
    const auto k = KButtonStyle::Kind(kind);
    // Compared as 8-bit channels, since QColor's own equality also looks at the finer stored
    // values and the colour model.
    QCOMPARE(KButtonStyle::labelColor(k, enabled).rgba(), label.rgba());
    QCOMPARE(KButtonStyle::faceColor(k, enabled, hovering).rgba(), face.rgba());
    // The table says only whether there is a shadow, so a visible alpha is all that is asked of
    // its colour.
    QCOMPARE(KButtonStyle::shadowColor(k, enabled).alpha() > 0, shadow);
}

QTEST_MAIN(TestGeometry)
#include "tst_geometry.moc"
