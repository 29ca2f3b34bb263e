#include "pages/meeting/TranscriptTint.h"

#include "platform/base/Clock.h"

TranscriptTint::TranscriptTint(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

void TranscriptTint::follow(const std::optional<TranscriptJump> &jump)
{
    if (!jump || m_clock.now() - jump->at >= followFor)
        return;
    const int line = jump->line;
    emit scrollTo(line);
    if (m_tinted != line) {
        m_tinted = line;
        emit tintedChanged();
    }
    // Each jump has its own wait; when it ends it clears the tint only if the tint is still
    // its line, so a newer jump's tint is left alone.
    Timer *wait = m_clock.createTimer(this).release();
    wait->setSingleShot(true);
    connect(wait, &Timer::timeout, this, [this, wait, line] {
        wait->deleteLater();
        if (m_tinted == line) {
            m_tinted.reset();
            emit tintedChanged();
        }
    });
    wait->start(tintFor);
}

#include "moc_TranscriptTint.cpp"
