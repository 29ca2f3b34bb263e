/*
 * Reduces a meeting's content to what a summary page draws: a choice of one view, and a map of
 * values keyed by strings. rows() builds the map and calls meta(), isDone() and legacyGlyph() for
 * single entries, while view() is worked out separately from the same content. Nothing here keeps
 * state, so each result depends on the arguments alone and must be asked for again when they
 * change.
 */
#include "pages/meeting/SummaryTab.h"

#include "meetings/Meeting.h"
#include "meetings/MeetingContent.h"

#include <QStringList>
#include <QVariantList>

SummaryTab::View SummaryTab::view(const MeetingContent &content, bool writing, bool failed)
{
    if (content.summary)
        return View::summary;
    if (!content.sections.isEmpty())
        return View::legacy;
    // Tested before `failed`, so with both flags set, as when a failed attempt runs again, the
    // writing view shows.
    if (writing)
        return View::writing;
    if (!failed)
        return View::empty;
    return View::failed;
}

bool SummaryTab::isDone(const QList<DidItem> &appDid, const QString &stepText)
{
    // Walks from the newest end, so the first match settles it: for one step recorded as done and
    // later with another status, the answer is false. The match is on the exact text, so a
    // reworded step counts as not done.
    for (auto item = appDid.crbegin(); item != appDid.crend(); ++item) {
        if (item->step && *item->step == stepText)
            return item->status == DidItem::Status::done;
    }
    return false;
}

std::optional<QString> SummaryTab::meta(const MeetingSummary::NextStep &step)
{
    QStringList parts;
    if (step.owner)
        parts.append(*step.owner);
    if (step.due)
        parts.append(*step.due);
    const QString joined = parts.join(QStringLiteral(" \u00b7 "));
    // Also catches an owner or due date that is present but empty on its own, so the row gets no
    // blank meta.
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

QString SummaryTab::legacyGlyph(const QString &type)
{
    if (type == QLatin1String("action"))
        return QStringLiteral("circle");
    if (type == QLatin1String("decision"))
        return QStringLiteral("bullet");
    return QStringLiteral("minus");
}

namespace {

// An absent text becomes an invalid QVariant, which QML sees as undefined, and so stays distinct
// from an empty string.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

QVariantMap SummaryTab::rows(const Meeting &meeting, const MeetingContent &content)
{
    QVariantMap result;
    // Without a summary these four keys are missing from the map altogether; with one, the lists
    // are there even when empty.
    if (content.summary) {
        const MeetingSummary &summary = *content.summary;
        result.insert(QStringLiteral("lead"), summary.lead);
        QVariantList decisions;
        for (const MeetingSummary::Decision &decision : summary.decisions)
            decisions.append(QVariantMap{{QStringLiteral("text"), decision.text},
                                         {QStringLiteral("meta"), optionalText(decision.by)}});
        QVariantList steps;
        for (const MeetingSummary::NextStep &step : summary.nextSteps)
            steps.append(QVariantMap{{QStringLiteral("text"), step.text},
                                     {QStringLiteral("meta"), optionalText(meta(step))},
                                     {QStringLiteral("done"), isDone(meeting.appDid, step.text)},
                                     {QStringLiteral("doable"), step.doable},
                                     {QStringLiteral("question"), step.question()}});
        QVariantList topics;
        for (const MeetingSummary::Topic &topic : summary.topics)
            topics.append(QVariantMap{{QStringLiteral("title"), topic.title}, {QStringLiteral("line"), topic.line}});
        result.insert(QStringLiteral("decisions"), decisions);
        result.insert(QStringLiteral("nextSteps"), steps);
        result.insert(QStringLiteral("topics"), topics);
    }
    QVariantList sections;
    for (const LegacySection &section : content.sections) {
        QVariantList items;
        for (const LegacySection::Item &item : section.items)
            items.append(QVariantMap{{QStringLiteral("glyph"), legacyGlyph(item.type)},
                                     {QStringLiteral("text"), item.text},
                                     {QStringLiteral("meta"), optionalText(item.owner)}});
        sections.append(QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("items"), items}});
    }
    // Inserted in either case, so a reader can rely on this key; it may hold an empty list.
    result.insert(QStringLiteral("sections"), sections);
    return result;
}
