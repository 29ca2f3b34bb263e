// A live meeting with a card on screen, as the root object runs it: the camera
// composited into the virtual camera's frames at 30 a second with the card page
// and its glass over it, while the presenter's words reach the card page and
// come back from it as cards through the page's own bridge. The figure is the
// processor share of the whole process tree (this process, which holds the
// root object, and the web engine's processes below it) over 60 s, once the
// first card is on screen, with the face passes the camera's frames start (one
// over the whole picture at the first frame more than 0.16 s after the last).
// Goal: under 10 % of a core.
//
// Outside the app, faked: the development backend on 127.0.0.1 (sign-in, card
// bundle), a camera delivering a drawn face at 30 frames a second, and a
// virtual camera that takes every frame into slots of its own memory, as the
// real one takes them into shared memory, with a call app watching. Not in the
// figure: decoding a real camera's picture, which Qt Multimedia does on the
// capture thread, and the sound server.
//
// Run under the environment's platform: xcb under Xvfb (software OpenGL), else
// offscreen. KESTRO_BENCH_SECONDS shortens the window for a quick look.
#include "../FigureReporter.h"

#include "../../tests/camera/SyntheticFace.h"
#include "app/AppGraphics.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "camera/Compositor.h"
#include "camera/FrameSink.h"
#include "meetings/MeetingController.h"
#include "overlay/BundleStore.h"
#include "overlay/OverlayHost.h"
#include "platform/base/Preferences.h"
#include "platform/camera/CameraHardware.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr double kGoalPercent = 10;

// A camera that delivers a drawn face, moving a little, 30 times a second on a
// capture thread of its own, as a webcam does once its picture is decoded.
class BenchCamera final : public CameraHardware
{
public:
    BenchCamera()
    {
        for (int i = 0; i < 30; ++i)
            m_frames.push_back(syntheticFace(QSize(1280, 720), QPointF(420 + 6 * (i % 10), 360 + 3 * (i % 5)), 260)
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    ~BenchCamera() override { m_thread = {}; }

    QList<CameraDevice> devices() const override { return {{QStringLiteral("bench"), QStringLiteral("Bench Camera")}}; }
    QString defaultDeviceID() const override { return QStringLiteral("bench"); }
    bool accessAuthorized() const override { return true; }
    void requestAccess(std::function<void(bool)> answer) override
    {
        QTimer::singleShot(0, this, [answer] { answer(true); });
    }
    bool startCapture(const QString &, FrameHandler onFrame) override
    {
        m_thread = std::jthread([this, handler = std::move(onFrame)](std::stop_token stop) {
            using namespace std::chrono;
            auto next = steady_clock::now();
            for (size_t i = 0; !stop.stop_requested(); ++i) {
                handler(m_frames[i % m_frames.size()]);
                next += microseconds(33333);
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }

private:
    std::vector<QImage> m_frames;
    std::jthread m_thread;
};

// A virtual camera whose queue is open and watched, with a ring of two frame
// slots as the real one has in shared memory: it lends the free slot for the
// next frame, and copies a frame drawn elsewhere into it.
class BenchSink final : public FrameSink
{
public:
    BenchSink()
    {
        for (std::vector<uchar> &slot : m_slots)
            slot.resize(size_t(1280) * 720 * 4);
    }
    void send(const QImage &frame) override
    {
        std::vector<uchar> &slot = m_slots[m_next];
        if (frame.constBits() != slot.data())
            std::memcpy(slot.data(), frame.constBits(), std::min(slot.size(), size_t(frame.sizeInBytes())));
        m_last = m_next;
        m_next ^= 1;
        ++sent;
    }
    QImage drawTarget(const QSize &size) override
    {
        if (size != QSize(1280, 720))
            return {};
        return QImage(m_slots[m_next].data(), 1280, 720, 1280 * 4, QImage::Format_ARGB32_Premultiplied);
    }
    QImage lastSent() const override
    {
        if (m_last < 0)
            return {};
        return QImage(m_slots[size_t(m_last)].data(), 1280, 720, 1280 * 4, QImage::Format_ARGB32_Premultiplied);
    }
    bool linked() const override { return true; }
    QString status() const override { return {}; }
    std::optional<bool> readWatching() override { return true; }

    std::atomic<quint64> sent{0};

private:
    std::vector<uchar> m_slots[2];
    size_t m_next = 0;
    int m_last = -1;
};

// The build's signed starter bundle, laid out as an installed bundle.
bool installStarter(const QString &bundlesDir)
{
    const QString from = QStringLiteral(KESTRO_STARTER_BUNDLE_DIR);
    const QString to = bundlesDir + QStringLiteral("/starter");
    if (from.isEmpty() || !QDir().mkpath(to) ||
        !QFile::copy(from + QStringLiteral("/manifest.json"), to + QStringLiteral("/manifest.json")))
        return false;
    QDirIterator files(from + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString target = to + QLatin1Char('/') + QDir(from + QStringLiteral("/files")).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(path, target))
            return false;
    }
    return true;
}

// A thread's name, its processor ticks (user and system) and how often it went
// to sleep and was woken again (its voluntary context switches).
struct ThreadTicks
{
    QByteArray name;
    double ticks = 0;
    double wakeups = 0;
};

// Processor ticks of this process and every process below it, by pid, and of
// each of their threads, by pid and thread id.
struct TreeTicks
{
    std::map<int, double> processes;
    std::map<std::pair<int, int>, ThreadTicks> threads;
};

// A thread's voluntary context switches so far, from its status file.
double voluntarySwitches(const QString &path)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    }
    return 0;
}

// The fields after the command's name in a stat file, from the state on.
QList<QByteArray> statFields(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

TreeTicks treeTicks()
{
    std::map<int, int> parents;
    std::map<int, double> ticks;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
        if (fields.size() < 13)
            continue;
        parents[pid] = fields[1].toInt();
        ticks[pid] = fields[11].toDouble() + fields[12].toDouble();
    }
    TreeTicks tree;
    const int self = int(::getpid());
    for (const auto &[pid, used] : ticks) {
        for (int up = pid; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == self) {
                tree.processes[pid] = used;
                break;
            }
        }
    }
    for (const auto &[pid, used] : tree.processes) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
            const QList<QByteArray> fields = statFields(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
            if (fields.size() < 13 || !comm.open(QIODevice::ReadOnly))
                continue;
            tree.threads[{pid, tid.toInt()}] = {
                comm.readAll().trimmed(), fields[11].toDouble() + fields[12].toDouble(),
                voluntarySwitches(tasks + QLatin1Char('/') + tid + QStringLiteral("/status"))};
        }
    }
    return tree;
}

// Runs the app's events for a while, waking for nothing of its own: a wait
// that polls (as the tests' waitUntil does, every 5 ms) would add 200 wake-ups
// a second to the main thread that no real session has.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A reply of the recogniser: the text it has just settled on, which it sends
// once and never again, then its running guess at what follows (none at the
// sentence's end, which it marks instead).
QString heard(const QString &settled, const QString &guess)
{
    QJsonArray tokens;
    if (!settled.isEmpty())
        tokens.append(QJsonObject{{QStringLiteral("text"), settled}, {QStringLiteral("is_final"), true}});
    if (guess.isEmpty())
        tokens.append(QJsonObject{{QStringLiteral("text"), QStringLiteral("<end>")}, {QStringLiteral("is_final"), true}});
    else
        tokens.append(QJsonObject{{QStringLiteral("text"), guess}, {QStringLiteral("is_final"), false}});
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("tokens"), tokens}}).toJson(QJsonDocument::Compact));
}

struct Figure
{
    double percent = -1;
    double seconds = 0;
    double framesPerSecond = 0;
    double overlayGrabsPerSecond = 0;
    double composedPerSecond = 0;
    double facePassesPerSecond = 0;
    int processes = 0;
    QString load;
};
Figure g_figure;

void BM_LiveWithCard(benchmark::State &state)
{
    QTemporaryDir data;
    FakeHttpServer server;
    DevBackend backend{server};
    server.listen();
    AppServices services = AppServices::inMemory(data.path());
    services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url().toString()}});
    auto camera = std::make_unique<BenchCamera>();
    auto sink = std::make_unique<BenchSink>();
    BenchSink *frames = sink.get();
    services.camera = std::move(camera);
    services.cameraSink = std::move(sink);
    AppModel model(services);
    if (!installStarter(model.bundleStore().bundlesDir())) {
        state.SkipWithError("the build has no starter bundle");
        return;
    }
    TestSupport::waitFor(model.account()->redeem(QStringLiteral("invite")));
    if (model.account()->state() != Account::State::SignedIn) {
        state.SkipWithError("no sign-in at the development backend");
        return;
    }
    model.start();
    OverlayHost &overlay = *model.overlay();
    MeetingController &meetings = *model.meetings();
    TestSupport::waitUntil([&] { return meetings.isLoaded(); }, 10000);
    meetings.newMeeting();
    if (!TestSupport::waitUntil(
            [&] { return overlay.stage().status() == OverlayHost::Status::live(QStringLiteral("starter")); }, 30000)) {
        state.SkipWithError("the card page never came up");
        return;
    }

    // The presenter speaks: a word every 300 ms as the recogniser's running
    // guess, settled with the next one, the sentence's end after its last word,
    // then the next sentence. The sentence is a long one, so the card grows over
    // several lines before it starts again.
    const QStringList words =
        QStringLiteral("so the plan for the next quarter is this we ship the new onboarding by the end of january "
                       "then the whole team moves on to the camera and the cards until the spring release")
            .split(QLatin1Char(' '));
    int said = 0;
    QTimer speech;
    QObject::connect(&speech, &QTimer::timeout, &model, [&] {
        const qsizetype inSentence = said % (words.size() + 1);
        const auto word = [&](qsizetype i) { return i == 0 ? words[i] : QStringLiteral(" ") + words[i]; };
        emit model.speechMessage(heard(inSentence > 0 ? word(inSentence - 1) : QString(),
                                       inSentence < words.size() ? word(inSentence) : QString()),
                                 Speaker::Me);
        ++said;
    });
    speech.start(300);
    if (!TestSupport::waitUntil([&] { return !overlay.stage().cards().isEmpty(); }, 10000) ||
        !TestSupport::waitUntil([&] { return model.compositor()->glassMask().has_value(); }, 10000)) {
        state.SkipWithError("no card came on screen");
        return;
    }
    // The first renders, the page's first frames and the face's first passes are not the steady state.
    runFor(5000);

    const int seconds = qEnvironmentVariableIsSet("KESTRO_BENCH_SECONDS")
                            ? qEnvironmentVariableIntValue("KESTRO_BENCH_SECONDS")
                            : 60;
    for (auto _ : state) {
        const TreeTicks before = treeTicks();
        const quint64 sentBefore = frames->sent;
        const quint64 grabsBefore = overlay.frames().grabs();
        const quint64 composedBefore = model.compositor()->compositions();
        const quint64 passesBefore = model.compositor()->facePasses();
        QElapsedTimer clock;
        clock.start();
        runFor(seconds * 1000);
        const double elapsed = clock.nsecsElapsed() / 1e9;
        const TreeTicks after = treeTicks();
        const auto percent = [elapsed](double ticks) { return 100 * ticks / double(::sysconf(_SC_CLK_TCK)) / elapsed; };
        double used = 0;
        // A process that ended in between is left out; one that began counts in full.
        for (const auto &[pid, ticks] : after.processes) {
            const double share = ticks - (before.processes.count(pid) ? before.processes.at(pid) : 0);
            used += share;
            // Where the time went, by process and thread, for whoever looks into the figure.
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            command.open(QIODevice::ReadOnly);
            const QByteArray line = command.readAll().replace('\0', ' ').left(120);
            std::fprintf(stderr, "  %5.1f %% of a core: %d %s\n", percent(share), pid, line.constData());
            // Threads of a tenth of the goal and more by name, the rest together;
            // with how often each was woken, which costs the most in the web
            // engine's processes, whose every frame and message hops threads.
            double rest = 0;
            double restWakeups = 0;
            for (auto it = after.threads.lower_bound({pid, 0}); it != after.threads.end() && it->first.first == pid; ++it) {
                const auto was = before.threads.find(it->first);
                const bool known = was != before.threads.end();
                const double thread = it->second.ticks - (known ? was->second.ticks : 0);
                const double wakeups = (it->second.wakeups - (known ? was->second.wakeups : 0)) / elapsed;
                if (percent(thread) >= kGoalPercent / 10) {
                    std::fprintf(stderr, "        %5.1f %%  %5.1f wake-ups a second  %d %s\n", percent(thread), wakeups,
                                 it->first.second, it->second.name.constData());
                } else {
                    rest += thread;
                    restWakeups += wakeups;
                }
            }
            std::fprintf(stderr, "        %5.1f %%  %5.1f wake-ups a second  other threads\n", percent(rest), restWakeups);
        }
        state.SetIterationTime(elapsed);
        g_figure.percent = percent(used);
        g_figure.seconds = elapsed;
        g_figure.framesPerSecond = double(frames->sent - sentBefore) / elapsed;
        g_figure.overlayGrabsPerSecond = double(overlay.frames().grabs() - grabsBefore) / elapsed;
        g_figure.composedPerSecond = double(model.compositor()->compositions() - composedBefore) / elapsed;
        g_figure.facePassesPerSecond = double(model.compositor()->facePasses() - passesBefore) / elapsed;
        g_figure.processes = int(after.processes.size());
        QFile loadavg(QStringLiteral("/proc/loadavg"));
        if (loadavg.open(QIODevice::ReadOnly))
            g_figure.load = QString::fromLatin1(loadavg.readAll()).section(QLatin1Char(' '), 0, 2);
    }
    speech.stop();
}
BENCHMARK(BM_LiveWithCard)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    OverlayHost::prepareProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("DISPLAY") ? "xcb" : "offscreen");
    if (::getuid() == 0 && !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --no-sandbox").trimmed());
    QApplication app(argc, argv);
    // The windows' renderer, and with it whether the web engine draws through
    // OpenGL, as the app chooses it.
    const std::unique_ptr<AppGraphics> graphics = AppGraphics::forProcess();
    if (graphics)
        graphics->apply();
    return runBenchmarks(argc, argv, [](const benchmark::BenchmarkReporter::Run &) -> std::optional<std::string> {
        if (g_figure.percent < 0)
            return std::nullopt;
        char line[400];
        std::snprintf(
            line, sizeof line,
            "live with a card on screen, whole tree (%d processes, %.0f s, %s): %.1f %% of a core, camera "
            "frames %.1f a second (%.1f composed), face passes over the whole picture %.1f a second, card page read "
            "back %.1f a second (goal < %.0f %%, baseline never measured) %s; load average %s on %ld processors",
            g_figure.processes, g_figure.seconds, qUtf8Printable(QGuiApplication::platformName()), g_figure.percent,
            g_figure.framesPerSecond, g_figure.composedPerSecond, g_figure.facePassesPerSecond,
            g_figure.overlayGrabsPerSecond, kGoalPercent, g_figure.percent < kGoalPercent ? "met" : "MISSED",
            qUtf8Printable(g_figure.load), ::sysconf(_SC_NPROCESSORS_ONLN));
        return std::string(line);
    });
}
