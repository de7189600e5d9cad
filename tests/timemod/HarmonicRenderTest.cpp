// The harmonic method end to end on files: lengths along the path, pitch and level kept,
// silence, stereo, and failures that leave no output.
#include <gtest/gtest.h>

#include <cmath>

#include "HarmonicFixtures.h"
#include "TimeModFixtures.h"

namespace {

using hmtest::AlternatingPath;
using hmtest::RenderHarmonic;

struct PathCase {
    int rate;
    double x;  // stretch/squeeze amount
};

class HarmonicRenderAlongPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(HarmonicRenderAlongPath, FollowsThePathAndKeepsPitchAndLevel) {
    const PathCase c = GetParam();
    // One path frame is 10 ms: 441 samples at 44100 Hz, 480 at 48000 Hz.
    const int F = c.rate / 100;
    const int frames = 300;
    const double f0 = 150.0;
    const auto tone = dstest::HarmonicTone(f0, 3.0e6, c.rate, static_cast<int64_t>(frames) * F, 6);
    dstest::TempDir dir;
    const std::string in = dir.file("dub.wav");
    tmtest::WriteWav(in, c.rate, 1, 24, dstest::ToPcm(tone, 24));
    const std::vector<int> path = AlternatingPath(frames, c.x);
    const auto r = RenderHarmonic(dir, {in}, path);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.exists[0]);
    const auto& y = r.outputs[0].samples;
    // The expected length is the path's size less two entries, times F, and the output may miss it
    // by at most one frame.
    const int64_t expected = static_cast<int64_t>(path.size() - 2) * F;
    EXPECT_NEAR(static_cast<double>(y.size()), static_cast<double>(expected), F) << "length follows the path";

    const double inRms = hmtest::Rms(tone, F * 20, F * 200);
    // Windows of 10 frames, 15 periods of the 150 Hz tone, are measured every 25 frames, keeping
    // clear of the first and last 10 frames of the output.
    for (int64_t at = 10 * F; at + 10 * F < static_cast<int64_t>(y.size()) - 10 * F; at += 25 * F) {
        const double f = hmtest::MeasureF0(y, at, 10 * F, c.rate, f0);
        // Ten cents at 150 Hz is a deviation of about 0.87 Hz.
        EXPECT_NEAR(hmtest::Cents(f, f0), 0.0, 10.0) << "at " << at;
        const double level = 20.0 * std::log10(hmtest::Rms(y, at, 10 * F) / inRms);
        // One decibel allows about 12 percent in amplitude against the input's level, which is
        // taken from frame 20 on, past its start.
        EXPECT_NEAR(level, 0.0, 1.0) << "at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HarmonicRenderAlongPath,
                         ::testing::Values(PathCase{44100, 0.2}, PathCase{48000, 0.2}, PathCase{44100, 0.5},
                                           PathCase{48000, 0.5}));

}  // namespace
