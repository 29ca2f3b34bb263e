/*
 * Maps a button's kind, size and state to its font, measures and colours. It keeps no state: each
 * call works from its arguments and the design tokens, so a caller asks again when hovering or
 * enabling changes.
 */
#include "design/KButtonStyle.h"

#include "design/Tokens.h"

namespace {
// Design sizes indexed by Size: paddings, then heights.
constexpr double paddings[] = {11, 13, 12, 16};
// Both arrays are read without a range check, so a new Size needs an entry in each, at its enum
// position.
constexpr double heights[] = {22, 26, 27, 32};
} // namespace

QFont KButtonStyle::font(Size size)
{
    switch (size) {
    case Small:
        return Tokens::Typo::font(12);
    case Regular:
        return Tokens::Typo::font(14);
    case Pill:
        return Tokens::Typo::font(13, QFont::Medium);
    case Large:
        return Tokens::Typo::font(14, QFont::Medium);
    }
    return Tokens::Typo::font(14);
}

double KButtonStyle::horizontalPadding(Kind kind, Size size)
{
    // A link has no padding or height of its own, whatever its size.
    return kind == Link ? 0 : Tokens::scaled(paddings[size]);
}

double KButtonStyle::height(Kind kind, Size size)
{
    return kind == Link ? 0 : Tokens::scaled(heights[size]);
}

double KButtonStyle::cornerRadius(Size size)
{
    switch (size) {
    case Small:
        return Tokens::scaled(6);
    case Regular:
        return Tokens::scaled(7);
    case Pill:
        // Half the height, so the ends are full semicircles: 27 gives 13.5 before scaling.
        return Tokens::scaled(heights[Pill]) / 2; // a capsule
    case Large:
        return Tokens::scaled(8);
    }
    return Tokens::scaled(7);
}

QColor KButtonStyle::labelColor(Kind kind, bool enabled)
{
    switch (kind) {
    case Primary:
        return enabled ? Tokens::Ink::bright() : Tokens::Ink::tertiary();
    case Secondary:
        return enabled ? Tokens::Ink::primary() : Tokens::Ink::disabled();
    case Destructive:
        return enabled ? Tokens::Ink::danger() : Tokens::Ink::disabled();
    case Link:
        return enabled ? Tokens::Ink::accent() : Tokens::Ink::tertiary();
    }
    return Tokens::Ink::primary();
}

QColor KButtonStyle::faceColor(Kind kind, bool enabled, bool hovering)
{
    switch (kind) {
    case Primary:
        if (!enabled)
            return Tokens::Fill::control();
        // Hovering lets a little of the background through an accent face, while the branch below
        // switches to a translucent white.
        return Color::withOpacity(Tokens::Ink::accent(), hovering ? 0.9 : 1.0);
    case Secondary:
    case Destructive:
        // A disabled button keeps its resting face under the pointer.
        if (enabled && hovering)
            return QColor::fromRgbF(1, 1, 1, 0.24f);
        return Tokens::Fill::button();
    case Link:
        break;
    }
    return Qt::transparent;
}

QColor KButtonStyle::shadowColor(Kind kind, bool enabled)
{
    // Only an enabled primary button casts a shadow.
    return kind == Primary && enabled ? QColor::fromRgbF(0, 0, 0, 0.25f) : QColor(Qt::transparent);
}

#include "moc_KButtonStyle.cpp"
