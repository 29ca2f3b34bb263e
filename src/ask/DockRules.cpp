/*
 * Decides what the dock shows from the values passed in and keeps no state between calls. The
 * functions feed one another: listShows and askShows give the flags that fade and opacity take,
 * and toggle tests its cases in the same order as folded, so a press flips the value that folded
 * is reading. The turn and card functions read optionals and states by a fixed priority.
 */
#include "ask/DockRules.h"

#include <QSet>

#include <algorithm>

namespace DockRules {

bool listShows(Tab tab, qsizetype didItems)
{
    return tab != Tab::transcript && didItems > 0;
}

bool askShows(bool live, bool hasState)
{
    return !live && hasState;
}

// The list decides before the ask area: solid while live, faded after. The ask area alone gives
// faded.
Fade fade(bool listShows, bool askShows, bool live)
{
    if (listShows)
        return live ? Fade::solid : Fade::faded;
    return askShows ? Fade::faded : Fade::none;
}

double opacity(bool listShows, bool askShows)
{
    return listShows || askShows ? 1 : 0;
}

// The first match wins. In the compact layout with openWhileCompact false the list is folded even
// if storedFolded is false.
bool folded(bool hasSession, bool compact, bool openWhileCompact, bool storedFolded)
{
    if (hasSession)
        return true;
    if (compact)
        return !openWhileCompact;
    return storedFolded;
}

Toggle toggle(bool hasSession, bool compact)
{
    if (hasSession)
        return Toggle::nothing;
    return compact ? Toggle::openWhileCompact : Toggle::stored;
}

QString trimmed(const QString &question)
{
    // QString::trimmed cuts every kind of white space, line breaks included.
    return question.trimmed();
}

bool canSend(const QString &question, bool busy)
{
    return !busy && !trimmed(question).isEmpty();
}

// The limit counts lines kept, not cites read: cites whose nearest lines are 7, 7, 9 give 7 and 9,
// with room for two more. A cite with no nearest line is passed over.
QList<TranscriptLine> citedLines(const QList<double> &cites, const MeetingContent &content)
{
    QList<TranscriptLine> lines;
    QSet<int> seen;
    for (double cite : cites) {
        const std::optional<TranscriptLine> line = content.nearestLine(cite);
        if (!line || seen.contains(line->id))
            continue;
        seen.insert(line->id);
        lines.append(*line);
        if (lines.size() == 4)
            break;
    }
    return lines;
}

QString saidAt(const TranscriptLine &line, const QLocale &locale, const QTimeZone &zone)
{
    return QStringLiteral("Said at ") + clockTime(line.date(), locale, zone);
}

// An answer wins over an error, and both win over the cards. With one card failed and one waiting
// the result is none, as the turn waits on that card; once no card is waiting or running it is
// working. A turn without cards is working from the start.
Outcome outcome(const AskTurn &turn)
{
    if (turn.answer)
        return Outcome::answer;
    if (turn.error)
        return Outcome::error;
    for (const WriteConfirm &confirm : turn.confirms) {
        if (confirm.state == WriteConfirm::State::waiting || confirm.state == WriteConfirm::State::running)
            return Outcome::none;
    }
    return Outcome::working;
}

// Only an absent status gets the default text; an empty one is returned as it is.
QString workingText(const AskTurn &turn)
{
    return turn.status.value_or(QStringLiteral("Looking through the meeting…"));
}

Buttons buttons(const WriteConfirm &confirm)
{
    Buttons shown;
    const bool waiting = confirm.state == WriteConfirm::State::waiting;
    shown.doIt = waiting;
    shown.cancel = waiting;
    // Nothing to edit when every field is read-only (a cancelled event names only the event).
    const bool editable = std::any_of(confirm.fields.begin(), confirm.fields.end(),
                                      [](const ArgField &field) { return !field.readOnly; });
    shown.edit = waiting && !confirm.editing && editable;
    shown.reconnect = confirm.state == WriteConfirm::State::failed && confirm.reconnect.has_value();
    return shown;
}

bool showsDetail(const DidItem &item)
{
    return item.status == DidItem::Status::failed && (item.reason || item.reconnect);
}

} // namespace DockRules
