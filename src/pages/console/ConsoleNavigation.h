#pragma once

#include "pages/console/ConsolePage.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The page the presenter chose in the main window; none means "the live meeting,
// else the newest" (ConsoleView::shownPage). Made once with the main window.
class ConsoleNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The navigation belongs to the main window")
    Q_PROPERTY(QString page READ pageText WRITE setPageText NOTIFY pageChanged)

public:
    using QObject::QObject;

    const std::optional<ConsolePage> &page() const { return m_page; }
    void setPage(const std::optional<ConsolePage> &page);
    QString pageText() const { return ConsolePage::text(m_page); }
    void setPageText(const QString &text) { setPage(ConsolePage::fromText(text)); }

    // Tells the views that observe the navigation to lay out again, without a
    // change of page (the title bar's height changed).
    void announce() { emit announced(); }

signals:
    void pageChanged();
    void announced();

private:
    std::optional<ConsolePage> m_page;
};
