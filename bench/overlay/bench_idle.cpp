// The idle app, as a presenter leaves it between meetings: the real Quillo under
// Xvfb (xcb, software GL) against the development backend, with a session bus
// and a keyring of its own, no camera and no sound server, on the console.
// Signed out, then signed in, each after a settling time, it samples /proc for
// the whole process tree (the app and the web engine's processes, if any run):
// - wake-ups: the voluntary and involuntary context switches of every thread of
//   every process, per second, and beside them the voluntary ones alone (a
//   loaded machine adds preemptions of threads that are awake anyway);
// - processor time: user and system, in seconds per minute;
// - memory: the sum of every process's PSS (smaps_rollup), in MiB.
// Goals: at most 2 wake-ups a second signed out, at most 0.2 CPU-seconds a
// minute whatever the machine's load, at most 150 MiB PSS signed in.
//
// KESTRO_IDLE_SECONDS (default 60) and KESTRO_IDLE_SETTLE (default 30) set the
// sampling and settling times; DISPLAY, when set, is used instead of an Xvfb of
// the benchmark's own.
#include "../FigureReporter.h"
#include "core/Account.h"
#include "core/Keychain.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/SystemSecretStore.h"
#include "support/PrivateKeyring.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace {

constexpr double kGoalWakeups = 2;
constexpr double kGoalCpuPerMinute = 0.2;
constexpr double kGoalPssMiB = 150;
// The landed code before this work, under Xvfb with software GL at a load of 5 to 7.
constexpr double kBaselineWakeups = 18;
constexpr const char *kBaselineCpu = "0.63-2.05 % of a core, 0.38-1.23 s a minute";
constexpr const char *kBaselinePss = "205-320 MiB (web-engine helpers ~180 MiB RSS)";

int envSeconds(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/<pid>/stat after the command's name: [0] is the state,
// [1] the parent, [11] and [12] the user and system time in ticks.
QList<QByteArray> statFields(const QString &pid)
{
    const QByteArray text = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = text.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : text.mid(end + 2).split(' ');
}

// The process and every process below it.
QStringList processTree(qint64 root)
{
    std::multimap<QString, QString> children;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.front().isDigit()) {
            const QList<QByteArray> fields = statFields(pid);
            if (fields.size() > 1)
                children.emplace(QString::fromLatin1(fields[1]), pid);
        }
    }
    QStringList tree{QString::number(root)};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it)
            tree.append(it->second);
    }
    return tree;
}

qint64 statusValue(const QByteArray &status, const QByteArray &key)
{
    const qsizetype at = status.indexOf(key);
    if (at < 0)
        return 0;
    const qsizetype end = status.indexOf('\n', at + key.size());
    return status.mid(at + key.size(), end - at - key.size()).trimmed().split(' ').value(0).toLongLong();
}

struct Sample
{
    std::map<QString, qint64> switches;  // by "pid/tid"
    std::map<QString, qint64> voluntary; // the thread's own waits only
    std::map<QString, QString> names;    // "process: thread"
    std::map<QString, qint64> ticks;     // by pid
    double pssMiB = 0;
    int processes = 0;
};

Sample sample(qint64 root)
{
    Sample s;
    const QStringList tree = processTree(root);
    s.processes = int(tree.size());
    for (const QString &pid : tree) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 12)
            s.ticks[pid] = fields[11].toLongLong() + fields[12].toLongLong();
        s.pssMiB += statusValue(readFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)), "Pss:") / 1024.0;
        const QString process = QString::fromUtf8(readFile(QStringLiteral("/proc/%1/comm").arg(pid))).trimmed();
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QByteArray status = readFile(tasks + QLatin1Char('/') + tid + QStringLiteral("/status"));
            const QString key = pid + QLatin1Char('/') + tid;
            s.voluntary[key] = statusValue(status, "\nvoluntary_ctxt_switches:");
            s.switches[key] = s.voluntary[key] + statusValue(status, "nonvoluntary_ctxt_switches:");
            s.names[key] = process + QStringLiteral(": ") +
                           QString::fromUtf8(readFile(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"))).trimmed();
        }
    }
    return s;
}

struct Idle
{
    double wakeupsPerSecond = 0;
    double voluntaryPerSecond = 0; // without the preemptions a loaded machine adds
    double cpuSecondsPerMinute = 0;
    double pssMiB = 0;
    int processes = 0;
    double load = 0;
    bool ok = false;
};

double loadAverage()
{
    return readFile(QStringLiteral("/proc/loadavg")).split(' ').value(0).toDouble();
}

// Everything the runs share: the display, the backend, the bus and keyring,
// and the app's home.
class Setup
{
public:
    QString failure;

    Setup()
    {
        if (!QFileInfo::exists(QStringLiteral(QUILLO_BINARY))) {
            failure = QStringLiteral("build Quillo first");
            return;
        }
        m_display = qEnvironmentVariable("DISPLAY");
        if (m_display.isEmpty() && !startXvfb()) {
            failure = QStringLiteral("no Xvfb");
            return;
        }
        m_port = 20000 + int(::getpid() % 20000);
        m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_backend.start(QStringLiteral(DEV_BACKEND), {QStringLiteral("--port"), QString::number(m_port)});
        if (!m_backend.waitForStarted()) {
            failure = QStringLiteral("the development backend did not start");
            return;
        }
        QThread::msleep(500);
        if (const QString why = m_keyring.start(); !why.isEmpty()) {
            failure = why;
            return;
        }
        const QString home = m_home.path();
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(home + QStringLiteral("/.config/brightloom"));
        QFile conf(home + QStringLiteral("/.config/brightloom/kestro.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("[General]\napiBase=%1\n").arg(apiBase()).toUtf8());
    }

    ~Setup()
    {
        m_backend.terminate();
        m_backend.waitForFinished(5000);
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }

    QString apiBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Redeems an invite code against the backend, the token going to the
    // keyring the app reads, as the app's own sign-in does.
    bool signIn()
    {
        auto prefs = Preferences::inMemory({{QStringLiteral("apiBase"), apiBase()}});
        SystemSecretStore secrets;
        Keychain keychain(secrets);
        QNetworkAccessManager network;
        Account account(*prefs, keychain, network);
        TestSupport::waitFor(account.redeem(QStringLiteral("bench-idle")));
        return account.isSignedIn();
    }

    // One idle run of the real app: started, settled, sampled, quit.
    Idle run(int settleSeconds, int seconds)
    {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_home.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // No sound server: one that isn't there, named where libpulse looks
        // first, as the display may name the person's own (libpulse reads it
        // there in an SSH session).
        const QString noSoundServer = QStringLiteral("unix:") + home + QStringLiteral("/run/no-sound-server");
        env.insert(QStringLiteral("PULSE_SERVER"), noSoundServer);
        if (::getuid() == 0 &&
            !env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).contains(QLatin1String("--no-sandbox")))
            env.insert(
                QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                (env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")) + QStringLiteral(" --no-sandbox")).trimmed());
        app.setProcessEnvironment(env);
        app.setStandardOutputFile(home + QStringLiteral("/app.log"), QIODevice::Append);
        app.setStandardErrorFile(home + QStringLiteral("/app.log"), QIODevice::Append);
        app.start(QStringLiteral(QUILLO_BINARY), {});
        Idle idle;
        if (!app.waitForStarted())
            return idle;
        QThread::sleep(settleSeconds);
        const qint64 pid = app.processId();
        const Sample start = sample(pid);
        QThread::sleep(seconds);
        const Sample end = sample(pid);
        idle.load = loadAverage();

        qint64 switches = 0;
        std::vector<std::pair<qint64, QString>> busiest;
        for (const auto &[key, count] : end.switches) {
            const auto before = start.switches.find(key);
            const qint64 delta = count - (before == start.switches.end() ? 0 : before->second);
            switches += delta;
            busiest.emplace_back(delta, end.names.at(key));
        }
        qint64 voluntary = 0;
        for (const auto &[key, count] : end.voluntary) {
            const auto before = start.voluntary.find(key);
            voluntary += count - (before == start.voluntary.end() ? 0 : before->second);
        }
        qint64 ticks = 0;
        for (const auto &[pid, count] : end.ticks) {
            const auto before = start.ticks.find(pid);
            ticks += count - (before == start.ticks.end() ? 0 : before->second);
        }
        idle.wakeupsPerSecond = double(switches) / seconds;
        idle.voluntaryPerSecond = double(voluntary) / seconds;
        idle.cpuSecondsPerMinute = double(ticks) / double(::sysconf(_SC_CLK_TCK)) * 60.0 / seconds;
        idle.pssMiB = end.pssMiB;
        idle.processes = end.processes;
        idle.ok = app.state() == QProcess::Running;
        // Where the wake-ups come from, for whoever wants fewer.
        std::sort(busiest.begin(), busiest.end(), std::greater<>());
        for (size_t i = 0; i < std::min<size_t>(busiest.size(), 6); ++i) {
            if (busiest[i].first > 0)
                std::fprintf(stderr, "  %6.2f/s %s\n", double(busiest[i].first) / seconds,
                             qUtf8Printable(busiest[i].second));
        }

        ::kill(pid_t(pid), SIGTERM);
        if (!app.waitForFinished(15000))
            app.kill();
        app.waitForFinished(5000);
        return idle;
    }

private:
    bool startXvfb()
    {
        for (int number = 140; number < 200; ++number) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_xvfb.start(QStringLiteral("Xvfb"),
                         {QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24")});
            if (!m_xvfb.waitForStarted())
                return false;
            if (!m_xvfb.waitForFinished(1000)) {
                m_display = QStringLiteral(":%1").arg(number);
                return true;
            }
        }
        return false;
    }

    QString m_display;
    QProcess m_xvfb;
    QProcess m_backend;
    int m_port = 0;
    PrivateKeyring m_keyring;
    QTemporaryDir m_home;
};

Setup *g_setup = nullptr;
std::map<std::string, Idle> g_idle;

void idleRun(benchmark::State &state, bool signedIn)
{
    if (!g_setup)
        g_setup = new Setup; // for the whole program; its processes end with it (atexit below)
    if (!g_setup->failure.isEmpty()) {
        state.SkipWithError(qPrintable(g_setup->failure));
        return;
    }
    if (signedIn && !g_setup->signIn()) {
        state.SkipWithError("the development backend's invite did not sign in");
        return;
    }
    Idle idle;
    for (auto _ : state) {
        idle = g_setup->run(envSeconds("KESTRO_IDLE_SETTLE", 30), envSeconds("KESTRO_IDLE_SECONDS", 60));
        state.SetIterationTime(1);
    }
    if (!idle.ok) {
        state.SkipWithError("the app did not stay up");
        return;
    }
    g_idle[signedIn ? "in" : "out"] = idle;
}

void BM_IdleSignedOut(benchmark::State &state)
{
    idleRun(state, false);
}

void BM_IdleSignedIn(benchmark::State &state)
{
    idleRun(state, true);
}

// Signed out first: the sign-in puts the token in the keyring for good.
BENCHMARK(BM_IdleSignedOut)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleSignedIn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int status = runBenchmarks(
        argc, argv, [](const benchmark::BenchmarkReporter::Run &run) -> std::optional<std::string> {
            const bool signedIn = run.run_name.function_name == "BM_IdleSignedIn";
            const auto it = g_idle.find(signedIn ? "in" : "out");
            if (it == g_idle.end())
                return std::nullopt;
            const Idle &idle = it->second;
            const char *who = signedIn ? "signed in" : "signed out";
            char line[1024];
            std::snprintf(
                line, sizeof line,
                "idle app, %s, console, whole tree of %d processes (load average %.1f on %ld processors):\n"
                "  wake-ups: %.2f a second, %.2f of them the threads' own waits (goal <= %.0f%s, baseline %.0f) %s\n"
                "  processor: %.3f CPU-seconds a minute (goal <= %.1f, baseline %s) %s\n"
                "  memory: %.0f MiB PSS (goal <= %.0f MiB%s, baseline %s) %s",
                who, idle.processes, idle.load, ::sysconf(_SC_NPROCESSORS_ONLN), idle.wakeupsPerSecond,
                idle.voluntaryPerSecond, kGoalWakeups, signedIn ? " signed out" : "", kBaselineWakeups,
                idle.wakeupsPerSecond <= kGoalWakeups ? "met" : (signedIn ? "(goal is for signed out)" : "MISSED"),
                idle.cpuSecondsPerMinute, kGoalCpuPerMinute, kBaselineCpu,
                idle.cpuSecondsPerMinute <= kGoalCpuPerMinute ? "met" : "MISSED", idle.pssMiB, kGoalPssMiB,
                signedIn ? "" : " signed in", kBaselinePss,
                idle.pssMiB <= kGoalPssMiB ? "met" : (signedIn ? "MISSED" : "(goal is for signed in)"));
            return std::string(line);
        });
    delete g_setup;
    return status;
}
