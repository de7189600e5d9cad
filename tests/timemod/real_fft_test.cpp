// CRealFFT4: the packed layout and scaling, on hand-computable inputs and against a direct DFT
// for every size the harmonic method uses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "timemod/RealFFT.h"

namespace {

TEST(RealFFT, HandComputableInputsInThePackedLayout) {
    CRealFFT4 fft(4);
    // DC: twice the sum in element 0, nothing else.
    float dc[4] = {1, 1, 1, 1};
    fft.do_fft(dc);
    EXPECT_FLOAT_EQ(dc[0], 8.0f);
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(dc[i], 0.0f, 1e-6f) << i;
    // sin(2 pi n / 4): bin 1 = 2 * (-2i); Nyquist (element 1) 0.
    float sine[4] = {0, 1, 0, -1};
    fft.do_fft(sine);
    EXPECT_NEAR(sine[0], 0.0f, 1e-6f);
    EXPECT_NEAR(sine[1], 0.0f, 1e-6f);
    EXPECT_NEAR(sine[2], 0.0f, 1e-6f);
    EXPECT_NEAR(sine[3], -4.0f, 1e-6f);
    // Alternating signs: all in the Nyquist element.
    float nyquist[4] = {1, -1, 1, -1};
    fft.do_fft(nyquist);
    EXPECT_NEAR(nyquist[0], 0.0f, 1e-6f);
    EXPECT_NEAR(nyquist[1], 8.0f, 1e-6f);

    // Inverse of bin b = V (cos t, sin t): 2 V cos(2 pi b n / N + t), no division by N.
    CRealFFT4 big(64);
    std::vector<float> s(64, 0.0f);
    const float V = 1.5f, t = 0.7f;
    CRealFFT4::SetSpectrum(5, s.data(), V * std::cos(t), V * std::sin(t));
    EXPECT_NEAR(CRealFFT4::GetArg(5, s.data()), t, 1e-6f);
    big.do_ifft(s.data());
    for (int n = 0; n < 64; ++n) EXPECT_NEAR(s[n], 2 * V * std::cos(2 * M_PI * 5 * n / 64 + t), 1e-5) << n;
    // Forward then inverse multiplies by 2N.
    std::vector<float> x(64);
    for (int n = 0; n < 64; ++n) x[n] = std::sin(0.3f * n) + 0.1f * n;
    std::vector<float> y = x;
    big.do_fft(y.data());
    big.do_ifft(y.data());
    for (int n = 0; n < 64; ++n) EXPECT_NEAR(y[n], 128.0f * x[n], 1e-3f) << n;
}

TEST(RealFFT, MagnitudesOfThePackedSpectrum) {
    std::vector<float> s = {-3, 9, 3, 4, 0, -2, 1, 0};
    std::vector<float> m(4, -1.0f);
    CRealFFT4::GetSpectrum(4, s.data(), m.data());
    EXPECT_FLOAT_EQ(m[0], 3.0f);
    EXPECT_FLOAT_EQ(m[1], 5.0f);
    EXPECT_FLOAT_EQ(m[2], 2.0f);
    EXPECT_FLOAT_EQ(m[3], -1.0f) << "bin n - 1 is not written";
}

class RealFFTSizes : public ::testing::TestWithParam<int> {};

// Random input against a direct DFT (double precision) at a sample of bins and of output
// samples: every size of the method's analysis (4096, 8192, 16384) and synthesis (8x) transforms.
TEST_P(RealFFTSizes, MatchesADirectTransform) {
    const int n = GetParam();
    CRealFFT4 fft(n);
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> bin(1, n / 2 - 1);

    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = u(random);
    std::vector<float> X = x;
    fft.do_fft(X.data());
    // Float rounding over log2 n stages, on sums of n terms of size 1.
    const double tolerance = 1e-6 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n));
    std::vector<int> bins{1, n / 2 - 1};
    for (int i = 0; i < 24; ++i) bins.push_back(bin(random));
    for (int k : bins) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            const double a = 2 * M_PI * static_cast<double>(k) * j / n;
            re += x[j] * std::cos(a);
            im -= x[j] * std::sin(a);
        }
        EXPECT_NEAR(X[2 * k], 2 * re, tolerance) << "bin " << k;
        EXPECT_NEAR(X[2 * k + 1], 2 * im, tolerance) << "bin " << k;
    }
    double dc = 0, ny = 0;
    for (int j = 0; j < n; ++j) {
        dc += x[j];
        ny += (j % 2 ? -1.0 : 1.0) * x[j];
    }
    EXPECT_NEAR(X[0], 2 * dc, tolerance);
    EXPECT_NEAR(X[1], 2 * ny, tolerance);

    // Inverse of a random packed spectrum.
    std::vector<float> S(static_cast<size_t>(n));
    for (float& v : S) v = u(random);
    std::vector<float> y = S;
    fft.do_ifft(y.data());
    std::uniform_int_distribution<int> sample(0, n - 1);
    for (int i = 0; i < 16; ++i) {
        const int j = i < 2 ? i * (n - 1) : sample(random);
        double v = S[0] + S[1] * (j % 2 ? -1.0 : 1.0);
        for (int k = 1; k < n / 2; ++k) {
            const double a = 2 * M_PI * static_cast<double>(k) * j / n;
            v += 2 * (S[2 * k] * std::cos(a) - S[2 * k + 1] * std::sin(a));
        }
        EXPECT_NEAR(y[j], v, tolerance) << "sample " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(MethodSizes, RealFFTSizes, ::testing::Values(4096, 8192, 16384, 32768, 65536, 131072));

}  // namespace
