// Render quality of the time-domain editor, graded join by join: voiced joins on whole pitch
// periods with matching waveforms, and long holds of a pause played as room tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "time_mod_fixtures.h"
#include "timemod/EditPoint.h"
#include "timemod/TimeMod.h"

namespace {

// Speech-like voiced material: syllables of 220 ms (raised-cosine envelope) separated by 60 ms of
// quiet noise.  The fundamental glides slowly between about 100 and 220 Hz, and the harmonic
// amplitudes follow two formant-like humps, so that the second and third harmonics are often as
// strong as the first (the case in which a lag search can settle half a period off).  The phase
// is kept, so the number of periods between any two samples is known.
struct VoicedFixture {
    int rate = 0;
    std::vector<double> phase;     // radians of the fundamental at every sample
    std::vector<double> envelope;  // 0 .. 1
    std::vector<int32_t> samples;  // 16-bit
};

VoicedFixture MakeVoiced(int rate, double seconds) {
    VoicedFixture v;
    v.rate = rate;
    const long n = static_cast<long>(seconds * rate);
    v.phase.resize(n);
    v.envelope.resize(n);
    std::vector<double> x(n);
    const auto noise = dstest::Noise(40.0, n, 11);
    double phase = 0.0;
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 160.0 + 55.0 * std::sin(2 * M_PI * 0.15 * t) + 3.0 * std::sin(2 * M_PI * 1.7 * t);
        phase += 2 * M_PI * f0 / rate;
        v.phase[i] = phase;
        const double cycle = std::fmod(t, 0.28);
        const double env = cycle < 0.22 ? 0.5 - 0.5 * std::cos(2 * M_PI * cycle / 0.22) : 0.0;
        v.envelope[i] = env;
        double s = 0.0;
        for (int k = 1; k * f0 < 3800.0; ++k) {
            const double fk = k * f0;
            const double hump = 1.0 + 2.5 * std::exp(-std::pow((fk - 520.0) / 160.0, 2)) +
                                1.6 * std::exp(-std::pow((fk - 1250.0) / 220.0, 2));
            s += hump / k * std::sin(k * phase + 0.7 * k);
        }
        x[i] = 4500.0 * env * s + noise[i];
    }
    v.samples = dstest::ToPcm(x, 16);
    return v;
}

// A path whose local speed alternates every `section` Aligned frames between 1 / 1.3 (stretch by
// 30 %) and 1 / 0.7 (squeeze by 30 %).
std::vector<int> PlusMinusThirtyPercent(int frames, int section) {
    std::vector<int> p;
    double pos = 0.0;
    for (int k = 0;; ++k) {
        const int frame = 1 + static_cast<int>(pos);
        if (frame > frames) break;
        p.push_back(frame);
        pos += ((k / section) % 2 == 0) ? 1.0 / 1.3 : 1.0 / 0.7;
    }
    p.push_back(p.back());
    p.push_back(-1);
    return p;
}

// Normalised correlation of x[a, a + n) with y[b, b + n).
double Correlation(const std::vector<int32_t>& x, long a, const std::vector<int32_t>& y, long b, long n) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (long k = 0; k < n; ++k) {
        const double u = x[a + k];
        const double t = y[b + k];
        xy += u * t;
        xx += u * u;
        yy += t * t;
    }
    return (xx > 0.0 && yy > 0.0) ? xy / std::sqrt(xx * yy) : 0.0;
}

// The edits of one render along `path`.
std::vector<TimeModEdit> RenderWithLog(const std::vector<int32_t>& in, int rate, const std::vector<int>& path,
                                       tmtest::RenderResult* result) {
    dstest::TempDir dir;
    tmtest::WriteWav(dir.file("in.wav"), rate, 1, 16, in);
    std::vector<TimeModEdit> log;
    SetTimeModEditLog(&log);
    *result = tmtest::Render(dir.file("in.wav"), dir.file("out.wav"), path);
    SetTimeModEditLog(nullptr);
    return log;
}

// Every join in the voiced part of the fixture (whatever the finder called it) jumps a whole
// number of periods, within 2 samples (at up to 48 kHz), and the waveforms on either side of it correlate at least
// 0.8 over one period centred on the cut.
TEST(RenderQuality, VoicedJoinsFallOnWholePeriodsAndMatch) {
    for (int rate : {22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const VoicedFixture fx = MakeVoiced(rate, 6.0);
        const int frames = static_cast<int>(fx.samples.size()) / (rate / 100);
        for (int section : {20, 45}) {
            SCOPED_TRACE(section);
            tmtest::RenderResult r;
            const auto log = RenderWithLog(fx.samples, rate, PlusMinusThirtyPercent(frames, section), &r);
            ASSERT_EQ(r.status, 0);
            int graded = 0;
            for (const TimeModEdit& e : log) {
                if (e.jump == 0) continue;
                const long c = e.input;
                const long land = c + e.jump;
                const long period = std::lround(2 * M_PI * rate / (fx.phase[c + 1] - fx.phase[c]) / rate);
                if (c < 2 * period || land < 2 * period || c + 2 * period >= static_cast<long>(fx.samples.size()) ||
                    land + 2 * period >= static_cast<long>(fx.samples.size()))
                    continue;
                // Voiced on both sides of the join, over the window graded.
                bool voiced = true;
                for (long k = -period; k <= period; k += period / 4)
                    voiced = voiced && fx.envelope[c + k] > 0.3 && fx.envelope[land + k] > 0.3;
                if (!voiced) continue;
                ++graded;
                const double cycles = (fx.phase[land] - fx.phase[c]) / (2 * M_PI);
                const double whole = std::round(cycles);
                const double offGrid = std::fabs(cycles - whole) * period;
                EXPECT_GE(std::fabs(whole), 1.0) << "cut " << c << " jump " << e.jump;
                // Two samples at up to 48 kHz, proportionally more above (the finder's tolerance).
                EXPECT_LE(offGrid, 2.0 * std::max(1, rate / 48000)) << "cut " << c << " jump " << e.jump << " = " << cycles << " periods";
                EXPECT_GE(Correlation(fx.samples, c - period / 2, fx.samples, land - period / 2, period), 0.8)
                    << "cut " << c << " jump " << e.jump << " = " << cycles << " periods";
            }
            EXPECT_GT(graded, 40);
        }
    }
}

// The list of edits is a function of the input and the path alone.
TEST(RenderQuality, TheEditListIsDeterministic) {
    const VoicedFixture fx = MakeVoiced(44100, 3.0);
    const auto path = PlusMinusThirtyPercent(300, 25);
    tmtest::RenderResult a, b;
    const auto first = RenderWithLog(fx.samples, 44100, path, &a);
    const auto second = RenderWithLog(fx.samples, 44100, path, &b);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].input, second[i].input);
        EXPECT_EQ(first[i].jump, second[i].jump);
        EXPECT_EQ(first[i].kind, second[i].kind);
    }
    EXPECT_EQ(a.output.samples, b.output.samples);
}

// Normalised autocorrelation of x[a, b) at `lag`.
double Autocorrelation(const std::vector<int32_t>& x, long a, long b, long lag) {
    double xy = 0.0, xx = 0.0;
    for (long i = a; i + lag < b; ++i) {
        xy += static_cast<double>(x[i]) * x[i + lag];
        xx += static_cast<double>(x[i]) * x[i];
    }
    return xx > 0.0 ? xy / xx : 0.0;
}

// The largest |autocorrelation| for lags from 0.8 to 1.2 frames (10 ms +- 20 %): a frame of room
// tone repeated every frame shows there.
double PeakNearTenMs(const std::vector<int32_t>& x, long a, long b, long frame) {
    double peak = 0.0;
    for (long lag = frame * 8 / 10; lag <= frame * 12 / 10; ++lag)
        peak = std::max(peak, std::fabs(Autocorrelation(x, a, b, lag)));
    return peak;
}

double RmsOf(const std::vector<int32_t>& x, long a, long b) {
    double s = 0.0;
    for (long i = a; i < b; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(b - a));
}

// A pause held for half a second in a stretch of room tone (quiet noise): the output over the
// hold is not periodic at the frame rate, and it keeps the room tone's level.
TEST(RenderQuality, LongHoldOfAPausePlaysRoomToneAtItsLevel) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const int f = rate / 100;
        // Room tone with some colour (one-pole low-pass), mean level about 150 (16-bit scale):
        // the finder's quiet noise.
        const auto white = dstest::Noise(400.0, 300L * f, 5);
        std::vector<double> tone(white.size());
        double y = 0.0;
        for (size_t i = 0; i < white.size(); ++i) tone[i] = y = 0.6 * y + 0.4 * white[i];
        const auto in = dstest::ToPcm(tone, 16);
        // Frames 1..100 of the pause, frame 100 held for 50 more Aligned frames, then 101..300;
        // the aligner marks them all silent.
        std::vector<int> path;
        for (int i = 1; i <= 100; ++i) path.push_back(-i);
        for (int i = 0; i < 50; ++i) path.push_back(-100);
        for (int i = 101; i <= 300; ++i) path.push_back(-i);
        path.push_back(-300);
        path.push_back(-1);
        tmtest::RenderResult r;
        const auto log = RenderWithLog(in, rate, path, &r);
        ASSERT_EQ(r.status, 0);
        const auto& out = r.output.samples;
        ASSERT_GT(out.size(), 250u * f);
        const long a = 101L * f, b = 150L * f;  // the hold, in the output
        const double inPeak = PeakNearTenMs(in, 20L * f, 280L * f, f);
        EXPECT_LT(PeakNearTenMs(out, a, b, f), inPeak + 0.1) << "input " << inPeak;
        EXPECT_NEAR(20.0 * std::log10(RmsOf(out, a, b) / RmsOf(in, 20L * f, 280L * f)), 0.0, 1.0);
        // The hold ends where the path continues: the output after it is the input from frame
        // 101 on, moved by no more than the zero-crossing match range (2.5 ms).
        const long after = 152L * f;
        double best = 0.0;
        for (long shift = -rate / 400 - 2; shift <= rate / 400 + 2; ++shift)
            best = std::max(best, Correlation(out, after, in, after - 50L * f + shift, 5 * f));
        EXPECT_GT(best, 0.99);
        EXPECT_GT(std::count_if(log.begin(), log.end(), [](const TimeModEdit& e) { return e.kind == kEditRoomTone; }),
                  1);
    }
}


// Runs of three or more joins each jumping back about a frame and landing within a quarter frame
// of where the one before landed: one stretch of the Dub replayed in a loop.
int FrameLoops(const std::vector<TimeModEdit>& log, long f) {
    int loops = 0;
    int run = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        const TimeModEdit& a = log[i - 1];
        const TimeModEdit& b = log[i];
        const long landed = a.input + a.jump;
        const bool replay = a.jump < 0 && b.jump < 0 && b.input - landed <= f + f / 4 &&
                            std::labs((b.input + b.jump) - landed) <= f / 4;
        run = replay ? run + 1 : 0;
        if (run == 2) ++loops;
    }
    return loops;
}

// A hold the path marks silent where there is no room tone anywhere near (loud noise all
// round): the hold plays varying stretches of the frames before the held one, never one frame at
// a fixed period, 12 dB down from the fourth repeat on as a held silent frame; and the run of
// frames after the hold is played at full level even though the path's next break repeats a
// frame it marks silent.
TEST(RenderQuality, SilentHoldWithoutRoomToneDoesNotLoopAFrame) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const long f = rate / 100;
        const auto in = tmtest::RandomSamples(static_cast<size_t>(100 * f), 4000, 9);
        std::vector<int> path;
        for (int i = 1; i <= 29; ++i) path.push_back(i);
        for (int i = 0; i < 40; ++i) path.push_back(-30);
        for (int i = 31; i <= 59; ++i) path.push_back(i);
        path.push_back(-60);
        path.push_back(-60);
        for (int i = 61; i <= 100; ++i) path.push_back(i);
        path.push_back(100);
        path.push_back(-1);
        tmtest::RenderResult r;
        const auto log = RenderWithLog(in, rate, path, &r);
        ASSERT_EQ(r.status, 0);
        const auto& out = r.output.samples;
        ASSERT_GT(out.size(), 135u * f);
        EXPECT_EQ(FrameLoops(log, f), 0);
        // Output frames 29 .. 68 hold Dub frame 30.
        const double level = RmsOf(in, 0, static_cast<long>(in.size()));
        EXPECT_LT(PeakNearTenMs(out, 34 * f, 66 * f, f), PeakNearTenMs(in, 10 * f, 90 * f, f) + 0.15);
        EXPECT_NEAR(RmsOf(out, 34 * f, 66 * f) / level, 0.25, 0.03);
        // Output frames 69 .. 97 are Dub frames 31 .. 59, at full level.
        EXPECT_NEAR(RmsOf(out, 71 * f, 96 * f) / level, 1.0, 0.05);
    }
}

}  // namespace
