#pragma once

#include <QString>

#include <exception>

// A sound-system step that failed: which one ("start the tap") and the sound
// server's error code.
class AudioError : public std::exception
{
public:
    AudioError(QString step, int status) : m_step(std::move(step)), m_status(status) {}

    const QString &step() const { return m_step; }
    int status() const { return m_status; }
    const char *what() const noexcept override { return "sound system step failed"; }

private:
    QString m_step;
    int m_status;
};
