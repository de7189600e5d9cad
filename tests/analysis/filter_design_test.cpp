// Parameter checks, derived sizes and the Butterworth design of the filter bank.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/FilterBank.h"

namespace {

// These tests check the filter bank's parameter rules, derived rates, memory handling and designed
// coefficients. The bank tests go through DesignedBank, which computes the stage rates, allocates
// the block and lets SetupFilter fill it, after which the stored values are read directly or
// turned into magnitudes by evfiltresp. The response test compares those magnitudes with a closed
// form. The chain test runs the design on one iir_design_block, where each step works on what the
// previous one left there, so their order matters.
constexpr double kPi = 3.14159265358979323846;

// A designed bank for one sample rate, released at the end of the test.
struct DesignedBank {
    explicit DesignedBank(int rate) {
        DefaultFilterParameters(&parameters);
        parameters.sampleRate = rate;
        ComputeStageRates(rate, rates);
        // Allocation comes before SetupFilter, which is handed the tables that the block now owns.
        // A failed EXPECT only records the failure, so construction carries on to the next call.
        EXPECT_EQ(AllocFilterMemory(4, 4, &block), 0);
        EXPECT_EQ(SetupFilter(4, 4, 250, 4000, 30, rates, block.lowPassNumerators, block.highPassNumerators,
                              block.denominators, block.smoothingCoefficients, block.bandOffsets),
                  0);
    }
    ~DesignedBank() { FreeFilterMemory(&block); }

    // |B/A| of stage k's low-pass or high-pass at `frequency`.
    double Response(int k, bool highPass, double frequency) {
        doubleVector num(4), den(4);
        num.Lock();
        den.Lock();
        for (int t = 0; t <= 4; ++t) {
            // The tables hold one row per stage, while evfiltresp takes plain vectors, so the row
            // is copied out. Low-pass and high-pass differ only in the numerator and share the
            // denominator.
            num[t] = highPass ? (*block.highPassNumerators)[k][t] : (*block.lowPassNumerators)[k][t];
            den[t] = (*block.denominators)[k][t];
        }
        // Each stage is evaluated at its own rate: at 44100 stage 0 runs at 1378, so its Nyquist
        // frequency is 689.
        const double r = evfiltresp(&num, &den, 4, frequency, rates[k]);
        num.Unlock();
        den.Unlock();
        return r;
    }

    metric_parameter_block parameters;
    int rates[kFilterStages];
    fad_data_block block;
};

double Db(double x) { return 20.0 * std::log10(x); }

}  // namespace

TEST(FilterParameters, DefaultsAndChecksInTableOrder) {
    metric_parameter_block p;
    // The junk value -7 proves that the defaults overwrite all six fields.
    p.order = p.bands = p.sampleRate = p.lowEdge = p.highEdge = p.smoothing = -7;
    DefaultFilterParameters(&p);
    EXPECT_EQ(p.order, 4);
    EXPECT_EQ(p.bands, 4);
    EXPECT_EQ(p.sampleRate, 44100);
    EXPECT_EQ(p.lowEdge, 250);
    EXPECT_EQ(p.highEdge, 4000);
    EXPECT_EQ(p.smoothing, 30);
    EXPECT_EQ(CheckFilterParameters(&p), 0);

    // Each row changes a value or a limit. The last three break several rules at once and expect
    // the code of the first one broken: order, then bands, then low edge. The edge limit is half
    // the rate, rounded down: 44101 gives 22050, so 22050 passes and 22051 fails. A low edge above
    // the high edge is accepted.
    struct Case {
        int order, bands, rate, low, high, expected;
    } cases[] = {
        {0, 4, 44100, 250, 4000, 2730},     {17, 4, 44100, 250, 4000, 2730}, {16, 4, 44100, 250, 4000, 0},
        {1, 4, 44100, 250, 4000, 0},        {4, 5, 44100, 250, 4000, 2731},  {4, 4, 44100, 0, 4000, 2732},
        {4, 4, 44100, 22051, 4000, 2732},   {4, 4, 44100, 22050, 4000, 0},   {4, 4, 44101, 22050, 4000, 0},
        {4, 4, 44101, 250, 22051, 2733},    {4, 4, 44100, 250, 0, 2733},     {4, 4, 6000, 250, 4000, 2733},
        {0, 9, 100, 0, 0, 2730},            {4, 9, 100, 0, 0, 2731},         {4, 4, 100, 0, 0, 2732},
    };
    for (const Case& c : cases) {
        p.order = c.order;
        p.bands = c.bands;
        p.sampleRate = c.rate;
        p.lowEdge = c.low;
        p.highEdge = c.high;
        EXPECT_EQ(CheckFilterParameters(&p), c.expected)
            << c.order << " " << c.bands << " " << c.rate << " " << c.low << " " << c.high;
    }
}

TEST(FilterParameters, StageRatesHopAndSmoothingAt44100) {
    int rates[kFilterStages];
    ComputeStageRates(44100, rates);
    // The expected rates are 44100 divided by 32, 16, 8, 4 and 1, with fractions dropped: 1378.125
    // becomes 1378 and 5512.5 becomes 5512.
    EXPECT_EQ(rates[0], 1378);
    EXPECT_EQ(rates[1], 2756);
    EXPECT_EQ(rates[2], 5512);
    EXPECT_EQ(rates[3], 11025);
    EXPECT_EQ(rates[4], 44100);
    // A hop is a hundredth of a second, rounded down, so 22050 gives 220 rather than 220.5.
    EXPECT_EQ(ComputeFrameStep(44100), 441);
    EXPECT_EQ(ComputeFrameStep(48000), 480);
    EXPECT_EQ(ComputeFrameStep(22050), 220);
    EXPECT_EQ(GetNormaliseddBRange(), 144);
    EXPECT_EQ(GetNormaliseScale(24), 1.0);
    EXPECT_EQ(GetNormaliseScale(16), 1.0);

    DesignedBank bank(44100);
    // These values equal (1 - t) / (1 + t) with t = tan(pi * 30 / rates[k]). For stage 0, t is
    // 0.0685, which gives 0.9315 / 1.0685 = 0.87178.
    const double expected[4] = {0.87178, 0.93384, 0.96637, 0.98305};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((*bank.block.smoothingCoefficients)[k], expected[k], 5e-6) << k;
}

TEST(FilterMemory, AllocZeroFillsAndFreeReleasesEverything) {
    fad_data_block block;
    ASSERT_EQ(AllocFilterMemory(4, 4, &block), 0);
    EXPECT_EQ(block.bands, 4u);
    EXPECT_EQ(block.order, 4u);
    // Four bands need five stages, so the rings and coefficient rows run from 0 to 4, while the
    // envelopes end at 3.
    for (int k = 0; k <= 4; ++k) {
        EXPECT_EQ((*block.ringPositions)[k], 0);
        for (int t = 0; t <= 4; ++t) {
            EXPECT_EQ((*block.delayRings)[k][t], 0.0);
            EXPECT_EQ((*block.denominators)[k][t], 0.0);
        }
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ((*block.envelopes)[k], 0.0);
    int low, high;
    block.envelopes->GetIndexLimits(low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 3);
    FreeFilterMemory(&block);
    EXPECT_EQ(block.envelopes, nullptr);
    EXPECT_EQ(block.lowPassNumerators, nullptr);
    EXPECT_EQ(block.delayRings, nullptr);
    EXPECT_EQ(block.ringPositions, nullptr);
    FreeFilterMemory(&block);  // a second release finds nothing to free
}

TEST(FilterDesign, NumeratorsAreBinomialAndDenominatorIsStoredWithAddedSign) {
    DesignedBank bank(48000);
    const double binomial[5] = {1, 4, 6, 4, 1};
    for (int k = 0; k <= 4; ++k) {
        for (int t = 0; t <= 4; ++t) {
            EXPECT_NEAR((*bank.block.lowPassNumerators)[k][t], binomial[t], 1e-9);
            // The high-pass numerator is (z - 1)^4, whose odd terms are negative: 1, -4, 6, -4, 1.
            EXPECT_NEAR((*bank.block.highPassNumerators)[k][t], (t & 1) ? -binomial[t] : binomial[t], 1e-9);
        }
        EXPECT_DOUBLE_EQ((*bank.block.denominators)[k][0], 1.0);
        // A stable fourth-order low-pass: A(1) = 1 - sum of the stored feedback values > 0.
        double a1 = 1.0;
        for (int t = 1; t <= 4; ++t) a1 -= (*bank.block.denominators)[k][t];
        EXPECT_GT(a1, 0.0);
    }
}

// The designed responses against the closed form of a bilinear-transformed Butterworth filter:
// |H(f)|^2 = 1 / (1 + (tan(pi f / R) / tan(pi fc / R))^(+-8)), scaled by the pass-band gain of the
// unnormalised numerator (16 / A(1) for the low-pass, 16 / A(-1) for the high-pass).
TEST(FilterDesign, ResponsesMatchButterworthAndAreMinus3dBAtCutOff) {
    for (int rate : {22050, 44100, 48000, 96000}) {
        DesignedBank bank(rate);
        double cutoff = 250.0;
        // The five cut-offs double from 250 to 4000 and form the edges of the four octave bands.
        for (int k = 0; k <= 4; ++k, cutoff *= 2.0) {
            const double r = bank.rates[k];
            // The numerators are not normalised, so responses are divided by the pass-band gain,
            // taken at 0 Hz for the low-pass and at the stage's Nyquist frequency for the
            // high-pass.
            const double lowPassBand = bank.Response(k, false, 0.0);
            const double highPassBand = bank.Response(k, true, r / 2.0);
            EXPECT_NEAR(Db(bank.Response(k, false, cutoff) / lowPassBand), -3.0103, 1e-6) << rate << " stage " << k;
            EXPECT_NEAR(Db(bank.Response(k, true, cutoff) / highPassBand), -3.0103, 1e-6) << rate << " stage " << k;
            double a1 = 1.0, am1 = 1.0;
            for (int t = 1; t <= 4; ++t) {
                a1 -= (*bank.block.denominators)[k][t];
                // At z = -1 the odd powers change sign, which turns the sum into A(-1).
                am1 -= (*bank.block.denominators)[k][t] * ((t & 1) ? -1.0 : 1.0);
            }
            EXPECT_NEAR(lowPassBand, 16.0 / a1, 1e-6 * lowPassBand);
            EXPECT_NEAR(highPassBand, 16.0 / am1, 1e-6 * highPassBand);
            const double wc = std::tan(kPi * cutoff / r);
            // The cap at 0.45 of the rate keeps the highest probe below Nyquist. At 22050 stage 0
            // runs at 689, where 1.5 * 250 = 375 would lie beyond 344.5, so 310 is used.
            for (double f : {cutoff / 4, cutoff / 2, cutoff * 0.9, cutoff * 1.1, std::min(cutoff * 1.5, r * 0.45)}) {
                const double ratio = std::tan(kPi * f / r) / wc;
                EXPECT_NEAR(bank.Response(k, false, f) / lowPassBand, 1.0 / std::sqrt(1.0 + std::pow(ratio, 8)), 1e-9)
                    << rate << " stage " << k << " f " << f;
                EXPECT_NEAR(bank.Response(k, true, f) / highPassBand, 1.0 / std::sqrt(1.0 + std::pow(ratio, -8)),
                            1e-9)
                    << rate << " stage " << k << " f " << f;
            }
        }
    }
}

TEST(FilterDesign, DesignChainStepByStep) {
    iir_design_block* d = AllocIIRDesign(4);
    ASSERT_NE(d, nullptr);
    butterworth(4, d);
    ASSERT_EQ(d->analogPoles, 4);
    EXPECT_EQ(d->analogZeros, 0);
    // The pole and zero lists count from 1, whereas the polynomials count from 0.
    for (int i = 1; i <= 4; ++i) {
        const Complex p = (*d->analogPoleList)[i];
        EXPECT_NEAR(cxabs(p), 1.0, 1e-12);
        EXPECT_LT(p.re, 0.0);
        // The expected angles are 5, 7, 9 and 11 eighths of pi. The remainder folds the last two
        // to -7 and -5 eighths, the range atan2 returns.
        EXPECT_NEAR(std::atan2(p.im, p.re), std::remainder((3.0 + 2 * i) * kPi / 8.0, 2 * kPi), 1e-12);
    }
    freqwarp(1000.0, 8000.0, d);
    // Warping scales the unit-circle poles to the radius tan(pi * 1000 / 8000), about 0.414.
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(cxabs((*d->analogPoleList)[i]), std::tan(kPi / 8.0), 1e-12);
    bilinear(0, d);
    EXPECT_EQ(d->digitalPoles, 4);
    EXPECT_EQ(d->digitalZeros, 4);
    for (int i = 1; i <= 4; ++i) {
        // Poles inside the unit circle make the digital filter stable.
        EXPECT_LT(cxabs((*d->digitalPoleList)[i]), 1.0);
        EXPECT_EQ((*d->digitalZeroList)[i].re, -1.0);
    }
    polynomial(d->digitalZeroList, d->numeratorPolynomial, 4);
    const double expected[5] = {1, 4, 6, 4, 1};  // (z + 1)^4
    for (int i = 0; i <= 4; ++i) EXPECT_NEAR((*d->numeratorPolynomial)[i].re, expected[i], 1e-12);
    polynomial(d->digitalPoleList, d->denominatorPolynomial, 4);
    EXPECT_NEAR((*d->denominatorPolynomial)[4].re, 1.0, 1e-12);  // monic
    for (int i = 0; i <= 4; ++i) EXPECT_NEAR((*d->denominatorPolynomial)[i].im, 0.0, 1e-12);  // conjugate pairs
    invert_poly(d->numeratorPolynomial, d->denominatorPolynomial, d->numerator, d->denominator, 4);
    EXPECT_DOUBLE_EQ((*d->denominator)[0], 1.0);
    // The polynomials hold ascending powers of z, so inversion reverses the order as well as the
    // sign: denominator[1] is minus the z^3 coefficient.
    for (int t = 1; t <= 4; ++t) EXPECT_DOUBLE_EQ((*d->denominator)[t], -(*d->denominatorPolynomial)[4 - t].re);
    FreeIIRDesign(d);

    iir_design_block* h = AllocIIRDesign(2);
    ASSERT_NE(h, nullptr);
    butterworth(2, h);
    // Warping is left out because the zeros do not depend on the cut-off.
    bilinear(2, h);  // the high-pass placement of the zeros
    for (int i = 1; i <= 2; ++i) EXPECT_EQ((*h->digitalZeroList)[i].re, 1.0);
    FreeIIRDesign(h);
}

TEST(FilterDesignDeathTest, BilinearRejectsUnknownMode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    iir_design_block* d = AllocIIRDesign(4);
    butterworth(4, d);
    // The bars are escaped because the expected message is a regular expression. The call dies in
    // a child process, so the parent still owns d and frees it.
    EXPECT_DEATH(bilinear(1, d), "mode == 0 \\|\\| mode == 2");
    FreeIIRDesign(d);
}
