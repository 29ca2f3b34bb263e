#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a desktop logout, a closed terminal, Ctrl+C)
// into the app's ordinary quit, the one "Quit Quillo" takes, so everything that
// runs at quit (the sent actions' answers, the meeting store's last writes, the
// notes typed in the last second, an update waiting for the quit) still runs.
// The handler only writes the signal's number into a socket pair and puts the
// default actions back, so a second signal ends the process at once; the main
// thread reads the byte through a notifier and asks for the quit from there.
//
// Not signalfd: it needs the signals blocked in every thread before any
// starts, and Qt and the web engine start threads early.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; main() calls it first, before any thread starts and
    // before the application object exists. A signal that arrives before the
    // notifier is made waits in the socket pair. Later calls do nothing.
    static void install();

    // The notifier on the main thread (installs the handlers when main() hasn't);
    // `quit` is asked for on the first signal.
    explicit QuitOnSignals(std::function<void()> quit, QObject *parent = nullptr);
    ~QuitOnSignals() override;

    // Whether the handlers are installed (false when the socket pair failed).
    bool isActive() const { return m_notifier != nullptr; }

signals:
    // Emitted on the main thread, just before the quit is asked for.
    void received(int signal);

private:
    void readSignal();

    std::function<void()> m_quit;
    QSocketNotifier *m_notifier = nullptr;
};
