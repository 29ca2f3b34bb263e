// The time from starting Quillo to its main window's first frame, the way a
// user sees the window arrive, for meeting stores of 0, 100 and 1,000 meetings
// of about 48 KB each. Each run starts the real binary with a home of its own
// (under the platform the environment names: xcb under Xvfb, else offscreen),
// waits for the "first frame" line the app writes when KESTRO_LOG_FIRST_FRAME
// is set, and quits it with SIGTERM. Goal: under 400 ms at any store size.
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

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr double kGoalMs = 400;
// Before the window came first (the root object and the card page's web engine
// started ahead of it), on a Release build under Xvfb with software OpenGL.
constexpr double kBaselineEmptyMs = 726;
constexpr double kBaselineThousandMs = 1854;

// A home with settings, a private runtime folder and a store of `count`
// meetings, written by the app's own store code.
struct Home
{
    QTemporaryDir dir;
    qint64 storeBytes = 0;

    explicit Home(int count)
    {
        QDir().mkpath(dir.path() + "/run");
        QFile::setPermissions(dir.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(dir.path() + "/.config/brightloom");
        QFile conf(dir.path() + "/.config/brightloom/kestro.conf");
        conf.open(QIODevice::WriteOnly);
        // A backend that refuses at once: start-up must not wait on it.
        conf.write("[General]\napiBase=http://127.0.0.1:9/\n");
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

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.path() + "/.config");
        env.insert("XDG_DATA_HOME", dir.path() + "/.local/share");
        env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
        if (!env.contains("QT_QPA_PLATFORM"))
            env.insert("QT_QPA_PLATFORM", env.contains("DISPLAY") ? "xcb" : "offscreen");
        // No secret service or notifications to wait for.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        env.insert("QT_FORCE_STDERR_LOGGING", "1");
        env.insert("KESTRO_LOG_FIRST_FRAME", "1");
        if (::getuid() == 0 && !env.value("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
            env.insert("QTWEBENGINE_CHROMIUM_FLAGS", (env.value("QTWEBENGINE_CHROMIUM_FLAGS") + " --no-sandbox").trimmed());
        return env;
    }
};

// One start: milliseconds to the first frame, or a negative number when none came.
double timeToFirstFrame(const Home &home)
{
    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    app.start(QUILLO_BINARY, {});
    QByteArray output;
    double ms = -1;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && app.state() != QProcess::NotRunning) {
        app.waitForReadyRead(5);
        output += app.readAll();
        if (output.contains("first frame")) {
            ms = timer.nsecsElapsed() / 1e6;
            break;
        }
    }
    if (app.state() != QProcess::NotRunning) {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(15000))
            app.kill();
        app.waitForFinished(5000);
    }
    if (ms < 0)
        std::fprintf(stderr, "no first frame; the app wrote:\n%s\n", output.constData());
    return ms;
}

struct Figure
{
    double medianMs = 0;
    qint64 storeBytes = 0;
};
std::map<int, Figure> g_figures;

void BM_StartToFirstFrame(benchmark::State &state)
{
    const int count = int(state.range(0));
    Home home(count);
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = timeToFirstFrame(home);
        if (ms < 0) {
            state.SkipWithError("the window drew no first frame");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
    }
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    g_figures[count] = Figure{times[times.size() / 2], home.storeBytes};
}

BENCHMARK(BM_StartToFirstFrame)
    ->ArgName("meetings")
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv, [](const benchmark::BenchmarkReporter::Run &run) -> std::optional<std::string> {
        // The run's arguments read "meetings:<count>".
        const std::string &args = run.run_name.args;
        const int count = std::atoi(args.substr(args.find(':') + 1).c_str());
        const auto it = g_figures.find(count);
        if (it == g_figures.end())
            return std::nullopt;
        char line[240];
        std::snprintf(line, sizeof line,
                      "start to first frame, %4d meetings (store %6.1f MB): %6.0f ms median (goal < %.0f ms) %s", count,
                      it->second.storeBytes / 1e6, it->second.medianMs, kGoalMs,
                      it->second.medianMs < kGoalMs ? "met" : "MISSED");
        std::string text(line);
        if (count == 0 || count == 1000) {
            std::snprintf(line, sizeof line, "; baseline before the window came first: %.0f ms",
                          count == 0 ? kBaselineEmptyMs : kBaselineThousandMs);
            text += line;
        }
        return text;
    });
}
