#include "design/TokensQml.h"

#include "design/Tokens.h"

#include <cmath>

double TokensPageGroup::leading() const { return Tokens::Page::leading(); }
double TokensPageGroup::trailing() const { return Tokens::Page::trailing(); }
double TokensPageGroup::bottom() const { return Tokens::Page::bottom(); }
double TokensPageGroup::headerGap() const { return Tokens::Page::headerGap(); }
double TokensPageGroup::headerTop() const
{
    static const double top = Tokens::scaled(22);
    return top;
}

double TokensMotionGroup::standard() const { return Tokens::Motion::standard(); }
int TokensMotionGroup::standardMs() const { return int(std::lround(Tokens::Motion::standard() * 1000)); }

QColor TokensBGGroup::window() const { return Tokens::BG::window(); }
QColor TokensBGGroup::sidebar() const { return Tokens::BG::sidebar(); }
QColor TokensBGGroup::deep() const { return Tokens::BG::deep(); }

QColor TokensFillGroup::card() const { return Tokens::Fill::card(); }
QColor TokensFillGroup::control() const { return Tokens::Fill::control(); }
QColor TokensFillGroup::hover() const { return Tokens::Fill::hover(); }
QColor TokensFillGroup::selected() const { return Tokens::Fill::selected(); }
QColor TokensFillGroup::button() const { return Tokens::Fill::button(); }
QColor TokensFillGroup::field() const { return Tokens::Fill::field(); }

QColor TokensStrokeGroup::card() const { return Tokens::Stroke::card(); }
QColor TokensStrokeGroup::hairline() const { return Tokens::Stroke::hairline(); }
QColor TokensStrokeGroup::strong() const { return Tokens::Stroke::strong(); }

QColor TokensInkGroup::primary() const { return Tokens::Ink::primary(); }
QColor TokensInkGroup::secondary() const { return Tokens::Ink::secondary(); }
QColor TokensInkGroup::tertiary() const { return Tokens::Ink::tertiary(); }
QColor TokensInkGroup::disabled() const { return Tokens::Ink::disabled(); }
QColor TokensInkGroup::bright() const { return Tokens::Ink::bright(); }
QColor TokensInkGroup::accent() const { return Tokens::Ink::accent(); }
QColor TokensInkGroup::warning() const { return Tokens::Ink::warning(); }
QColor TokensInkGroup::danger() const { return Tokens::Ink::danger(); }
QColor TokensInkGroup::success() const { return Tokens::Ink::success(); }
QColor TokensInkGroup::bubble() const { return Tokens::Ink::bubble(); }
QColor TokensInkGroup::panel() const { return Tokens::Ink::panel(); }
QColor TokensInkGroup::muted() const { return Tokens::Ink::muted(); }

QFont TokensTypoGroup::font(double designSize, int weight) const
{
    return Tokens::Typo::font(designSize, QFont::Weight(weight));
}
QFont TokensTypoGroup::display() const { return Tokens::Typo::display(); }
QFont TokensTypoGroup::largeTitle() const { return Tokens::Typo::largeTitle(); }
QFont TokensTypoGroup::title() const { return Tokens::Typo::title(); }
QFont TokensTypoGroup::title2() const { return Tokens::Typo::title2(); }
QFont TokensTypoGroup::lead() const { return Tokens::Typo::lead(); }
QFont TokensTypoGroup::headline() const { return Tokens::Typo::headline(); }
QFont TokensTypoGroup::headlineStrong() const { return Tokens::Typo::headlineStrong(); }
QFont TokensTypoGroup::body() const { return Tokens::Typo::body(); }
QFont TokensTypoGroup::bodyStrong() const { return Tokens::Typo::bodyStrong(); }
QFont TokensTypoGroup::callout() const { return Tokens::Typo::callout(); }
QFont TokensTypoGroup::calloutMedium() const { return Tokens::Typo::calloutMedium(); }
QFont TokensTypoGroup::caption() const { return Tokens::Typo::caption(); }
QFont TokensTypoGroup::captionMedium() const { return Tokens::Typo::captionMedium(); }
QFont TokensTypoGroup::sectionLabel() const { return Tokens::Typo::sectionLabel(); }
QFont TokensTypoGroup::badge() const { return Tokens::Typo::badge(); }

TokensQml::TokensQml(QObject *parent)
    : QObject(parent)
    , m_page(new TokensPageGroup(this))
    , m_motion(new TokensMotionGroup(this))
    , m_bg(new TokensBGGroup(this))
    , m_fill(new TokensFillGroup(this))
    , m_stroke(new TokensStrokeGroup(this))
    , m_ink(new TokensInkGroup(this))
    , m_typo(new TokensTypoGroup(this))
{
}

double TokensQml::scaled(double designSize) const { return Tokens::scaled(designSize); }
double TokensQml::scale() const { return Tokens::scale; }

QColor ColorQml::fromHex(double hex, double opacity) const
{
    if (!std::isfinite(hex) || hex < 0)
        return Color::fromHex(0, opacity);
    return Color::fromHex(quint64(std::fmod(std::floor(hex), 16777216.0)), opacity);
}

QColor ColorQml::withOpacity(const QColor &color, double opacity) const
{
    return Color::withOpacity(color, opacity);
}
