#pragma once

// What tst_meetings_journal's second child (kestro-livemeeting-child) hands the
// meeting controller while a meeting is live: page states and notes made from
// their numbers alone, so the test can tell exactly which one a load found and
// that it came back whole.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace LiveEditsScript {

// The card page's state after `lines` transcript lines, with a card every 25.
inline QJsonObject pageState(int lines)
{
    QJsonArray entries;
    QJsonArray cards;
    for (int i = 1; i <= lines; ++i) {
        entries.append(QJsonObject{
            {"type", "line"},
            {"ts", 1750000000000.0 + i * 2000.0},
            {"text",
             QStringLiteral("Speaker %1: line %2 of the rollout, and who owns it.").arg(i % 2 ? "them" : "me").arg(i)}});
        if (i % 25 == 0)
            cards.append(QJsonObject{{"id", QStringLiteral("k%1").arg(i)}, {"title", "Revenue by quarter"}});
    }
    return QJsonObject{{"seq", lines},
                       {"context", QJsonObject{{"startedAt", 1750000000000.0}, {"entries", entries}}},
                       {"stage", QJsonObject{{"cards", cards}}}};
}

// The presenter's notes after `edits` edits: one point each, some with a
// carriage return of a note pasted from elsewhere.
inline QString notes(int edits)
{
    QString text;
    for (int i = 1; i <= edits; ++i) {
        if (i > 1)
            text += i % 7 == 0 ? QStringLiteral("\r\n") : QStringLiteral("\n");
        text += QStringLiteral("- point %1: ask about the budget").arg(i);
    }
    return text;
}

// The number of edits whose notes these are, or -1 when they are no such notes.
inline int editsOf(const QString &text)
{
    const int edits = text.isEmpty() ? 0 : int(text.count(QStringLiteral("- point ")));
    return notes(edits) == text ? edits : -1;
}

} // namespace LiveEditsScript
