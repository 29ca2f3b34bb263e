/*
 * Checks the design tokens: the 1.1 size scale, the colours, the fonts and the objects that hand
 * them to QML. Qt Test calls initTestCase first, which loads the fonts, and before each
 * data-driven test its _data function, whose rows the test fetches column by column. Colours and
 * fonts are compared with literals, so changing a token means changing its row too. The scaleSteps
 * rows take their expected sizes from Tokens::scaled, so they rely on what the scaled test proves.
 * The QML objects are built directly in C++, with no QML engine running.
 */
#include "design/Design.h"
#include "design/Tokens.h"
#include "design/TokensQml.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>

// Qt Test finds the tests by looking through the private slots. A slot with the suffix _data feeds
// the slot of the same name without it, so a pair must be renamed together.
class TestTokens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scaled_data();
    void scaled();
    void fromHex_data();
    void fromHex();
    void colourTokens_data();
    void colourTokens();
    void typeRamp_data();
    void typeRamp();
    void fontFunction_data();
    void fontFunction();
    void tokensAreSharedAndNotRescaled();
    void scaleSteps_data();
    void scaleSteps();
    void qmlSingletonMirrorsTokens();
    void fontsLoad();
};

// A failure here ends the run before the other tests, since the font checks would mean nothing
// without the bundled faces.
void TestTokens::initTestCase()
{
    QVERIFY(Design::loadFonts());
}

// The rule behind the rows: multiply by 1.1, then round to the nearest whole number, halves away
// from zero. So 16 gives 17.6 and becomes 18, while 24 gives 26.4 and becomes 26.
void TestTokens::scaled_data()
{
    QTest::addColumn<double>("design");
    QTest::addColumn<double>("screen");
    const QList<QPair<double, double>> worked = {{2, 2},   {4, 4},   {5, 6},   {6, 7},   {7, 8},   {8, 9},   {9, 10},
                                                 {10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 17}, {16, 18},
                                                 {18, 20}, {22, 24}, {24, 26}, {26, 29}, {27, 30}, {32, 35}};
    // addRow takes a printf format; %g names the row for 5 simply "5", so a failure shows the
    // design size.
    for (const auto &[d, s] : worked)
        QTest::addRow("%g", d) << d << s;
    QTest::addRow("zero") << 0.0 << 0.0;
    // The edges: 0.4 gives 0.44 and falls to 0, while 0.5 gives 0.55 and rises to 1. Small sizes
    // can therefore vanish.
    QTest::addRow("0.4 rounds down") << 0.4 << 0.0;
    QTest::addRow("0.5 rounds up") << 0.5 << 1.0;
    // 25 × 1.1 is 27.5, which must go up to 28; rounding halves to even would give 28 as well, so
    // this row alone does not tell the two rules apart.
    QTest::addRow("25 is a half, away from zero") << 25.0 << 28.0;
    // -5 × 1.1 is -5.5 and must become -6. Adding a half and taking the floor would give -5.
    QTest::addRow("-5 is a half, away from zero") << -5.0 << -6.0;
    QTest::addRow("30 exactly") << 30.0 << 33.0;
    QTest::addRow("4.5") << 4.5 << 5.0;
    QTest::addRow("1.5") << 1.5 << 2.0;
    QTest::addRow("20") << 20.0 << 22.0;
}

void TestTokens::scaled()
{
    QFETCH(double, design);
    QFETCH(double, screen);
    // Exact: the result is a whole number held as a double.
    QCOMPARE(Tokens::scaled(design), screen);
}

// The low 24 bits hold red, green and blue, eight bits each: 0x0A84FF splits into 0x0A, 0x84 and
// 0xFF, that is 10, 132 and 255.
void TestTokens::fromHex_data()
{
    QTest::addColumn<qulonglong>("hex");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addRow("accent") << qulonglong(0x0A84FF) << 1.0 << 10 << 132 << 255;
    QTest::addRow("search grey at half") << qulonglong(0x8E8E93) << 0.5 << 142 << 142 << 147;
    // The top byte 0xFF is not read as alpha; opacity comes only from the second argument.
    QTest::addRow("bits above 23 ignored") << qulonglong(0xFF0A84FF) << 1.0 << 10 << 132 << 255;
    QTest::addRow("far above 32 bits") << qulonglong(0x12345600000A84FFULL) << 1.0 << 10 << 132 << 255;
    QTest::addRow("black") << qulonglong(0) << 1.0 << 0 << 0 << 0;
}

void TestTokens::fromHex()
{
    QFETCH(qulonglong, hex);
    QFETCH(double, opacity);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    const QColor c = Color::fromHex(hex, opacity);
    // Rules out an invalid colour, whose spec would be Invalid.
    QCOMPARE(c.spec(), QColor::Rgb);
    // The channel getters return float, and QCOMPARE wants the same type on both sides, hence the
    // cast after dividing in double.
    QCOMPARE(c.redF(), float(red / 255.0));
    QCOMPARE(c.greenF(), float(green / 255.0));
    QCOMPARE(c.blueF(), float(blue / 255.0));
    // QColor keeps 16 bits per channel; an opacity is stored to within 1/65535.
    QVERIFY(qAbs(c.alphaF() - opacity) < 1e-4);

    // QML hands numbers over as doubles; the same rule applies there.
    ColorQml qml;
    // A double holds whole numbers exactly only up to 53 bits, so the 61-bit row would lose its
    // low bits, the colour itself, on conversion. Keeping the low 48 bits leaves the 24 colour
    // bits intact and still tests bits above them.
    QCOMPARE(qml.fromHex(double(hex & 0xFFFFFFFFFFFFULL), opacity).rgba(), Color::fromHex(hex, opacity).rgba());
}

void TestTokens::colourTokens_data()
{
    QTest::addColumn<QColor>("token");
    QTest::addColumn<QColor>("expected");
    // The translucent whites differ only in alpha, so each such row states just its opacity.
    const auto white = [](double a) { return QColor::fromRgbF(1, 1, 1, float(a)); };
    QTest::addRow("BG.window") << Tokens::BG::window() << QColor(0x1E, 0x1E, 0x1E);
    QTest::addRow("BG.sidebar") << Tokens::BG::sidebar() << QColor::fromRgbF(0, 0, 0, 0.18f);
    QTest::addRow("BG.deep") << Tokens::BG::deep() << QColor(0x0F, 0x0F, 0x0F);
    QTest::addRow("Fill.card") << Tokens::Fill::card() << white(0.04);
    QTest::addRow("Fill.control") << Tokens::Fill::control() << white(0.06);
    QTest::addRow("Fill.hover") << Tokens::Fill::hover() << white(0.05);
    QTest::addRow("Fill.selected") << Tokens::Fill::selected() << white(0.10);
    QTest::addRow("Fill.button") << Tokens::Fill::button() << white(0.20);
    QTest::addRow("Fill.field") << Tokens::Fill::field() << white(0.05);
    QTest::addRow("Stroke.card") << Tokens::Stroke::card() << white(0.07);
    QTest::addRow("Stroke.hairline") << Tokens::Stroke::hairline() << white(0.08);
    QTest::addRow("Stroke.strong") << Tokens::Stroke::strong() << white(0.14);
    QTest::addRow("Ink.primary") << Tokens::Ink::primary() << white(0.85);
    QTest::addRow("Ink.secondary") << Tokens::Ink::secondary() << white(0.55);
    QTest::addRow("Ink.tertiary") << Tokens::Ink::tertiary() << white(0.25);
    QTest::addRow("Ink.disabled") << Tokens::Ink::disabled() << white(0.28);
    QTest::addRow("Ink.bright") << Tokens::Ink::bright() << white(1);
    QTest::addRow("Ink.accent") << Tokens::Ink::accent() << QColor(0x0A, 0x84, 0xFF);
    QTest::addRow("Ink.warning") << Tokens::Ink::warning() << QColor(0xFF, 0x9F, 0x0A);
    QTest::addRow("Ink.danger") << Tokens::Ink::danger() << QColor(0xFF, 0x45, 0x3A);
    QTest::addRow("Ink.success") << Tokens::Ink::success() << QColor(0x30, 0xD1, 0x58);
    QTest::addRow("Ink.bubble") << Tokens::Ink::bubble() << QColor(0x3A, 0x3A, 0x3C);
    QTest::addRow("Ink.panel") << Tokens::Ink::panel() << QColor(0x26, 0x26, 0x2C);
    QTest::addRow("Ink.muted") << Tokens::Ink::muted()
                               << QColor::fromRgbF(0x78 / 255.f, 0x78 / 255.f, 0x80 / 255.f, 0.16f);
}

void TestTokens::colourTokens()
{
    QFETCH(QColor, token);
    QFETCH(QColor, expected);
    // Colour channels are compared as 8-bit values, which makes a token built from fractions and
    // one built from bytes comparable.
    QCOMPARE(token.red(), expected.red());
    QCOMPARE(token.green(), expected.green());
    QCOMPARE(token.blue(), expected.blue());
    // Stricter than the check in fromHex: both sides are QColors that rounded their alpha to 16
    // bits, so equal opacities match. One step is about 0.000015, so even a single step of
    // difference fails.
    QVERIFY2(qAbs(token.alphaF() - expected.alphaF()) < 1e-6, qPrintable(QString::number(token.alphaF())));
}

// The pixel sizes are on-screen ones, already scaled and whole. Weights are cast to int to fit an
// int column.
void TestTokens::typeRamp_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("weight");
    QTest::addRow("display") << Tokens::Typo::display() << 30 << int(QFont::DemiBold);
    QTest::addRow("largeTitle") << Tokens::Typo::largeTitle() << 30 << int(QFont::DemiBold);
    QTest::addRow("title") << Tokens::Typo::title() << 20 << int(QFont::DemiBold);
    QTest::addRow("title2") << Tokens::Typo::title2() << 18 << int(QFont::DemiBold);
    QTest::addRow("lead") << Tokens::Typo::lead() << 18 << int(QFont::Normal);
    QTest::addRow("headline") << Tokens::Typo::headline() << 15 << int(QFont::Medium);
    QTest::addRow("headlineStrong") << Tokens::Typo::headlineStrong() << 15 << int(QFont::DemiBold);
    QTest::addRow("body") << Tokens::Typo::body() << 15 << int(QFont::Normal);
    QTest::addRow("bodyStrong") << Tokens::Typo::bodyStrong() << 15 << int(QFont::DemiBold);
    QTest::addRow("callout") << Tokens::Typo::callout() << 14 << int(QFont::Normal);
    QTest::addRow("calloutMedium") << Tokens::Typo::calloutMedium() << 14 << int(QFont::Medium);
    QTest::addRow("caption") << Tokens::Typo::caption() << 13 << int(QFont::Normal);
    QTest::addRow("captionMedium") << Tokens::Typo::captionMedium() << 13 << int(QFont::Medium);
    QTest::addRow("sectionLabel") << Tokens::Typo::sectionLabel() << 12 << int(QFont::DemiBold);
    QTest::addRow("badge") << Tokens::Typo::badge() << 11 << int(QFont::Bold);
}

void TestTokens::typeRamp()
{
    QFETCH(QFont, font);
    QFETCH(int, pixels);
    QFETCH(int, weight);
    // These two lines check what the token asks for; the QFontInfo checks below show what the font
    // system found for it.
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(int(font.weight()), weight);
    // The face actually drawn is Inter at that weight, not a fallback.
    const QFontInfo info(font);
    QCOMPARE(info.family(), QStringLiteral("Inter"));
    QCOMPARE(info.pixelSize(), pixels);
    QCOMPARE(int(info.weight()), weight);
}

// Sizes here are design sizes: 12 × 1.1 is 13.2, so 13 pixels are expected.
void TestTokens::fontFunction_data()
{
    QTest::addColumn<double>("design");
    QTest::addColumn<int>("weight");
    QTest::addColumn<int>("pixels");
    QTest::addRow("12, default weight") << 12.0 << int(QFont::Normal) << 13;
    QTest::addRow("13 medium") << 13.0 << int(QFont::Medium) << 14;
    QTest::addRow("14 regular") << 14.0 << int(QFont::Normal) << 15;
    QTest::addRow("10 semibold") << 10.0 << int(QFont::DemiBold) << 11;
}

void TestTokens::fontFunction()
{
    QFETCH(double, design);
    QFETCH(int, weight);
    QFETCH(int, pixels);
    // Normal rows leave the weight out, so they also prove that the default argument is Normal.
    const QFont f = weight == QFont::Normal ? Tokens::Typo::font(design)
                                            : Tokens::Typo::font(design, QFont::Weight(weight));
    QCOMPARE(f.family(), QStringLiteral("Inter"));
    QCOMPARE(f.pixelSize(), pixels);
    QCOMPARE(int(f.weight()), weight);
}

void TestTokens::tokensAreSharedAndNotRescaled()
{
    // Compares addresses, not values: two calls must give a reference to one stored object rather
    // than a fresh copy.
    QCOMPARE(&Tokens::Ink::accent(), &Tokens::Ink::accent());
    QCOMPARE(&Tokens::Typo::body(), &Tokens::Typo::body());
    // A size token is an on-screen value: the leading margin is 35, never 35 × 1.1.
    QCOMPARE(Tokens::Page::leading(), 35.0);
    QCOMPARE(Tokens::Page::trailing(), 26.0);
    QCOMPARE(Tokens::Page::bottom(), 26.0);
    QCOMPARE(Tokens::Page::headerGap(), 20.0);
    QCOMPARE(Tokens::Motion::standard(), 0.25);
    QCOMPARE(Tokens::scale, 1.1);
}

// Every step of the size scale is read through QML, as the controls read it, and must hold
// the on-screen value of the design size in its name; opacities hold their hundredths.
void TestTokens::scaleSteps_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    TokensQml tokens;
    const QList<std::pair<QObject *, bool>> groups = {
        {tokens.space(), true}, {tokens.radius(), true}, {tokens.size(), true}, {tokens.opacity(), false}};
    // The flag picks the rule for the expected value: sizes go through Tokens::scaled, opacities
    // are divided by 100.
    for (const auto &[group, scaled] : groups) {
        const QMetaObject *meta = group->metaObject();
        // A group without properties of its own would add no rows and go unnoticed, so it fails
        // here instead.
        QVERIFY(meta->propertyCount() > meta->propertyOffset());
        // Starting at propertyOffset skips what is inherited, such as QObject's objectName, which
        // has no number in its name.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            bool ok = false;
            // Drops the leading letter and reads the rest as a number: s16 gives 16 and expects
            // 18, o60 gives 60 and expects 0.6. A property that does not follow this pattern fails
            // on the next line.
            const double named = QString::fromLatin1(property.name()).mid(1).toDouble(&ok);
            QVERIFY2(ok, property.name());
            // The class name keeps rows apart, as space and size both name their steps with an s.
            // Values are stored as plain doubles, so the rows do not need the local TokensQml
            // after this function returns.
            QTest::addRow("%s.%s", meta->className(), property.name())
                << property.read(group).toDouble() << (scaled ? Tokens::scaled(named) : named / 100);
        }
    }
}

void TestTokens::scaleSteps()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    QCOMPARE(value, expected);
}

// Samples each group rather than every token. Numbers are checked against literals, colours and
// fonts against the C++ tokens they must equal.
void TestTokens::qmlSingletonMirrorsTokens()
{
    TokensQml tokens;
    QCOMPARE(tokens.scaled(15), 17.0);
    QCOMPARE(tokens.scale(), 1.1);
    QCOMPARE(tokens.page()->leading(), 35.0);
    QCOMPARE(tokens.page()->headerTop(), 24.0);
    QCOMPARE(tokens.space()->s16(), 18.0);
    QCOMPARE(tokens.radius()->r10(), 11.0);
    QCOMPARE(tokens.size()->s24(), 26.0);
    QCOMPARE(tokens.opacity()->o60(), 0.6);
    // The same duration as Motion::standard, 0.25 seconds, but in milliseconds.
    QCOMPARE(tokens.motion()->standardMs(), 250);
    QCOMPARE(tokens.ink()->accent(), Tokens::Ink::accent());
    QCOMPARE(tokens.fill()->button(), Tokens::Fill::button());
    QCOMPARE(tokens.typo()->captionMedium(), Tokens::Typo::captionMedium());
    QCOMPARE(tokens.typo()->font(13, QFont::Medium).pixelSize(), 14);
    QCOMPARE(int(tokens.typo()->font(13, QFont::Medium).weight()), int(QFont::Medium));
}

void TestTokens::fontsLoad()
{
    QVERIFY(QFontDatabase::hasFamily(QStringLiteral("Inter")));
    // The other tests look only at Inter, so a missing icon font would show up here alone.
    QVERIFY(QFontDatabase::hasFamily(QStringLiteral("Material Icons")));
    // Inter must also be the application's default font, so text that names no family gets it.
    QCOMPARE(QGuiApplication::font().family(), QStringLiteral("Inter"));
    // Loading twice is harmless and answers the same.
    QVERIFY(Design::loadFonts());
}

// Supplies main() with the application object that fonts need. The moc file is included after it
// because a class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_MAIN(TestTokens)
#include "tst_tokens.moc"
