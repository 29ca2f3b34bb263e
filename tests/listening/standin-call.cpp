// A stand-in for a call app: one process that holds the microphone (records the
// default source) and plays the other side of the call (a 16-bit PCM WAV file,
// over and over) until it is stopped or its time is up.
//
//   kestro-standin-call <file.wav> [seconds] [seconds before it starts playing]

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Wav
{
    pa_sample_spec spec{PA_SAMPLE_S16LE, 0, 0};
    std::vector<char> data;
};

// char may be signed, so each byte is made unsigned first, and the top one is widened before its
// shift to keep it out of int's sign bit. Bytes 80 3E 00 00 give 0x3E80, which is 16000.
std::uint32_t le32(const char *p)
{
    return std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8 | std::uint8_t(p[2]) << 16 |
           std::uint32_t(std::uint8_t(p[3])) << 24;
}

std::uint16_t le16(const char *p)
{
    return static_cast<std::uint16_t>(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8);
}

// Loads the whole file and walks its chunks, skipping the kinds it doesn't use. A file that can't
// be opened yields no bytes and fails the first check.
bool readWav(const char *path, Wav &wav)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    std::size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size()) {
        const char *chunk = bytes.data() + at;
        std::size_t size = le32(chunk + 4);
        at += 8;
        // A streamed WAV (espeak-ng --stdout) leaves the data size open.
        if (size > bytes.size() - at)
            size = bytes.size() - at;
        // The size has been cut to what is left in the file, so 16 or more means the reads up to
        // offset 15 stay inside it.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            if (le16(bytes.data() + at) != 1 || le16(bytes.data() + at + 14) != 16)
                return false;
            wav.spec.channels = static_cast<std::uint8_t>(le16(bytes.data() + at + 2));
            wav.spec.rate = le32(bytes.data() + at + 4);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            wav.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        }
        // RIFF pads odd chunks to an even length: a size of 5 moves on by 6.
        at += size + (size & 1);
    }
    // Has to come before the modulo below: a valid spec has a frame size above zero.
    if (!haveFormat || !pa_sample_spec_valid(&wav.spec))
        return false;
    // pa_simple_write takes whole frames only. In 16-bit stereo a frame is 4 bytes, so 1002 bytes
    // become 1000.
    wav.data.resize(wav.data.size() - wav.data.size() % pa_frame_size(&wav.spec));
    return !wav.data.empty();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.wav> [seconds] [delay]\n", argv[0]);
        return 2;
    }
    Wav wav;
    if (!readWav(argv[1], wav)) {
        std::fprintf(stderr, "standin-call: %s is not a 16-bit PCM WAV file\n", argv[1]);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    // Counted from before the streams open, so connecting and the start delay use up part of the
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<bool> done{false};

    int error = 0;
    const pa_sample_spec micSpec{PA_SAMPLE_S16LE, 16000, 1};
    pa_simple *mic = pa_simple_new(nullptr, "Stand-in call", PA_STREAM_RECORD, nullptr, "microphone", &micSpec, nullptr,
                                   nullptr, &error);
    if (!mic) {
        std::fprintf(stderr, "standin-call: no microphone: %s\n", pa_strerror(error));
        return 1;
    }
    pa_simple *speaker = pa_simple_new(nullptr, "Stand-in call", PA_STREAM_PLAYBACK, nullptr, "the other side",
                                       &wav.spec, nullptr, nullptr, &error);
    if (!speaker) {
        std::fprintf(stderr, "standin-call: no speaker: %s\n", pa_strerror(error));
        pa_simple_free(mic);
        return 1;
    }

    // Reads 100 ms at a time (1600 samples of 2 bytes) and throws it away. Either thread sets done
    // to stop the other, here also when the microphone fails.
    std::thread listening([&] {
        std::vector<char> buffer(3200);
        while (!done && pa_simple_read(mic, buffer.data(), buffer.size(), nullptr) >= 0) {
        }
        done = true;
    });

    std::printf("ready\n");
    std::fflush(stdout);
    // A call app often takes the microphone before anyone speaks.
    const int delay = argc > 3 ? std::atoi(argv[3]) : 0;
    for (int tenth = 0; tenth < delay * 10 && !done && std::chrono::steady_clock::now() < deadline; ++tenth)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t step = pa_usec_to_bytes(100000, &wav.spec);
    std::size_t at = 0;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Both operands are whole frames, so the position stays on a frame boundary. With 10000
        // bytes and a step of 4410 the writes are 4410, 4410 and 1180, then it wraps to 0.
        const std::size_t n = std::min(step, wav.data.size() - at);
        if (pa_simple_write(speaker, wav.data.data() + at, n, &error) < 0)
            break;
        at = (at + n) % wav.data.size();
    }
    done = true;
    // The thread still reads from mic, so it must end before mic is freed.
    listening.join();
    pa_simple_free(speaker);
    pa_simple_free(mic);
    return 0;
}
