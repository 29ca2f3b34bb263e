// The ask dock's state and actions apart from its view: the question text, the
// conversation it holds for the meeting page, which of its parts show, the list's fold,
// and the sends and closes. The view binds its inputs (meeting, live, tab, compact) and
// calls the actions; every rule comes from DockRules.
#pragma once

#include "ask/AskSessions.h"
#include "ask/AskTurnsModel.h"
#include "ask/DockRules.h"
#include "meetings/MeetingController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AskSession;

class MeetingDockModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AskSessions *sessions READ sessions WRITE setSessions NOTIFY sessionsChanged)
    Q_PROPERTY(MeetingController *meetings READ meetings WRITE setMeetings NOTIFY meetingChanged)
    Q_PROPERTY(QString meetingID READ meetingIDText WRITE setMeetingIDText NOTIFY meetingChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY shownChanged)
    // The page's tab: 0 summary, 1 transcript, 2 notes.
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY shownChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY foldedChanged)
    Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY questionChanged)

    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    // Changes with each new session, for the view's cross-fade.
    Q_PROPERTY(QString sessionID READ sessionID NOTIFY sessionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY busyChanged)
    Q_PROPERTY(AskTurnsModel *turns READ turns CONSTANT)

    Q_PROPERTY(bool listShown READ listShown NOTIFY shownChanged)
    Q_PROPERTY(bool askShown READ askShown NOTIFY shownChanged)
    Q_PROPERTY(bool fadeShown READ fadeShown NOTIFY shownChanged)
    Q_PROPERTY(bool fadeSolid READ fadeSolid NOTIFY shownChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY shownChanged)
    // The did items as rows: {text, time, failed, reason, reconnect, detail}.
    Q_PROPERTY(QVariantList didItems READ didItems NOTIFY shownChanged)
    Q_PROPERTY(bool folded READ folded NOTIFY foldedChanged)

public:
    explicit MeetingDockModel(QObject *parent = nullptr);
    ~MeetingDockModel() override;

    AskSessions *sessions() const { return m_sessions; }
    void setSessions(AskSessions *sessions);
    MeetingController *meetings() const { return m_meetings; }
    void setMeetings(MeetingController *meetings);
    QString meetingIDText() const { return m_meetingID.toString(QUuid::WithoutBraces); }
    void setMeetingIDText(const QString &id);
    QUuid meetingID() const { return m_meetingID; }
    bool live() const { return m_live; }
    void setLive(bool live);
    int tab() const { return m_tab; }
    void setTab(int tab);
    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    QString question() const { return m_question; }
    void setQuestion(const QString &question);

    AskSession *session() const { return m_session.get(); }
    bool hasSession() const { return bool(m_session); }
    QString sessionID() const;
    bool busy() const;
    bool canSend() const;
    AskTurnsModel *turns() const { return m_turns; }

    bool listShown() const;
    bool askShown() const;
    bool fadeShown() const;
    bool fadeSolid() const;
    double opacity() const;
    QVariantList didItems() const;
    bool folded() const;
    bool openWhileCompact() const { return m_openWhileCompact; }

    // The send of the question field: the trimmed question goes to the conversation,
    // which the first send makes; then the field is cleared.
    Q_INVOKABLE void send();
    // A next step handed over from the summary: any conversation ends, and a new one for
    // the step asks the question.
    Q_INVOKABLE void askNextStep(const QString &question, const QString &step = QString());
    // Escape: the conversation ends, the field keeps its text.
    Q_INVOKABLE void dismiss();
    // A press outside the ask area, once the click is over: the conversation that was
    // open at the press ends, the field keeps its text. One the click opened on its
    // release (a next step's "Let Quillo do it") stays.
    Q_INVOKABLE void dismissSession(const QString &sessionID);
    // A cited line: the conversation ends before the page shows the line.
    Q_INVOKABLE void openCitedLine(int line);
    // The list's header pressed (down) or let go of without a click (not down). Its click
    // flips what the header offered at the press: a press outside the ask area closes the
    // conversation while the button is still down, or only once the click is over when
    // press and release come together, and either way the list it folded away comes back
    // as it was, its stored fold untouched.
    Q_INVOKABLE void pressFold(bool down);
    // The list's header clicked.
    Q_INVOKABLE void toggleFold();
    // The list's header taken from the keyboard, the click's rules without a pointer:
    // over a conversation it only closes the conversation, the list as it was; else it
    // folds or unfolds the list.
    Q_INVOKABLE void keyFold();

signals:
    void sessionsChanged();
    void meetingChanged();
    void shownChanged();
    void foldedChanged();
    void questionChanged();
    void sessionChanged();
    void busyChanged();
    // The page should show this transcript line.
    void openLine(int line);

private:
    void closeSession();
    void setSession(std::shared_ptr<AskSession> session);
    void meetingsChanged();
    bool storedFolded() const;

    QPointer<AskSessions> m_sessions;
    QPointer<MeetingController> m_meetings;
    QUuid m_meetingID;
    bool m_live = false;
    int m_tab = 0;
    bool m_compact = false;
    QString m_question;
    bool m_openWhileCompact = false;
    // Without preferences the fold choice lasts for the run.
    bool m_foldedForRun = false;
    // What the header's press found to flip, until its click.
    std::optional<DockRules::Toggle> m_pressedToggle;
    std::shared_ptr<AskSession> m_session;
    AskTurnsModel *m_turns;
};
