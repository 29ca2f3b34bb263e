#pragma once

#include <QObject>

// Ends one running sign-in: the flag its steps look at between waits, and a
// signal that ends a wait under way (a sleep between polls, a request in flight)
// at once rather than when it would have ended by itself.
class SignInCancel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isCanceled() const { return m_canceled; }
    void cancel()
    {
        if (m_canceled)
            return;
        m_canceled = true;
        emit canceled();
    }

signals:
    void canceled();

private:
    bool m_canceled = false;
};
