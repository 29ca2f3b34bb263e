// A note's own line breaks. The editor's document knows only paragraphs, so a note written
// elsewhere with "\r\n", "\r" or U+2029 between its lines is edited as "\n" text; these
// are the breaks to write back, so the lines an edit doesn't touch keep theirs.
#pragma once

#include <QString>
#include <QStringList>

class LineBreaks
{
public:
    LineBreaks() = default;

    // Splits a note into its text with "\n" for every break, and the breaks themselves.
    static LineBreaks of(const QString &note, QString *plain);

    // The note for a "\n" text that has as many breaks as this holds, written so that of()
    // reads back the same lines: a lone "\r" right before a "\n" goes out as "\r\n".
    QString apply(const QString &plain) const;

    // Whether these breaks are those of a "\n" text (as many as it has).
    bool fits(const QString &plain) const;

    // Follows an edit of the "\n" text from `before` to `after` that changed nothing before
    // `from`: the breaks before and after the changed part stay; a break made by the edit
    // takes the one of the line it was made in (the note's last break at its end).
    void follow(const QString &before, const QString &after, qsizetype from);

private:
    // Whether any break isn't "\n"; without one (the usual case) this costs nothing.
    bool m_foreign = false;
    QStringList m_breaks;
    QString m_lastMade; // for a break made once the note has none left
};
