// The summary tab's rules apart from its view: which of its views shows, whether a next
// step is done, a step's meta text, an older-notes item's glyph, and the rows the view
// lays out.
#pragma once

#include "meetings/DidItem.h"
#include "meetings/MeetingSummary.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

struct Meeting;
struct MeetingContent;

class SummaryTab
{
public:
    // The tab's views; exactly one shows.
    enum class View { summary, legacy, writing, empty, failed };

    // A present summary or older-notes section wins over a wrap-up under way or failed.
    static View view(const MeetingContent &content, bool writing, bool failed);

    // The last item of `appDid` that names the step decides: done when it is done.
    static bool isDone(const QList<DidItem> &appDid, const QString &stepText);

    // The owner and the due date, those present, joined by " · "; none when both are absent.
    static std::optional<QString> meta(const MeetingSummary::NextStep &step);

    // The symbol of an older-notes item by its type: "circle", "bullet" or "minus".
    static QString legacyGlyph(const QString &type);

    // What the view lays out: {lead, decisions: [{text, meta}], nextSteps: [{text, meta,
    // done, doable, question}], topics: [{title, line}], sections: [{title, items: [{glyph, text,
    // meta}]}]}. Every text is the meeting's own, for plain-text display.
    static QVariantMap rows(const Meeting &meeting, const MeetingContent &content);
};
