// The session's turns as the dock's answer card reads them: one row per turn, each with
// a model of its confirmation cards, each card with a model of its fields. Every change
// of the session lands in place (see AskRows), so a field editor keeps its focus while
// each keystroke goes back through setFieldValue. The session is held weakly: the dock
// owns it, and a dropped session leaves the rows as they were until the next one.
#pragma once

#include "ask/AskRows.h"
#include "ask/AskSession.h"
#include "meetings/MeetingContent.h"

#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AskTurnsModel : public AskRows
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dock makes it")

public:
    explicit AskTurnsModel(QObject *parent = nullptr);

    AskSession *session() const { return m_session; }
    // Follows the session's turns from now on; none empties the list.
    void setSession(AskSession *session);
    // The meeting's content, which the answers' cites point into.
    void setContent(const MeetingContent &content);

    // The presenter's side of a confirmation card, passed to the session while it lives.
    Q_INVOKABLE void confirm(const QString &callID);
    Q_INVOKABLE void decline(const QString &callID);
    Q_INVOKABLE void edit(const QString &callID);
    Q_INVOKABLE void setFieldValue(const QString &callID, const QString &key, const QString &text);

signals:
    // The session's turns changed, the rows nested in a turn included (a card that
    // began editing changes only its own row): after the rows have followed.
    void turnsChanged();

private:
    void sessionTurnsChanged();
    void refresh();
    AskRows *confirmsOf(const QString &turnID);
    AskRows *fieldsOf(const QString &callID);

    QPointer<AskSession> m_session;
    MeetingContent m_content;
    QHash<QString, AskRows *> m_confirms;
    QHash<QString, AskRows *> m_fields;
};
