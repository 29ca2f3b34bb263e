/*
 * Keeps the chosen page and signals only when the choice really changes.
 */
#include "pages/console/ConsoleNavigation.h"

void ConsoleNavigation::setPage(const std::optional<ConsolePage> &page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

#include "moc_ConsoleNavigation.cpp"
