// Which transcript line a jump tints: a fresh jump tints its line for 2 s; a jump 2 s old
// or more (one the presenter comes back to later) is never followed again.
#pragma once

#include "pages/meeting/MeetingPage.h"

#include <QObject>

#include <optional>

class Clock;

class TranscriptTint : public QObject
{
    Q_OBJECT

public:
    static constexpr double followFor = 2.0; // seconds a jump stays worth following
    static constexpr std::chrono::milliseconds tintFor{2000};

    explicit TranscriptTint(Clock &clock, QObject *parent = nullptr);

    std::optional<int> tinted() const { return m_tinted; }

    // Follows the page's jump: asks to centre its line and tints it, unless it is stale.
    void follow(const std::optional<TranscriptJump> &jump);

signals:
    // Centre the row of this line, without animation.
    void scrollTo(int line);
    void tintedChanged();

private:
    Clock &m_clock;
    std::optional<int> m_tinted;
};
