#include "app/AppCommand.h"

AppCommand::AppCommand(Spec spec, QObject *parent) : QObject(parent), m_spec(std::move(spec))
{
    if (m_spec.title)
        m_title = m_spec.title();
    m_enabled = !divider() && m_spec.enabled && m_spec.enabled();
}

void AppCommand::trigger()
{
    // Read afresh: a menu may be open on a state that has just changed.
    refresh();
    if (m_enabled && m_spec.action)
        m_spec.action();
}

void AppCommand::refresh()
{
    const QString title = m_spec.title ? m_spec.title() : QString();
    const bool enabled = !divider() && m_spec.enabled && m_spec.enabled();
    if (title == m_title && enabled == m_enabled)
        return;
    m_title = title;
    m_enabled = enabled;
    emit changed();
}

#include "moc_AppCommand.cpp"
