#include "app/QuitOnSignals.h"

#include "app/AppLog.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is written by the handler, [1] read on the main thread.
int g_pipe[2] = {-1, -1};
bool g_installed = false;
constexpr std::array g_signals{SIGTERM, SIGINT, SIGHUP};

void restoreDefaults()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : g_signals)
        ::sigaction(signal, &action, nullptr);
}

void onSignal(int signal)
{
    // Only async-signal-safe calls here: sigaction and one write, errno kept for
    // the interrupted code. The quit that follows may hang; a second signal
    // then ends the process the default way.
    const int saved = errno;
    restoreDefaults();
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}
} // namespace

void QuitOnSignals::install()
{
    if (g_installed)
        return;
    g_installed = true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    // The three share one handler: none interrupts it.
    sigemptyset(&action.sa_mask);
    for (int signal : g_signals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : g_signals)
        ::sigaction(signal, &action, nullptr);
}

QuitOnSignals::QuitOnSignals(std::function<void()> quit, QObject *parent) : QObject(parent), m_quit(std::move(quit))
{
    install();
    if (g_pipe[1] == -1) {
        qCWarning(lcApp, "quit on signals unavailable: no socket pair");
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::readSignal);
}

QuitOnSignals::~QuitOnSignals()
{
    if (!m_notifier)
        return;
    restoreDefaults();
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_installed = false;
}

void QuitOnSignals::readSignal()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(g_pipe[1], &byte, 1) == 1)
        last = byte;
    if (last == 0)
        return;
    qCInfo(lcApp, "quitting on signal %s", strsignal(last));
    emit received(last);
    if (m_quit)
        m_quit();
}

#include "moc_QuitOnSignals.cpp"
