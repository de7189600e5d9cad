// A literal, slow rendering of the filter bank's per-block rule, used to check the optimised
// FrameFilter: every stage keeps its four last internal values in a ring addressed through a ring
// position that moves back by one per update, and the decimation is driven by explicit counters.
// It runs in the caller's floating-point mode (no flushing of subnormals).
#pragma once
#include <cmath>
#include <cstdint>

#include "analysis/FilterBank.h"

struct ReferenceFilterBank {
    double den[5][5], lp[5][5], hp[5][5];
    double ring[5][4] = {};
    int pos[5] = {0, 0, 0, 0, 0};
    double env[4] = {0, 0, 0, 0};
    double smooth[4], offset[4];
    int values[4] = {0, 0, 0, 0};

    // Copies the designed coefficients of a set-up fad_data_block.
    explicit ReferenceFilterBank(const fad_data_block& block) {
        for (int k = 0; k < 5; ++k)
            for (int t = 0; t < 5; ++t) {
                den[k][t] = (*block.denominators)[k][t];
                lp[k][t] = (*block.lowPassNumerators)[k][t];
                hp[k][t] = (*block.highPassNumerators)[k][t];
            }
        for (int k = 0; k < 4; ++k) {
            smooth[k] = (*block.smoothingCoefficients)[k];
            offset[k] = (*block.bandOffsets)[k];
        }
    }

    // One update of stage k with input x; returns the high-pass output, and the low-pass one in *low.
    double Update(int k, double x, double* low) {
        const int p = pos[k];
        double w = x;
        for (int t = 1; t <= 4; ++t) w += den[k][t] * ring[k][(p + t - 1) & 3];
        double yl = lp[k][0] * w, yh = hp[k][0] * w;
        for (int t = 1; t <= 4; ++t) {
            yl += lp[k][t] * ring[k][(p + t - 1) & 3];
            yh += hp[k][t] * ring[k][(p + t - 1) & 3];
        }
        pos[k] = (p + 3) & 3;
        ring[k][pos[k]] = w;
        if (low) *low = yl;
        return yh;
    }

    void Block(const int* samples, int count) {
        int c4 = 0, c3 = 0, c2 = 0, c1 = 0;
        for (int n = 0; n < count; ++n) {
            double y4, y3, y2, y1;
            Update(4, samples[n], &y4);
            if (++c4 < 4) continue;
            c4 = 0;
            env[3] = smooth[3] * env[3] + std::fabs(Update(3, y4, &y3));
            if (++c3 < 2) continue;
            c3 = 0;
            if (n + 1 >= count) continue;
            env[2] = smooth[2] * env[2] + std::fabs(Update(2, y3, &y2));
            if (++c2 < 2) continue;
            c2 = 0;
            env[1] = smooth[1] * env[1] + std::fabs(Update(1, y2, &y1));
            if (++c1 < 2) continue;
            c1 = 0;
            env[0] = smooth[0] * env[0] + std::fabs(Update(0, y1, nullptr));
        }
        for (int k = 0; k < 4; ++k) {
            double v = env[k] > 0 ? std::floor(20.0 * std::log10(env[k]) + offset[k]) : 1.0;
            values[k] = v < 1 ? 1 : v > 144 ? 144 : static_cast<int>(v);
        }
    }

    bool HasSubnormalState() const {
        for (int k = 0; k < 5; ++k)
            for (int t = 0; t < 4; ++t)
                if (std::fpclassify(ring[k][t]) == FP_SUBNORMAL) return true;
        for (int k = 0; k < 4; ++k)
            if (std::fpclassify(env[k]) == FP_SUBNORMAL) return true;
        return false;
    }
};
