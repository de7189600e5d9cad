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

void LowPass(int* in, int* out, int count, FilterCoef* table) {
    const int order = table->order;
    const int d = table->decimation;
    const double* c = table->coef;
    const int pairs = (order + 1) / 2;          // taps k and order - k, k < pairs
    const bool centre = (order % 2) == 0;       // odd tap count: the centre tap stands alone
    auto clip = [](double s) {
        return static_cast<int>(std::clamp(s, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
    };
    int i = 0;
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
