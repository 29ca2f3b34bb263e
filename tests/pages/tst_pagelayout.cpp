// The page metrics: the reading column, the card grid's columns and the list-glyph column.
#include "pages/layout/ListGlyph.h"
#include "pages/layout/MeetingColumn.h"
#include "pages/layout/WideLayout.h"

#include <QTest>

#include <limits>

// Checks the page metrics as plain numbers, with no window or QML. Qt Test runs each `_data` slot
// first, then its namesake once per row, so fetched names and types must match the declared
// columns. The fixed sizes are compared directly.
class TestPageLayout : public QObject
{
    Q_OBJECT
private slots:
    void column_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("maxColumn");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("columnWidth");

        // The meeting page's margins, 35 and 26, and its reading width.
        QTest::addRow("wide page centres") << 1000.0 << 792.0 << 104.0 << 792.0;
        // The margins leave 800 - 35 - 26 = 739, less than the maximum, so the column starts at
        // the left margin.
        QTest::addRow("narrow page shrinks") << 800.0 << 792.0 << 35.0 << 739.0;
        QTest::addRow("page narrower than its margins") << 50.0 << 792.0 << 35.0 << 0.0;
        QTest::addRow("width not a number") << std::numeric_limits<double>::quiet_NaN() << 792.0 << 35.0 << 792.0;
        QTest::addRow("centre rounded down") << 1001.0 << 792.0 << 104.0 << 792.0;
        // Centring alone would give x = 30.5; the left margin of 35 is the lower bound.
        QTest::addRow("exactly the column and margins") << 853.0 << 792.0 << 35.0 << 792.0;
        QTest::addRow("wider maximum") << 2000.0 << 1200.0 << 400.0 << 1200.0;
    }

    void column()
    {
        QFETCH(double, width);
        QFETCH(double, maxColumn);
        QFETCH(double, x);
        QFETCH(double, columnWidth);
        const MeetingColumn::Frame frame = WideLayout::column(width, maxColumn, 35, 26);
        QCOMPARE(frame.x, x);
        QCOMPARE(frame.width, columnWidth);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(frame, (MeetingColumn::Frame{x, columnWidth}));
    }

    void columns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("card");
        QTest::addColumn<double>("gap");
        QTest::addColumn<int>("expected");

        QTest::addRow("no card fits") << 100.0 << 280.0 << 12.0 << 2;
        QTest::addRow("one card") << 280.0 << 280.0 << 12.0 << 2;
        // Three cards need 3 * 280 + 2 * 12 = 864, so 863 stays at two, the fewest the grid takes
        // even when they don't fit.
        QTest::addRow("just short of three") << 863.0 << 280.0 << 12.0 << 2;
        QTest::addRow("exactly three cards and two gaps") << 864.0 << 280.0 << 12.0 << 3;
        QTest::addRow("four cards and three gaps") << 1156.0 << 280.0 << 12.0 << 4;
        QTest::addRow("far more than four") << 100000.0 << 280.0 << 12.0 << 4;
        // A card plus gap of zero or less can't divide the width, so the minimum of two is
        // expected.
        QTest::addRow("card and gap add to nothing") << 1000.0 << 0.0 << 0.0 << 2;
        QTest::addRow("card and gap add to less") << 1000.0 << 10.0 << -12.0 << 2;
    }

    void columns()
    {
        QFETCH(double, width);
        QFETCH(double, card);
        QFETCH(double, gap);
        QFETCH(int, expected);
        QCOMPARE(WideLayout::columns(width, card, gap), expected);
    }

    void sizes()
    {
        // The column rows above repeat this 792 as a literal, so a new reading width must be
        // changed there too.
        QCOMPARE(MeetingColumn::readingWidth(), 792.0);
        QCOMPARE(ListGlyph::width(), 20.0);
        QCOMPARE(ListGlyph::gap(), 9.0);
        QCOMPARE(ListGlyph::width() + ListGlyph::gap(), 29.0);
    }
};

QTEST_GUILESS_MAIN(TestPageLayout)
#include "tst_pagelayout.moc"
