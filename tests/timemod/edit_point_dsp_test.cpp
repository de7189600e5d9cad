// The edit-point finder's signal processing on plain arrays: low-pass tables (measured
// responses), AMDF, lag search, period rounding and zero crossings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <complex>
#include <cstring>
#include <vector>

#include "common/test_wav.h"
#include "core/ErrorCodes.h"
#include "timemod/EditPoint.h"
#include "timemod/design/LowPassDesign.h"

namespace {

// The impulse response of a table, measured through LowPass itself: an impulse at input
// position p gives output 0 = tap p (scaled).
std::vector<double> MeasuredImpulseResponse(FilterCoef* table) {
    const int taps = EnqLPFLength(table);
    const double scale = 1 << 28;
    std::vector<double> h(taps);
    for (int p = 0; p < taps; ++p) {
        std::vector<int> in(taps + 1, 0);
        in[p] = static_cast<int>(scale);
        int out = 0;
        LowPass(in.data(), &out, 1, table);
        h[p] = out / scale;
    }
    return h;
}

double Magnitude(const std::vector<double>& h, double f, double rate) {
    std::complex<double> s = 0.0;
    for (size_t n = 0; n < h.size(); ++n) s += h[n] * std::polar(1.0, -2.0 * M_PI * f * n / rate);
    return std::abs(s);
}

// The first frequency (Hz, 0.25 Hz resolution) at which the response falls below `db` relative
// to DC.
double FirstCrossing(const std::vector<double>& h, double rate, double db) {
    const double dc = Magnitude(h, 0.0, rate);
    const double level = dc * std::pow(10.0, db / 20.0);
    double f = 0.0;
    for (; f < rate / 2; f += 10.0)
        if (Magnitude(h, f, rate) < level) break;
    double lo = std::max(0.0, f - 10.0), hi = f;
    while (hi - lo > 0.25) {
        const double mid = 0.5 * (lo + hi);
        (Magnitude(h, mid, rate) < level ? hi : lo) = mid;
    }
    return hi;
}

struct RateCase {
    int rate;
    int taps;
    int decimation;
    double f3, f6, f20;  // at the table's design rate
    double designRate;
};

const RateCase kRates[] = {
    {22050, 28, 4, 1601, 1826, 2356, 22050},  {24000, 28, 4, 1601, 1826, 2356, 22050},
    {32000, 24, 6, 1781, 2061, 2526, 32000},  {44000, 33, 6, 2296, 2596, 3321, 44100},
    {44100, 33, 6, 2296, 2596, 3321, 44100},  {48000, 35, 6, 2231, 2556, 3321, 48000},
    {88200, 64, 12, 2246, 2561, 3321, 88200}, {96000, 70, 12, 2261, 2571, 3321, 96000},
    {176400, 128, 24, 2261, 2576, 3321, 176400}, {192000, 139, 24, 2256, 2571, 3321, 192000},
};

TEST(LowPassTables, EachRateMeetsItsStatedResponse) {
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.rate);
        int bufferLength = 0, filtered = 0, half = 0;
        FilterCoef* table = nullptr;
        ASSERT_EQ(InitLPFVars(c.rate, &bufferLength, &filtered, &half, &table), 0);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(EnqLPFLength(table), c.taps);
        EXPECT_EQ(table->decimation, c.decimation);
        EXPECT_EQ(half, c.rate / 50);
        EXPECT_EQ(bufferLength, 2 * half);
        EXPECT_EQ(filtered, (2 * half + c.decimation - 1) / c.decimation);

        const std::vector<double> h = MeasuredImpulseResponse(table);
        // Linear phase: a symmetric impulse response.
        for (int n = 0; n < c.taps; ++n) EXPECT_NEAR(h[n], h[c.taps - 1 - n], 1e-8);
        double dc = 0.0;
        for (double v : h) dc += v;
        EXPECT_GE(dc, 0.94);
        EXPECT_LE(dc, 0.99);
        // Response points at the table's design rate, scaled to this rate (24000 and 44000 Hz
        // reuse the 22050 and 44100 tables).  1 % tolerance.
        const double scale = c.rate / c.designRate;
        EXPECT_NEAR(FirstCrossing(h, c.rate, -3.0), c.f3 * scale, 0.01 * c.f3 * scale);
        EXPECT_NEAR(FirstCrossing(h, c.rate, -6.0), c.f6 * scale, 0.01 * c.f6 * scale);
        EXPECT_NEAR(FirstCrossing(h, c.rate, -20.0), c.f20 * scale, 0.01 * c.f20 * scale);
    }
}

TEST(LowPassTables, ReferenceCoefficientsAndSharedTables) {
    // The three outermost coefficients of every table are those of the reference design.
    struct Outer {
        int rate;
        double c0, c1, c2;
    };
    const Outer outer[] = {
        {22050, 0.0035472414, -0.0024578137, -0.0071499475}, {32000, -0.012500815, -0.016611854, -0.02254981},
        {44100, -0.010039948, -0.010291999, -0.013920044},   {48000, -0.010568983, -0.0094011883, -0.012248786},
        {88200, -0.0083560661, -0.0042464617, -0.0051425928}, {96000, -0.0079652957, -0.0037818728, -0.0045512091},
        {176400, -0.0071064636, -0.0018567933, -0.0020804778}, {192000, -0.00709457, -0.0016956532, -0.0018832388},
    };
    for (const Outer& o : outer) {
        SCOPED_TRACE(o.rate);
        FilterCoef* t = LowPassTableForRate(o.rate);
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(t->coef[0], o.c0, 1e-9);
        EXPECT_NEAR(t->coef[1], o.c1, 1e-9);
        EXPECT_NEAR(t->coef[2], o.c2, 1e-9);
        // The innermost coefficient is the largest one (the 32000 Hz table's is 0 instead).
        if (o.rate == 32000) continue;
        const int inner = (EnqLPFLength(t) + 1) / 2 - 1;
        for (int k = 0; k < inner; ++k) EXPECT_LT(std::fabs(t->coef[k]), t->coef[inner]) << k;
    }
    FilterCoef* t22 = LowPassTableForRate(22050);
    ASSERT_NE(t22, nullptr);
    EXPECT_NEAR(t22->coef[13], 0.16283777, 1e-8);  // innermost and largest
    EXPECT_EQ(LowPassTableForRate(24000), t22);
    FilterCoef* t44 = LowPassTableForRate(44100);
    EXPECT_EQ(LowPassTableForRate(44000), t44);
    EXPECT_NEAR(t44->coef[16], 0.11732873, 1e-8);  // the centre tap
    // The innermost pair of the 32000 Hz table (taps 11 and 12 of 24) is 0.
    EXPECT_NEAR(LowPassTableForRate(32000)->coef[11], 0.0, 1e-12);
}

TEST(LowPassTables, BuiltTablesAreTheDesignBitForBit) {
    // The tables compiled into the library were written by the build-time generator; designing
    // them again here must give exactly the same doubles (a stale or edited table fails).
    const int rates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    ASSERT_EQ(LowPassDesignCount(), 8);
    ASSERT_EQ(kBuiltLowPassTableCount, 8);
    for (int i = 0; i < LowPassDesignCount(); ++i) {
        SCOPED_TRACE(rates[i]);
        const DesignedLowPassTable fresh = DesignLowPassTable(i);
        FilterCoef* built = LowPassTableForRate(rates[i]);
        const LowPassDesign* design = LowPassDesignForRate(rates[i]);
        ASSERT_NE(built, nullptr);
        ASSERT_NE(design, nullptr);
        EXPECT_EQ(design->rateClass, fresh.design.rateClass);
        EXPECT_EQ(design->taps, fresh.design.taps);
        EXPECT_EQ(design->decimation, fresh.design.decimation);
        EXPECT_EQ(std::memcmp(&design->dcGain, &fresh.design.dcGain, sizeof(double)), 0);
        ASSERT_EQ(int(fresh.coef.size()), (EnqLPFLength(built) + 1) / 2);
        ASSERT_EQ(kBuiltLowPassTables[i].coefCount, int(fresh.coef.size()));
        EXPECT_EQ(std::memcmp(built->coef, fresh.coef.data(), fresh.coef.size() * sizeof(double)), 0);
    }
}

TEST(LowPassTables, BlockOutputsEqualOneAtATime) {
    // Outputs computed together (four at a time) equal outputs computed one by one, bit for bit.
    for (int rate : {22050, 32000, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        FilterCoef* t = LowPassTableForRate(rate);
        ASSERT_NE(t, nullptr);
        for (int count : {1, 3, 4, 7, 41}) {
            std::vector<int> in(static_cast<size_t>(count * t->decimation + t->order + 1));
            uint32_t seed = 99u + static_cast<uint32_t>(count);
            for (int& v : in) v = static_cast<int>((seed = seed * 1664525u + 1013904223u) >> 8) - (1 << 23);
            std::vector<int> together(static_cast<size_t>(count)), single(static_cast<size_t>(count));
            LowPass(in.data(), together.data(), count, t);
            for (int i = 0; i < count; ++i) LowPass(in.data() + i * t->decimation, &single[static_cast<size_t>(i)], 1, t);
            EXPECT_EQ(together, single) << count << " outputs";
        }
    }
}

TEST(LowPassTables, UnsupportedRatesGive117AndChooseNothing) {
    for (int rate : {8000, 11025, 16000, 20000, 50000, 64000, 100000, 384000}) {
        int b = -1, m = -1, h = -1;
        FilterCoef* table = nullptr;
        EXPECT_EQ(InitLPFVars(rate, &b, &m, &h, &table), ds::kStatusUnsupportedRate) << rate;
        EXPECT_EQ(table, nullptr);
    }
}

TEST(LowPassTables, LowPassDecimatesAndTruncates) {
    FilterCoef* t = LowPassTableForRate(48000);
    // A constant input gives DC gain times the constant, truncated toward zero.
    std::vector<int> in(35 + 6 * 9, 10000), out(10);
    LowPass(in.data(), out.data(), 10, t);
    double dc = 0.0;
    for (int k = 0; k < 17; ++k) dc += 2 * t->coef[k];
    dc += t->coef[17];
    for (int v : out) EXPECT_EQ(v, static_cast<int>(10000 * dc));
}

TEST(EditPointMath, OptimalNumberOfPeriods) {
    struct Case {
        int target, expected;
    };
    // Limit 882 (2F at 44100 Hz), period 200.
    for (const Case& c : {Case{1000, 800}, Case{900, 800}, Case{90, 0}, Case{-300, -400}, Case{-1000, -800},
                          Case{0, 0}, Case{100, 200}, Case{-100, -200}, Case{882, 800}, Case{-880, -800}}) {
        EXPECT_EQ(nFindOptNumPeriodsInSamps(c.target, 882, 200), c.expected) << c.target;
    }
}

TEST(EditPointMath, MagDifAndAmdfFindThePeriod) {
    int x[] = {1, -2, 3, -4, 5};
    EXPECT_EQ(MagDif(x, 1, 3), 3 + 5 + 7);
    EXPECT_EQ(MagDif(x, 0, 5), 0);

    // A decimated 8 kHz signal with a 40-sample period (200 Hz) at 48000 Hz (D = 6).
    int b = 0, m = 0, h = 0;
    FilterCoef* t = nullptr;
    ASSERT_EQ(InitLPFVars(48000, &b, &m, &h, &t), 0);
    std::vector<int> y(m);
    for (int i = 0; i < m; ++i) y[i] = static_cast<int>(8000 * std::sin(2 * M_PI * i / 40.0) + 3000 * std::sin(4 * M_PI * i / 40.0 + 1));
    float ratio = 0.0f;
    EXPECT_EQ(AMDF(0, y.data(), &ratio), 40);
    EXPECT_GT(ratio, 10.0f);
    // The same shape at a 32-bit scale (no 16-bit rescaling) still finds the period.
    std::vector<int> big(m);
    for (int i = 0; i < m; ++i) big[i] = y[i] * 60000;
    EXPECT_EQ(AMDF(0, big.data(), &ratio), 40);
    // A constant signal: every lag gives 0; the first (smallest) lag wins and the ratio is 1/1.
    std::fill(y.begin(), y.end(), 7);
    EXPECT_EQ(AMDF(0, y.data(), &ratio), 48000 / (300 * 6));
    EXPECT_FLOAT_EQ(ratio, 1.0f);
}

// LowPass and AMDF on noise at every rate, against the plain loops they stand for: the same
// sums in the same order (LowPass), the same integer sums (AMDF), so the results are equal to the
// bit whatever lanes the processor gives them.
TEST(EditPointMath, LowPassAndAmdfMatchThePlainLoopsAtEveryRate) {
    uint32_t seed = 12345u;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % (2u * static_cast<unsigned>(range) + 1u)) - range;
    };
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.rate);
        int bufferLength = 0, filtered = 0, half = 0;
        FilterCoef* table = nullptr;
        ASSERT_EQ(InitLPFVars(c.rate, &bufferLength, &filtered, &half, &table), 0);
        const int order = table->order, d = table->decimation;
        const int pairs = (order + 1) / 2;
        for (int count : {1, 3, 4, 7, 8, 9, 15, 16, 17, 64, filtered}) {
            SCOPED_TRACE(count);
            std::vector<int> in(static_cast<size_t>((count - 1) * d + order + 1));
            for (int& v : in) v = next(1 << 23);
            std::vector<int> out(static_cast<size_t>(count), 0);
            LowPass(in.data(), out.data(), count, table);
            for (int i = 0; i < count; ++i) {
                const int* x = in.data() + static_cast<long>(i) * d;
                double sum = 0.0;
                for (int k = 0; k < pairs; ++k) sum += table->coef[k] * (static_cast<double>(x[k]) + x[order - k]);
                if (order % 2 == 0) sum += table->coef[pairs] * x[pairs];
                ASSERT_EQ(out[size_t(i)], static_cast<int>(std::clamp(sum, double(INT32_MIN), double(INT32_MAX)))) << i;
            }
        }
        // AMDF: a window of W = H / D decimated samples against lags rate / (300 D) .. H / D.
        const int w = half / d, smallest = c.rate / (300 * d), largest = half / d;
        for (int range : {1000, (1 << 20) - 1, 1 << 22}) {
            SCOPED_TRACE(range);
            std::vector<int> y(static_cast<size_t>(w + largest + 1));
            for (int& v : y) v = next(range);
            int best = 134217728, worst = 1, lagAtBest = 0;  // a difference above 2^27 is never the best
            for (int lag = smallest; lag <= largest; ++lag) {
                int64_t sum = 0;
                for (int j = 0; j < w; ++j) sum += std::abs(static_cast<int64_t>(y[size_t(j)]) - y[size_t(j + lag)]);
                const int dd = static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
                if (dd < best) {
                    best = dd;
                    lagAtBest = lag;
                }
                if (dd > worst) worst = dd;
            }
            float ratio = 0.0f;
            EXPECT_EQ(AMDF(0, y.data(), &ratio), lagAtBest);
            EXPECT_EQ(ratio, static_cast<float>(worst) / static_cast<float>(best == 0 ? 1 : best));
        }
    }
}

TEST(EditPointMath, FindBestLagPrefersTheLaterLagOnTiesAndStaysInTheData) {
    // Period 10: lags 10 and 20 match exactly; from start 12 with width 20 the range is
    // 2 .. 22, both are in it, and the later one wins.
    std::vector<int> x(200);
    for (int i = 0; i < 200; ++i) x[i] = (i % 10) * 100 - 450;
    EXPECT_EQ(FindBestLag(x.data(), 50, 12, 20, 10, 200), 20);
    // Lags that would read before the data are not tried: centre 5, window 10 -> f = 0, so the
    // range -18 .. 2 starts at 0.
    EXPECT_EQ(FindBestLag(x.data(), 5, -8, 20, 10, 200), 0);
    // Lags that would read past the data are not tried: the range 0..30 is cut to 200-10-180 = 10.
    EXPECT_EQ(FindBestLag(x.data(), 185, 15, 30, 10, 200), 10);
    // No lag fits: the starting lag comes back.
    EXPECT_EQ(FindBestLag(x.data(), 195, 77, 2, 10, 200), 77);
}

TEST(EditPointMath, ZeroCrossingsAndEnergy) {
    int x[] = {5, 0, -3, -1, 2, 4, 0, -7};
    int crossings = 0;
    double energy = 0.0;
    ZcrsEnergy(x, 8, &crossings, &energy);
    EXPECT_EQ(crossings, 3);  // 0 -> -3, -1 -> 2, 0 -> -7 (zero counts as positive)
    EXPECT_DOUBLE_EQ(energy, 22.0);

    InitZcrs(40, 10);  // searches reach 10 samples either way
    // Forward first: from index 4 (value 2) the nearest change forward is at 7 (-7): distance 3;
    // backward at 3 (-1): distance 1 wins -> crossing between 3 and 4, first sample after is 4.
    int dir = 0, off = 0;
    FindZcrs(4, &dir, &off, x);
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(off, 0);
    // From index 5 (4): forward distance 2 (index 7) and backward distance 2 (index 3): forward first.
    FindZcrs(5, &dir, &off, x);
    EXPECT_EQ(dir, -1);
    EXPECT_EQ(off, 2);

    std::vector<int> flat(64, 3);
    FindZcrs(32, &dir, &off, flat.data());
    EXPECT_EQ(dir, 0);
    EXPECT_EQ(off, 0);

    // MatchZcrs finds the nearest crossing of the same direction, forward first.
    std::vector<int> y(64);
    for (int i = 0; i < 64; ++i) y[i] = (i / 8) % 2 ? -10 : 10;  // rising at 16, 32, 48; falling at 8, 24, 40, 56
    dir = 1;
    MatchZcrs(30, &dir, &off, y.data());
    EXPECT_EQ(off, 2);
    dir = -1;
    MatchZcrs(30, &dir, &off, y.data());
    EXPECT_EQ(off, -6);
    dir = -1;
    MatchZcrs(44, &dir, &off, y.data());  // 48 (forward) is rising; 40 (backward) is falling
    EXPECT_EQ(off, -4);
    dir = 0;
    MatchZcrs(30, &dir, &off, y.data());
    EXPECT_EQ(off, 0);
}

}  // namespace
