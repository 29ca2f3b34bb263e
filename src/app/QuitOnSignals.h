#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a desktop logout, a closed terminal, Ctrl+C)
// into an ordinary quit of the event loop, so everything that runs at quit
// (the meeting store's last writes, the notes typed in the last second) still
// runs. The handler only writes the signal's number into a socket pair; the
// main thread reads it through a notifier and quits from there.
// One per process; the signals fall back to their default action when it goes.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

    // Whether the handlers are installed (false when the socket pair failed).
    bool isActive() const { return m_notifier != nullptr; }

signals:
    // Emitted on the main thread, just before the quit is asked for.
    void received(int signal);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};
