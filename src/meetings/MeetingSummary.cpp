/*
 * Reads a meeting summary from a JSON object and lays it out as text. fromDict decides what is
 * kept: without a lead there is no summary at all, while a list item lacking a string it needs is
 * dropped alone. plainText and question then work on the fields as read, adding a bracketed part
 * only when an optional field is set.
 */
#include "meetings/MeetingSummary.h"

#include "platform/base/JsonRead.h"

#include <QStringList>

namespace {

const QString kBullet = QStringLiteral("\u2022 ");

// A boolean counts as it stands and a number is true when non-zero, so 0.5 gives true and 0 gives
// false. An object gives true even when empty; a missing key, null, a string or an array gives
// false.
bool readDoable(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    return value.isObject();
}

} // namespace

// An owner "Ana" and a due "Friday" end the text with " (owner: Ana, due: Friday)"; with neither
// set there are no brackets. `doable` is not consulted here.
QString MeetingSummary::NextStep::question() const
{
    QStringList parts;
    if (owner)
        parts.append(QStringLiteral("owner: ") + *owner);
    if (due)
        parts.append(QStringLiteral("due: ") + *due);
    QString out = QStringLiteral("Do this next step from the meeting: ") + text;
    if (!parts.isEmpty())
        out += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    return out;
}

std::optional<MeetingSummary> MeetingSummary::fromDict(const std::optional<QJsonObject> &dict)
{
    if (!dict || dict->isEmpty())
        return std::nullopt;
    const auto lead = JsonRead::string(dict->value(QLatin1StringView("lead")));
    if (!lead)
        return std::nullopt;

    MeetingSummary summary;
    summary.lead = *lead;
    for (const QJsonValue &element : JsonRead::objects(dict->value(QLatin1StringView("decisions")))) {
        const QJsonObject object = element.toObject();
        const auto text = JsonRead::string(object.value(QLatin1StringView("text")));
        if (!text)
            continue;
        summary.decisions.append({*text, JsonRead::string(object.value(QLatin1StringView("by")))});
    }
    for (const QJsonValue &element : JsonRead::objects(dict->value(QLatin1StringView("nextSteps")))) {
        const QJsonObject object = element.toObject();
        const auto text = JsonRead::string(object.value(QLatin1StringView("text")));
        if (!text)
            continue;
        // The values go in by position, and owner and due have the same type, so swapping them
        // would still compile.
        summary.nextSteps.append({*text, JsonRead::string(object.value(QLatin1StringView("owner"))),
                                  JsonRead::string(object.value(QLatin1StringView("due"))),
                                  readDoable(object.value(QLatin1StringView("doable")))});
    }
    for (const QJsonValue &element : JsonRead::objects(dict->value(QLatin1StringView("topics")))) {
        const QJsonObject object = element.toObject();
        const auto title = JsonRead::string(object.value(QLatin1StringView("title")));
        const auto line = JsonRead::string(object.value(QLatin1StringView("line")));
        // Both strings are required because plainText joins them with ": " unconditionally.
        if (!title || !line)
            continue;
        summary.topics.append({*title, *line});
    }
    return summary;
}

QString MeetingSummary::plainText() const
{
    // Each non-empty section becomes one block, so an empty one leaves neither a heading nor a
    // gap.
    QStringList blocks{lead};
    if (!decisions.isEmpty()) {
        QStringList lines{QStringLiteral("Decisions")};
        for (const Decision &decision : decisions) {
            QString line = kBullet + decision.text;
            if (decision.by)
                line += QStringLiteral(" (") + *decision.by + QLatin1Char(')');
            lines.append(line);
        }
        blocks.append(lines.join(QLatin1Char('\n')));
    }
    if (!nextSteps.isEmpty()) {
        QStringList lines{QStringLiteral("Next steps")};
        for (const NextStep &step : nextSteps) {
            QString line = kBullet + step.text;
            // Unlike in question(), these carry no labels: " (Ana · Friday)", or " (Friday)" when
            // only the due is set.
            QStringList extra;
            if (step.owner)
                extra.append(*step.owner);
            if (step.due)
                extra.append(*step.due);
            if (!extra.isEmpty())
                line += QStringLiteral(" (") + extra.join(QStringLiteral(" \u00B7 ")) + QLatin1Char(')');
            lines.append(line);
        }
        blocks.append(lines.join(QLatin1Char('\n')));
    }
    if (!topics.isEmpty()) {
        QStringList lines{QStringLiteral("Topics")};
        for (const Topic &topic : topics)
            lines.append(kBullet + topic.title + QStringLiteral(": ") + topic.line);
        blocks.append(lines.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n"));
}
