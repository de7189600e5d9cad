// The time-domain editor hands its segments to the segment writer on a thread of its own.  The
// output, the status and the edit log must be those of one thread: for mono and stereo inputs,
// and when the output cannot be written to the end.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "time_mod_fixtures.h"
#include "timemod/TimeMod.h"

using namespace tmtest;

namespace {

constexpr int kRate = 48000;

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Voiced bursts (harmonics of a gliding 140-180 Hz tone) between quiet noise: every kind of edit.
std::vector<int32_t> Voice(int frames, int channels) {
    const std::vector<int32_t> noise = RandomSamples(size_t(frames) * size_t(channels), 3000, 5);
    std::vector<int32_t> v(size_t(frames) * size_t(channels));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double f0 = 160.0 + 20.0 * std::sin(2.0 * M_PI * 0.7 * t);
        phase += 2.0 * M_PI * f0 / kRate;
        const double burst = std::fmod(t, 0.9) < 0.55 ? 1.0 : 0.0;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h) x += std::sin(h * phase) / h;
        for (int c = 0; c < channels; ++c) {
            const size_t k = size_t(i) * size_t(channels) + size_t(c);
            v[k] = int32_t(burst * (c == 0 ? 2.0e6 : 1.2e6) * x) + noise[k];
        }
    }
    return v;
}

struct Outcome {
    RenderResult result;
    std::vector<char> bytes;
    std::vector<TimeModEdit> log;
};

Outcome RenderWith(bool threads, const std::string& input, const std::string& output, const std::vector<int>& path) {
    Outcome o;
    SetTimeModThreads(threads);
    SetTimeModEditLog(&o.log);
    o.result = Render(input, output, path);
    SetTimeModEditLog(nullptr);
    SetTimeModThreads(true);
    o.bytes = FileBytes(output);
    return o;
}

bool SameLog(const std::vector<TimeModEdit>& a, const std::vector<TimeModEdit>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].input != b[i].input || a[i].output != b[i].output || a[i].jump != b[i].jump ||
            a[i].kind != b[i].kind || a[i].period != b[i].period || a[i].correlation != b[i].correlation)
            return false;
    return true;
}

}  // namespace

TEST(SegmentThreads, OutputAndEditLogAreThoseOfOneThread) {
    dstest::TempDir dir;
    const int frames = 6 * kRate;
    const std::vector<int> path = StretchSqueezePath(frames / (kRate / 100), 40);
    for (int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s)");
        const std::string input = dir.file("in" + std::to_string(channels) + ".wav");
        WriteWav(input, kRate, channels, 24, Voice(frames, channels));
        const Outcome one = RenderWith(false, input, dir.file("one.wav"), path);
        const Outcome many = RenderWith(true, input, dir.file("many.wav"), path);
        ASSERT_EQ(one.result.status, 0);
        ASSERT_GT(one.log.size(), 50u) << "the path makes many edits";
        EXPECT_EQ(many.result.status, one.result.status);
        EXPECT_EQ(many.bytes, one.bytes);
        EXPECT_TRUE(SameLog(many.log, one.log)) << many.log.size() << " edits against " << one.log.size();
    }
}

// An output that reaches the file-size limit part way: the same status, no output left, and an
// edit log that ends where it ends on one thread.
TEST(SegmentThreads, AnOutputThatCannotBeWrittenFailsAsOnOneThread) {
    dstest::TempDir dir;
    const int frames = 6 * kRate;
    const std::vector<int> path = StretchSqueezePath(frames / (kRate / 100), 40);
    const std::string input = dir.file("in.wav");
    WriteWav(input, kRate, 1, 24, Voice(frames, 1));
    const Outcome whole = RenderWith(false, input, dir.file("whole.wav"), path);
    ASSERT_EQ(whole.result.status, 0);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 3 * 48000 * 2;  // about two seconds of the output
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Outcome one = RenderWith(false, input, dir.file("one.wav"), path);
    const Outcome many = RenderWith(true, input, dir.file("many.wav"), path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_NE(one.result.status, 0);
    EXPECT_EQ(many.result.status, one.result.status);
    EXPECT_FALSE(one.result.outputExists);
    EXPECT_FALSE(many.result.outputExists);
    EXPECT_GT(one.log.size(), 0u);
    EXPECT_LT(one.log.size(), whole.log.size()) << "the render stops where the output fails";
    EXPECT_TRUE(SameLog(many.log, one.log)) << many.log.size() << " edits against " << one.log.size();
}
