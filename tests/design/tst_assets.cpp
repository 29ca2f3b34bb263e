#include "design/BrandAssets.h"
#include "design/Design.h"
#include "design/Symbols.h"
#include "design/Tokens.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QSvgRenderer>
#include <QTest>

#include <fontconfig/fontconfig.h>

class TestAssets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everySymbolHasAGlyph_data();
    void everySymbolHasAGlyph();
    void unknownSymbolIsEmpty();
    void theSymbolFontIsReadUncompressed();
    void catalogueHoldsTheLogos_data();
    void catalogueHoldsTheLogos();
    void catalogueLookupRejects_data();
    void catalogueLookupRejects();
};

// As the app starts: the files register on a thread of their own while the
// caller goes on, and loadFonts() finishes; the glyphs below come from them.
void TestAssets::initTestCase()
{
    Design::startLoadingFonts();
    QVERIFY(Design::loadFonts());
    QCOMPARE(QGuiApplication::font().family(), QString::fromLatin1(Tokens::Typo::family));
    // Started again, or loaded again, nothing changes.
    Design::startLoadingFonts();
    QVERIFY(Design::loadFonts());
}

void TestAssets::everySymbolHasAGlyph_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = Symbols::names();
    QVERIFY(names.size() > 30);
    for (const QString &n : names)
        QTest::newRow(qPrintable(n)) << n;
}

void TestAssets::everySymbolHasAGlyph()
{
    QFETCH(QString, name);
    const QString glyph = Symbols::glyph(name);
    QCOMPARE(glyph.size(), 1);
    QFont font(QString::fromLatin1(Symbols::family));
    font.setPixelSize(24);
    // The icon font must really hold the code point: a missing one would draw a box.
    QVERIFY2(QFontMetrics(font).inFontUcs4(glyph.at(0).unicode()), qPrintable(name));
}

// The icon font's package installs it as TrueType, WOFF and WOFF2, and Qt draws
// from the WOFF2 file when the font configuration lists it: FreeType unpacks its
// compressed tables (about 9 ms) the first time an icon is drawn, on the main
// thread before the window's first frame. Once the fonts are loaded the
// configuration lists the icon font from files read as they are.
void TestAssets::theSymbolFontIsReadUncompressed()
{
    FcPattern *pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, Symbols::family, nullptr);
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    QStringList files;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            files.append(QString::fromUtf8(reinterpret_cast<const char *>(file)));
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    QVERIFY2(!files.isEmpty(), "the icon font is not installed");
    for (const QString &file : std::as_const(files))
        QVERIFY2(!file.endsWith(QLatin1String(".woff")) && !file.endsWith(QLatin1String(".woff2")), qPrintable(file));
}

void TestAssets::unknownSymbolIsEmpty()
{
    QVERIFY(Symbols::glyph(QStringLiteral("not.a.symbol")).isEmpty());
    QVERIFY(!Symbols::has(QString()));
    // The symbols the kit itself draws are all present.
    for (const char *n : {"checkmark.circle.fill", "exclamationmark.triangle.fill", "magnifyingglass",
                          "xmark.circle.fill", "app", "square.dashed"})
        QVERIFY2(Symbols::has(QString::fromLatin1(n)), n);
}

void TestAssets::catalogueHoldsTheLogos_data()
{
    QTest::addColumn<QString>("name");
    for (const char *n : {"LogoFigma", "LogoFish", "LogoGitHub", "LogoGoogle", "LogoLinear", "LogoMicrosoft",
                          "LogoNotion", "LogoPostHog", "LogoSlack"})
        QTest::newRow(n) << QString::fromLatin1(n);
}

void TestAssets::catalogueHoldsTheLogos()
{
    QFETCH(QString, name);
    QVERIFY(BrandAssets::has(name));
    const QUrl url = BrandAssets::url(name);
    QCOMPARE(url.scheme(), QStringLiteral("qrc"));
    QSvgRenderer svg(QStringLiteral(":") + url.path());
    QVERIFY2(svg.isValid(), qPrintable(name));
    QCOMPARE(svg.viewBoxF(), QRectF(0, 0, 24, 24));
    QVERIFY(BrandAssets::names().contains(name));
}

void TestAssets::catalogueLookupRejects_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("absent") << QStringLiteral("LogoZoom");
    QTest::newRow("path") << QStringLiteral("../logos/LogoSlack");
    QTest::newRow("with extension") << QStringLiteral("LogoSlack.svg");
}

void TestAssets::catalogueLookupRejects()
{
    QFETCH(QString, name);
    QVERIFY(!BrandAssets::has(name));
    QVERIFY(BrandAssets::url(name).isEmpty());
}

QTEST_MAIN(TestAssets)
#include "tst_assets.moc"
