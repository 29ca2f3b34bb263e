// The quit, in two steps on the main loop. The first answers the request: the
// windows go, the ask sessions close, and the write actions already sent have a
// short while to come back, on the running loop like any other wait. The second is
// the quit handler, once the loop has ended: the meetings' last write, with nothing
// else running beside it.
#include "app/AppModel.h"

#include "app/AppLog.h"
#include "ask/AskSessions.h"
#include "pages/console/MainWindow.h"

#include <QCoreApplication>
#include <QQuickWindow>

void AppModel::quit()
{
    if (m_quitAsked) {
        // Asked again while the sent actions have their while: whoever asks won't wait.
        // What is still out is recorded now, so the meetings' last write has it, and
        // the quit goes on at once rather than starting a second wait or staying unheard.
        qCInfo(lcApp, "quit asked for again: not waiting for the sent actions any longer");
        m_askSessions->quitNow();
        return;
    }
    m_quitAsked = true;
    // The windows go at once: the quit has answered, whatever still comes back behind it.
    if (const MainWindow *main = MainWindow::shared(); main && main->window())
        main->window()->hide();
    if (QQuickWindow *preview = m_previewWindow->window())
        preview->hide();
    // Queued, so the loop ends from a turn of its own, never from inside the action
    // or the timer that settled the wait.
    connect(
        m_askSessions.get(), &AskSessions::quitSettled, this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    m_askSessions->quit();
}

void AppModel::lastWrites()
{
    // The loop is over: whatever quit() let come back has come. A quit that never took
    // the first step (the loop ended some other way) can't wait here, as that would run
    // the loop inside this handler; what is still out is recorded as unanswered.
    m_askSessions->quitNow();
    const auto trouble = m_meetings->flushNow();
    if (!trouble)
        qCInfo(lcApp, "quit: pending meeting saves written");
    else if (!trouble->keptIn.isEmpty())
        qCWarning(lcApp).noquote() << "quit: meetings could not be saved in" << trouble->folder
                                   << "(" + trouble->reason + "); kept in" << trouble->keptIn << "for the next start";
    else
        qCCritical(lcApp).noquote() << "quit: meetings could not be saved in" << trouble->folder
                                    << "(" + trouble->reason + ") nor kept elsewhere (" + trouble->keepFailure +
                                           "); the changes since the last save are lost";
}
