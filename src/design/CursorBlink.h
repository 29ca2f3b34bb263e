// The text cursor blinks while someone is typing or has just moved to a field,
// then holds still, as GNOME's cursor-blink timeout does: a cursor blinking in a
// window nobody is using redraws the whole window twice a second.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class CursorBlink final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{10'000};

    // Watches the application's input; needs a QGuiApplication. The flash time
    // the platform gave at this point is the one blinking returns to; a platform
    // that doesn't blink is left alone.
    explicit CursorBlink(std::chrono::milliseconds timeout = defaultTimeout, QObject *parent = nullptr);
    ~CursorBlink() override;

    bool isBlinking() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void wake();
    void settle();

    int m_flashTime = 0;
    QTimer m_timer;
};
