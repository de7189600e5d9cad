// The edit-point finder's low-pass tables: one linear-phase FIR per supported rate class, with
// the decimation factor that brings the pitch search down to 5.3 .. 8 kHz.
//
// The tables are designed at build time (design/LowPassDesign.cpp, run by the generator
// design/MakeLowPassTables.cpp) and compiled in as constants: a run only looks them up.
//
// The 32000 Hz filter (24 taps, -6 dB at 2061 Hz and -20 dB at 2526 Hz, innermost pair 0) is the
// weakest table: its stop band comes back to about -4 dB between 3.5 and 5 kHz.  The other tables
// reach -33 to -38 dB in the stop band.
#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "timemod/EditPoint.h"
#include "timemod/design/LowPassDesign.h"

namespace {

int TargetIndexForRate(int rate) {
    switch (rate / 100) {
        case 220: case 240: return 0;
        case 320: return 1;
        case 440: case 441: return 2;
        case 480: return 3;
        case 882: return 4;
        case 960: return 5;
        case 1764: return 6;
        case 1920: return 7;
        default: return -1;
    }
}

// The built tables wrapped for the finder: FilterCoef points at the constant coefficients.
struct Tables {
    std::array<FilterCoef, 8> filter;
    Tables() {
        for (int i = 0; i < kBuiltLowPassTableCount && i < int(filter.size()); ++i) {
            const BuiltLowPassTable& b = kBuiltLowPassTables[i];
            filter[size_t(i)].routine = &LowPass;
            filter[size_t(i)].decimation = b.design.decimation;
            filter[size_t(i)].order = b.design.taps - 1;
            filter[size_t(i)].coef = b.coef;
        }
    }
};

Tables& Filters() {
    static Tables tables;
    return tables;
}

}  // namespace

FilterCoef* LowPassTableForRate(int rate) {
    const int i = TargetIndexForRate(rate);
    return i < 0 || i >= kBuiltLowPassTableCount ? nullptr : &Filters().filter[size_t(i)];
}

const LowPassDesign* LowPassDesignForRate(int rate) {
    const int i = TargetIndexForRate(rate);
    return i < 0 || i >= kBuiltLowPassTableCount ? nullptr : &kBuiltLowPassTables[i].design;
}

int EnqLPFLength(FilterCoef* table) { return table->order + 1; }

namespace {

int ClipSum(double s) {
    return static_cast<int>(std::clamp(s, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

#if defined(__x86_64__) || defined(__i386__)
// Eight outputs at a time in two vectors of four lanes, one output per lane: each lane adds its
// terms in the order of the single-output loop, with the same products and sums (a separate
// multiply and add, as there), so the results are the same to the bit.  Returns the outputs made.
__attribute__((target("avx2"))) int LowPassEightAvx2(const int* in, int* out, int count, int d, int order,
                                                     const double* c) {
    const int pairs = (order + 1) / 2;
    const bool centre = (order % 2) == 0;
    const __m128i lanes = _mm_setr_epi32(0, d, 2 * d, 3 * d);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const int* x0 = in + static_cast<long>(i) * d;
        const int* x4 = x0 + 4L * d;
        __m256d s0 = _mm256_setzero_pd();
        __m256d s4 = _mm256_setzero_pd();
        for (int k = 0; k < pairs; ++k) {
            const __m256d ck = _mm256_set1_pd(c[k]);
            const __m256d a0 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(x0 + k, lanes, 4));
            const __m256d b0 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(x0 + order - k, lanes, 4));
            const __m256d a4 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(x4 + k, lanes, 4));
            const __m256d b4 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(x4 + order - k, lanes, 4));
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(ck, _mm256_add_pd(a0, b0)));
            s4 = _mm256_add_pd(s4, _mm256_mul_pd(ck, _mm256_add_pd(a4, b4)));
        }
        if (centre) {
            const __m256d cc = _mm256_set1_pd(c[pairs]);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(cc, _mm256_cvtepi32_pd(_mm_i32gather_epi32(x0 + pairs, lanes, 4))));
            s4 = _mm256_add_pd(s4, _mm256_mul_pd(cc, _mm256_cvtepi32_pd(_mm_i32gather_epi32(x4 + pairs, lanes, 4))));
        }
        alignas(32) double sums[8];
        _mm256_store_pd(sums, s0);
        _mm256_store_pd(sums + 4, s4);
        for (int j = 0; j < 8; ++j) out[i + j] = ClipSum(sums[j]);
    }
    return i;
}
const bool gLowPassAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void LowPass(int* in, int* out, int count, FilterCoef* table) {
    const int order = table->order;
    const int d = table->decimation;
    const double* c = table->coef;
    const int pairs = (order + 1) / 2;          // taps k and order - k, k < pairs
    const bool centre = (order % 2) == 0;       // odd tap count: the centre tap stands alone
    auto clip = ClipSum;
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (gLowPassAvx2) i = LowPassEightAvx2(in, out, count, d, order, c);
#endif
    // Four outputs at a time: four independent sums, each added up in the same order as the
    // single-output loop below (so the results are the same to the bit), which keeps the
    // floating-point adder busy instead of waiting on one sum.
    for (; i + 4 <= count; i += 4) {
        const int* x0 = in + static_cast<long>(i) * d;
        const int* x1 = x0 + d;
        const int* x2 = x1 + d;
        const int* x3 = x2 + d;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int k = 0; k < pairs; ++k) {
            const double ck = c[k];
            s0 += ck * (static_cast<double>(x0[k]) + x0[order - k]);
            s1 += ck * (static_cast<double>(x1[k]) + x1[order - k]);
            s2 += ck * (static_cast<double>(x2[k]) + x2[order - k]);
            s3 += ck * (static_cast<double>(x3[k]) + x3[order - k]);
        }
        if (centre) {
            s0 += c[pairs] * x0[pairs];
            s1 += c[pairs] * x1[pairs];
            s2 += c[pairs] * x2[pairs];
            s3 += c[pairs] * x3[pairs];
        }
        out[i] = clip(s0);
        out[i + 1] = clip(s1);
        out[i + 2] = clip(s2);
        out[i + 3] = clip(s3);
    }
    for (; i < count; ++i) {
        const int* x = in + static_cast<long>(i) * d;
        double s = 0.0;
        for (int k = 0; k < pairs; ++k) s += c[k] * (static_cast<double>(x[k]) + x[order - k]);
        if (centre) s += c[pairs] * x[pairs];
        out[i] = clip(s);
    }
}
