/*
 * Computes the values of the app's look. Sizes pass through Tokens::scaled(), colours through
 * Color::fromHex() or the white() and black() helpers, and fonts through Typo::font(), which
 * scales too. Two macros turn most of these into functions that work out their value at the first
 * call and hand back the same one afterwards. Because no token is computed at program start, one
 * may use another that is defined further down.
 */
#include "design/Tokens.h"

#include <cmath>

QColor Color::fromHex(quint64 hex, double opacity)
{
    // Shifts the wanted byte down, masks it and maps 0 to 255 onto 0.0 to 1.0: for 0x0A84FF a
    // shift of 8 gives 0x84, so 132 / 255 or about 0.518.
    const auto channel = [hex](int shift) { return double((hex >> shift) & 0xFF) / 255.0; };
    return QColor::fromRgbF(float(channel(16)), float(channel(8)), float(channel(0)), float(opacity));
}

QColor Color::withOpacity(const QColor &color, double opacity)
{
    QColor c = color;
    // Multiplies rather than replaces, so a colour that is already half transparent, taken at 0.8,
    // ends at 0.4.
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}

double Tokens::scaled(double designSize)
{
    // std::round already rounds halves away from zero.
    return std::round(designSize * scale);
}

namespace {
// White at a low opacity lightens whatever lies beneath it, so the result depends on the surface.
QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
QColor black(double opacity)
{
    return QColor::fromRgbF(0, 0, 0, float(opacity));
}
} // namespace

// Function-local statics: built once on first use, thread-safe, then shared.
#define KESTRO_TOKEN(type, name, value)                                                                                \
    const type &name()                                                                                                 \
    {                                                                                                                  \
        static const type token = value;                                                                               \
        return token;                                                                                                  \
    }

namespace Tokens {

namespace Page {
double leading()
{
    return 35;
}
double trailing()
{
    return 26;
}
double bottom()
{
    return 26;
}
double headerGap()
{
    // Page values skip scaled(): this stays 20 on screen, while Space::s20() gives 22.
    return 20;
}
} // namespace Page

namespace Motion {
double standard()
{
    return 0.25;
}
} // namespace Motion

// Defines a step that keeps its first result. `value` is used as given, so the size entries call
// scaled() themselves and the opacities, being fractions, leave it out: scaled(0.6) would round to
// 1.
#define KESTRO_STEP(name, value)                                                                                       \
    double name()                                                                                                      \
    {                                                                                                                  \
        static const double step = value;                                                                              \
        return step;                                                                                                   \
    }

namespace Space {
KESTRO_STEP(s1, scaled(1))
KESTRO_STEP(s2, scaled(2))
KESTRO_STEP(s3, scaled(3))
KESTRO_STEP(s4, scaled(4))
KESTRO_STEP(s5, scaled(5))
KESTRO_STEP(s6, scaled(6))
KESTRO_STEP(s7, scaled(7))
KESTRO_STEP(s8, scaled(8))
KESTRO_STEP(s9, scaled(9))
KESTRO_STEP(s10, scaled(10))
KESTRO_STEP(s12, scaled(12))
KESTRO_STEP(s14, scaled(14))
KESTRO_STEP(s16, scaled(16))
KESTRO_STEP(s18, scaled(18))
KESTRO_STEP(s20, scaled(20))
KESTRO_STEP(s22, scaled(22))
KESTRO_STEP(s24, scaled(24))
} // namespace Space
namespace Radius {
KESTRO_STEP(r4, scaled(4))
KESTRO_STEP(r6, scaled(6))
KESTRO_STEP(r8, scaled(8))
KESTRO_STEP(r10, scaled(10))
KESTRO_STEP(r12, scaled(12))
} // namespace Radius
namespace Size {
// The rise grows with the size: 11 becomes 12, 64 becomes 70 and 1100 becomes 1210.
KESTRO_STEP(s6, scaled(6))
KESTRO_STEP(s11, scaled(11))
KESTRO_STEP(s12, scaled(12))
KESTRO_STEP(s20, scaled(20))
KESTRO_STEP(s24, scaled(24))
KESTRO_STEP(s28, scaled(28))
KESTRO_STEP(s34, scaled(34))
KESTRO_STEP(s36, scaled(36))
KESTRO_STEP(s44, scaled(44))
KESTRO_STEP(s46, scaled(46))
KESTRO_STEP(s62, scaled(62))
KESTRO_STEP(s64, scaled(64))
KESTRO_STEP(s110, scaled(110))
KESTRO_STEP(s120, scaled(120))
KESTRO_STEP(s140, scaled(140))
KESTRO_STEP(s150, scaled(150))
KESTRO_STEP(s190, scaled(190))
KESTRO_STEP(s320, scaled(320))
KESTRO_STEP(s360, scaled(360))
KESTRO_STEP(s420, scaled(420))
KESTRO_STEP(s1100, scaled(1100))
} // namespace Size
namespace Opacity {
KESTRO_STEP(o07, 0.07)
KESTRO_STEP(o16, 0.16)
KESTRO_STEP(o18, 0.18)
KESTRO_STEP(o22, 0.22)
KESTRO_STEP(o35, 0.35)
KESTRO_STEP(o60, 0.6)
KESTRO_STEP(o70, 0.7)
} // namespace Opacity

#undef KESTRO_STEP

namespace BG {
KESTRO_TOKEN(QColor, window, Color::fromHex(0x1E1E1E))
KESTRO_TOKEN(QColor, sidebar, black(0.18))
KESTRO_TOKEN(QColor, deep, Color::fromHex(0x0F0F0F))
} // namespace BG

namespace Fill {
KESTRO_TOKEN(QColor, card, white(0.04))
KESTRO_TOKEN(QColor, control, white(0.06))
KESTRO_TOKEN(QColor, hover, white(0.05))
KESTRO_TOKEN(QColor, selected, white(0.10))
KESTRO_TOKEN(QColor, button, white(0.20))
KESTRO_TOKEN(QColor, field, white(0.05))
} // namespace Fill

namespace Stroke {
// The focus colour below reads Ink::accent(), defined later in this file; that works because the
// header declares it and its value is built on demand.
KESTRO_TOKEN(QColor, card, white(0.07))
KESTRO_TOKEN(QColor, hairline, white(0.08))
KESTRO_TOKEN(QColor, strong, white(0.14))
KESTRO_TOKEN(QColor, focus, Color::withOpacity(Ink::accent(), 0.8))
double focusWidth()
{
    // 3.3 rounds to 3.
    return scaled(3);
}
double focusGap()
{
    return 1;
}
} // namespace Stroke

namespace Ink {
// The fromHex() colours are opaque by default; muted layers 0.16 over one of them and so ends at
// an alpha of 0.16.
KESTRO_TOKEN(QColor, primary, white(0.85))
KESTRO_TOKEN(QColor, secondary, white(0.55))
KESTRO_TOKEN(QColor, tertiary, white(0.25))
KESTRO_TOKEN(QColor, disabled, white(0.28))
KESTRO_TOKEN(QColor, bright, white(1))
KESTRO_TOKEN(QColor, accent, Color::fromHex(0x0A84FF))
KESTRO_TOKEN(QColor, warning, Color::fromHex(0xFF9F0A))
KESTRO_TOKEN(QColor, danger, Color::fromHex(0xFF453A))
KESTRO_TOKEN(QColor, success, Color::fromHex(0x30D158))
KESTRO_TOKEN(QColor, bubble, Color::fromHex(0x3A3A3C))
KESTRO_TOKEN(QColor, panel, Color::fromHex(0x26262C))
KESTRO_TOKEN(QColor, muted, Color::withOpacity(Color::fromHex(0x787880), 0.16))
} // namespace Ink

namespace Typo {

// QFont needs the application object, so the first call of a font token has to come after that
// exists. A design size of 14 gives 15 pixels (15.4) and 27 gives 30 (29.7).
QFont font(double designSize, QFont::Weight weight)
{
    // If the family is not installed, Qt picks a substitute instead of failing.
    QFont f(QString::fromLatin1(family));
    // Points in the design are logical pixels here, so sizes match on every screen density.
    f.setPixelSize(int(scaled(designSize)));
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The table gives on-screen sizes; these are the design sizes that scale to them.
KESTRO_TOKEN(QFont, display, font(27, QFont::DemiBold))
KESTRO_TOKEN(QFont, largeTitle, font(27, QFont::DemiBold))
KESTRO_TOKEN(QFont, title, font(18, QFont::DemiBold))
KESTRO_TOKEN(QFont, title2, font(16, QFont::DemiBold))
KESTRO_TOKEN(QFont, lead, font(16, QFont::Normal))
KESTRO_TOKEN(QFont, headline, font(14, QFont::Medium))
KESTRO_TOKEN(QFont, headlineStrong, font(14, QFont::DemiBold))
KESTRO_TOKEN(QFont, body, font(14, QFont::Normal))
KESTRO_TOKEN(QFont, bodyStrong, font(14, QFont::DemiBold))
KESTRO_TOKEN(QFont, callout, font(13, QFont::Normal))
KESTRO_TOKEN(QFont, calloutMedium, font(13, QFont::Medium))
KESTRO_TOKEN(QFont, caption, font(12, QFont::Normal))
KESTRO_TOKEN(QFont, captionMedium, font(12, QFont::Medium))
KESTRO_TOKEN(QFont, sectionLabel, font(11, QFont::DemiBold))
KESTRO_TOKEN(QFont, badge, font(10, QFont::Bold))

} // namespace Typo
} // namespace Tokens
