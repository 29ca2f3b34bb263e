// The one source of the app's look: size scale, margins, motion, colours and type.
#pragma once

#include <QColor>
#include <QFont>

namespace Color {
// An sRGB colour from 0xRRGGBB; bits above 23 are ignored.
QColor fromHex(quint64 hex, double opacity = 1.0);
// The colour with its alpha multiplied by opacity, as layering an opacity over it would.
QColor withOpacity(const QColor &color, double opacity);
}

namespace Tokens {

inline constexpr double scale = 1.1;

// Design size to on-screen size: × 1.1, rounded to whole points, halves away from zero.
double scaled(double designSize);

namespace Page {
double leading();
double trailing();
double bottom();
double headerGap();
}

namespace Motion {
double standard(); // seconds
}

namespace BG {
const QColor &window();
const QColor &sidebar();
const QColor &deep();
}

namespace Fill {
const QColor &card();
const QColor &control();
const QColor &hover();
const QColor &selected();
const QColor &button();
const QColor &field();
}

namespace Stroke {
const QColor &card();
const QColor &hairline();
const QColor &strong();
}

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
}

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
}

} // namespace Tokens
