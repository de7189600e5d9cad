// The harmonic method on a two-microphone stereo Dub: a human voice recorded by a close
// microphone (left) and a second one (right) that hears it 60 us later through a different
// frequency response, 2.5 dB lower, with its own self-noise, both in the same room with a 60 Hz mains hum.
// Rendered along paths that stretch and squeeze by 20 %, the output must keep the Dub's stereo
// image (left/right correlation and mono fold-down), the room tone's level in the pauses, and a
// steady hum in the pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "harmonic_fixtures.h"
#include "time_mod_fixtures.h"
#include "timemod/HarmonicTimeMod.h"

namespace {

constexpr int kRate = 48000;  // the thread test's rate
constexpr const char* kPromptDir = "/usr/share/asterisk/sounds/en_US_f_Allison/";
// Two prompts with a pause after each: 0.7 s of room tone between the phrases, 0.5 s at the end.
constexpr const char* kPrompts[] = {"conf-onlyperson.wav", "tt-weasels.wav"};
constexpr double kPauses[] = {0.7, 0.5};

struct StereoDub {
    int rate = 0;
    std::vector<double> left, right;
    std::vector<bool> pause;  // per 10 ms frame: no speech within 40 ms either side
    std::string leftFile, rightFile;
    bool ok = false;
};

// One-pole low-pass and a gentle presence lift: the second microphone's colour.
std::vector<double> Colour(const std::vector<double>& x, int rate) {
    std::vector<double> y(x.size());
    const double a = std::exp(-2.0 * M_PI * 2500.0 / rate);
    double lp = 0.0, prev = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        lp = (1.0 - a) * x[i] + a * lp;
        y[i] = lp + 0.35 * (x[i] - prev);  // a first difference lifts the top a little
        prev = x[i];
    }
    return y;
}

StereoDub MakeStereoDub(const dstest::TempDir& dir, int rate) {
    StereoDub d;
    d.rate = rate;
    const int frame = rate / 100;
    if (!dstest::HaveProgram("sox")) return d;
    std::vector<double> speech;
    for (int k = 0; k < 2; ++k) {
        const std::string prompt = std::string(kPromptDir) + kPrompts[k];
        if (!dstest::FileExists(prompt)) return d;
        const std::string speechFile = dir.file("speech48k.wav");
        const auto r = dstest::RunCommand({"sox", "-R", prompt, "-b", "24", "-r", std::to_string(rate), speechFile, "rate", "-h"});
        dstest::PcmWav w;
        if (r.status != 0 || !dstest::ReadPcmWav(speechFile, &w) || w.channels != 1) return d;
        for (int32_t v : w.samples) speech.push_back(v / 8388608.0);
        speech.resize(speech.size() + static_cast<size_t>(kPauses[k] * rate), 0.0);
    }
    // Normalise the voice to a peak of -6 dBFS.
    double peak = 0.0;
    for (double v : speech) peak = std::max(peak, std::fabs(v));
    if (peak <= 0.0) return d;
    for (double& v : speech) v *= 0.5 / peak;

    const int64_t n = static_cast<int64_t>(speech.size());
    const auto room = dstest::Noise(1.0, n, 7);      // the room, heard by both microphones
    const auto selfL = dstest::Noise(1.0, n, 8);     // each microphone's own noise
    const auto selfR = dstest::Noise(1.0, n, 9);
    // Room tone at about -62 dBFS, a little darker than white.
    std::vector<double> roomTone(static_cast<size_t>(n));
    double state = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        state = 0.6 * state + 0.4 * room[i];
        roomTone[i] = 1.4e-3 * state;
    }
    const auto colouredSpeech = Colour(speech, rate);
    const auto colouredRoom = Colour(roomTone, rate);
    const double down = std::pow(10.0, -2.5 / 20.0);
    const int64_t delay = static_cast<int64_t>(0.00006 * rate + 0.5);
    d.left.resize(static_cast<size_t>(n));
    d.right.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hum = 6e-4 * std::sin(2 * M_PI * 60.0 * t) + 2e-4 * std::sin(2 * M_PI * 180.0 * t + 0.4);
        d.left[i] = speech[i] + roomTone[i] + 2.5e-4 * selfL[i] + hum;
        // The second microphone is 2 cm further from the voice: 60 us later.
        const int64_t j = std::max<int64_t>(i - delay, 0);
        d.right[i] = down * (colouredSpeech[j] + colouredRoom[j]) + 3.5e-4 * selfR[i] + 0.8 * hum;
    }
    // Pause frames: the clean voice stays below -60 dBFS within 4 frames either side.
    const int frames = static_cast<int>(n / frame);
    std::vector<bool> quiet(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) quiet[f] = hmtest::Rms(speech, static_cast<int64_t>(f) * frame, frame) < 1e-3;
    d.pause.assign(static_cast<size_t>(frames), false);
    for (int f = 4; f + 4 < frames; ++f) {
        bool all = true;
        for (int g = f - 4; g <= f + 4 && all; ++g) all = quiet[g];
        d.pause[f] = all;
    }
    d.leftFile = dir.file("dubL.wav");
    d.rightFile = dir.file("dubR.wav");
    std::vector<double> l(d.left), rr(d.right);
    for (double& v : l) v *= 8388607.0;
    for (double& v : rr) v *= 8388607.0;
    tmtest::WriteWav(d.leftFile, rate, 1, 24, dstest::ToPcm(l, 24));
    tmtest::WriteWav(d.rightFile, rate, 1, 24, dstest::ToPcm(rr, 24));
    d.ok = true;
    return d;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

double FoldDownLoss(const std::vector<double>& a, const std::vector<double>& b) {
    // The mono fold-down's level against the two channels' power sum, 10 log10(E(a+b)^2 /
    // (E a^2 + E b^2)): +3 dB for channels in phase, 0 for unrelated ones.
    double s = 0, p = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        s += (a[i] + b[i]) * (a[i] + b[i]);
        p += a[i] * a[i] + b[i] * b[i];
    }
    return 10.0 * std::log10(s / p);
}

std::vector<double> ToDouble(const std::vector<int32_t>& x) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] / 8388607.0;
    return y;
}

// The level (dB) of x over the output frames whose Dub frame (from the path) is a pause frame.
double PauseLevel(const std::vector<double>& x, const std::vector<int>& path, const std::vector<bool>& pause,
                  bool dubTime, int rate) {
    const int kFrame = rate / 100;
    double sum = 0.0;
    int64_t count = 0;
    const int frames = static_cast<int>(dubTime ? pause.size() : path.size() - 2);
    for (int j = 0; j < frames; ++j) {
        const int f = dubTime ? j : std::abs(path[j]) - 1;
        if (f < 0 || f >= static_cast<int>(pause.size()) || !pause[f]) continue;
        for (int i = 0; i < kFrame && static_cast<size_t>(j) * kFrame + i < x.size(); ++i) {
            const double v = x[static_cast<size_t>(j) * kFrame + i];
            sum += v * v;
            ++count;
        }
    }
    return count > 0 ? 10.0 * std::log10(sum / count) : -999.0;
}

// Roughness of a steady 60 Hz tone in the pauses: the spread of its phase against a steady
// 60 Hz clock from one 50 ms block to the next, after the block's own expected advance.
double HumPhaseJitter(const std::vector<double>& x, const std::vector<int>& path, const std::vector<bool>& pause,
                      bool dubTime, int rate) {
    const int kFrame = rate / 100;
    const int block = 5;  // frames
    const int frames = static_cast<int>(dubTime ? pause.size() : path.size() - 2);
    std::vector<double> jumps;
    double lastPhase = 0.0;
    int lastStart = -1000;
    for (int j = 0; j + block <= frames; j += block) {
        bool all = true;
        for (int g = j; g < j + block && all; ++g) {
            const int f = dubTime ? g : std::abs(path[g]) - 1;
            all = f >= 0 && f < static_cast<int>(pause.size()) && pause[f];
        }
        if (!all) {
            lastStart = -1000;
            continue;
        }
        double re = 0, im = 0;
        const int64_t from = static_cast<int64_t>(j) * kFrame;
        for (int64_t i = 0; i < block * kFrame; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (block * kFrame - 1));
            const double w = 2 * M_PI * 60.0 * static_cast<double>(from + i) / rate;
            re += hann * x[from + i] * std::cos(w);
            im -= hann * x[from + i] * std::sin(w);
        }
        const double phase = std::atan2(im, re);
        if (lastStart == j - block) {
            double jump = phase - lastPhase;
            jump -= 2 * M_PI * std::round(jump / (2 * M_PI));
            jumps.push_back(std::fabs(jump));
        }
        lastPhase = phase;
        lastStart = j;
    }
    if (jumps.empty()) return -1.0;
    std::sort(jumps.begin(), jumps.end());
    return jumps[jumps.size() * 9 / 10];  // p90 of the block-to-block phase jumps, radians
}

struct StereoCase {
    int rate;
    double x;
    int section;
};

class HarmonicStereo : public ::testing::TestWithParam<StereoCase> {};

TEST_P(HarmonicStereo, KeepsTheImageTheRoomToneAndTheHum) {
    dstest::TempDir dir;
    const StereoCase c = GetParam();
    const StereoDub dub = MakeStereoDub(dir, c.rate);
    if (!dub.ok) GTEST_SKIP() << "sox or the asterisk prompts (asterisk-core-sounds-en-wav) are not installed";
    const int frames = static_cast<int>(dub.left.size() / (c.rate / 100));
    const std::vector<int> path = hmtest::AlternatingPath(frames, c.x, c.section);
    const auto r = hmtest::RenderHarmonic(dir, {dub.leftFile, dub.rightFile}, path);
    ASSERT_EQ(r.status, 0);
    const auto L = ToDouble(r.outputs[0].samples);
    const auto R = ToDouble(r.outputs[1].samples);
    ASSERT_EQ(L.size(), R.size());

    const double dubCorrelation = Correlation(dub.left, dub.right);
    const double outCorrelation = Correlation(L, R);
    const double dubFold = FoldDownLoss(dub.left, dub.right);
    const double outFold = FoldDownLoss(L, R);
    const double dubPauseL = PauseLevel(dub.left, path, dub.pause, true, c.rate);
    const double dubPauseR = PauseLevel(dub.right, path, dub.pause, true, c.rate);
    const double outPauseL = PauseLevel(L, path, dub.pause, false, c.rate);
    const double outPauseR = PauseLevel(R, path, dub.pause, false, c.rate);
    const double dubJitter = HumPhaseJitter(dub.left, path, dub.pause, true, c.rate);
    const double outJitter = HumPhaseJitter(L, path, dub.pause, false, c.rate);
    std::printf("%d Hz x=%.2f section=%d: correlation %.3f -> %.3f, fold-down %+.2f -> %+.2f dB, pause level L %.1f -> %.1f, "
                "R %.1f -> %.1f dB, hum jitter p90 %.3f -> %.3f rad\n",
                c.rate, c.x, c.section, dubCorrelation, outCorrelation, dubFold, outFold, dubPauseL, outPauseL, dubPauseR,
                outPauseR, dubJitter, outJitter);
    EXPECT_NEAR(outCorrelation, dubCorrelation, 0.05);
    EXPECT_NEAR(outFold, dubFold, 0.5);
    EXPECT_NEAR(outPauseL, dubPauseL, 1.0);
    EXPECT_NEAR(outPauseR, dubPauseR, 1.0);
    // The Dub's own figure (room noise in the measurement) is about 0.23 rad; the render's is
    // 0.2 to 0.35 at 48 kHz and about 0.5 at 44.1 kHz (coarser analysis bins); a hum whose phase
    // is rebuilt from a pitch that the pauses do not have jumps by 2 to 3 rad.
    EXPECT_LT(outJitter, dubJitter + 0.35) << "a steady hum stays steady in the pauses";
}

INSTANTIATE_TEST_SUITE_P(Paths, HarmonicStereo,
                         ::testing::Values(StereoCase{48000, 0.0, 50}, StereoCase{48000, 0.2, 50}, StereoCase{48000, -0.2, 50},
                                           StereoCase{48000, 0.2, 17}, StereoCase{44100, 0.2, 50}, StereoCase{44100, -0.2, 23}));

}  // namespace

namespace {

// The second channel renders on a thread of its own and every channel's analysis on a thread
// ahead of its synthesis; the samples are those of one thread, for a mono Dub, a pair of mono Dub
// copies and one stereo file alike.
TEST(HarmonicStereo, ChannelThreadsGiveTheSamplesOfOneThread) {
    dstest::TempDir dir;
    const StereoDub dub = MakeStereoDub(dir, kRate);
    if (!dub.ok) GTEST_SKIP() << "sox or the asterisk prompts (asterisk-core-sounds-en-wav) are not installed";
    const int frames = static_cast<int>(dub.left.size() / (kRate / 100));
    const std::vector<int> path = hmtest::AlternatingPath(frames, 0.2, 23);
    const std::string stereo = dir.file("stereo.wav");
    {
        std::vector<double> l(dub.left), r(dub.right);
        for (double& v : l) v *= 8388607.0;
        for (double& v : r) v *= 8388607.0;
        dstest::PcmWav w;
        w.rate = kRate;
        w.bits = 24;
        w.channels = 2;
        const auto pl = dstest::ToPcm(l, 24), pr = dstest::ToPcm(r, 24);
        for (size_t i = 0; i < pl.size(); ++i) {
            w.samples.push_back(pl[i]);
            w.samples.push_back(pr[i]);
        }
        ASSERT_TRUE(dstest::WritePcmWav(stereo, w));
    }
    for (const auto& inputs : {std::vector<std::string>{dub.leftFile}, std::vector<std::string>{dub.leftFile, dub.rightFile},
                               std::vector<std::string>{stereo}}) {
        CHarmonicTimeMod::SetThreads(false);
        const auto one = hmtest::RenderHarmonic(dir, inputs, path);
        CHarmonicTimeMod::SetThreads(true);
        const auto threads = hmtest::RenderHarmonic(dir, inputs, path);
        ASSERT_EQ(one.status, 0);
        ASSERT_EQ(threads.status, 0);
        ASSERT_EQ(one.outputs.size(), threads.outputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(one.outputs[i].channels, inputs[i] == stereo ? 2 : 1);
            EXPECT_GT(one.outputs[i].samples.size(), static_cast<size_t>(kRate));
            EXPECT_TRUE(one.outputs[i].samples == threads.outputs[i].samples) << "output " << i;
        }
    }
}

}  // namespace
