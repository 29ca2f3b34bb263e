#pragma once

#include "core/Account.h"
#include "meetings/MeetingController.h"
#include "pages/console/MainWindow.h"
#include "pages/console/ConsoleNavigation.h"
#include "pages/console/MeetingRename.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The main window's root view without its drawing: which page the console shows,
// the one inline rename open in the window, the setup alert, and the reactions
// that keep these in step with the app. MainView makes one and feeds it its
// inputs; none of the reactions runs for the first values, only for later
// changes (the view counts as shown at componentComplete).
//
// Main thread only.
class ConsoleView : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(MeetingController *meetings READ meetings WRITE setMeetings NOTIFY meetingsChanged)
    Q_PROPERTY(ConsoleNavigation *navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
    Q_PROPERTY(MainWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(Account *account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone WRITE setOnboardingDone NOTIFY onboardingDoneChanged)
    Q_PROPERTY(bool cameraAllowed MEMBER m_cameraAllowed NOTIFY permissionsChanged)
    Q_PROPERTY(bool microphoneAllowed MEMBER m_microphoneAllowed NOTIFY permissionsChanged)
    Q_PROPERTY(QString shownPage READ shownPageText NOTIFY shownPageChanged)
    // The shown meeting's name, empty on other pages.
    Q_PROPERTY(QString shownName READ shownName NOTIFY shownNameChanged)
    Q_PROPERTY(QString renameID READ renameIDText NOTIFY renameChanged)
    Q_PROPERTY(Place renamePlace READ renamePlace NOTIFY renameChanged)
    Q_PROPERTY(bool refused READ refused NOTIFY refusedChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY refusedChanged)
    // The meeting the presenter took on camera again, while it stays live: its notes
    // open with the caret after what was written before. Empty otherwise.
    Q_PROPERTY(QString continuedID READ continuedIDText NOTIFY continuedChanged)

public:
    enum Place { Sidebar, Header };
    Q_ENUM(Place)

    explicit ConsoleView(QObject *parent = nullptr);
    ~ConsoleView() override;

    MeetingController *meetings() const { return m_meetings; }
    void setMeetings(MeetingController *meetings);
    ConsoleNavigation *navigation() const { return m_navigation; }
    void setNavigation(ConsoleNavigation *navigation);
    MainWindow *window() const { return m_window; }
    void setWindow(MainWindow *window);
    Account *account() const { return m_account; }
    void setAccount(Account *account);
    bool onboardingDone() const { return m_onboardingDone; }
    void setOnboardingDone(bool done);

    // The chosen page, else the live meeting, else the newest, else none. A chosen
    // meeting that is gone falls back the same way; the choice itself stays.
    static std::optional<ConsolePage> shownPage(const std::optional<ConsolePage> &chosen,
                                                const MeetingController &meetings);
    std::optional<ConsolePage> shownPage() const { return m_shown; }
    QString shownPageText() const { return ConsolePage::text(m_shown); }
    QString shownName() const;

    // The setup alert's message.
    static QString setupMessage(Account::State state, bool cameraAllowed, bool microphoneAllowed);

    const std::optional<MeetingRename> &rename() const { return m_rename; }
    QString renameIDText() const;
    Place renamePlace() const;
    // The meeting whose name is being edited in the sidebar, if any.
    std::optional<QUuid> editingInSidebar() const;

    // Opens a page: any open rename closes first.
    void openPage(const std::optional<ConsolePage> &page);
    Q_INVOKABLE void openPage(const QString &page) { openPage(ConsolePage::fromText(page)); }
    // Starting an edit replaces any other one, whose field closes without a commit.
    void beginRename(const MeetingRename &rename);
    Q_INVOKABLE void beginRename(const QString &id, ConsoleView::Place place);
    // Commit and cancel act only while the edit is still theirs, so a late commit
    // of a replaced field renames nothing. A commit hands the text, as typed, to
    // the meeting controller after the edit closed.
    Q_INVOKABLE void commitRename(const QString &id, ConsoleView::Place place, const QString &text);
    Q_INVOKABLE void cancelRename(const QString &id, ConsoleView::Place place);
    // Closes an edit of that meeting, in either place.
    void clearRenameOf(const QUuid &id);

    // Continue on Camera: the meeting goes live again, and its notes, once its
    // page shows them, take the caret at their end.
    void continueMeeting(const QUuid &id);
    QString continuedIDText() const;

    bool refused() const { return m_refused; }
    QString alertMessage() const { return m_alertMessage; }
    // Either button of the setup alert; "Finish Setup" reopens the onboarding
    // through the window's owner.
    Q_INVOKABLE void answerAlert(bool finishSetup);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void meetingsChanged();
    void navigationChanged();
    void windowChanged();
    void accountChanged();
    void onboardingDoneChanged();
    void permissionsChanged();
    void shownPageChanged();
    void shownNameChanged();
    void renameChanged();
    void refusedChanged();
    void continuedChanged();

private:
    void setRename(const std::optional<MeetingRename> &rename);
    void setContinued(const std::optional<QUuid> &id);
    // The continue itself, once setup is known.
    void continueNow(const QUuid &id);
    void updateShownPage();
    void liveChanged();
    void nudged();
    void accountStateChanged();
    void resumeOnboarding();
    bool inConsole() const { return m_appeared && m_onboardingDone; }

    QPointer<MeetingController> m_meetings;
    QPointer<ConsoleNavigation> m_navigation;
    QPointer<MainWindow> m_window;
    QPointer<Account> m_account;
    // The account's state before its latest change.
    Account::State m_accountState = Account::State::SigningIn;
    bool m_onboardingDone = false;
    bool m_cameraAllowed = true;
    bool m_microphoneAllowed = true;
    std::optional<ConsolePage> m_shown;
    std::optional<MeetingRename> m_rename;
    std::optional<QUuid> m_continued;
    bool m_refused = false;
    QString m_alertMessage;
    bool m_appeared = false; // the view has appeared: reactions may run
    QMetaObject::Connection m_liveConnection;
    QMetaObject::Connection m_nudgeConnection;
    QMetaObject::Connection m_listConnection;
    QMetaObject::Connection m_pageConnection;
    QMetaObject::Connection m_accountConnection;
    QMetaObject::Connection m_windowConnection;
};
