// CPitchEstimator on harmonic tones, speech-like tones with vibrato, noise and silence, at the
// analysis sizes the shifter uses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "harmonic_fixtures.h"
#include "timemod/PitchEstimator.h"
#include "timemod/RealFFT.h"

namespace {

struct Rate {
    int rate;
    int n;  // the shifter's analysis size at that rate
};

// Runs the estimator over frames of x every 5 ms; calls check(frame, pitch Hz, voicing).
template <typename Check>
void Estimate(const std::vector<double>& x, Rate r, Check check) {
    CRealFFT4 fft(r.n);
    CPitchEstimator e(60, 700, r.n, r.rate, 0.05f);
    std::vector<float> spectrum, magnitudes;
    const int hop = r.rate / 200;
    const int window = static_cast<int>(0.035 * r.rate) | 1;
    for (int k = 0; (k + 1) * hop + window < static_cast<int>(x.size()); ++k) {
        const int64_t centre = static_cast<int64_t>(k + 1) * hop + window / 2;
        hmtest::AnalyseFrame(x, centre, window, fft, spectrum, magnitudes);
        const float pitch = e.EstimatePitch(magnitudes.data(), false);
        check(k, centre, e.GetHz(pitch), e.GetVoicing(), e);
    }
}

class PitchRates : public ::testing::TestWithParam<Rate> {};

TEST_P(PitchRates, HarmonicTonesWithin1Percent) {
    const Rate r = GetParam();
    for (double f0 : {90.0, 150.0, 220.0, 410.0}) {
        const auto x = dstest::HarmonicTone(f0, 1e6, r.rate, r.rate / 2, 8);
        int voiced = 0, frames = 0;
        Estimate(x, r, [&](int k, int64_t, double hz, double voicing, const CPitchEstimator&) {
            if (k < 5) return;  // the running pitch needs a few frames
            ++frames;
            if (voicing > 0.65) {
                ++voiced;
                EXPECT_NEAR(hz, f0, 0.01 * f0) << "f0 " << f0 << " frame " << k;
            }
        });
        EXPECT_GT(voiced, 0.9 * frames) << f0;
    }
}

// A speech-like tone: falling f0 with a one-semitone vibrato at 5.5 Hz, harmonics weighted by
// two formants.  On voiced frames the estimate follows the f0 at the frame's centre.
TEST_P(PitchRates, VibratoWithin1Percent) {
    const Rate r = GetParam();
    const int64_t count = r.rate;
    std::vector<double> x(static_cast<size_t>(count));
    std::vector<double> f0(static_cast<size_t>(count));
    double phase = 0;
    for (int64_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / r.rate;
        f0[i] = (180.0 - 40.0 * t) * std::pow(2.0, std::sin(2 * M_PI * 5.5 * t) / 12.0);
        phase += 2 * M_PI * f0[i] / r.rate;
        double s = 0;
        for (int h = 1; h <= 20; ++h) {
            const double fh = h * f0[i];
            const double formant = std::exp(-std::pow((fh - 600) / 250, 2)) + 0.5 * std::exp(-std::pow((fh - 1700) / 300, 2));
            s += (0.05 + formant) * std::sin(h * phase) / std::sqrt(h);
        }
        x[i] = 3e5 * s;
    }
    int voiced = 0, frames = 0;
    Estimate(x, r, [&](int k, int64_t centre, double hz, double voicing, const CPitchEstimator&) {
        if (k < 5) return;
        ++frames;
        if (voicing > 0.65) {
            ++voiced;
            EXPECT_NEAR(hz, f0[centre], 0.01 * f0[centre]) << "frame " << k;
        }
    });
    EXPECT_GT(voiced, 0.8 * frames);
}

TEST_P(PitchRates, NoiseAndSilenceAreUnvoiced) {
    const Rate r = GetParam();
    std::mt19937 random(3);
    std::normal_distribution<double> g(0.0, 3e5);
    std::vector<double> noise(static_cast<size_t>(r.rate / 2));
    for (double& v : noise) v = g(random);
    int voiced = 0, frames = 0;
    Estimate(noise, r, [&](int, int64_t, double, double voicing, const CPitchEstimator&) {
        ++frames;
        voiced += voicing > 0.65;
    });
    EXPECT_LT(voiced, 0.05 * frames);

    const std::vector<double> silence(static_cast<size_t>(r.rate / 4), 0.0);
    Estimate(silence, r, [&](int, int64_t, double hz, double voicing, const CPitchEstimator& e) {
        EXPECT_EQ(voicing, 0.0);
        EXPECT_NEAR(hz, 200.0, 1e-3) << "the running pitch stays at its start (returned as a float)";
        EXPECT_NEAR(e.GetHz(e.GetPitch()), 200.0, 1e-9);
    });
}

// Bins are those of the spectrum the estimator is handed, at every rate: at 48 kHz the shifter's
// 8192-point spectrum has bins of 5.86 Hz, and the range stays 60 to 700 Hz.
TEST_P(PitchRates, BinsAreTheShiftersBins) {
    const Rate r = GetParam();
    CPitchEstimator e(60, 700, r.n, r.rate, 0.05f);
    EXPECT_DOUBLE_EQ(e.GetBinWidth(), static_cast<double>(r.rate) / r.n);
    EXPECT_NEAR(e.GetHz(e.GetLowest()), 60.0, 1e-9);
    EXPECT_NEAR(e.GetHz(e.GetHighest()), 700.0, 1e-9);
    EXPECT_NEAR(e.GetHz(e.GetPitch()), 200.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(ShifterSizes, PitchRates,
                         ::testing::Values(Rate{44100, 4096}, Rate{48000, 8192}, Rate{96000, 8192}));

// A voice outside 60 .. 700 Hz is clamped into the range.
TEST(PitchEstimator, PitchesOutsideTheRangeAreClamped) {
    const Rate r{44100, 4096};
    const auto high = dstest::HarmonicTone(900.0, 1e6, r.rate, r.rate / 4, 6);
    Estimate(high, r, [&](int k, int64_t, double hz, double, const CPitchEstimator&) {
        if (k > 3) {
            EXPECT_GE(hz, 60.0 - 1e-6);
            EXPECT_LE(hz, 700.0 + 1e-6);
        }
    });
}

}  // namespace
