// The time from starting Quillo to its main window's first frame, the way a
// user sees the window arrive, for meeting stores of 0, 100 and 1,000 meetings
// of about 48 KB each. Each run starts the real binary with a home of its own
// under X11 (the xcb platform on the display the environment names, else on a
// private Xvfb the benchmark starts, whose OpenGL is Mesa's software driver),
// or on the platform QT_QPA_PLATFORM names,
// waits for the "first frame" line the app writes when KESTRO_LOG_FIRST_FRAME
// is set, and quits it with SIGTERM. Goal: under 400 ms at any store size.
//
// The first start in a home is a first start after installing: no cache of the
// app's or the GL driver's holds anything yet. The figure is the median of the
// runs, the later ones starting as a user's every day start does; the first
// start is printed beside it.
//
// A home whose setup is not done opens on the onboarding, whatever its store
// holds; a presenter with meetings has done it long ago and opens on the
// console, with the sidebar's list of every meeting and the newest one's page.
// Both are measured.
//
// Beside it, the same start with the web engine's libraries preloaded, as they
// were loaded before main() while the app linked the engine (it now opens the
// engine from a module once the card page starts), and for each the processor
// time the app spent up to its first frame, which a busy machine stretches less
// than the wall-clock time.
#include "../FigureReporter.h"
#include "MeetingStoreFixture.h"
#include "meetings/FileMeetingPersistence.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr double kGoalMs = 400;
// Before this work, on a Release build under Xvfb with software OpenGL, load
// average 5-7: the window mapped at ~590 ms, then the render thread compiled
// the scene graph's shaders in the software driver.
constexpr const char *kBaseline = "1,054-1,155 ms under X11";

// A private X server for the runs when the environment names no display.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        if (qEnvironmentVariableIsSet("DISPLAY") || qgetenv("QT_QPA_PLATFORM") == "offscreen")
            return;
        int pipe[2];
        if (::pipe(pipe) != 0)
            return;
        m_server.setProgram(QStringLiteral("Xvfb"));
        // -displayfd: the server writes the display number it took.
        m_server.setArguments({QStringLiteral("-displayfd"), QString::number(pipe[1]), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1600x1000x24")});
        m_server.setChildProcessModifier([fd = pipe[1]] { ::fcntl(fd, F_SETFD, 0); });
        m_server.start();
        ::close(pipe[1]);
        QByteArray number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (number.isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start: %s\n", qPrintable(m_server.errorString()));
            return;
        }
        qputenv("DISPLAY", ":" + number);
    }
    ~PrivateDisplay()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

private:
    QProcess m_server;
};

// The platform the app starts on: the one the caller names, else X11 on the
// display (the environment's or the private one), else offscreen.
QString appPlatform()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return qEnvironmentVariable("QT_QPA_PLATFORM");
    return qEnvironmentVariableIsSet("DISPLAY") ? QStringLiteral("xcb") : QStringLiteral("offscreen");
}

// A home with settings, a private runtime folder and a store of `count`
// meetings, written by the app's own store code.
struct Home
{
    QTemporaryDir dir;
    qint64 storeBytes = 0;

    Home(int count, bool onboarded)
    {
        QDir().mkpath(dir.path() + "/run");
        QFile::setPermissions(dir.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(dir.path() + "/.config/brightloom");
        QFile conf(dir.path() + "/.config/brightloom/kestro.conf");
        conf.open(QIODevice::WriteOnly);
        // A backend that refuses at once: start-up must not wait on it.
        conf.write("[General]\napiBase=http://127.0.0.1:9/\n");
        if (onboarded)
            conf.write("onboardingDone=true\n");
        conf.close();
        const QString sessions = dir.path() + "/.local/share/Kestro/sessions";
        const QList<Meeting> meetings = MeetingStoreFixture::meetings(count);
        if (count > 0) {
            FileMeetingPersistence store(sessions);
            store.save(meetings, std::nullopt);
            store.flush();
        }
        storeBytes = QFileInfo(sessions + "/meetings.json").size();
    }

    QProcessEnvironment environment(bool enginePreloaded) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (enginePreloaded)
            env.insert("LD_PRELOAD", WEB_ENGINE_LIBRARIES);
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.path() + "/.config");
        env.insert("XDG_DATA_HOME", dir.path() + "/.local/share");
        env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
        // The app's and the GL driver's caches live in the home, as a user's do.
        env.insert("XDG_CACHE_HOME", dir.path() + "/.cache");
        env.insert("XDG_STATE_HOME", dir.path() + "/.local/state");
        env.remove("MESA_SHADER_CACHE_DIR");
        env.insert("QT_QPA_PLATFORM", appPlatform());
        // No secret service or notifications to wait for, and no accessibility
        // bus, whose address Qt's bridge takes before the session bus's.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        env.remove("AT_SPI_BUS_ADDRESS");
        env.insert("QT_FORCE_STDERR_LOGGING", "1");
        env.insert("KESTRO_LOG_FIRST_FRAME", "1");
        if (::getuid() == 0 && !env.value("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
            env.insert("QTWEBENGINE_CHROMIUM_FLAGS", (env.value("QTWEBENGINE_CHROMIUM_FLAGS") + " --no-sandbox").trimmed());
        return env;
    }
};

// The processor time (user and system) a process has used so far, in ms.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

struct Start
{
    double ms = -1; // negative when no first frame came
    double cpuMs = -1;
};

// One start: the time to the first frame and the app's processor time until then.
Start timeToFirstFrame(const Home &home, bool enginePreloaded)
{
    QProcess app;
    app.setProcessEnvironment(home.environment(enginePreloaded));
    app.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    app.start(QUILLO_BINARY, {});
    QByteArray output;
    Start start;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && app.state() != QProcess::NotRunning) {
        app.waitForReadyRead(5);
        output += app.readAll();
        if (output.contains("first frame")) {
            start.ms = timer.nsecsElapsed() / 1e6;
            start.cpuMs = cpuMs(app.processId());
            break;
        }
    }
    if (app.state() != QProcess::NotRunning) {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(15000))
            app.kill();
        app.waitForFinished(5000);
    }
    if (start.ms < 0)
        std::fprintf(stderr, "no first frame; the app wrote:\n%s\n", output.constData());
    return start;
}

struct Figure
{
    double medianMs = 0;
    double medianCpuMs = 0;
    double firstMs = 0;
    qint64 storeBytes = 0;
};
std::map<int, Figure> g_figures;
std::map<int, Figure> g_consoleFigures;
std::map<int, Figure> g_preloadedFigures;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void startToFirstFrame(benchmark::State &state, bool enginePreloaded, bool onboarded = false)
{
    const int count = int(state.range(0));
    Home home(count, onboarded);
    std::vector<double> times, cpu;
    for (auto _ : state) {
        const Start start = timeToFirstFrame(home, enginePreloaded);
        if (start.ms < 0) {
            state.SkipWithError("the window drew no first frame");
            break;
        }
        state.SetIterationTime(start.ms / 1000.0);
        times.push_back(start.ms);
        cpu.push_back(start.cpuMs);
    }
    if (times.empty())
        return;
    auto &figures = enginePreloaded ? g_preloadedFigures : onboarded ? g_consoleFigures : g_figures;
    figures[count] = Figure{median(times), median(cpu), times.front(), home.storeBytes};
}

void BM_StartToFirstFrame(benchmark::State &state)
{
    startToFirstFrame(state, false);
}

void BM_StartOnTheConsole(benchmark::State &state)
{
    startToFirstFrame(state, false, true);
}

void BM_StartWithEnginePreloaded(benchmark::State &state)
{
    startToFirstFrame(state, true);
}

// Five starts at each store size.
void storeSizes(benchmark::internal::Benchmark *runs)
{
    runs->ArgName("meetings")->Arg(0)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}

BENCHMARK(BM_StartToFirstFrame)->Apply(storeSizes);
BENCHMARK(BM_StartOnTheConsole)->Apply(storeSizes);
BENCHMARK(BM_StartWithEnginePreloaded)->ArgName("meetings")->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PrivateDisplay display;
    return runBenchmarks(argc, argv, [](const benchmark::BenchmarkReporter::Run &run) -> std::optional<std::string> {
        // The run's arguments read "meetings:<count>".
        const std::string &args = run.run_name.args;
        const int count = std::atoi(args.substr(args.find(':') + 1).c_str());
        char line[400];
        if (run.run_name.function_name == "BM_StartWithEnginePreloaded") {
            const auto it = g_preloadedFigures.find(count);
            if (it == g_preloadedFigures.end())
                return std::nullopt;
            std::snprintf(line, sizeof line,
                          "start to first frame, %4d meetings, web engine loaded before main as when the app linked "
                          "it: %6.0f ms median (app cpu %4.0f ms)",
                          count, it->second.medianMs, it->second.medianCpuMs);
            return std::string(line);
        }
        const bool console = run.run_name.function_name == "BM_StartOnTheConsole";
        const std::map<int, Figure> &figures = console ? g_consoleFigures : g_figures;
        const auto it = figures.find(count);
        if (it == figures.end())
            return std::nullopt;
        std::snprintf(line, sizeof line,
                      "start to first frame (%s, %s), %4d meetings (store %6.1f MB): %6.0f ms median (app cpu %4.0f "
                      "ms; first start %6.0f ms) (goal < %.0f ms, baseline %s) %s",
                      appPlatform().toLatin1().constData(), console ? "console" : "onboarding", count,
                      it->second.storeBytes / 1e6, it->second.medianMs, it->second.medianCpuMs, it->second.firstMs,
                      kGoalMs, kBaseline, it->second.medianMs < kGoalMs ? "met" : "MISSED");
        std::string text(line);
        QFile loadavg(QStringLiteral("/proc/loadavg"));
        if (loadavg.open(QIODevice::ReadOnly))
            text += "; load average " + loadavg.readAll().split(' ').mid(0, 3).join(' ').toStdString();
        return text;
    });
}
