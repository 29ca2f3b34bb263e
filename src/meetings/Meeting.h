#pragma once

#include "meetings/CalendarEvent.h"
#include "meetings/DidItem.h"
#include "meetings/MeetingState.h"

#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

// The record of one meeting the presenter held with the app. A plain value: the
// meeting controller owns the list and is the only code that changes it; the
// store writes copies of it on its own thread.
//
// Times are seconds since 1970 as doubles, so they survive the store unchanged.
struct Meeting
{
    QUuid id;
    QString name;
    double createdAt = 0;
    double updatedAt = 0;            // the list is ordered newest first by this
    MeetingState state;              // the card page's saved state, kept as given (parsed on first use)
    std::optional<QString> eventKey; // the calendar event the meeting was started for
    bool renamedByUser = false;
    bool hasDefaultName = false; // still the generated date-and-time name
    QString userNotes;
    QList<DidItem> appDid;
    std::optional<QString> shareURL;
    // Raised by the controller each time it replaces `state`; caches of the parsed
    // state key on id and revision. Never stored: a loaded record starts at 0.
    qint64 revision = 0;

    // A new meeting started at `now`: named after the event when its title is
    // usable, else the date and time, numbered apart from `existingNames`.
    static Meeting create(double now, const std::optional<CalendarEvent> &event, const QSet<QString> &existingNames,
                          const QLocale &locale = QLocale(), const QTimeZone &timeZone = QTimeZone::systemTimeZone());

    // The presenter's name for the meeting. False, and no change, for a blank text.
    bool rename(const QString &text);
    // Names a meeting that still has its generated name after the title of its
    // notes. `existingNames` are all listed meetings' names, this one's included.
    bool nameFromNotes(const QString &title, const QSet<QString> &existingNames);

    // Older versions stored names as "Mar 5 · Planning"; this gives "Planning".
    static QString stripDatePrefix(const QString &name, double createdAt, const QLocale &locale = QLocale(),
                                   const QTimeZone &timeZone = QTimeZone::systemTimeZone());
    // Trimmed and cut to 120 user-perceived characters; absent when blank.
    static std::optional<QString> cleanTitle(const QString &text);
    // The base, or the base with " · 2", " · 3", … when it is taken. Canonically
    // equivalent texts count as the same name.
    static QString uniqueName(const QString &base, const QSet<QString> &existingNames);
    // The date in the locale's best pattern for a date-time skeleton.
    static QString dateText(double date, const QLocale &locale, const QTimeZone &timeZone, const QString &skeleton);

    // state.notes.link.slug: the id of the published notes. Kept beside the
    // state, so asking every meeting parses none.
    std::optional<QString> slug() const;
    // state.stage.cards: the cards on stage.
    QList<QJsonObject> cards() const;

    // Compares what the pages show; a replaced state shows through `revision`,
    // so createdAt and the state's contents beyond the card count take no part
    // (and copies of one state count the same without a parse).
    friend bool operator==(const Meeting &a, const Meeting &b);

private:
    qsizetype cardCount() const;
};
