// The notes editor's text engine. The notes are kept exactly as typed; the editor asks
// these pure functions, one line (one paragraph without its line break) at a time, what a
// line is, what to hide, where the caret may stop and how a key changes the text.
// Offsets and ranges count UTF-16 code units of the string given.
#pragma once

#include "pages/text/TextRange.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

namespace MarkdownText {

// The seven kinds of block a line can be, in their fixed order.
struct Heading
{
    int level = 1; // the number of "#", 1 to 6
    bool operator==(const Heading &) const = default;
};
struct Bullet
{
    QChar bullet; // '-', '*' or '+'
    bool operator==(const Bullet &) const = default;
};
struct Number
{
    int number = 1;
    QChar delimiter; // '.' or ')'
    bool operator==(const Number &) const = default;
};
struct Check
{
    bool checked = false;
    QChar bullet;
    bool operator==(const Check &) const = default;
};
struct Plain
{
    bool operator==(const Plain &) const = default;
};
struct Quote
{
    bool operator==(const Quote &) const = default;
};
struct Rule
{
    bool operator==(const Rule &) const = default;
};
using Block = std::variant<Heading, Bullet, Number, Check, Plain, Quote, Rule>;

enum class Direction { backward, forward, none };

struct Line
{
    Block block = Plain{};
    int indent = 0; // spaces and tabs before the marker
    int marker = 0; // the marker after the indent, its trailing space included

    int contentStart() const { return indent + marker; }
    bool isList() const
    {
        return std::holds_alternative<Bullet>(block) || std::holds_alternative<Number>(block) ||
               std::holds_alternative<Check>(block);
    }
    bool operator==(const Line &) const = default;
};

struct Span
{
    enum class Kind { link, bold, italic, strike, code };
    Kind kind = Kind::bold;
    QUrl url;                 // set for links only
    TextRange range;          // the whole construct, markers included
    QList<TextRange> markers; // none for a bare address, else the opening and the closing one
    bool operator==(const Span &) const = default;
};

// An edit in the coordinates of the string given; `selection` counts in the text after it.
struct Edit
{
    TextRange range;
    QString replacement;
    TextRange selection;
    bool operator==(const Edit &) const = default;
};

// What Return does: break the line and insert the text, clear the line, or open a line above.
struct ContinueWith
{
    QString text;
    bool operator==(const ContinueWith &) const = default;
};
struct End
{
    TextRange range;
    bool operator==(const End &) const = default;
};
struct LineAbove
{
    bool operator==(const LineAbove &) const = default;
};
// What a delete key does besides an edit: remove the break before this line.
struct JoinPrevious
{
    bool operator==(const JoinPrevious &) const = default;
};

using Return = std::variant<ContinueWith, End, LineAbove>;
using Delete = std::variant<Edit, JoinPrevious>;

// The line model. An empty optional means the editor does its default.
Line classify(const QString &line);
QList<Span> spans(const QString &text);
QList<TextRange> hiddenRanges(const QString &line);
// The same from the line's classification and spans, for a caller that has them already.
QList<TextRange> hiddenRanges(const QString &line, const Line &parsed, const QList<Span> &lineSpans);
int visibleStart(const QString &line);
int listDepth(const QString &line);
std::optional<int> caretStop(const QString &line, int offset, Direction direction);
bool withinHidden(const QString &line, int from, int to);
// Any parsed address; whether it may be opened is LinkPolicy::mayOpen's call.
std::optional<QUrl> linkURL(const QString &line, int offset);

// The line edits. Every edit's range and selection lie on grapheme boundaries.
std::optional<Return> returnAction(const QString &line, int caret);
std::optional<Delete> deleteBackward(const QString &line, int caret);
std::optional<Delete> deleteForward(const QString &line, int caret); // never JoinPrevious
std::optional<QString> indent(const QString &line, bool outdent);
QStringList toggleList(const QStringList &lines, bool numbered);
std::optional<QString> toggleCheck(const QString &line);
Edit wrap(const QString &text, TextRange selection, const QString &marker);
bool wantsDash(const QString &beforeCaret);

} // namespace MarkdownText
