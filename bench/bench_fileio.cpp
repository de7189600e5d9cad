// Reading every channel of a 60 s, 48 kHz, 24-bit file into 32-bit samples through
// CAudioChannel (as the editing code reads: one channel at a time, 16384-sample windows),
// against a plain fread + unpack loop over the same file in the same run.  Prints the ratios
// at the end: mono is meant to stay within 2x of the plain loop, stereo within 4x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"

namespace {

constexpr int kRate = 48000;
// 2,880,000 frames per channel: 175 full windows of kWindow and a last one of 12,800.
constexpr int kFrames = 60 * kRate;
constexpr int kWindow = 16384;

// The two test files in a folder of their own. Files() holds the single instance in a static, so
// they are written once and the destructor removes them at normal exit.
struct BenchFiles {
    std::string folder;
    std::string mono;
    std::string stereo;

    BenchFiles() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/ds-bench-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
        // pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) std::abort();
        folder = buffer.data();
        mono = Write("mono.wav", 1);
        stereo = Write("stereo.wav", 2);
    }
    ~BenchFiles() {
        // With an error_code, remove_all reports a failure there and does not throw out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::string Write(const char* name, int channels) {
        const std::string path = folder + "/" + name;
        CWaveFile out;
        if (out.OpenWrite(CFileName(path), 3, kRate, channels, 0) != 0) std::abort();
        std::vector<int> block(kWindow);
        // Set once before the channel loop, so the second channel continues the sequence and
        // differs from the first, while each run writes the same data.
        uint32_t x = 12345;
        for (int c = 0; c < channels; ++c) {
            for (int start = 0; start < kFrames; start += kWindow) {
                const int n = std::min(kWindow, kFrames - start);
                for (int i = 0; i < n; ++i) {
                    x = x * 1664525u + 1013904223u;
                    // The signed shift drops the low 8 bits and leaves a value in the 24-bit
                    // range, -8388608 to 8388607.
                    block[size_t(i)] = int32_t(x) >> 8;
                }
                int written = 0;
                out.Write(c, start, n, block.data(), &written);
            }
        }
        if (out.Close(0) != 0) std::abort();
        return path;
    }
};

BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

// Reads every channel, one after the other, in windows; returns a checksum.
int64_t ReadThroughChannels(const CAudioFile& file) {
    int64_t sum = 0;
    for (int c = 0; c < file.GetNumberOfChannels(); ++c) {
        CAudioChannel channel;
        channel.Attach(&file, c, kWindow, 0);
        for (long start = 0;; start += kWindow) {
            const long got = channel.Read(start, kWindow);
            if (got <= 0) break;
            // Touching one sample in 97 makes the result depend on the data at little cost. The
            // count restarts at each window, as in ReadPlain, so both loops do the same summing
            // work.
            for (long i = 0; i < got; i += 97) sum += *channel.Sample(start + i);
        }
    }
    return sum;
}

// The plain loop: fread frames and unpack every channel's 24-bit samples into 32-bit buffers.
int64_t ReadPlain(const std::string& path, int channels, uint32_t dataStart) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    std::fseek(f, long(dataStart), SEEK_SET);
    // Used as the fread item size, so the count returned is in whole frames, 3 bytes each for mono
    // and 6 for stereo.
    const size_t frameBytes = size_t(3 * channels);
    std::vector<unsigned char> raw(kWindow * frameBytes);
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(channels), std::vector<int32_t>(kWindow));
    int64_t sum = 0;
    for (int start = 0; start < kFrames; start += kWindow) {
        const size_t n = std::fread(raw.data(), frameBytes, size_t(std::min(kWindow, kFrames - start)), f);
        // One fread serves all channels here, while ReadThroughChannels goes through the file's
        // length again for each channel.
        for (int c = 0; c < channels; ++c) {
            int32_t* o = out[size_t(c)].data();
            const unsigned char* p = raw.data() + 3 * c;
            // Steps a whole frame at a time: channel 1 of a stereo file is taken from bytes 3, 9,
            // 15 and so on. The three bytes go into the top of the word so that the shift back
            // extends the sign: FF FF FF becomes FFFFFF00, then -1.
            for (size_t i = 0; i < n; ++i, p += frameBytes)
                o[i] = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
            for (size_t i = 0; i < n; i += 97) sum += o[i];
        }
    }
    std::fclose(f);
    return sum;
}

void BM_AudioChannel(benchmark::State& state, bool stereo) {
    // Opened outside the timed loop, whereas ReadPlain opens the file and allocates its buffers
    // within each timed iteration.
    std::unique_ptr<CAudioFile> file(
        CAudioFile::CreateFromFile(CFileName(stereo ? Files().stereo : Files().mono), nullptr, false));
    if (!file) {
        state.SkipWithError("cannot open the file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ReadThroughChannels(*file));
    // Items are single samples, frames times channels, so the rates of mono and stereo runs
    // compare directly.
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * file->GetNumberOfChannels());
}

void BM_FreadUnpack(benchmark::State& state, bool stereo) {
    const std::string& path = stereo ? Files().stereo : Files().mono;
    // Found before timing starts, so the plain loop can seek straight to the samples without
    // parsing the header.
    uint32_t dataStart;
    {
        CWaveFile probe;
        if (probe.OpenRead(CFileName(path)) != 0) {
            state.SkipWithError("cannot open the file");
            return;
        }
        dataStart = probe.GetDataStart();
    }
    for (auto _ : state) benchmark::DoNotOptimize(ReadPlain(path, stereo ? 2 : 1, dataStart));
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * (stereo ? 2 : 1));
}

// main looks these four up by name, as "BM_AudioChannel/mono". A renamed benchmark, or a setting
// that adds a suffix to the name such as UseRealTime, makes its ratio line vanish without an
// error. Both sides of a ratio also need the same time unit, since the reported times are divided
// as they are.
BENCHMARK_CAPTURE(BM_AudioChannel, mono, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreadUnpack, mono, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioChannel, stereo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreadUnpack, stereo, true)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates such as mean and median are passed over. With repetitions each run overwrites
        // the one before, so the last one's time is kept.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the library's own flags, so whatever is left is unknown and
    // ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Makes the files before the first benchmark starts.
    Files();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* channel, const char* plain, const char* label, double limit) {
        auto a = reporter.times.find(channel), b = reporter.times.find(plain);
        // A benchmark left out by a filter has no entry, and its ratio is then skipped; the last
        // test prevents a division by zero.
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
        // 30 ms against 20 ms prints 1.50x. Exceeding the limit only adds the mark to the line;
        // the exit status stays 0.
        const double r = a->second / b->second;
        std::printf("%s: CAudioChannel / fread+unpack = %.2fx (target within %.0fx)%s\n", label, r, limit,
                    r <= limit ? "" : "  ** over target **");
    };
    ratio("BM_AudioChannel/mono", "BM_FreadUnpack/mono", "mono", 2.0);
    ratio("BM_AudioChannel/stereo", "BM_FreadUnpack/stereo", "stereo, one channel at a time", 4.0);
    benchmark::Shutdown();
    return 0;
}
