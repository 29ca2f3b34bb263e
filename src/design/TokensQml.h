// QML's view of Tokens: one singleton with the same nested groups, so components
// read `Tokens.Ink.accent` exactly as C++ reads Tokens::Ink::accent().
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// Page margins for QML. CONSTANT promises that a value stays the same for the object's life, so a
// binding needs no notify signal; a token that could change at run time would leave bindings stale
// and need NOTIFY instead. QML_ANONYMOUS lets QML read the type's properties but not create one by
// name, so components reach it through TokensQml. The other groups follow the same pattern.
class TokensPageGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double leading READ leading CONSTANT)
    Q_PROPERTY(double trailing READ trailing CONSTANT)
    Q_PROPERTY(double bottom READ bottom CONSTANT)
    Q_PROPERTY(double headerGap READ headerGap CONSTANT)
    // PageHeader.top: QML cannot hang a shared constant on a component type, so it lives here.
    Q_PROPERTY(double headerTop READ headerTop CONSTANT)
public:
    using QObject::QObject;
    double leading() const;
    double trailing() const;
    double bottom() const;
    double headerGap() const;
    // Read from Space::s22(), so a change to that gap step moves the page header too.
    double headerTop() const;
};

// One animation length in two units. Both getters read the same token, so they cannot drift apart.
class TokensMotionGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    // Seconds, as the tokens hold it; `standardMs` is what QML animations take.
    Q_PROPERTY(double standard READ standard CONSTANT)
    Q_PROPERTY(int standardMs READ standardMs CONSTANT)
public:
    using QObject::QObject;
    double standard() const;
    // Whole milliseconds, 250 for the present 0.25 seconds.
    int standardMs() const;
};

// The size scale's steps, each an on-screen size named after its design size (Space.s16 is 18).
#define KESTRO_STEP_PROPERTY(name) Q_PROPERTY(double name READ name CONSTANT)

// A new step needs matching entries in several places: the declaration in Tokens.h, its
// KESTRO_STEP line in Tokens.cpp, and here the property, the getter and the getter's body. If only
// the property is left out, the C++ still compiles but QML reads undefined.
class TokensSpaceGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_STEP_PROPERTY(s1)
    KESTRO_STEP_PROPERTY(s2)
    KESTRO_STEP_PROPERTY(s3)
    KESTRO_STEP_PROPERTY(s4)
    KESTRO_STEP_PROPERTY(s5)
    KESTRO_STEP_PROPERTY(s6)
    KESTRO_STEP_PROPERTY(s7)
    KESTRO_STEP_PROPERTY(s8)
    KESTRO_STEP_PROPERTY(s9)
    KESTRO_STEP_PROPERTY(s10)
    KESTRO_STEP_PROPERTY(s12)
    KESTRO_STEP_PROPERTY(s14)
    KESTRO_STEP_PROPERTY(s16)
    KESTRO_STEP_PROPERTY(s18)
    KESTRO_STEP_PROPERTY(s20)
    KESTRO_STEP_PROPERTY(s22)
    KESTRO_STEP_PROPERTY(s24)
public:
    using QObject::QObject;
    double s1() const;
    double s2() const;
    double s3() const;
    double s4() const;
    double s5() const;
    double s6() const;
    double s7() const;
    double s8() const;
    double s9() const;
    double s10() const;
    double s12() const;
    double s14() const;
    double s16() const;
    double s18() const;
    double s20() const;
    double s22() const;
    double s24() const;
};

// Corner radii have their own type so that QML names the purpose. Radius.r8 and Space.s8 are both
// 9 at present, yet either can change alone.
class TokensRadiusGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_STEP_PROPERTY(r4)
    KESTRO_STEP_PROPERTY(r6)
    KESTRO_STEP_PROPERTY(r8)
    KESTRO_STEP_PROPERTY(r10)
    KESTRO_STEP_PROPERTY(r12)
public:
    using QObject::QObject;
    double r4() const;
    double r6() const;
    double r8() const;
    double r10() const;
    double r12() const;
};

// Fixed widths and heights. The list has gaps, as only these design sizes have a token;
// TokensQml::scaled() covers a size that is not in it.
class TokensSizeGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_STEP_PROPERTY(s6)
    KESTRO_STEP_PROPERTY(s11)
    KESTRO_STEP_PROPERTY(s12)
    KESTRO_STEP_PROPERTY(s20)
    KESTRO_STEP_PROPERTY(s24)
    KESTRO_STEP_PROPERTY(s28)
    KESTRO_STEP_PROPERTY(s34)
    KESTRO_STEP_PROPERTY(s36)
    KESTRO_STEP_PROPERTY(s44)
    KESTRO_STEP_PROPERTY(s46)
    KESTRO_STEP_PROPERTY(s62)
    KESTRO_STEP_PROPERTY(s64)
    KESTRO_STEP_PROPERTY(s110)
    KESTRO_STEP_PROPERTY(s120)
    KESTRO_STEP_PROPERTY(s140)
    KESTRO_STEP_PROPERTY(s150)
    KESTRO_STEP_PROPERTY(s190)
    KESTRO_STEP_PROPERTY(s320)
    KESTRO_STEP_PROPERTY(s360)
    KESTRO_STEP_PROPERTY(s420)
    KESTRO_STEP_PROPERTY(s1100)
public:
    using QObject::QObject;
    double s6() const;
    double s11() const;
    double s12() const;
    double s20() const;
    double s24() const;
    double s28() const;
    double s34() const;
    double s36() const;
    double s44() const;
    double s46() const;
    double s62() const;
    double s64() const;
    double s110() const;
    double s120() const;
    double s140() const;
    double s150() const;
    double s190() const;
    double s320() const;
    double s360() const;
    double s420() const;
    double s1100() const;
};

// The names carry hundredths, with a leading zero below ten: o07 is 0.07 and o70 is 0.7. The step
// macro fits because these are doubles too.
class TokensOpacityGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_STEP_PROPERTY(o07)
    KESTRO_STEP_PROPERTY(o16)
    KESTRO_STEP_PROPERTY(o18)
    KESTRO_STEP_PROPERTY(o22)
    KESTRO_STEP_PROPERTY(o35)
    KESTRO_STEP_PROPERTY(o60)
    KESTRO_STEP_PROPERTY(o70)
public:
    using QObject::QObject;
    double o07() const;
    double o16() const;
    double o18() const;
    double o22() const;
    double o35() const;
    double o60() const;
    double o70() const;
};

#undef KESTRO_STEP_PROPERTY

// Expands to a read-only colour property whose getter has the same name. It has to be defined
// above its first use, since moc expands it while reading this header.
#define KESTRO_COLOR_PROPERTY(name) Q_PROPERTY(QColor name READ name CONSTANT)

// The window and deep colours are opaque. The sidebar is black at 0.18, so it darkens what lies
// under it and has no fixed look of its own.
class TokensBGGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_COLOR_PROPERTY(window)
    KESTRO_COLOR_PROPERTY(sidebar)
    KESTRO_COLOR_PROPERTY(deep)
public:
    using QObject::QObject;
    QColor window() const;
    QColor sidebar() const;
    QColor deep() const;
};

// Thin layers of white, from 0.04 to 0.20, whose result depends on the background. A card over the
// window colour 0x1E1E1E comes out near 39 per channel: 30 + 0.04 × 225.
class TokensFillGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_COLOR_PROPERTY(card)
    KESTRO_COLOR_PROPERTY(control)
    KESTRO_COLOR_PROPERTY(hover)
    KESTRO_COLOR_PROPERTY(selected)
    KESTRO_COLOR_PROPERTY(button)
    KESTRO_COLOR_PROPERTY(field)
public:
    using QObject::QObject;
    QColor card() const;
    QColor control() const;
    QColor hover() const;
    QColor selected() const;
    QColor button() const;
    QColor field() const;
};

// Holds colours and two lengths, so the lengths are written out as double properties instead of
// using the colour macro.
class TokensStrokeGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_COLOR_PROPERTY(card)
    KESTRO_COLOR_PROPERTY(hairline)
    KESTRO_COLOR_PROPERTY(strong)
    KESTRO_COLOR_PROPERTY(focus)
    Q_PROPERTY(double focusWidth READ focusWidth CONSTANT)
    Q_PROPERTY(double focusGap READ focusGap CONSTANT)
public:
    using QObject::QObject;
    QColor card() const;
    QColor hairline() const;
    QColor strong() const;
    QColor focus() const;
    // A component that draws the ring outside a control needs 4 logical pixels on each side: this
    // width of 3 and the gap of 1.
    double focusWidth() const;
    double focusGap() const;
};

class TokensInkGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_COLOR_PROPERTY(primary)
    KESTRO_COLOR_PROPERTY(secondary)
    KESTRO_COLOR_PROPERTY(tertiary)
    KESTRO_COLOR_PROPERTY(disabled)
    KESTRO_COLOR_PROPERTY(bright)
    KESTRO_COLOR_PROPERTY(accent)
    KESTRO_COLOR_PROPERTY(warning)
    KESTRO_COLOR_PROPERTY(danger)
    KESTRO_COLOR_PROPERTY(success)
    KESTRO_COLOR_PROPERTY(bubble)
    KESTRO_COLOR_PROPERTY(panel)
    KESTRO_COLOR_PROPERTY(muted)
public:
    using QObject::QObject;
    QColor primary() const;
    QColor secondary() const;
    QColor tertiary() const;
    QColor disabled() const;
    QColor bright() const;
    QColor accent() const;
    QColor warning() const;
    QColor danger() const;
    QColor success() const;
    QColor bubble() const;
    QColor panel() const;
    QColor muted() const;
};

#undef KESTRO_COLOR_PROPERTY
// The font counterpart of the colour macro, removed again after the one class that uses it.
#define KESTRO_FONT_PROPERTY(name) Q_PROPERTY(QFont name READ name CONSTANT)

// Ready-made fonts, and font() for other sizes. It expects a design size; one that is already
// scaled would grow twice, as 15 would become 17 pixels.
class TokensTypoGroup : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    KESTRO_FONT_PROPERTY(display)
    KESTRO_FONT_PROPERTY(largeTitle)
    KESTRO_FONT_PROPERTY(title)
    KESTRO_FONT_PROPERTY(title2)
    KESTRO_FONT_PROPERTY(lead)
    KESTRO_FONT_PROPERTY(headline)
    KESTRO_FONT_PROPERTY(headlineStrong)
    KESTRO_FONT_PROPERTY(body)
    KESTRO_FONT_PROPERTY(bodyStrong)
    KESTRO_FONT_PROPERTY(callout)
    KESTRO_FONT_PROPERTY(calloutMedium)
    KESTRO_FONT_PROPERTY(caption)
    KESTRO_FONT_PROPERTY(captionMedium)
    KESTRO_FONT_PROPERTY(sectionLabel)
    KESTRO_FONT_PROPERTY(badge)
public:
    using QObject::QObject;
    // `weight` takes QML's Font.Normal, Font.Medium, Font.DemiBold, Font.Bold.
    Q_INVOKABLE QFont font(double designSize, int weight = QFont::Normal) const;
    // Currently the same font as largeTitle, DemiBold at 30 pixels. They are separate tokens, so
    // changing one leaves the other as it is.
    QFont display() const;
    QFont largeTitle() const;
    QFont title() const;
    QFont title2() const;
    QFont lead() const;
    QFont headline() const;
    QFont headlineStrong() const;
    QFont body() const;
    QFont bodyStrong() const;
    QFont callout() const;
    QFont calloutMedium() const;
    QFont caption() const;
    QFont captionMedium() const;
    QFont sectionLabel() const;
    QFont badge() const;
};

#undef KESTRO_FONT_PROPERTY

// The object QML knows as Tokens. The engine creates it when it is first needed and shares it
// among its components, and each property below leads to one group.
class TokensQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Tokens)
    QML_SINGLETON
    Q_PROPERTY(double scale READ scale CONSTANT)
    Q_PROPERTY(TokensPageGroup *Page READ page CONSTANT)
    Q_PROPERTY(TokensSpaceGroup *Space READ space CONSTANT)
    Q_PROPERTY(TokensRadiusGroup *Radius READ radius CONSTANT)
    Q_PROPERTY(TokensSizeGroup *Size READ size CONSTANT)
    Q_PROPERTY(TokensMotionGroup *Motion READ motion CONSTANT)
    Q_PROPERTY(TokensOpacityGroup *Opacity READ opacity CONSTANT)
    Q_PROPERTY(TokensBGGroup *BG READ bg CONSTANT)
    Q_PROPERTY(TokensFillGroup *Fill READ fill CONSTANT)
    Q_PROPERTY(TokensStrokeGroup *Stroke READ stroke CONSTANT)
    Q_PROPERTY(TokensInkGroup *Ink READ ink CONSTANT)
    Q_PROPERTY(TokensTypoGroup *Typo READ typo CONSTANT)
public:
    // The default argument lets the QML engine construct the singleton by itself, without a
    // parent.
    explicit TokensQml(QObject *parent = nullptr);

    // For a design size that has no step. The result is a whole number: 30 gives 33.
    Q_INVOKABLE double scaled(double designSize) const;
    double scale() const;

    // Getters are in lower case while their properties are capitalised like the C++ namespaces.
    // The pointers are set in the constructor and not replaced, as CONSTANT requires; a caller
    // borrows them and must not delete them.
    TokensPageGroup *page() const { return m_page; }
    TokensSpaceGroup *space() const { return m_space; }
    TokensRadiusGroup *radius() const { return m_radius; }
    TokensSizeGroup *size() const { return m_size; }
    TokensMotionGroup *motion() const { return m_motion; }
    TokensOpacityGroup *opacity() const { return m_opacity; }
    TokensBGGroup *bg() const { return m_bg; }
    TokensFillGroup *fill() const { return m_fill; }
    TokensStrokeGroup *stroke() const { return m_stroke; }
    TokensInkGroup *ink() const { return m_ink; }
    TokensTypoGroup *typo() const { return m_typo; }

private:
    // Children of this object, which deletes them through Qt's parent ownership. The order here is
    // the order in which they are created.
    TokensPageGroup *m_page;
    TokensSpaceGroup *m_space;
    TokensRadiusGroup *m_radius;
    TokensSizeGroup *m_size;
    TokensMotionGroup *m_motion;
    TokensOpacityGroup *m_opacity;
    TokensBGGroup *m_bg;
    TokensFillGroup *m_fill;
    TokensStrokeGroup *m_stroke;
    TokensInkGroup *m_ink;
    TokensTypoGroup *m_typo;
};

// Color.fromHex for QML, and the opacity layering components need for tinted fills.
class ColorQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Color)
    QML_SINGLETON
public:
    using QObject::QObject;
    // A double so JavaScript numbers above 32 bits arrive whole; bits above 23 are dropped.
    Q_INVOKABLE QColor fromHex(double hex, double opacity = 1.0) const;
    // Returns a new colour and leaves the argument alone. Opacities multiply, so applying 0.5
    // twice to an opaque colour gives 0.25.
    Q_INVOKABLE QColor withOpacity(const QColor &color, double opacity) const;
};
