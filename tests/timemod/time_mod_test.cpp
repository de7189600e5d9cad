// The time-domain editor end to end: walker, identity, repeats with the residual, start offset,
// short paths, held silence, cancellation, every rate, ratio mode and quality on voiced sound.
#include <gtest/gtest.h>

#include <cmath>

#include "time_mod_fixtures.h"
#include "fileio/CFileName.h"
#include "core/VAudioRegion.h"
#include "core/Progress.h"
#include "core/ErrorCodes.h"
#include "lists/PathFile.h"
#include "timemod/TMAudio.h"
#include "timemod/TimeMod.h"

namespace {

using tmtest::Render;

constexpr int kRate = 44100;
constexpr int kF = 441;
constexpr int kHalfL = 66;

// A tone that repeats exactly every 300 samples (147 Hz at 44100 Hz).
std::vector<int32_t> PeriodicTone(int count, double amplitude = 10000.0) {
    return dstest::ToPcm(dstest::HarmonicTone(147.0, amplitude, kRate, count, 6), 16);
}

double Rms(const std::vector<int32_t>& x, size_t a, size_t b) {
    double s = 0.0;
    for (size_t i = a; i < b; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(b - a));
}

TEST(TimeModModes, RatiosAndPaths) {
    int32_t status = 0;
    CPathFile path(16);
    EXPECT_EQ(SetTM_Mode(-1.0f, &path, &status), 2u);
    EXPECT_EQ(status, 0);
    status = 0;
    EXPECT_EQ(SetTM_Mode(-1.0f, nullptr, &status), 2u);
    EXPECT_EQ(status, 121);
    struct Case {
        float ratio;
        int32_t expected;
    };
    for (const Case& c : {Case{4.01f, 114}, Case{4.0f, 0}, Case{1.0f, 0}, Case{0.5f, 0}, Case{0.49f, 115}, Case{0.0f, 115}}) {
        status = -1;
        EXPECT_EQ(SetTM_Mode(c.ratio, nullptr, &status), 1u);
        EXPECT_EQ(status, c.expected) << c.ratio;
        EXPECT_EQ(IsRequestedModOK(c.ratio), c.expected);
    }
}

TEST(TimeModWalker, RunsJumpsAndSilence) {
    CPathFile path(64);
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    const int entries[] = {1, 2, 3, 3, 4, -6, 7, 8, -9, 10, 11};
    path.Write(0, 11, entries);
    int32_t status = 0;
    SetTM_Mode(-1.0f, &path, &status);
    StartNextFrame(100000, -1, &status);
    bool done = false;
    EXPECT_EQ(FirstFrame(&done, &status), 1);
    EXPECT_FALSE(done);
    int32_t run = 0, jump = 0;
    EXPECT_EQ(NextFrame(&run, &jump, &done, &status), 3);  // 1 2 3 | 3: frame 3 repeated
    EXPECT_EQ(run, 3);
    EXPECT_EQ(jump, -1);
    EXPECT_FALSE(done);
    // The silence of the current frame is the sign of the entry that gave it, not of the entry
    // whose index is the frame number.
    EXPECT_FALSE(IsCurrentFrameSilent());                  // 3, from entry 3 (3)
    EXPECT_EQ(NextFrame(&run, &jump, &done, &status), 6);  // 3 4 | 6: frame 5 skipped
    EXPECT_EQ(run, 2);
    EXPECT_EQ(jump, 1);
    EXPECT_TRUE(IsCurrentFrameSilent());                   // 6, from entry 5 (-6); entry 6 is 7
    EXPECT_EQ(NextFrame(&run, &jump, &done, &status), 9);  // 6 7 8 9, then the path ends
    EXPECT_EQ(run, 4);
    EXPECT_EQ(jump, -1);
    EXPECT_TRUE(done);
    EXPECT_EQ(CurrentFrameNo(), 9);
    EXPECT_TRUE(IsCurrentFrameSilent());                   // 9, from entry 8 (-9); entry 9 is 10
    EXPECT_EQ(status, 0);
}

TEST(TimeMod, IdentityPathGivesTheInputBack) {
    dstest::TempDir dir;
    const auto in = tmtest::RandomSamples(100 * kF, 12000);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), tmtest::IdentityPath(100));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output.samples, std::vector<int32_t>(in.begin(), in.end() - kHalfL));
    EXPECT_EQ(r.output.bits, 16);
    EXPECT_EQ(r.output.rate, kRate);
}

TEST(TimeMod, RepeatedFramesLengthenByWholePeriodsAndCarryTheResidual) {
    dstest::TempDir dir;
    const auto in = PeriodicTone(100 * kF);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    std::vector<int> path;
    for (int i = 1; i <= 100; ++i) {
        path.push_back(i);
        if (i == 20 || i == 40) path.push_back(i);
    }
    path.push_back(100);
    path.push_back(-1);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
    ASSERT_EQ(r.status, 0);
    // Wanted: two frames (882).  The first repeat realises one period (300, nearer 441 than
    // 600); the 141 left over is carried, so the second wants 582 and realises two (600).
    // Without the residual the total would be 600.
    EXPECT_EQ(static_cast<long>(r.output.samples.size()), 100L * kF - kHalfL + 900);
    // Whole periods: the output is the same periodic tone, sample for sample (crossfades blend
    // equal waveforms; truncation costs at most one step).
    for (size_t n = 0; n < r.output.samples.size(); ++n)
        ASSERT_NEAR(r.output.samples[n], in[n % 300 + 300], 2) << n;
}

TEST(TimeMod, SkippedFramesShortenByWholePeriodsAndCarryTheResidual) {
    dstest::TempDir dir;
    const auto in = PeriodicTone(100 * kF);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    std::vector<int> path;
    for (int i = 1; i <= 100; ++i)
        if (i != 20 && i != 40) path.push_back(i);
    path.push_back(100);
    path.push_back(-1);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
    ASSERT_EQ(r.status, 0);
    // 300 then 582 -> 600 skipped, as for the repeats; the last run reaches the end of the input.
    EXPECT_EQ(static_cast<long>(r.output.samples.size()), 100L * kF - 900);
    for (size_t n = 0; n < r.output.samples.size(); ++n)
        ASSERT_NEAR(r.output.samples[n], in[n % 300 + 300], 2) << n;
}

TEST(TimeMod, TwoDubFilesAreCutAtTheSamePlaces) {
    dstest::TempDir dir;
    const int frames = 80;
    const auto a = PeriodicTone(frames * kF);
    std::vector<int32_t> b;
    for (int32_t s : a) b.push_back(-s / 2);
    tmtest::WriteWav(dir.file("a.wav"), kRate, 1, 16, a);
    tmtest::WriteWav(dir.file("b.wav"), kRate, 1, 16, b);
    CFileName inA(dir.file("a.wav")), inB(dir.file("b.wav")), outA(dir.file("oa.wav")), outB(dir.file("ob.wav"));
    CTMAudio audio(true);
    audio.AddInputFileName(&inA);
    audio.AddInputFileName(&inB);
    audio.AddOutputFileName(&outA);
    audio.AddOutputFileName(&outB);
    audio.SetMasterFileName(&inA);
    const auto entries = tmtest::StretchSqueezePath(frames, 10);
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    path.Write(0, static_cast<int>(entries.size()), entries.data());
    VAudioRegion region;
    region.end = frames * kF;
    ASSERT_EQ(TimeModEntry(&audio, &region, -1.0f, &path), 0);
    EXPECT_EQ(audio.GetNumberOfOutputChannels(), 0);  // everything released
    const auto oa = tmtest::ReadWav(dir.file("oa.wav")).samples;
    const auto ob = tmtest::ReadWav(dir.file("ob.wav")).samples;
    ASSERT_EQ(oa.size(), ob.size());
    ASSERT_GT(oa.size(), static_cast<size_t>(frames * kF) / 2);
    for (size_t n = 0; n < oa.size(); ++n) ASSERT_NEAR(ob[n], -oa[n] / 2, 2) << n;
}

TEST(TimeMod, PathStartingAtEntryFiveCopiesFromFourFrames) {
    dstest::TempDir dir;
    const auto in = tmtest::RandomSamples(40 * kF, 12000);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    std::vector<int> path;
    for (int i = 5; i <= 40; ++i) path.push_back(i);
    path.push_back(40);
    path.push_back(-1);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
    ASSERT_EQ(r.status, 0);
    // The path reaches the end of the input, so the output runs to the end too.
    EXPECT_EQ(r.output.samples, std::vector<int32_t>(in.begin() + 4 * kF, in.end()));
}

TEST(TimeMod, PathsWithFewerThanThreeEntriesWriteNothing) {
    dstest::TempDir dir;
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, tmtest::RandomSamples(10 * kF, 12000));
    for (const std::vector<int>& path : {std::vector<int>{}, std::vector<int>{1}, std::vector<int>{1, 2}}) {
        const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(r.outputExists);
        EXPECT_EQ(r.output.samples.size(), 0u);
    }
}

TEST(TimeMod, RegionSelectsTheInputStretch) {
    dstest::TempDir dir;
    const auto in = tmtest::RandomSamples(30 * kF, 12000);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    // Region [5F, 25F): the path counts frames from the region start.
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), tmtest::IdentityPath(22), 5 * kF, 25 * kF);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output.samples, std::vector<int32_t>(in.begin() + 5 * kF, in.begin() + 25 * kF));
}

TEST(TimeMod, HeldSilentFrameIsPlayedTwelveDecibelsDown) {
    dstest::TempDir dir;
    const auto in = PeriodicTone(60 * kF);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    std::vector<int> path = {1, 2, 3, 4, 5, 6, -7, -7, -7, -7, -7, -7};
    for (int i = 8; i <= 60; ++i) path.push_back(i);
    path.push_back(60);
    path.push_back(-1);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
    ASSERT_EQ(r.status, 0);
    const auto& out = r.output.samples;
    const double full = Rms(in, 0, in.size());
    // Output frames 7 and 8 are the first two repeats (full level); 9 and 10 the repeats after
    // which the path has held frame 7 for four Aligned frames; the sixth copy starts the run
    // 7, 8, 9, ... that follows (full level again).
    EXPECT_NEAR(Rms(out, 2 * kF, 9 * kF - 100) / full, 1.0, 0.02);
    EXPECT_NEAR(Rms(out, 9 * kF + 100, 11 * kF - 100) / full, 0.25, 0.01);
    EXPECT_NEAR(Rms(out, 11 * kF + 100, 20 * kF) / full, 1.0, 0.02);
    // The gain changes are crossfaded: no step larger than the tone's own.
    EXPECT_LE(tmtest::LargestStep(out), tmtest::LargestStep(in) + 2);
}

// The same hold where the Dub runs 30 frames behind the Guide: the held frame's own entries
// say it is silent, whatever the entry at index 37 (Aligned frame 38, Dub frame 63) says.
TEST(TimeMod, HeldSilentFrameIsPlayedDownWhereverThePathStarts) {
    dstest::TempDir dir;
    const auto in = PeriodicTone(100 * kF);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    std::vector<int> path = {31, 32, 33, 34, 35, 36, -37, -37, -37, -37, -37, -37};
    for (int i = 38; i <= 100; ++i) path.push_back(i);
    path.push_back(100);
    path.push_back(-1);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
    ASSERT_EQ(r.status, 0);
    const auto& out = r.output.samples;
    const double full = Rms(in, 0, in.size());
    EXPECT_NEAR(Rms(out, 2 * kF, 9 * kF - 100) / full, 1.0, 0.02);
    EXPECT_NEAR(Rms(out, 9 * kF + 100, 11 * kF - 100) / full, 0.25, 0.01);
    EXPECT_NEAR(Rms(out, 11 * kF + 100, 20 * kF) / full, 1.0, 0.02);
}

TEST(TimeMod, CancellationReturns2033AndLeavesNoOutput) {
    dstest::TempDir dir;
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, PeriodicTone(50 * kF));
    AppProgress.Start(true, false, false);
    AppProgress.RequestCancel();
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), tmtest::StretchSqueezePath(50, 10));
    AppProgress.ClearCancelRequest();
    AppProgress.Stop();
    AppProgress.Reset();  // the cancel is sticky until the next outermost Start
    EXPECT_EQ(r.status, ds::kStatusCancelled);
    EXPECT_FALSE(r.outputExists);
    EXPECT_TRUE(dstest::FileExists(dir.file("in.wav")));
}

TEST(TimeMod, MissingInputOrPathFails) {
    dstest::TempDir dir;
    EXPECT_EQ(Render(dir.file("none.wav"), dir.file("out.wav"), tmtest::IdentityPath(10)).status, 2040);
    EXPECT_FALSE(dstest::FileExists(dir.file("out.wav")));
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, tmtest::RandomSamples(10 * kF, 100));
    EXPECT_EQ(tmtest::RenderRatio(dir.file("in.wav"), dir.file("out.wav"), 5.0f).status, 114);
    EXPECT_FALSE(dstest::FileExists(dir.file("out.wav")));
}

TEST(TimeMod, EverySupportedRateRendersAlongAStretchSqueezePath) {
    for (int rate : {22050, 24000, 32000, 44000, 44100, 48000, 88200, 96000, 176400, 192000}) {
        SCOPED_TRACE(rate);
        dstest::TempDir dir;
        const int f = rate / 100;
        const int frames = 60;
        const auto in = dstest::ToPcm(dstest::HarmonicTone(170.0, 8000.0, rate, frames * f, 5, 1.0, 5.0), 24);
        tmtest::WriteWav(dir.file("in.wav"), rate, 1, 24, in);
        const auto path = tmtest::StretchSqueezePath(frames, 10);
        const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.output.bits, 24);
        const long expected = static_cast<long>(path.size() - 2) * f;
        EXPECT_NEAR(static_cast<double>(r.output.samples.size()), static_cast<double>(expected), f);
    }
}

TEST(TimeMod, UnsupportedRateGives117AndNoOutput) {
    dstest::TempDir dir;
    tmtest::WriteWav(dir.file("in.wav"), 16000, 1, 16, tmtest::RandomSamples(16000, 1000));
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), tmtest::IdentityPath(100));
    EXPECT_EQ(r.status, ds::kStatusUnsupportedRate);
    EXPECT_FALSE(r.outputExists);
}

TEST(TimeMod, StereoChannelsAreCutAtTheSamePlaces) {
    dstest::TempDir dir;
    const int frames = 80;
    const auto left = PeriodicTone(frames * kF);
    std::vector<int32_t> inter;
    for (int32_t s : left) {
        inter.push_back(s);
        inter.push_back(-s / 2);
    }
    tmtest::WriteWav(dir.file("in.wav"), kRate, 2, 16, inter);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), tmtest::StretchSqueezePath(frames, 10));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.output.channels, 2);
    const auto l = r.output.channel(0);
    const auto rr = r.output.channel(1);
    for (size_t n = 0; n < l.size(); ++n) ASSERT_NEAR(rr[n], -l[n] / 2, 2) << n;
}

TEST(TimeMod, RatioModeStretchesEvenly) {
    dstest::TempDir dir;
    const auto in = PeriodicTone(100 * kF);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    for (float ratio : {1.0f, 1.25f, 0.8f}) {
        SCOPED_TRACE(ratio);
        const auto r = tmtest::RenderRatio(dir.file("in.wav"), dir.file("out.wav"), ratio);
        ASSERT_EQ(r.status, 0);
        const double expected = 100.0 * kF * ratio;
        EXPECT_NEAR(static_cast<double>(r.output.samples.size()), expected, 2 * kF);
        for (size_t n = 0; n < r.output.samples.size(); ++n)
            ASSERT_NEAR(r.output.samples[n], in[n % 300 + 300], 2) << n;
    }
}

// Quality on voiced material stretched and squeezed by 20 %: the output follows the path, and
// joins make no clicks.
//
// Click margin: every join that is not a straight continuation is crossfaded over X = L samples
// (L = 132 at 44100 Hz).  For a blend y[k] = (a[k] (X - k) + b[k] (k + 1)) / (X + 1) the step
// y[k+1] - y[k] is at most the largest step of a and b plus |b[k+1] - a[k]| / (X + 1), so a join
// adds at most 2 * peak / (L + 1) to the input's own largest step, plus one for truncation.
// Joins on whole periods add far less; the mismatch check below catches joins off the period.
void CheckQuality(const std::vector<int32_t>& in, int rate, const std::vector<int>& path,
                  const std::vector<int32_t>& out) {
    const int f = rate / 100;
    const long l = static_cast<long>(30.0f * rate / 10000.0f);
    long edits = 0;
    for (size_t k = 1; k + 2 < path.size(); ++k) edits += std::abs(path[k]) != std::abs(path[k - 1]) + 1;
    // The path's frames, plus the input after the path's last frame (copied by the last segment).
    const long expected =
        static_cast<long>(path.size() - 2) * f + (static_cast<long>(in.size()) - std::abs(path[path.size() - 3]) * f);
    const double error = std::fabs(static_cast<double>(out.size()) - static_cast<double>(expected));
    EXPECT_GT(edits, 10);
    EXPECT_LE(error / edits, f);  // within one frame per edit on average ...
    EXPECT_LE(error, f);          // ... and, with the residual carried, within one frame overall
    int32_t peak = 0;
    for (int32_t s : in) peak = std::max(peak, std::abs(s));
    const int32_t margin = 2 * peak / static_cast<int32_t>(l + 1) + 1;
    EXPECT_LE(tmtest::LargestStep(out), tmtest::LargestStep(in) + margin);
}

TEST(TimeModQuality, VibratoToneFollowsTheStretchSqueezePath) {
    dstest::TempDir dir;
    const int frames = 300;
    const auto in = dstest::ToPcm(dstest::HarmonicTone(180.0, 9000.0, kRate, frames * kF, 6, 1.0, 5.0), 16);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    const auto path = tmtest::StretchSqueezePath(frames, 50);
    const auto r = Render(dir.file("in.wav"), dir.file("out.wav"), path);
    ASSERT_EQ(r.status, 0);
    CheckQuality(in, kRate, path, r.output.samples);
    // Whole periods keep the tone's level: no comb-filtered dips at the joins.
    const double level = Rms(in, 0, in.size());
    for (size_t a = 0; a + kF < r.output.samples.size(); a += kF / 2)
        ASSERT_GT(Rms(r.output.samples, a, a + kF / 2), 0.8 * level) << a;
}

TEST(TimeModQuality, SpeechFollowsTheStretchSqueezePath) {
    if (!dstest::HaveProgram("espeak-ng")) GTEST_SKIP() << "espeak-ng not installed";
    dstest::TempDir dir;
    const auto said = dstest::RunCommand({"espeak-ng", "-w", dir.file("speech.wav"),
                                          "The quick brown fox jumps over the lazy dog near the river bank."});
    ASSERT_EQ(said.status, 0) << said.err;
    dstest::PcmWav speech = tmtest::ReadWav(dir.file("speech.wav"));
    ASSERT_GT(speech.frames(), 0);
    const int rate = speech.rate;
    const int f = rate / 100;
    const auto in = speech.channel(0);
    const int frames = static_cast<int>(in.size() / f);
    const auto path = tmtest::StretchSqueezePath(frames, 30);
    const auto r = Render(dir.file("speech.wav"), dir.file("out.wav"), path);
    ASSERT_EQ(r.status, 0);
    CheckQuality(in, rate, path, r.output.samples);
}

}  // namespace

namespace {

// A jump of many frames in noise lands far outside the finder's analysis window; the landing
// crossing must be searched in the audio there (this read past the window before).
TEST(TimeMod, LongJumpsInNoiseLandInsideTheAudio) {
    dstest::TempDir dir;
    const int frames = 400;
    const auto in = tmtest::RandomSamples(static_cast<size_t>(frames) * kF, 3000);
    tmtest::WriteWav(dir.file("in.wav"), kRate, 1, 16, in);
    for (const bool forward : {true, false}) {
        std::vector<int> path;
        if (forward) {
            // Frames 1..100, then a skip of 200 frames, then 301..400.
            for (int i = 1; i <= 100; ++i) path.push_back(i);
            for (int i = 301; i <= frames; ++i) path.push_back(i);
        } else {
            // Frames 1..300, then back to 50 and on to 150 (a long backward jump).
            for (int i = 1; i <= 300; ++i) path.push_back(i);
            for (int i = 50; i <= 150; ++i) path.push_back(i);
        }
        path.push_back(path.back());
        path.push_back(-1);
        const auto r = Render(dir.file("in.wav"), dir.file(forward ? "fwd.wav" : "back.wav"), path);
        ASSERT_EQ(r.status, 0);
        ASSERT_TRUE(r.outputExists);
        EXPECT_GT(r.output.samples.size(), 150u * kF);
    }
}

}  // namespace
