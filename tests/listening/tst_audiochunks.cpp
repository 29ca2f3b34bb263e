#include "listening/AudioConverter.h"
#include "listening/AudioSink.h"
#include "listening/ChunkLevel.h"
#include "listening/Chunker.h"
#include "listening/InputFailure.h"
#include "listening/PCM16k.h"
#include "platform/base/SerialQueue.h"

#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <deque>

#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(AudioFormat)

namespace {

QByteArray samples(std::initializer_list<std::int16_t> values, int repeat = 1)
{
    QByteArray bytes;
    for (int i = 0; i < repeat; ++i)
        for (std::int16_t value : values)
            bytes.append(reinterpret_cast<const char *>(&value), 2);
    return bytes;
}

// A recording handler: every chunk with its level.
struct Received
{
    QList<QByteArray> chunks;
    QList<float> levels;

    AudioSink::Callback callback()
    {
        return [this](const QByteArray &chunk, float level) {
            chunks.append(chunk);
            levels.append(level);
        };
    }
};

// Interleaved test tone in the given encoding: `left` and `right` scale a sine
// of `hz` (further channels copy the left one).
QByteArray tone(const AudioFormat &format, std::size_t frames, double hz, double left, double right,
                std::size_t startFrame = 0)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(frames) * format.bytesPerFrame());
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double t = double(startFrame + frame) / format.sampleRate;
        const double s = std::sin(2 * std::numbers::pi * hz * t);
        for (int channel = 0; channel < format.channelCount; ++channel) {
            const double value = s * (channel == 1 ? right : left);
            switch (format.sampleType) {
            case SampleType::Float32: {
                const float v = float(value);
                bytes.append(reinterpret_cast<const char *>(&v), 4);
                break;
            }
            case SampleType::Int16: {
                const auto v = std::int16_t(std::lround(value * 32767));
                bytes.append(reinterpret_cast<const char *>(&v), 2);
                break;
            }
            case SampleType::Int32: {
                const auto v = std::int32_t(std::llround(value * 2147483647.0));
                bytes.append(reinterpret_cast<const char *>(&v), 4);
                break;
            }
            }
        }
    }
    return bytes;
}

// Feeds `seconds` of tone through a fresh converter in buffers of `bufferFrames`
// and returns all PCM16k bytes that came out.
QByteArray convertTone(const AudioFormat &format, std::size_t bufferFrames, double seconds, double hz, double left,
                       double right)
{
    auto converter = AudioConverter::create(format);
    if (!converter)
        return {};
    QByteArray out;
    const auto total = std::size_t(seconds * format.sampleRate);
    for (std::size_t done = 0; done < total; done += bufferFrames) {
        const QByteArray in = tone(format, bufferFrames, hz, left, right, done);
        out.append(convertToPCM16k({in.constData(), bufferFrames}, *converter));
    }
    return out;
}

// The later half of a PCM16k stream, well past the resampler's start-up; cut on
// a sample boundary.
QByteArrayView secondHalf(const QByteArray &pcm)
{
    return QByteArrayView(pcm).sliced(pcm.size() / 4 * 2);
}

constexpr AudioFormat stereoFloat48k{48000.0, 2, SampleType::Float32};

} // namespace

class TestAudioChunks : public QObject
{
    Q_OBJECT

private slots:
    void level_data()
    {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<float>("expected");
        QTest::addColumn<float>("tolerance");

        QTest::addRow("empty") << QByteArray() << -120.0f << 0.0f;
        QTest::addRow("one byte") << QByteArray(1, '\x7f') << -120.0f << 0.0f;
        QTest::addRow("silence") << samples({0}, 1600) << -120.0f << 0.0f;
        QTest::addRow("full scale positive")
            << samples({32767}, 1600) << float(20 * std::log10(32767.0 / 32768.0)) << 1e-5f;
        QTest::addRow("full scale negative") << samples({-32768}, 1600) << 0.0f << 0.0f;
        QTest::addRow("odd trailing byte ignored") << samples({-32768}, 1600) + QByteArray(1, '\0') << 0.0f << 0.0f;
        QTest::addRow("half scale square") << samples({16384, -16384}, 800) << float(20 * std::log10(0.5)) << 1e-4f;
        // One sample of 4 in 1600: RMS 4/32768/40.
        QTest::addRow("one small sample in a chunk")
            << samples({4}) + samples({0}, 1599) << float(20 * std::log10(4.0 / 32768.0 / 40.0)) << 1e-3f;
        // Counts that are not a multiple of eight: the last samples count as much.
        QTest::addRow("full scale after the last eight")
            << samples({0}, 1600) + samples({-32768}) << float(20 * std::log10(1 / std::sqrt(1601.0))) << 1e-5f;
        QTest::addRow("seven samples") << samples({-32768}, 7) << 0.0f << 0.0f;
        // Below 1e-6 RMS the level stops at -120 rather than falling further.
        QTest::addRow("quieter than the bottom") << samples({1}) + samples({0}, 160000 - 1) << -120.0f << 0.0f;
    }

    void level()
    {
        QFETCH(QByteArray, pcm);
        QFETCH(float, expected);
        QFETCH(float, tolerance);
        const float got = chunkLevel(pcm);
        if (tolerance == 0)
            QCOMPARE(got, expected);
        else
            QVERIFY2(std::abs(got - expected) <= tolerance, qPrintable(QStringLiteral("%1 vs %2").arg(got).arg(expected)));
    }

    // Once nobody else holds a chunk any more, the chunker gathers the next one in
    // its buffer. A chunk still held must never change, however long it is held
    // and whichever thread lets it go: here some are kept on the capture thread for
    // a few chunks, and all travel to a queue that now and then falls behind, as
    // the sender's does. Nothing is lost or repeated on the way.
    void chunksHeldElsewhereNeverChange()
    {
        struct Held
        {
            QByteArray chunk;
            QByteArray asHandedOn;
        };
        std::deque<Held> keptHere;
        QByteArray seenByQueue;
        std::atomic<int> changed{0};
        int handedOn = 0;
        {
            SerialQueue queue(QStringLiteral("ai.brightloom.kestro.test"));
            AudioSink sink;
            sink.setHandler([&](const QByteArray &chunk, float) {
                const QByteArray asHandedOn(chunk.constData(), chunk.size()); // a deep copy
                const int number = handedOn++;
                if (number % 3 == 0)
                    keptHere.push_back({chunk, asHandedOn});
                queue.async([&, chunk, asHandedOn, number] {
                    if (number % 10 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(500)); // falls behind
                    if (chunk != asHandedOn)
                        ++changed;
                    seenByQueue.append(chunk);
                });
            });
            Chunker chunker;
            QByteArray all;
            std::uint16_t next = 0;
            for (int i = 0; i < 6000; ++i) {
                QByteArray bytes;
                const int samplesNow = 100 + (i * 37) % 500;
                for (int s = 0; s < samplesNow; ++s, ++next)
                    bytes.append(reinterpret_cast<const char *>(&next), 2);
                all.append(bytes);
                chunker.append(bytes, sink);
                while (keptHere.size() > 4) {
                    if (keptHere.front().chunk != keptHere.front().asHandedOn)
                        ++changed;
                    keptHere.pop_front();
                }
                if (i % 40 == 0)
                    queue.drain(); // lets the queue catch up, so that buffers come free
            }
            queue.drain();
            for (const Held &held : keptHere)
                if (held.chunk != held.asHandedOn)
                    ++changed;
            QCOMPARE(seenByQueue, all.first(all.size() - chunker.pendingBytes()));
        }
        QVERIFY(handedOn > 1000);
        QCOMPARE(changed.load(), 0);
    }

    void chunkerBoundary_data()
    {
        QTest::addColumn<QList<int>>("appends");
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::addColumn<int>("leftOver");

        // 48 kHz in 512-frame buffers converts to about 340 bytes each: the tenth
        // buffer crosses 3200 and goes whole into the chunk.
        QTest::addRow("ten buffers of 340") << QList<int>(10, 340) << QList<int>{3400} << 0;
        QTest::addRow("nine buffers wait") << QList<int>(9, 340) << QList<int>{} << 3060;
        QTest::addRow("exactly 3200 is handed on") << QList<int>{1600, 1600} << QList<int>{3200} << 0;
        QTest::addRow("one short of 3200 waits") << QList<int>{1600, 1598} << QList<int>{} << 3198;
        QTest::addRow("one big buffer is not split") << QList<int>{9000} << QList<int>{9000} << 0;
        QTest::addRow("empty conversions change nothing") << QList<int>{3000, 0, 0, 200} << QList<int>{3200} << 0;
        QTest::addRow("a chunk is all since the last") << QList<int>{3300, 100, 3100, 50} << QList<int>{3300, 3200} << 50;
    }

    void chunkerBoundary()
    {
        QFETCH(QList<int>, appends);
        QFETCH(QList<int>, chunkSizes);
        QFETCH(int, leftOver);

        AudioSink sink;
        Received received;
        sink.setHandler(received.callback());
        Chunker chunker;
        QByteArray all;
        std::int16_t next = 0;
        for (int size : appends) {
            QByteArray bytes;
            for (int i = 0; i < size / 2; ++i, ++next)
                bytes.append(reinterpret_cast<const char *>(&next), 2);
            all.append(bytes);
            chunker.append(bytes, sink);
        }

        QList<int> sizes;
        for (const QByteArray &chunk : std::as_const(received.chunks))
            sizes.append(int(chunk.size()));
        QCOMPARE(sizes, chunkSizes);
        QCOMPARE(chunker.pendingBytes(), leftOver);
        // In order, nothing lost or repeated, and each level is that chunk's own.
        QCOMPARE(received.chunks.join(), all.first(all.size() - leftOver));
        for (int i = 0; i < received.chunks.size(); ++i)
            QCOMPARE(received.levels[i], chunkLevel(received.chunks[i]));
    }

    void sinkWithoutHandlerDrops()
    {
        AudioSink sink;
        sink.deliver(samples({1, 2}), -90); // nothing to call: must simply return
        Received received;
        sink.setHandler(received.callback());
        sink.deliver(samples({1, 2}), -90);
        sink.setHandler({});
        sink.deliver(samples({3, 4}), -80);
        QCOMPARE(received.chunks.size(), 1);
        QCOMPARE(received.levels, QList<float>{-90});
    }

    // The capture thread is inside the old handler when the handler is replaced:
    // the swap must not wait for it, that chunk stays with the old handler, and
    // the next one goes to the new handler.
    void sinkSwapDuringDelivery()
    {
        AudioSink sink;
        QSemaphore entered;
        QSemaphore release;
        QList<QByteArray> toOld;
        QList<QByteArray> toNew;
        sink.setHandler([&](const QByteArray &chunk, float) {
            toOld.append(chunk);
            entered.release();
            release.acquire();
        });

        std::thread capture([&] {
            sink.deliver("first", 0);
            sink.deliver("second", 0);
        });
        QVERIFY(entered.tryAcquire(1, 5000));
        sink.setHandler([&](const QByteArray &chunk, float) { toNew.append(chunk); });
        release.release();
        capture.join();

        QCOMPARE(toOld, QList<QByteArray>{"first"});
        QCOMPARE(toNew, QList<QByteArray>{"second"});
    }

    void converterRejectsUnusableFormats_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addRow("no channels") << AudioFormat{48000.0, 0, SampleType::Float32};
        QTest::addRow("no rate") << AudioFormat{0.0, 2, SampleType::Float32};
        QTest::addRow("negative rate") << AudioFormat{-44100.0, 1, SampleType::Int16};
    }

    void converterRejectsUnusableFormats()
    {
        QFETCH(AudioFormat, format);
        QVERIFY(!AudioConverter::create(format));
    }

    void convertEmptyBuffer()
    {
        auto converter = AudioConverter::create(stereoFloat48k);
        QVERIFY(converter);
        QVERIFY(convertToPCM16k({nullptr, 0}, *converter).isEmpty());
    }

    // Any rate comes out at 16 kHz: over a long run the output matches the input's
    // length, short only by what the resampler still holds (its filter delay,
    // which must stay put rather than grow with every buffer).
    void convertKeepsDuration_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("bufferFrames");

        QTest::addRow("48 kHz, 512") << 48000.0 << 512;
        QTest::addRow("48 kHz, 10") << 48000.0 << 10;
        QTest::addRow("48 kHz, 4800") << 48000.0 << 4800;
        QTest::addRow("44.1 kHz, 441") << 44100.0 << 441;
        QTest::addRow("96 kHz, 4096") << 96000.0 << 4096;
        QTest::addRow("16 kHz, 160") << 16000.0 << 160;
        QTest::addRow("8 kHz, 80") << 8000.0 << 80;
    }

    void convertKeepsDuration()
    {
        QFETCH(double, rate);
        QFETCH(int, bufferFrames);

        const AudioFormat format{rate, 1, SampleType::Float32};
        auto converter = AudioConverter::create(format);
        QVERIFY(converter);
        const QByteArray in = tone(format, bufferFrames, 440, 0.5, 0.5);
        const int buffers = int(std::ceil(5 * rate / bufferFrames));
        qsizetype bytes = 0;
        for (int i = 0; i < buffers; ++i) {
            const QByteArrayView out = convertToPCM16k({in.constData(), std::size_t(bufferFrames)}, *converter);
            QCOMPARE(out.size() % 2, 0);
            bytes += out.size();
        }
        const double inFrames16k = double(buffers) * bufferFrames * 16000 / rate;
        const double missing = inFrames16k - bytes / 2.0;
        // libsoxr works in blocks: it holds back some 40 ms at 44.1 and 48 kHz and
        // up to 120 ms at 8 kHz. Input that was refused would add up far beyond.
        QVERIFY2(missing >= -1 && missing <= 0.125 * 16000, qPrintable(QStringLiteral("missing %1 frames").arg(missing)));
    }

    // Converting straight into the chunk being gathered must give the chunks that
    // converting and then appending gives: the same bytes, cut at the same
    // buffers, with the same levels, from the first buffer on (the resampler's
    // start, when buffers give nothing) and with a pending remainder kept.
    void convertStraightIntoTheChunk_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<int>("bufferFrames");

        QTest::addRow("stereo float 48 kHz, 480") << stereoFloat48k << 480;
        QTest::addRow("stereo float 48 kHz, 128") << stereoFloat48k << 128;
        QTest::addRow("stereo float 48 kHz, 3") << stereoFloat48k << 3;
        QTest::addRow("stereo float 48 kHz, 9600") << stereoFloat48k << 9600;
        QTest::addRow("mono int16 44.1 kHz, 441") << AudioFormat{44100.0, 1, SampleType::Int16} << 441;
        QTest::addRow("mono float 16 kHz, 160") << AudioFormat{16000.0, 1, SampleType::Float32} << 160;
    }

    void convertStraightIntoTheChunk()
    {
        QFETCH(AudioFormat, format);
        QFETCH(int, bufferFrames);

        auto viaView = AudioConverter::create(format);
        auto straight = AudioConverter::create(format);
        QVERIFY(viaView && straight);
        AudioSink viewSink;
        AudioSink straightSink;
        Received fromView;
        Received fromStraight;
        viewSink.setHandler(fromView.callback());
        straightSink.setHandler(fromStraight.callback());
        Chunker viewChunker;
        Chunker straightChunker;

        const auto frames = std::size_t(bufferFrames);
        const int buffers = int(2.5 * format.sampleRate / bufferFrames) + 1;
        for (int b = 0; b < buffers; ++b) {
            const QByteArray in = tone(format, frames, 300 + b % 7 * 40, 0.4, 0.2, std::size_t(b) * frames);
            viewChunker.append(convertToPCM16k({in.constData(), frames}, *viaView), viewSink);
            straightChunker.convertAndAppend({in.constData(), frames}, *straight, straightSink);
            QCOMPARE(straightChunker.pendingBytes(), viewChunker.pendingBytes());
        }
        QVERIFY(fromView.chunks.size() >= 10);
        QCOMPARE(fromStraight.chunks, fromView.chunks);
        QCOMPARE(fromStraight.levels, fromView.levels);
    }

    // 48 kHz in 512-frame buffers: about 170 frames per conversion; the first
    // chunk comes after the tenth buffer plus the resampler's start-up delay, and
    // holds everything converted up to it.
    void convertAndChunk48k()
    {
        auto converter = AudioConverter::create(stereoFloat48k);
        QVERIFY(converter);
        AudioSink sink;
        Received received;
        sink.setHandler(received.callback());
        Chunker chunker;

        const int firstChunkLatest = 10 + int(std::ceil(0.032 * 48000 / 512)) + 1;
        int firstChunkAt = -1;
        qsizetype converted = 0;
        qsizetype steadyBytes = 0;
        for (int i = 0; i < 200; ++i) {
            const QByteArray in = tone(stereoFloat48k, 512, 440, 0.5, 0.5, std::size_t(i) * 512);
            const QByteArrayView out = convertToPCM16k({in.constData(), 512}, *converter);
            converted += out.size();
            if (i >= 100)
                steadyBytes += out.size();
            chunker.append(out, sink);
            if (firstChunkAt < 0 && !received.chunks.isEmpty()) {
                firstChunkAt = i + 1;
                QCOMPARE(received.chunks.first().size(), converted);
            }
        }
        QVERIFY2(firstChunkAt >= 10 && firstChunkAt <= firstChunkLatest,
                 qPrintable(QStringLiteral("first chunk after buffer %1").arg(firstChunkAt)));
        QVERIFY(received.chunks.first().size() < 3200 + 2 * 512);
        // 100 buffers of 512 at 48 kHz are 17066.7 frames at 16 kHz; libsoxr hands
        // them out in uneven blocks, so allow one block either way.
        QVERIFY2(std::abs(steadyBytes / 2.0 - 100 * 512 / 3.0) <= 512,
                 qPrintable(QStringLiteral("%1 frames in 100 buffers").arg(steadyBytes / 2)));
        for (const QByteArray &chunk : std::as_const(received.chunks))
            QVERIFY(chunk.size() >= 3200);
    }

    // Channels are mixed to one by averaging, whatever the sample encoding, and
    // the level survives the trip.
    void convertDownmix_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<float>("level");

        const float halfSine = float(20 * std::log10(0.5 / std::sqrt(2.0)));
        const float quarterSine = float(20 * std::log10(0.25 / std::sqrt(2.0)));
        for (SampleType type : {SampleType::Float32, SampleType::Int16, SampleType::Int32}) {
            const char *name = type == SampleType::Float32 ? "f32" : type == SampleType::Int16 ? "s16" : "s32";
            const AudioFormat stereo{48000.0, 2, type};
            QTest::addRow("%s stereo, both", name) << stereo << 0.5 << 0.5 << halfSine;
            QTest::addRow("%s stereo, left only", name) << stereo << 0.5 << 0.0 << quarterSine;
            QTest::addRow("%s stereo, opposite", name) << stereo << 0.5 << -0.5 << -120.0f;
            QTest::addRow("%s mono 44.1k", name) << AudioFormat{44100.0, 1, type} << 0.5 << 0.5 << halfSine;
        }
        QTest::addRow("f32 six channels") << AudioFormat{48000.0, 6, SampleType::Float32} << 0.5 << 0.5 << halfSine;
    }

    void convertDownmix()
    {
        QFETCH(AudioFormat, format);
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(float, level);

        const QByteArray out = convertTone(format, 480, 1.0, 1000, left, right);
        QVERIFY(out.size() > 20000);
        // Judge the second half, well past the filter's start-up.
        const float got = chunkLevel(secondHalf(out));
        QVERIFY2(std::abs(got - level) <= 0.1f, qPrintable(QStringLiteral("%1 dB").arg(got)));
    }

    // Stereo float is averaged exactly as (left + right) × 0.5 in single
    // precision, whatever the buffer's length: the same bytes come out as from
    // that mono signal.
    void stereoFloatDownmixIsExact_data()
    {
        QTest::addColumn<int>("bufferFrames");
        QTest::addRow("480") << 480;
        QTest::addRow("479") << 479;
        QTest::addRow("3") << 3;
        QTest::addRow("1027") << 1027;
    }

    void stereoFloatDownmixIsExact()
    {
        QFETCH(int, bufferFrames);
        auto stereo = AudioConverter::create(stereoFloat48k);
        auto mono = AudioConverter::create(AudioFormat{48000.0, 1, SampleType::Float32});
        QVERIFY(stereo && mono);
        std::vector<float> interleaved;
        std::vector<float> averaged;
        unsigned noise = 99;
        for (int frame = 0; frame < 24000; ++frame) {
            noise = noise * 1664525u + 1013904223u;
            const float left = float(0.4 * std::sin(frame * 0.031)) + float(noise >> 9) * 1e-8f;
            const float right = float(0.3 * std::sin(frame * 0.017 + 1)) - float(noise >> 11) * 1e-8f;
            interleaved.insert(interleaved.end(), {left, right});
            averaged.push_back((left + right) * 0.5f);
        }
        QByteArray fromStereo;
        QByteArray fromMono;
        for (std::size_t at = 0; at + bufferFrames <= averaged.size(); at += bufferFrames) {
            fromStereo.append(convertToPCM16k({interleaved.data() + 2 * at, std::size_t(bufferFrames)}, *stereo));
            fromMono.append(convertToPCM16k({averaged.data() + at, std::size_t(bufferFrames)}, *mono));
        }
        QVERIFY(fromStereo.size() > 10000);
        QCOMPARE(fromStereo, fromMono);
    }

    // The converter rounds libsoxr's float output to 16 bits itself; every sample
    // must be the one libsoxr's own 16-bit output (no dither) gives for the same
    // input, at any buffer size, including clipped and non-finite ones.
    void convertMatchesTheResamplersOwnRounding_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("bufferFrames");
        QTest::addColumn<int>("kind");

        const QList<int> sizes{480, 128, 1027, 3};
        const char *kinds[] = {"speech-like", "overdriven tone", "square wave ringing past full scale", "faint noise",
                               "wild values with inf and NaN"};
        for (int size : sizes)
            for (int kind = 0; kind < 5; ++kind)
                QTest::addRow("48 kHz, %d, %s", size, kinds[kind]) << 48000.0 << size << kind;
        QTest::addRow("44.1 kHz, 441, speech-like") << 44100.0 << 441 << 0;
        QTest::addRow("44.1 kHz, 441, overdriven tone") << 44100.0 << 441 << 1;
    }

    void convertMatchesTheResamplersOwnRounding()
    {
        QFETCH(double, rate);
        QFETCH(int, bufferFrames);
        QFETCH(int, kind);

        std::vector<float> input(std::size_t(rate * 2));
        unsigned noise = 4242;
        for (std::size_t i = 0; i < input.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const float random = float(noise >> 8) / float(1u << 24) - 0.5f;
            const double t = double(i) / rate;
            switch (kind) {
            case 0:
                input[i] = float(0.3 * std::sin(2 * std::numbers::pi * 180 * t)) * float((i / 6000) % 2) + random * 0.004f;
                break;
            case 1:
                input[i] = float(1.7 * std::sin(2 * std::numbers::pi * 440 * t));
                break;
            case 2:
                input[i] = (i / 300) % 2 ? 1.0f : -1.0f;
                break;
            case 3:
                input[i] = random * 2e-5f;
                break;
            default:
                input[i] = random * 4e5f;
                break;
            }
        }
        if (kind == 4) {
            input[input.size() / 3] = std::numeric_limits<float>::infinity();
            input[input.size() / 2] = std::numeric_limits<float>::quiet_NaN();
        }

        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        soxr_error_t error = nullptr;
        soxr_t reference = soxr_create(rate, 16000, 1, &error, &io, nullptr, nullptr);
        QVERIFY(!error && reference);
        std::vector<std::int16_t> expected(input.size());
        std::size_t used = 0;
        std::size_t made = 0;
        QVERIFY(!soxr_process(reference, input.data(), input.size(), &used, expected.data(), expected.size(), &made));
        soxr_delete(reference);
        QCOMPARE(used, input.size());
        expected.resize(made);

        auto converter = AudioConverter::create(AudioFormat{rate, 1, SampleType::Float32});
        QVERIFY(converter);
        QByteArray out;
        for (std::size_t at = 0; at + bufferFrames <= input.size(); at += bufferFrames)
            out.append(convertToPCM16k({input.data() + at, std::size_t(bufferFrames)}, *converter));

        // The reference took all the input at once; the converter may hold back
        // the last block or so of it.
        const qsizetype common = std::min(out.size() / 2, qsizetype(expected.size()));
        QVERIFY2(common > qsizetype(rate * 1.8 / 3 / (rate / 16000)),
                 qPrintable(QStringLiteral("only %1 samples").arg(common)));
        int mismatches = 0;
        for (qsizetype i = 0; i < common; ++i) {
            std::int16_t got;
            std::memcpy(&got, out.constData() + 2 * i, 2);
            if (got != expected[std::size_t(i)] && ++mismatches <= 5)
                qWarning("sample %lld: %d, expected %d", qlonglong(i), got, expected[std::size_t(i)]);
        }
        QCOMPARE(mismatches, 0);
        if (kind == 4) {
            // The row is only worth its name if clipped and NaN samples came out.
            QVERIFY(std::count(expected.begin(), expected.end(), std::int16_t(32767)) > 0);
            QVERIFY(std::count(expected.begin(), expected.end(), std::int16_t(-32768)) > 0);
        }
    }

    // A tone above 8 kHz cannot exist at 16 kHz: it must be filtered out, not
    // folded back into the speech band.
    void convertFiltersAboveNyquist()
    {
        const QByteArray out = convertTone(stereoFloat48k, 512, 1.0, 12000, 0.5, 0.5);
        QVERIFY(out.size() > 20000);
        const float got = chunkLevel(secondHalf(out));
        QVERIFY2(got < -60, qPrintable(QStringLiteral("%1 dB").arg(got)));
    }

    // Float input may go past full scale; such samples must clip at the 16-bit
    // limits, never wrap around to the opposite sign.
    void overdrivenInputClips()
    {
        const QByteArray out = convertTone(AudioFormat{48000.0, 1, SampleType::Float32}, 480, 1.0, 440, 1.5, 1.5);
        QVERIFY(out.size() > 20000);
        std::int16_t lowest = 0;
        std::int16_t highest = 0;
        int largestStep = 0;
        std::int16_t previous = 0;
        for (qsizetype i = 0; i + 1 < out.size(); i += 2) {
            std::int16_t sample;
            std::memcpy(&sample, out.constData() + i, 2);
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
            largestStep = std::max(largestStep, std::abs(int(sample) - int(previous)));
            previous = sample;
        }
        QCOMPARE(highest, std::int16_t(32767));
        QCOMPARE(lowest, std::int16_t(-32768));
        QVERIFY2(largestStep < 16384, qPrintable(QStringLiteral("a jump of %1").arg(largestStep)));
    }

    void inputFailureTexts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        QTest::addRow("no microphone") << InputFailure::noMicrophone().message() << "No microphone found";
        QTest::addRow("not ready") << InputFailure::microphoneNotReady().message() << "The microphone isn't ready";
        QTest::addRow("mic format") << InputFailure::microphoneFormatUnsupported().message()
                                    << "The microphone's format isn't supported";
        QTest::addRow("mic start, negative")
            << InputFailure::microphoneDidNotStart(-10851).message() << "The microphone didn't start (-10851)";
        QTest::addRow("mic start, positive")
            << InputFailure::microphoneDidNotStart(6).message() << "The microphone didn't start (6)";
        QTest::addRow("older system") << InputFailure::callAudioNeedsNewerSystem().message()
                                      << "Hearing the call needs PulseAudio 0.9.11";
        QTest::addRow("call format") << InputFailure::callAudioFormatUnsupported().message()
                                     << "The call's audio format isn't supported";
        QTest::addRow("call step") << InputFailure::callAudioStepFailed("create the tap", -50).message()
                                   << "Couldn't create the tap for the call's audio (-50)";
    }

    void inputFailureTexts()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(message, expected);
    }
};

QTEST_GUILESS_MAIN(TestAudioChunks)
#include "tst_audiochunks.moc"
