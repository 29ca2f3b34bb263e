#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The one base of every subsystem's error type. message() is the sentence the
// presenter sees (or, for internal errors, the description the logs carry).
// Asynchronous operations throw these; the owning service turns them into state.
class KestroError : public std::exception
{
public:
    explicit KestroError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
