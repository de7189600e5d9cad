// The harmonic method end to end on files: lengths along the path, pitch and level kept,
// silence, stereo, and failures that leave no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "harmonic_fixtures.h"
#include "time_mod_fixtures.h"
#include "core/ErrorCodes.h"
#include "core/Progress.h"
#include "timemod/HarmonicShifter.h"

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
    const int64_t expected = static_cast<int64_t>(path.size() - 2) * F;
    EXPECT_NEAR(static_cast<double>(y.size()), static_cast<double>(expected), F) << "length follows the path";

    const double inRms = hmtest::Rms(tone, F * 20, F * 200);
    for (int64_t at = 10 * F; at + 10 * F < static_cast<int64_t>(y.size()) - 10 * F; at += 25 * F) {
        const double f = hmtest::MeasureF0(y, at, 10 * F, c.rate, f0);
        EXPECT_NEAR(hmtest::Cents(f, f0), 0.0, 10.0) << "at " << at;
        const double level = 20.0 * std::log10(hmtest::Rms(y, at, 10 * F) / inRms);
        EXPECT_NEAR(level, 0.0, 1.0) << "at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HarmonicRenderAlongPath,
                         ::testing::Values(PathCase{44100, 0.2}, PathCase{48000, 0.2}, PathCase{44100, 0.5},
                                           PathCase{48000, 0.5}));

}  // namespace

namespace {

// Digital silence stays digital silence (no NaN from a zero level, no noise), at the length of
// the path; a stereo pair gives two outputs of equal length.
TEST(HarmonicRender, SilenceStaysSilentAndStereoOutputsMatchInLength) {
    const int rate = 48000, F = 480, frames = 200;
    dstest::TempDir dir;
    const std::string silent = dir.file("silent.wav"), tone = dir.file("tone.wav");
    tmtest::WriteWav(silent, rate, 1, 24, std::vector<int32_t>(static_cast<size_t>(frames) * F, 0));
    tmtest::WriteWav(tone, rate, 1, 24, dstest::ToPcm(dstest::HarmonicTone(130.0, 2e6, rate, frames * F, 6, 1.0), 24));
    const std::vector<int> path = AlternatingPath(frames, 0.5, 30);
    const auto r = RenderHarmonic(dir, {tone, silent}, path);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.exists[0] && r.exists[1]);
    EXPECT_EQ(r.outputs[0].samples.size(), r.outputs[1].samples.size());
    EXPECT_NEAR(static_cast<double>(r.outputs[1].samples.size()), static_cast<double>(path.size() - 2) * F, F);
    for (int32_t v : r.outputs[1].samples) ASSERT_EQ(v, 0);
}

// At speed 1 the output has the input's length and its waveform: partials rebuilt from their
// delays behind the fundamental keep the shape, not only the spectrum.
TEST(HarmonicRender, TheIdentityPathKeepsLengthAndWaveform) {
    const int rate = 44100, F = 441, frames = 150;
    dstest::TempDir dir;
    const std::string in = dir.file("in.wav");
    const auto x = dstest::ToPcm(dstest::HarmonicTone(160.0, 2e6, rate, frames * F, 6), 24);
    tmtest::WriteWav(in, rate, 1, 24, x);
    const auto r = RenderHarmonic(dir, {in}, tmtest::IdentityPath(frames));
    ASSERT_EQ(r.status, 0);
    const auto& y = r.outputs[0].samples;
    EXPECT_NEAR(static_cast<double>(y.size()), static_cast<double>(x.size()), F);
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 20 * F; i < 120 * F && i < y.size(); ++i) {
        xy += static_cast<double>(x[i]) * y[i];
        xx += static_cast<double>(x[i]) * x[i];
        yy += static_cast<double>(y[i]) * y[i];
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.9);
}

// The bin-by-bin synthesis gives the samples of the full inverse transform.
TEST(HarmonicRender, BinSumsMatchTheInverseTransform) {
    const int rate = 44100, F = 441, frames = 60;
    dstest::TempDir dir;
    const std::string in = dir.file("in.wav");
    auto x = dstest::HarmonicTone(190.0, 2e6, rate, frames * F, 12, 1.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] += 3000.0 * std::sin(0.37 * static_cast<double>(i * i % 1000));  // a little hash
    tmtest::WriteWav(in, rate, 1, 24, dstest::ToPcm(x, 24));
    const std::vector<int> path = AlternatingPath(frames, 0.2, 10);
    const auto direct = RenderHarmonic(dir, {in}, path);
    CHarmonicShifter2::ForceTransformSynthesis(true);
    const auto transform = RenderHarmonic(dir, {in}, path);
    CHarmonicShifter2::ForceTransformSynthesis(false);
    ASSERT_EQ(direct.status, 0);
    ASSERT_EQ(transform.status, 0);
    const auto& a = direct.outputs[0].samples;
    const auto& b = transform.outputs[0].samples;
    ASSERT_EQ(a.size(), b.size());
    int32_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LT(worst, 40) << "of a peak near 2e6";
}

// A missing input fails with 2040 and a cancelled render with 2033; neither leaves an output.
TEST(HarmonicRender, FailuresLeaveNoOutput) {
    dstest::TempDir dir;
    const auto missing = RenderHarmonic(dir, {dir.file("nothing.wav")}, tmtest::IdentityPath(50));
    EXPECT_EQ(missing.status, kStatusAudioFileUnavailable);
    EXPECT_FALSE(missing.exists[0]);

    const std::string in = dir.file("in.wav");
    tmtest::WriteWav(in, 44100, 1, 16, dstest::ToPcm(dstest::HarmonicTone(150.0, 8000, 44100, 44100, 4), 16));
    AppProgress.Start(false, false, false);
    AppProgress.RequestCancel();
    const auto cancelled = RenderHarmonic(dir, {in}, tmtest::IdentityPath(100));
    AppProgress.ClearCancelRequest();
    AppProgress.Stop();
    AppProgress.Reset();  // the cancel is sticky until the next outermost Start
    EXPECT_EQ(cancelled.status, kStatusCancelled);
    EXPECT_FALSE(cancelled.exists[0]);
}

// Analysis sizes by rate, and the window that widens for a low voice but never past 55 ms and
// never back.
TEST(HarmonicShifter, SizesAndWindowGrowth) {
    const std::vector<std::pair<int, int>> sizes{{44100, 4096}, {48000, 8192}, {96000, 8192}, {176400, 16384}, {192000, 16384}};
    for (const auto& [rate, n] : sizes) {
        CHarmonicShifter2 s(1, 1.0f, 1.0f, rate);
        EXPECT_EQ(s.GetFFTSize(), n) << rate;
        EXPECT_EQ(s.GetOversampling(), 8);
        EXPECT_EQ(s.GetHop(), rate / 200);
    }
    CHarmonicShifter2 s(1, 1.0f, 1.0f, 44100);
    EXPECT_EQ(s.GetWindowLength(), 1543);
    EXPECT_EQ(s.GetMaxWindowLength(), 2425);
    auto feed = [&s](double f0, int count) {
        const auto x = dstest::ToPcm(dstest::HarmonicTone(f0, 20000, 44100, count, 8), 16);
        std::vector<int> out(100000);
        int done = 0;
        while (done < count) {
            s.Run(x.data() + done, out.data(), count - done, static_cast<int>(out.size()));
            done += s.GetConsumed();
        }
    };
    feed(80.0, 44100 / 2);  // 3.5 periods of 80 Hz: 1929 samples
    const int grown = s.GetWindowLength();
    EXPECT_GT(grown, 1800);
    EXPECT_LE(grown, 2425);
    EXPECT_EQ(grown % 2, 1);
    feed(62.0, 44100 / 2);  // 3.5 periods: 2490, beyond the limit
    EXPECT_EQ(s.GetWindowLength(), 2425);
    feed(300.0, 44100 / 4);
    EXPECT_EQ(s.GetWindowLength(), 2425) << "never shrinks";
}

}  // namespace
