// CPeakTracker3 on sums of sinusoids with known frequencies and amplitudes: steady, gliding,
// appearing and vanishing partials, and the peak-picking thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "harmonic_fixtures.h"
#include "timemod/PeakTracker.h"
#include "timemod/RealFFT.h"

namespace {

constexpr int kRate = 44100;
constexpr int kN = 4096;
constexpr int kHop = 220;
constexpr int kWindow = 1543;
constexpr double kBin = static_cast<double>(kRate) / kN;

struct Track {
    CRealFFT4 fft{kN};
    CPeakTracker3 tracker{&fft, kRate, kN, kHop};
    std::vector<float> spectrum, magnitudes;
    std::vector<FrameParams> records = std::vector<FrameParams>(kN);

    // Runs frame `k` (centred on sample (k + 1) hop) and returns the partials' frame records.
    int Frame(const std::vector<double>& x, int k, float pitchHz) {
        hmtest::AnalyseFrame(x, static_cast<int64_t>(k + 1) * kHop, kWindow, fft, spectrum, magnitudes);
        tracker.UpdateTrack(magnitudes.data(), spectrum.data(), 1.0f, static_cast<float>(pitchHz / kBin));
        return tracker.GetFrameParams(records.data());
    }
    // Partials of amplitude above 1 in either frame (the window's side lobes make a few tiny ones).
    int Strong() const {
        int n = 0;
        for (int i = 0; i < tracker.GetPartialCount(); ++i) n += std::max(records[i].amplitude[0], records[i].amplitude[1]) > 1.0f;
        return n;
    }
    // The live partial nearest to f Hz (index), or -1.
    int Near(double hz, double within = 10.0, float above = 1.0f) const {
        int best = -1;
        for (int i = 0; i < tracker.GetPartialCount(); ++i) {
            const auto& p = tracker.GetPartial(i);
            if (p.state == CPeakTracker3::kDying || records[i].amplitude[1] <= above) continue;
            const double f = records[i].frequency[1] * kRate / (2 * M_PI);
            if (std::fabs(f - hz) < within && (best < 0 || std::fabs(f - hz) < std::fabs(records[best].frequency[1] * kRate / (2 * M_PI) - hz)))
                best = i;
        }
        return best;
    }
};

TEST(PeakTracker, HighestBinAndTolerance) {
    CRealFFT4 fft(kN);
    CPeakTracker3 t(&fft, kRate, kN, kHop);
    EXPECT_EQ(t.GetHighestBin(), 1578);  // min(2038, 4096 * 17000 / 44100)
    EXPECT_NEAR(t.GetMatchTolerance(), 50.0 / kBin, 1e-4);
}

// Amplitudes stay below about 300 in these tests: louder tones also make peaks of the window's
// side lobes (about -70 dB), which are tracked like any other peak above 0.1.

// Steady partials: born in the first frame, continued afterwards, at their frequencies and
// amplitudes (forward scaling 2 x window sum 1 x half the amplitude).
TEST(PeakTracker, SteadyPartialsAreBornOnceAndContinued) {
    const std::vector<hmtest::Partial> parts{{220, 220, 250}, {440, 440, 120}, {1250, 1250, 60}};
    const auto x = hmtest::Sinusoids(parts, kRate, kRate);
    Track t;
    ASSERT_EQ(t.Frame(x, 10, 220), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.tracker.GetPartial(i).state, CPeakTracker3::kBorn);
    for (int k = 11; k < 30; ++k) {
        t.Frame(x, k, 220);
        ASSERT_EQ(t.Strong(), 3) << k;
        for (const auto& p : parts) {
            const int i = t.Near(p.f0);
            ASSERT_GE(i, 0) << p.f0;
            EXPECT_EQ(t.tracker.GetPartial(i).state, CPeakTracker3::kContinued);
            EXPECT_NEAR(t.records[i].frequency[1] * kRate / (2 * M_PI), p.f0, 0.5) << p.f0;
            EXPECT_NEAR(t.records[i].amplitude[1], p.amplitude, 0.02 * p.amplitude) << p.f0;
            // The previous frame's values come first.
            EXPECT_NEAR(t.records[i].amplitude[0], p.amplitude, 0.02 * p.amplitude);
        }
    }
}

// A glide of 200 Hz per second stays one partial, its frequency following the glide.
TEST(PeakTracker, AGlidingPartialIsContinued) {
    const auto x = hmtest::Sinusoids({{300, 500, 200}}, kRate, kRate);
    Track t;
    t.Frame(x, 10, 300);
    for (int k = 11; k < 150; ++k) {
        t.Frame(x, k, 300);
        ASSERT_EQ(t.Strong(), 1) << k;
        const double expected = 300 + 200.0 * (k + 1) * kHop / kRate;
        const int i = t.Near(expected);
        ASSERT_GE(i, 0) << k;
        EXPECT_EQ(t.tracker.GetPartial(i).state, CPeakTracker3::kContinued) << k;
        EXPECT_NEAR(t.records[i].frequency[1] * kRate / (2 * M_PI), expected, 1.0) << k;
    }
}

// A partial that appears is born (from amplitude 0); one that vanishes fades to 0, dies, and
// is gone the frame after.
TEST(PeakTracker, AppearingAndVanishingPartials) {
    const auto x = hmtest::Sinusoids({{200, 200, 200}, {700, 700, 150, 0.3, 0.6}}, kRate, kRate);
    Track t;
    int bornAt = -1, lastSeen = -1;
    bool diedToZero = false;
    for (int k = 10; k < 190; ++k) {
        t.Frame(x, k, 200);
        const int i = t.Near(700, 40.0, 0.0f);
        if (i >= 0) {
            if (bornAt < 0) {
                bornAt = k;
                EXPECT_EQ(t.tracker.GetPartial(i).state, CPeakTracker3::kBorn);
                EXPECT_EQ(t.records[i].amplitude[0], 0.0f);
            }
            lastSeen = k;
        } else if (lastSeen == k - 1 && lastSeen > 0) {
            for (int j = 0; j < t.tracker.GetPartialCount(); ++j) {
                const float f = t.records[j].frequency[1] * kRate / (2 * M_PI);
                if (std::fabs(f - 700) < 40 && t.tracker.GetPartial(j).state == CPeakTracker3::kDying)
                    diedToZero = t.records[j].amplitude[1] == 0.0f;
            }
        }
    }
    // Frame k is centred on sample (k + 1) hop; the 35 ms window sees the partial up to about
    // 17 ms before its start and after its end.
    const double start = 0.3 * kRate / kHop - 1, stop = 0.6 * kRate / kHop - 1;
    EXPECT_NEAR(bornAt, start, 5);
    EXPECT_NEAR(lastSeen, stop, 5);
    EXPECT_TRUE(diedToZero);
    t.Frame(x, 195, 200);
    EXPECT_EQ(t.Strong(), 1) << "only the 200 Hz partial is left";
}

// A peak 60 Hz away from the only partial is a new partial; the old one dies.
TEST(PeakTracker, AJumpBeyondTheToleranceStartsANewPartial) {
    auto x = hmtest::Sinusoids({{400, 400, 200, 0.0, 0.2}, {460, 460, 200, 0.2, 1.0}}, kRate, kRate);
    Track t;
    t.Frame(x, 10, 400);
    t.Frame(x, 11, 400);
    // The next frame the tracker sees is at 0.4 s: the tone is now 60 Hz higher.
    t.Frame(x, static_cast<int>(0.4 * kRate / kHop), 400);
    bool dying = false, born = false;
    for (int i = 0; i < t.tracker.GetPartialCount(); ++i) {
        const auto& p = t.tracker.GetPartial(i);
        const float f = t.records[i].frequency[1] * kRate / (2 * M_PI);
        dying |= p.state == CPeakTracker3::kDying && std::fabs(f - 400) < 2 && t.records[i].amplitude[0] > 100;
        born |= p.state == CPeakTracker3::kBorn && std::fabs(f - 460) < 2 && t.records[i].amplitude[1] > 100;
    }
    EXPECT_TRUE(dying);
    EXPECT_TRUE(born);
}

TEST(PeakTracker, WeakOrLowPeaksAreNotPeaks) {
    CRealFFT4 fft(kN);
    CPeakTracker3 t(&fft, kRate, kN, kHop);
    // Magnitude 0.09: never a peak.
    std::vector<float> m(kN, 0.0f);
    m[100] = 0.09f;
    EXPECT_EQ(t.FindMax(m.data()), 0);
    m[100] = 0.11f;
    EXPECT_EQ(t.FindMax(m.data()), 1);
    // A bump between minima of 0.5, inside shoulders that are peaks of their own.
    for (float dB : {0.4f, 0.6f}) {
        std::fill(m.begin(), m.end(), 0.0f);
        m[202] = m[203] = m[207] = m[208] = 0.52f;
        m[204] = m[206] = 0.5f;
        m[205] = 0.5f * std::pow(10.0f, dB / 20.0f);
        EXPECT_NEAR(CPeakTracker3::PeakHeight(m.data(), 205, 0, 1578), dB, 1e-4f);
        EXPECT_EQ(CPeakTracker3::HighEnough(m.data(), 205, 0, 1578), dB > 0.5f);
        EXPECT_EQ(t.FindMax(m.data()), dB > 0.5f ? 3 : 2) << dB;
    }
}

// The relative phase is a delay within one period of the partial.
TEST(PeakTracker, RelativePhaseLiesWithinOnePeriod) {
    for (float w : {0.05f, 0.3f, 1.2f})
        for (float phi : {-3.0f, -0.5f, 0.0f, 2.0f, 3.1f})
            for (float tau : {-40.0f, 0.0f, 13.0f, 500.0f}) {
                const float r = CPeakTracker3::CalcRelativePhase(w, phi, tau);
                const float period = 2.0f * static_cast<float>(M_PI) / w;
                EXPECT_GE(r, -1e-3f);
                EXPECT_LT(r, period);
                // The same phase: (r + tau) w equals phi modulo 2 pi.
                const double d = std::remainder((r + tau) * w - phi, 2 * M_PI);
                EXPECT_NEAR(d, 0.0, 2e-3 * (1 + std::fabs(tau) * w)) << w << " " << phi << " " << tau;
            }
}

}  // namespace

namespace {

// In a frame that is not voiced the peaks carry the energy of the bins around them: white noise
// resynthesised from its peaks then has the noise's energy (a partial of amplitude A stands for
// A^2 times the window's bandwidth in the spectrum).  A voiced frame keeps the peaks' own
// amplitudes, and a clean tone keeps its amplitude in either.
TEST(PeakTracker, PeaksOfAFrameThatIsNotVoicedCarryTheEnergyAroundThem) {
    // The bandwidth of the zero-padded window: N sum w^2 for a window summing to 1.
    double squares = 0.0, sum = 0.0;
    std::vector<double> w(kWindow);
    for (int i = 0; i < kWindow; ++i) {
        const double t = static_cast<double>(i) / (kWindow - 1);
        w[i] = 0.42323 - 0.49755 * std::cos(2 * M_PI * t) + 0.07922 * std::cos(4 * M_PI * t);
        sum += w[i];
    }
    for (double v : w) squares += (v / sum) * (v / sum);
    const float bandwidth = static_cast<float>(kN * squares);

    const auto noise = dstest::Noise(3000.0, 20000, 5);
    struct Case {
        float voicing;
        double lo, hi;  // partials' energy over the spectrum's, dB
    };
    for (const Case c : {Case{0.0f, -1.0, 1.0}, Case{1.0f, -6.0, -1.0}}) {
        Track t;
        t.tracker.SetWindowBandwidth(bandwidth);
        hmtest::AnalyseFrame(noise, 10000, kWindow, t.fft, t.spectrum, t.magnitudes);
        t.tracker.UpdateTrack(t.magnitudes.data(), t.spectrum.data(), c.voicing, 20.0f);
        const int n = t.tracker.GetFrameParams(t.records.data());
        double partials = 0.0, spectrum = 0.0;
        for (int i = 0; i < n; ++i) partials += bandwidth * t.records[i].amplitude[1] * t.records[i].amplitude[1];
        for (int k = 3; k < t.tracker.GetHighestBin(); ++k) spectrum += t.magnitudes[k] * t.magnitudes[k];
        const double dB = 10.0 * std::log10(partials / spectrum);
        EXPECT_GT(dB, c.lo) << "voicing " << c.voicing;
        EXPECT_LT(dB, c.hi) << "voicing " << c.voicing;
    }
    for (const float voicing : {0.0f, 1.0f}) {
        Track t;
        t.tracker.SetWindowBandwidth(bandwidth);
        const auto tone = hmtest::Sinusoids({{1000.0, 1000.0, 200.0}}, kRate, 20000);
        hmtest::AnalyseFrame(tone, 10000, kWindow, t.fft, t.spectrum, t.magnitudes);
        t.tracker.UpdateTrack(t.magnitudes.data(), t.spectrum.data(), voicing, 20.0f);
        t.tracker.GetFrameParams(t.records.data());
        const int i = t.Near(1000.0);
        ASSERT_GE(i, 0);
        EXPECT_NEAR(t.records[i].amplitude[1], 200.0, 4.0) << "voicing " << voicing;
    }
}

}  // namespace
