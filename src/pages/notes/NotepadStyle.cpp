#include "pages/notes/NotepadStyle.h"

#include "design/Tokens.h"
#include "pages/layout/ListGlyph.h"
#include "pages/text/MarkdownText.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace NotepadStyle {

double bodySize()
{
    static const double size = Tokens::scaled(16);
    return size;
}

const QFont &bodyFont()
{
    static const QFont font = Tokens::Typo::font(16);
    return font;
}

namespace {

// Whether the font draws "i", "M" and "0" equally wide. Qt's fixed-pitch flag
// can't be trusted for this: Qt 6.4 calls Noto Sans Mono proportional.
bool drawsMonospaced(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(QLatin1Char('M'));
    return width > 0 && qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('i')), width) &&
           qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('0')), width);
}

// The system's fixed font when it really is monospaced, else the first of the
// monospaced families Debian ships that is installed.
QFont monospacedFont()
{
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (drawsMonospaced(system))
        return system;
    for (const char *family : {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "FreeMono"}) {
        QFont candidate(QString::fromLatin1(family));
        if (QFontInfo(candidate).family() == candidate.family() && drawsMonospaced(candidate))
            return candidate;
    }
    QFont fallback(QStringLiteral("monospace"));
    fallback.setStyleHint(QFont::TypeWriter);
    return fallback;
}

} // namespace

const QFont &codeFont()
{
    static const QFont font = [] {
        QFont f = monospacedFont();
        f.setPixelSize(int(bodySize() - Tokens::scaled(1.5)));
        f.setWeight(QFont::Normal);
        f.setStyleStrategy(QFont::PreferAntialias);
        return f;
    }();
    return font;
}

double lineHeight()
{
    static const double height = Tokens::scaled(25);
    return height;
}

const QColor &ink()
{
    return Tokens::Ink::primary();
}
const QColor &faint()
{
    return Tokens::Ink::tertiary();
}
const QColor &muted()
{
    return Tokens::Ink::secondary();
}
const QColor &accent()
{
    return Tokens::Ink::accent();
}

double indent()
{
    static const double value = ListGlyph::width() + ListGlyph::gap();
    return value;
}

double codePad()
{
    static const double pad = Tokens::scaled(3);
    return pad;
}

QTextBlockFormat paragraph(const QFont &font, double height, double spacingBefore, double firstIndent, double headIndent)
{
    Q_UNUSED(font); // a fixed line height is the same for every font
    QTextBlockFormat format;
    format.setLineHeight(height, QTextBlockFormat::FixedHeight);
    format.setTopMargin(spacingBefore);
    format.setLeftMargin(headIndent);
    format.setTextIndent(firstIndent - headIndent);
    return format;
}

QTextCharFormat baseFormat()
{
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setFont(bodyFont());
        f.setForeground(ink());
        return f;
    }();
    return format;
}

QTextBlockFormat baseParagraph()
{
    static const QTextBlockFormat format = paragraph(bodyFont(), lineHeight(), 0, 0, 0);
    return format;
}

namespace {

struct HeadingLook
{
    QFont font;
    QTextBlockFormat paragraph;
};

const HeadingLook &headingLook(int level)
{
    static const auto make = [](double size, double height, double before) {
        const QFont font = Tokens::Typo::font(size, QFont::DemiBold);
        return HeadingLook{font, paragraph(font, Tokens::scaled(height), Tokens::scaled(before), 0, 0)};
    };
    static const HeadingLook one = make(21, 29, 10);
    static const HeadingLook two = make(18, 26, 6);
    static const HeadingLook rest = make(16, 26, 6);
    return level == 1 ? one : level == 2 ? two : rest;
}

double roundedHalfAway(double value)
{
    return std::round(value); // std::round rounds halves away from zero
}

// Where a numbered item's number starts and where its text starts, and the kern on the
// space between, so the text lines up on the list column however wide the number is.
struct NumberPlacement
{
    double first = 0;
    double head = 0;
    double kern = 0;
};

NumberPlacement placeNumber(const QString &number, double listOffset)
{
    const QFontMetricsF metrics(bodyFont());
    const double w = metrics.horizontalAdvance(number);
    const double s = metrics.horizontalAdvance(QLatin1Char(' '));
    const double lead = std::max(0.0, roundedHalfAway((ListGlyph::width() - w) / 2));
    const double first = listOffset + lead;
    const double head = std::max(indent(), lead + w + s) + listOffset;
    return {first, head, head - (first + w + s)};
}

// A tab advances to the next tab stop whatever its letter spacing, so a hidden tab in a
// line's indent gets a stop of its own a hair (1/64 point, the layout's finest step) after
// where it starts; the marker after it takes that hair back.
constexpr double tabHair = 1.0 / 64;

int leadingTabs(const QString &line, const MarkdownText::Line &model)
{
    int tabs = 0;
    for (int i = 0; i < model.indent; ++i)
        tabs += line[i] == u'\t' ? 1 : 0;
    return tabs;
}

// Tab stops count from where the line's text starts, not from the paragraph's margin.
QTextBlockFormat withHiddenTabs(QTextBlockFormat format, int tabs)
{
    if (tabs == 0)
        return format;
    QList<QTextOption::Tab> stops;
    for (int k = 1; k <= tabs; ++k)
        stops.append(QTextOption::Tab(k * tabHair, QTextOption::LeftTab));
    format.setTabPositions(stops);
    return format;
}

// The advance of one character in a font, remembered: markers are few characters in few
// fonts, and measuring shapes the text each time.
double advance(const QFont &font, QStringView character)
{
    struct Measured
    {
        QFont font;
        QFontMetricsF metrics;
        QHash<QString, double> advances;
    };
    static std::vector<std::unique_ptr<Measured>> fonts;
    static Measured *last = nullptr;
    if (!last || !(last->font == font)) {
        last = nullptr;
        for (const auto &measured : fonts)
            if (measured->font == font)
                last = measured.get();
        if (!last) {
            if (fonts.size() >= 64) // fonts come from a few styles; a bound all the same
                fonts.clear();
            fonts.push_back(std::make_unique<Measured>(Measured{font, QFontMetricsF(font), {}}));
            last = fonts.back().get();
        }
    }
    const QString key = character.toString();
    if (const auto known = last->advances.constFind(key); known != last->advances.cend())
        return *known;
    const double width = last->metrics.horizontalAdvance(key);
    last->advances.insert(key, width);
    return width;
}

// The code font at the largest whole pixel size whose ascent and descent fit within those
// of `font`, remembered per font.
QFont evenFont(const QFont &font)
{
    static QList<std::pair<QFont, QFont>> made;
    for (const auto &[given, even] : std::as_const(made))
        if (given == font)
            return even;
    const QFontMetricsF wanted(font);
    QFont even = codeFont();
    even.setWeight(QFont::Normal);
    even.setItalic(false);
    for (int size = int(std::ceil(wanted.height())); size > 1; --size) {
        even.setPixelSize(size);
        const QFontMetricsF metrics(even);
        if (metrics.ascent() <= wanted.ascent() && metrics.descent() <= wanted.descent())
            break;
    }
    if (made.size() >= 64) // fonts come from a few styles; a bound all the same
        made.clear();
    made.append({font, even});
    return even;
}

void setKern(QTextCharFormat &format, double kern)
{
    format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    format.setFontLetterSpacing(kern);
}

} // namespace

QTextBlockFormat blockFormat(const QString &line)
{
    if (line.isEmpty())
        return baseParagraph();
    const MarkdownText::Line model = MarkdownText::classify(line);
    const double listOffset = MarkdownText::listDepth(line) * indent();
    if (const auto *heading = std::get_if<MarkdownText::Heading>(&model.block))
        return headingLook(heading->level).paragraph;
    const int tabs = leadingTabs(line, model);
    if (std::holds_alternative<MarkdownText::Bullet>(model.block) ||
        std::holds_alternative<MarkdownText::Check>(model.block)) {
        const double start = listOffset + indent();
        return withHiddenTabs(paragraph(bodyFont(), lineHeight(), 0, start, start), tabs);
    }
    if (std::holds_alternative<MarkdownText::Number>(model.block)) {
        const NumberPlacement place = placeNumber(line.mid(model.indent, model.marker - 1), listOffset);
        return withHiddenTabs(paragraph(bodyFont(), lineHeight(), 0, place.first, place.head), tabs);
    }
    if (std::holds_alternative<MarkdownText::Quote>(model.block))
        return withHiddenTabs(baseParagraph(), tabs);
    return baseParagraph();
}

namespace {

QList<TextRange> uncheckedRanges(QList<TextRange> hidden, const QList<MarkdownText::Span> &lineSpans)
{
    for (const MarkdownText::Span &span : lineSpans) {
        const bool address = span.kind == MarkdownText::Span::Kind::link && span.markers.isEmpty();
        if (address || span.kind == MarkdownText::Span::Kind::code)
            hidden.append(span.range);
    }
    return hidden;
}

} // namespace

QList<TextRange> uncheckedRanges(const QString &line)
{
    const MarkdownText::Line model = MarkdownText::classify(line);
    const bool rule = std::holds_alternative<MarkdownText::Rule>(model.block);
    const QList<MarkdownText::Span> lineSpans = rule ? QList<MarkdownText::Span>() : MarkdownText::spans(line);
    return uncheckedRanges(MarkdownText::hiddenRanges(line, model, lineSpans), lineSpans);
}

QList<QTextLayout::FormatRange> characterFormats(const QString &line, QList<TextRange> *unchecked)
{
    const int n = int(line.size());
    if (n == 0) {
        if (unchecked)
            unchecked->clear();
        return {};
    }
    std::vector<QTextCharFormat> formats(size_t(n), baseFormat());
    // A change is made once for a run of equal formats, which then share the result: a
    // format that shares its data compares equal at once, and isn't copied.
    const auto apply = [&](int from, int length, const auto &change) {
        const int end = std::min(n, from + length);
        std::optional<QTextCharFormat> in;
        QTextCharFormat out;
        for (int i = std::max(0, from); i < end; ++i) {
            QTextCharFormat &f = formats[size_t(i)];
            if (in && f == *in) {
                f = out;
                continue;
            }
            in = f;
            change(f);
            out = f;
        }
    };

    const MarkdownText::Line model = MarkdownText::classify(line);
    const int contentStart = model.contentStart();
    const int contentLength = n - contentStart;
    const bool rule = std::holds_alternative<MarkdownText::Rule>(model.block);
    const QList<MarkdownText::Span> lineSpans = rule ? QList<MarkdownText::Span>() : MarkdownText::spans(line);
    const QList<TextRange> hidden = MarkdownText::hiddenRanges(line, model, lineSpans);
    if (unchecked)
        *unchecked = uncheckedRanges(hidden, lineSpans);

    if (const auto *heading = std::get_if<MarkdownText::Heading>(&model.block)) {
        const QFont font = headingLook(heading->level).font;
        apply(0, n, [&](QTextCharFormat &f) { f.setFont(font); });
    } else if (const auto *check = std::get_if<MarkdownText::Check>(&model.block)) {
        if (check->checked)
            apply(contentStart, contentLength, [](QTextCharFormat &f) {
                f.setForeground(faint());
                f.setFontStrikeOut(true);
            });
    } else if (std::holds_alternative<MarkdownText::Quote>(model.block)) {
        apply(contentStart, contentLength, [](QTextCharFormat &f) { f.setForeground(muted()); });
    } else if (std::holds_alternative<MarkdownText::Number>(model.block)) {
        const int numberLength = model.marker - 1;
        const double listOffset = MarkdownText::listDepth(line) * indent();
        const NumberPlacement place = placeNumber(line.mid(model.indent, numberLength), listOffset);
        apply(model.indent, numberLength, [](QTextCharFormat &f) { f.setForeground(muted()); });
        apply(model.indent + numberLength, 1, [&](QTextCharFormat &f) { setKern(f, place.kern); });
    }

    if (!rule) {
        for (const MarkdownText::Span &span : lineSpans) {
            const TextRange whole = span.range;
            TextRange inner = whole;
            if (span.markers.size() == 2)
                inner = {span.markers[0].end(), span.markers[1].location - span.markers[0].end()};
            switch (span.kind) {
            case MarkdownText::Span::Kind::link:
                apply(inner.location, inner.length, [](QTextCharFormat &f) {
                    f.setForeground(accent());
                    f.setFontUnderline(true);
                    f.setUnderlineColor(Color::withOpacity(accent(), 0.45));
                });
                break;
            case MarkdownText::Span::Kind::bold:
            case MarkdownText::Span::Kind::italic: {
                QFont font = inner.location < n ? formats[size_t(inner.location)].font() : bodyFont();
                if (span.kind == MarkdownText::Span::Kind::bold)
                    font.setWeight(QFont::Bold);
                else
                    font.setItalic(true);
                apply(whole.location, whole.length, [&](QTextCharFormat &f) { f.setFont(font); });
                break;
            }
            case MarkdownText::Span::Kind::strike:
                apply(inner.location, inner.length, [](QTextCharFormat &f) { f.setFontStrikeOut(true); });
                break;
            case MarkdownText::Span::Kind::code:
                apply(whole.location, whole.length, [](QTextCharFormat &f) { f.setFont(codeFont()); });
                apply(inner.location, inner.length, [](QTextCharFormat &f) { f.setProperty(codeKey, true); });
                if (whole.location > 0)
                    apply(whole.location - 1, 1, [](QTextCharFormat &f) { setKern(f, codePad()); });
                if (inner.length > 0)
                    apply(inner.end() - 1, 1, [](QTextCharFormat &f) { setKern(f, codePad()); });
                break;
            }
        }
    }

    // Hidden characters last, once their font is final: a letter spacing of minus their own
    // advance lays them out with no width, and a clear ink keeps any glyph from showing.
    // Neighbouring markers mostly share a font, so its metrics are looked up once for them.
    // Every hidden character but the last of its run is set in an evenly spaced font no
    // taller than its own, so equal advances give the run's characters one format, which the
    // layout shapes as one piece rather than one per character. The last keeps its own font,
    // so a line of markers alone still sits on its own baseline.
    QTextCharFormat lastIn;
    QTextCharFormat lastOut;
    QFont lastFont;
    double lastAdvance = 0;
    for (const TextRange &range : hidden) {
        const int end = std::min(n, range.end());
        for (int i = range.location; i < end; ++i) {
            const int length = line[i].isHighSurrogate() && i + 1 < n ? 2 : 1;
            const QStringView character = QStringView(line).mid(i, length);
            QTextCharFormat &f = formats[size_t(i)];
            const bool even = i + length < end && character != u"\t";
            QFont font = even ? evenFont(f.font()) : f.font();
            font.setKerning(false);
            const double width = advance(font, character);
            if (!(width == lastAdvance && f == lastIn && font == lastFont)) {
                lastIn = f;
                lastFont = font;
                lastAdvance = width;
                lastOut = f;
                lastOut.setFont(font);
                setKern(lastOut, -width);
                lastOut.setForeground(QColor(Qt::transparent));
                lastOut.setProperty(hiddenKey, true);
            }
            for (int k = 0; k < length; ++k)
                formats[size_t(i + k)] = lastOut;
            i += length - 1;
        }
    }
    if (const int tabs = rule ? 0 : leadingTabs(line, model); tabs > 0 && model.indent < n) {
        // A numbered item's number stays visible, so the space after it takes the hair back.
        const bool numbered = std::holds_alternative<MarkdownText::Number>(model.block);
        QTextCharFormat &after = formats[size_t(numbered ? model.contentStart() - 1 : model.indent)];
        if (numbered || after.boolProperty(hiddenKey))
            setKern(after, after.fontLetterSpacing() - tabs * tabHair);
    }

    QList<QTextLayout::FormatRange> ranges;
    int start = 0;
    for (int i = 1; i <= n; ++i) {
        if (i == n || formats[size_t(i)] != formats[size_t(start)]) {
            ranges.append({start, i - start, formats[size_t(start)]});
            start = i;
        }
    }
    return ranges;
}

} // namespace NotepadStyle
