// The rules that pick what the ask dock and its views show, apart from the views: which
// parts of the dock show over which backdrop, the list's folded value and what its toggle
// flips, when a question may go, the transcript lines an answer cites, a turn's outcome
// line, a confirmation card's buttons and a did row's detail line. Pure functions.
#pragma once

#include "ask/AskRecords.h"
#include "meetings/DidItem.h"
#include "meetings/MeetingContent.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace DockRules {

// The meeting page's tabs, as MeetingPage numbers them.
enum class Tab { summary = 0, transcript = 1, notes = 2 };

// The dock's backdrop.
enum class Fade { none, faded, solid };

// The list of what Quillo did shows off the transcript tab when there is something in it.
bool listShows(Tab tab, qsizetype didItems);
// The question field shows for an ended meeting with saved state.
bool askShows(bool live, bool hasState);
Fade fade(bool listShows, bool askShows, bool live);
// 1 while the list or the ask area shows; else the dock keeps its place, unseen.
double opacity(bool listShows, bool askShows);

// The list's folded value: folded while a conversation is open, else closed unless opened
// in the compact layout, else the stored choice.
bool folded(bool hasSession, bool compact, bool openWhileCompact, bool storedFolded);
// What a press of the list's header flips.
enum class Toggle { nothing, openWhileCompact, stored };
Toggle toggle(bool hasSession, bool compact);

// The question with spaces and line breaks cut from both ends.
QString trimmed(const QString &question);
bool canSend(const QString &question, bool busy);

// The transcript lines the cites point at: the nearest line of each cite, each line
// once, in the order found, at most four.
QList<TranscriptLine> citedLines(const QList<double> &cites, const MeetingContent &content);
// "Said at 14:05" (24-hour locale) or "Said at 2:05" (12-hour locale).
QString saidAt(const TranscriptLine &line, const QLocale &locale = QLocale(),
               const QTimeZone &zone = QTimeZone::systemTimeZone());

// The line under a turn's confirmations.
enum class Outcome { answer, error, working, none };
Outcome outcome(const AskTurn &turn);
// What the working line says.
QString workingText(const AskTurn &turn);

// The buttons a confirmation card offers.
struct Buttons
{
    bool doIt = false;
    bool edit = false;
    bool cancel = false;
    bool reconnect = false;
    bool operator==(const Buttons &) const = default;
};
Buttons buttons(const WriteConfirm &confirm);

// A did row's detail line shows for a failed item with a reason or a connector to connect again.
bool showsDetail(const DidItem &item);

} // namespace DockRules
