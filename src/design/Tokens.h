// The one source of the app's look: size scale, margins, motion, colours and type.
#pragma once

#include <QColor>
#include <QFont>

namespace Color {
// An sRGB colour from 0xRRGGBB; bits above 23 are ignored.
QColor fromHex(quint64 hex, double opacity = 1.0);
// The colour with its alpha multiplied by opacity, as layering an opacity over it would.
QColor withOpacity(const QColor &color, double opacity);
} // namespace Color

namespace Tokens {

inline constexpr double scale = 1.1;

// Design size to on-screen size: × 1.1, rounded to whole points, halves away from zero.
double scaled(double designSize);

namespace Page {
double leading();
double trailing();
double bottom();
double headerGap();
} // namespace Page

// The size scale: every gap, padding, corner radius and fixed size the controls draw with.
// A step is named after its design size and holds the on-screen size (Space::s16() is 18),
// so a component reads a step as it stands and never scales a literal of its own.
namespace Space { // gaps and paddings
double s1();
double s2();
double s3();
double s4();
double s5();
double s6();
double s7();
double s8();
double s9();
double s10();
double s12();
double s14();
double s16();
double s18();
double s20();
double s22();
double s24();
} // namespace Space
namespace Radius { // corner radii
double r4();
double r6();
double r8();
double r10();
double r12();
} // namespace Radius
namespace Size { // widths and heights
double s6();
double s11();
double s12();
double s20();
double s24();
double s28();
double s34();
double s36();
double s44();
double s46();
double s62();
double s64();
double s110();
double s120();
double s140();
double s150();
double s190();
double s320();
double s360();
double s420();
double s1100();
} // namespace Size
// Opacities laid over a colour or a whole view, named in hundredths (Opacity::o60() is 0.6).
namespace Opacity {
double o07();
double o16();
double o18();
double o22();
double o35();
double o60();
double o70();
} // namespace Opacity

namespace Motion {
double standard(); // seconds
}

namespace BG {
const QColor &window();
const QColor &sidebar();
const QColor &deep();
} // namespace BG

namespace Fill {
const QColor &card();
const QColor &control();
const QColor &hover();
const QColor &selected();
const QColor &button();
const QColor &field();
} // namespace Fill

namespace Stroke {
const QColor &card();
const QColor &hairline();
const QColor &strong();
// The ring around the control that has the keyboard's focus: its colour, its width and
// the gap it keeps from the control's edge.
const QColor &focus();
double focusWidth();
double focusGap();
} // namespace Stroke

namespace Ink {
const QColor &primary();
const QColor &secondary();
const QColor &tertiary();
const QColor &disabled();
const QColor &bright();
const QColor &accent();
const QColor &warning();
const QColor &danger();
const QColor &success();
const QColor &bubble();
const QColor &panel();
const QColor &muted();
} // namespace Ink

namespace Typo {
// The family every token font uses; Design::loadFonts() makes sure it is present.
inline constexpr const char *family = "Inter";

// The system font at the scaled design size.
QFont font(double designSize, QFont::Weight weight = QFont::Normal);

const QFont &display();
const QFont &largeTitle();
const QFont &title();
const QFont &title2();
const QFont &lead();
const QFont &headline();
const QFont &headlineStrong();
const QFont &body();
const QFont &bodyStrong();
const QFont &callout();
const QFont &calloutMedium();
const QFont &caption();
const QFont &captionMedium();
const QFont &sectionLabel();
const QFont &badge();
} // namespace Typo

} // namespace Tokens
