// One speaker's whole path, as the capture thread and the sender's queue run it:
// 48 kHz stereo float buffers → PCM16k conversion → chunker → level → voice gate
// → sender → a stream that drops every message. Figures are CPU time of the whole
// process (both threads) per second of audio; the factor is how much faster than
// real time that is. The goal is at least 4000 times, from 2,712 before.

#include "listening/AudioConverter.h"
#include "listening/AudioSender.h"
#include "listening/AudioSink.h"
#include "listening/AudioStream.h"
#include "listening/Chunker.h"
#include "platform/base/Clock.h"

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double inputRate = 48000;
constexpr int channels = 2;

class NullStream final : public AudioStream
{
public:
    void sendBinary(const QByteArray &message) override { benchmark::DoNotOptimize(message.constData()); }
};

// The sender reads the uptime once per chunk. Read at the benchmark's pace, real
// uptime would crowd thousands of chunks into the voice gate's 0.35 s window,
// which live audio never does; so each reading is one chunk (0.1 s) later, as if
// the audio arrived in real time.
class AudioPacedClock final : public Clock
{
public:
    double now() const override { return uptime(); }
    double uptime() const override { return m_ticks.fetch_add(1, std::memory_order_relaxed) * 0.1; }
    std::unique_ptr<Timer> createTimer(QObject *) override { return nullptr; }

private:
    mutable std::atomic<long long> m_ticks{0};
};

// One second of stereo "speech": a voiced tone switched on and off every
// quarter second over a faint noise floor, so the gate sees quiet and loud.
std::vector<float> oneSecondOfSpeech()
{
    std::vector<float> samples(std::size_t(inputRate) * channels);
    unsigned noise = 12345;
    for (std::size_t frame = 0; frame < std::size_t(inputRate); ++frame) {
        noise = noise * 1664525u + 1013904223u;
        const float hiss = (float(noise >> 8) / float(1u << 24) - 0.5f) * 0.002f;
        const bool voiced = (frame / 12000) % 2 == 0;
        const double t = frame / inputRate;
        const float voice = voiced ? float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) +
                                           0.1 * std::sin(2 * std::numbers::pi * 720 * t))
                                   : 0.0f;
        samples[frame * channels] = voice + hiss;
        samples[frame * channels + 1] = voice * 0.8f + hiss;
    }
    return samples;
}

// One second of audio through the capture thread's share of the path; apart so
// that a profiler can count it alone, without the set-up around it.
[[gnu::noinline]] void feedOneSecond(const std::vector<float> &speech, std::size_t bufferFrames,
                                     AudioConverter &converter, Chunker &chunker, AudioSink &sink)
{
    const std::size_t frames = std::size_t(inputRate);
    for (std::size_t at = 0; at + bufferFrames <= frames; at += bufferFrames)
        chunker.convertAndAppend({speech.data() + at * channels, bufferFrames}, converter, sink);
}

void wholePath(benchmark::State &state)
{
    const auto bufferFrames = std::size_t(state.range(0));
    const bool attached = state.range(1) != 0;
    const std::vector<float> speech = oneSecondOfSpeech();

    auto converter = AudioConverter::create({inputRate, channels, SampleType::Float32});
    AudioPacedClock clock;
    AudioSender sender(&clock);
    if (attached)
        sender.attach(std::make_shared<NullStream>());
    AudioSink sink;
    sink.setHandler([&sender](const QByteArray &chunk, float level) { sender.push(chunk, level); });
    Chunker chunker;

    // The queue's share counts too, so the run drains it before it ends. Live
    // capture never waits for the sender, though: a drain after every second
    // found it busy and cost the capture thread a sleep and a wake that live audio
    // doesn't pay, so the backlog is let go only every ten seconds of audio.
    constexpr benchmark::IterationCount drainEvery = 10;
    benchmark::IterationCount done = 0;
    for (auto _ : state) {
        feedOneSecond(speech, bufferFrames, *converter, chunker, sink);
        if (++done % drainEvery == 0 || done == state.max_iterations)
            sender.drain();
    }
    state.SetLabel(attached ? "attached" : "backlog");
}

BENCHMARK(wholePath)
    ->ArgNames({"frames", "attached"})
    ->Args({480, 1})
    ->Args({480, 0})
    ->Args({128, 1})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // How much faster than real time each run was; one iteration is one second of audio.
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.run_type != FigureReporter::Run::RT_Iteration || run.cpu_accumulated_time <= 0)
            return std::nullopt;
        const double cpuPerSecond = run.cpu_accumulated_time / double(run.iterations);
        constexpr double goal = 4000;
        constexpr double baseline = 2712;
        const double factor = 1.0 / cpuPerSecond;
        char line[240];
        std::snprintf(line, sizeof line,
                      "%s: %.0f us CPU per second of audio; audio path %.0fx real time (goal >= %.0fx, baseline "
                      "%.0fx) %s",
                      run.benchmark_name().c_str(), cpuPerSecond * 1e6, factor, goal, baseline,
                      factor >= goal ? "met" : "missed");
        return std::string(line);
    });
}
