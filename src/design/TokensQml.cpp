/*
 * Hands the C++ design tokens to QML. TokensQml owns one small object for each token group, and a
 * read such as Tokens.Space.s16 goes from the singleton to its group and from there to the
 * function of the same name in Tokens. The groups hold no values of their own, so a change in
 * Tokens.cpp reaches C++ and QML alike. Only a few methods do more than forward: the header's top
 * margin borrows a gap step, the motion group converts seconds to milliseconds, and ColorQml
 * brings JavaScript numbers into range before it builds a colour.
 */
#include "design/TokensQml.h"

#include "design/Tokens.h"

#include <cmath>

double TokensPageGroup::leading() const
{
    return Tokens::Page::leading();
}
double TokensPageGroup::trailing() const
{
    return Tokens::Page::trailing();
}
double TokensPageGroup::bottom() const
{
    return Tokens::Page::bottom();
}
double TokensPageGroup::headerGap() const
{
    return Tokens::Page::headerGap();
}
double TokensPageGroup::headerTop() const
{
    // Borrowed from the gap scale, so it follows the scale factor: design size 22 is 24 on screen.
    // The other four margins are fixed numbers.
    return Tokens::Space::s22();
}

double TokensSpaceGroup::s1() const
{
    // The full path matters here and in the methods like it: a bare s1() would find this member
    // and call itself without end.
    return Tokens::Space::s1();
}
double TokensSpaceGroup::s2() const
{
    return Tokens::Space::s2();
}
double TokensSpaceGroup::s3() const
{
    return Tokens::Space::s3();
}
double TokensSpaceGroup::s4() const
{
    return Tokens::Space::s4();
}
double TokensSpaceGroup::s5() const
{
    return Tokens::Space::s5();
}
double TokensSpaceGroup::s6() const
{
    return Tokens::Space::s6();
}
double TokensSpaceGroup::s7() const
{
    return Tokens::Space::s7();
}
double TokensSpaceGroup::s8() const
{
    return Tokens::Space::s8();
}
double TokensSpaceGroup::s9() const
{
    return Tokens::Space::s9();
}
double TokensSpaceGroup::s10() const
{
    return Tokens::Space::s10();
}
double TokensSpaceGroup::s12() const
{
    return Tokens::Space::s12();
}
double TokensSpaceGroup::s14() const
{
    return Tokens::Space::s14();
}
double TokensSpaceGroup::s16() const
{
    return Tokens::Space::s16();
}
double TokensSpaceGroup::s18() const
{
    return Tokens::Space::s18();
}
double TokensSpaceGroup::s20() const
{
    return Tokens::Space::s20();
}
double TokensSpaceGroup::s22() const
{
    return Tokens::Space::s22();
}
double TokensSpaceGroup::s24() const
{
    return Tokens::Space::s24();
}

// Radii are rounded like the gaps: r4 stays 4, r6 is 7 and r12 is 13.
double TokensRadiusGroup::r4() const
{
    return Tokens::Radius::r4();
}
double TokensRadiusGroup::r6() const
{
    return Tokens::Radius::r6();
}
double TokensRadiusGroup::r8() const
{
    return Tokens::Radius::r8();
}
double TokensRadiusGroup::r10() const
{
    return Tokens::Radius::r10();
}
double TokensRadiusGroup::r12() const
{
    return Tokens::Radius::r12();
}

// Several sizes share a name with a gap. They are separate tokens, so the namespace in the call
// decides which one a later change affects.
double TokensSizeGroup::s6() const
{
    return Tokens::Size::s6();
}
double TokensSizeGroup::s11() const
{
    return Tokens::Size::s11();
}
double TokensSizeGroup::s12() const
{
    return Tokens::Size::s12();
}
double TokensSizeGroup::s20() const
{
    return Tokens::Size::s20();
}
double TokensSizeGroup::s24() const
{
    return Tokens::Size::s24();
}
double TokensSizeGroup::s28() const
{
    return Tokens::Size::s28();
}
double TokensSizeGroup::s34() const
{
    return Tokens::Size::s34();
}
double TokensSizeGroup::s36() const
{
    return Tokens::Size::s36();
}
double TokensSizeGroup::s44() const
{
    return Tokens::Size::s44();
}
double TokensSizeGroup::s46() const
{
    return Tokens::Size::s46();
}
double TokensSizeGroup::s62() const
{
    return Tokens::Size::s62();
}
double TokensSizeGroup::s64() const
{
    return Tokens::Size::s64();
}
double TokensSizeGroup::s110() const
{
    return Tokens::Size::s110();
}
double TokensSizeGroup::s120() const
{
    return Tokens::Size::s120();
}
double TokensSizeGroup::s140() const
{
    return Tokens::Size::s140();
}
double TokensSizeGroup::s150() const
{
    return Tokens::Size::s150();
}
double TokensSizeGroup::s190() const
{
    return Tokens::Size::s190();
}
double TokensSizeGroup::s320() const
{
    return Tokens::Size::s320();
}
double TokensSizeGroup::s360() const
{
    return Tokens::Size::s360();
}
double TokensSizeGroup::s420() const
{
    return Tokens::Size::s420();
}
double TokensSizeGroup::s1100() const
{
    return Tokens::Size::s1100();
}

// Opacities are fractions from 0.07 to 0.7 and are passed on without scaling.
double TokensOpacityGroup::o07() const
{
    return Tokens::Opacity::o07();
}
double TokensOpacityGroup::o16() const
{
    return Tokens::Opacity::o16();
}
double TokensOpacityGroup::o18() const
{
    return Tokens::Opacity::o18();
}
double TokensOpacityGroup::o22() const
{
    return Tokens::Opacity::o22();
}
double TokensOpacityGroup::o35() const
{
    return Tokens::Opacity::o35();
}
double TokensOpacityGroup::o60() const
{
    return Tokens::Opacity::o60();
}
double TokensOpacityGroup::o70() const
{
    return Tokens::Opacity::o70();
}

double TokensMotionGroup::standard() const
{
    return Tokens::Motion::standard();
}
int TokensMotionGroup::standardMs() const
{
    // Rounds to the nearest millisecond; a bare cast would cut off the fraction, so a product just
    // under a whole number would lose one. 0.25 gives 250.
    return int(std::lround(Tokens::Motion::standard() * 1000));
}

// The tokens are shared const references. Returning by value gives QML a copy, so nothing a
// component does to the colour reaches the token.
QColor TokensBGGroup::window() const
{
    return Tokens::BG::window();
}
QColor TokensBGGroup::sidebar() const
{
    return Tokens::BG::sidebar();
}
QColor TokensBGGroup::deep() const
{
    return Tokens::BG::deep();
}

QColor TokensFillGroup::card() const
{
    return Tokens::Fill::card();
}
QColor TokensFillGroup::control() const
{
    return Tokens::Fill::control();
}
QColor TokensFillGroup::hover() const
{
    return Tokens::Fill::hover();
}
QColor TokensFillGroup::selected() const
{
    return Tokens::Fill::selected();
}
QColor TokensFillGroup::button() const
{
    return Tokens::Fill::button();
}
QColor TokensFillGroup::field() const
{
    return Tokens::Fill::field();
}

// Not the same colour as the fill group's card: this one is white at 0.07, that one white at 0.04.
QColor TokensStrokeGroup::card() const
{
    return Tokens::Stroke::card();
}
QColor TokensStrokeGroup::hairline() const
{
    return Tokens::Stroke::hairline();
}
QColor TokensStrokeGroup::strong() const
{
    return Tokens::Stroke::strong();
}
QColor TokensStrokeGroup::focus() const
{
    return Tokens::Stroke::focus();
}
// The two focus lengths are in logical pixels, 3 for the ring and 1 for the gap.
double TokensStrokeGroup::focusWidth() const
{
    return Tokens::Stroke::focusWidth();
}
double TokensStrokeGroup::focusGap() const
{
    return Tokens::Stroke::focusGap();
}

QColor TokensInkGroup::primary() const
{
    return Tokens::Ink::primary();
}
QColor TokensInkGroup::secondary() const
{
    return Tokens::Ink::secondary();
}
QColor TokensInkGroup::tertiary() const
{
    return Tokens::Ink::tertiary();
}
QColor TokensInkGroup::disabled() const
{
    return Tokens::Ink::disabled();
}
QColor TokensInkGroup::bright() const
{
    return Tokens::Ink::bright();
}
// The focus ring's colour derives from this token, so a new accent changes both.
QColor TokensInkGroup::accent() const
{
    return Tokens::Ink::accent();
}
QColor TokensInkGroup::warning() const
{
    return Tokens::Ink::warning();
}
QColor TokensInkGroup::danger() const
{
    return Tokens::Ink::danger();
}
QColor TokensInkGroup::success() const
{
    return Tokens::Ink::success();
}
QColor TokensInkGroup::bubble() const
{
    return Tokens::Ink::bubble();
}
QColor TokensInkGroup::panel() const
{
    return Tokens::Ink::panel();
}
QColor TokensInkGroup::muted() const
{
    return Tokens::Ink::muted();
}

QFont TokensTypoGroup::font(double designSize, int weight) const
{
    // The cast is needed because QML passes its font weights as plain integers. It checks nothing,
    // so callers have to pass one of the Font weight constants.
    return Tokens::Typo::font(designSize, QFont::Weight(weight));
}
// The ready-made fonts are built once in Tokens; each read here returns a QFont copy, which is
// cheap because Qt shares the data until one side changes it.
QFont TokensTypoGroup::display() const
{
    return Tokens::Typo::display();
}
QFont TokensTypoGroup::largeTitle() const
{
    return Tokens::Typo::largeTitle();
}
QFont TokensTypoGroup::title() const
{
    return Tokens::Typo::title();
}
QFont TokensTypoGroup::title2() const
{
    return Tokens::Typo::title2();
}
QFont TokensTypoGroup::lead() const
{
    return Tokens::Typo::lead();
}
QFont TokensTypoGroup::headline() const
{
    return Tokens::Typo::headline();
}
QFont TokensTypoGroup::headlineStrong() const
{
    return Tokens::Typo::headlineStrong();
}
QFont TokensTypoGroup::body() const
{
    return Tokens::Typo::body();
}
QFont TokensTypoGroup::bodyStrong() const
{
    return Tokens::Typo::bodyStrong();
}
QFont TokensTypoGroup::callout() const
{
    return Tokens::Typo::callout();
}
QFont TokensTypoGroup::calloutMedium() const
{
    return Tokens::Typo::calloutMedium();
}
QFont TokensTypoGroup::caption() const
{
    return Tokens::Typo::caption();
}
QFont TokensTypoGroup::captionMedium() const
{
    return Tokens::Typo::captionMedium();
}
QFont TokensTypoGroup::sectionLabel() const
{
    return Tokens::Typo::sectionLabel();
}
QFont TokensTypoGroup::badge() const
{
    return Tokens::Typo::badge();
}

// Builds all the groups at once with this object as their parent, so they live exactly as long as
// the singleton and need no destructor. The initialisers follow the order in which the header
// declares the members; a new group belongs in the same place in both lists.
TokensQml::TokensQml(QObject *parent)
    : QObject(parent)
    , m_page(new TokensPageGroup(this))
    , m_space(new TokensSpaceGroup(this))
    , m_radius(new TokensRadiusGroup(this))
    , m_size(new TokensSizeGroup(this))
    , m_motion(new TokensMotionGroup(this))
    , m_opacity(new TokensOpacityGroup(this))
    , m_bg(new TokensBGGroup(this))
    , m_fill(new TokensFillGroup(this))
    , m_stroke(new TokensStrokeGroup(this))
    , m_ink(new TokensInkGroup(this))
    , m_typo(new TokensTypoGroup(this))
{
}

double TokensQml::scaled(double designSize) const
{
    return Tokens::scaled(designSize);
}
double TokensQml::scale() const
{
    // The unrounded factor. Multiplying by it in QML is not the same as scaled(): 16 gives 17.6
    // instead of 18.
    return Tokens::scale;
}

QColor ColorQml::fromHex(double hex, double opacity) const
{
    // NaN, infinities and negative numbers have no valid conversion to an unsigned integer, so
    // they are caught before the cast and give black at the requested opacity.
    if (!std::isfinite(hex) || hex < 0)
        return Color::fromHex(0, opacity);
    // Drops the fraction, then takes the remainder by 2^24, which keeps the low 24 bits. Doing
    // this while the number is still a double means that even one too large for 64 bits fits the
    // cast. 0x10A84FF, for instance, becomes 0x0A84FF.
    return Color::fromHex(quint64(std::fmod(std::floor(hex), 16777216.0)), opacity);
}

QColor ColorQml::withOpacity(const QColor &color, double opacity) const
{
    return Color::withOpacity(color, opacity);
}

#include "moc_TokensQml.cpp"
