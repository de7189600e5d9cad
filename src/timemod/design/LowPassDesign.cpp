// Design of the edit-point finder's low-pass tables (see LowPassTables.cpp for what they are).
//
// Each filter is designed by constrained least squares on its zero-phase amplitude response
// A(f) = sum_k c[k] * m_k(f), with m_k(f) = 2 cos(2 pi f (N/2 - k) / R) (1 for the centre tap of
// an odd-length filter).  The objective keeps A near the DC gain g in the pass band and near 0 in
// the stop band (the transition is left free); the equality constraints pin
//   A(0) = g, A(f3) = g * 10^(-3/20), A(f6) = g * 10^(-6/20), A(f20) = g * 10^(-20/20),
// so each table meets its -3 / -6 / -20 dB points (relative to its DC gain) exactly, and fix the
// three outermost coefficients of the reference design, and its innermost one for 22050 and
// 44100 Hz (the largest coefficient) and for 32000 Hz (whose innermost pair is 0).  The DC gain g
// is a free unknown of the fit, kept within 0.945 .. 0.985.  Where the fit makes another
// coefficient as large as the innermost one, that coefficient is held just below it and the fit
// repeated, so the innermost coefficient stays the largest.
//
// The design depends on nothing but the constants below, so it runs at build time: the
// generator (MakeLowPassTables.cpp) writes its results into a source file of the library.  The
// library itself never runs it; the tests do, to prove the built tables are this design.
#include "timemod/design/LowPassDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

struct FilterTarget {
    LowPassDesign design;
    bool hasOuter;                 // the outermost coefficients are fixed
    std::array<double, 3> outer;   // coef[0], coef[1], coef[2]
    bool hasInner;                 // the innermost coefficient is fixed too
    double inner;
};

// Response points in Hz at the table's design rate; 24000 Hz uses the 22050 table and 44000 Hz the
// 44100 table, so their points scale with the rate.
const FilterTarget kTargets[] = {
    {{220, 28, 4, 22050.0, 1601, 1826, 2356, 0.0}, true, {0.0035472414, -0.0024578137, -0.0071499475}, true, 0.16283777},
    {{320, 24, 6, 32000.0, 1781, 2061, 2526, 0.0}, true, {-0.012500815, -0.016611854, -0.02254981}, true, 0.0},
    {{441, 33, 6, 44100.0, 2296, 2596, 3321, 0.0}, true, {-0.010039948, -0.010291999, -0.013920044}, true, 0.11732873},
    {{480, 35, 6, 48000.0, 2231, 2556, 3321, 0.0}, true, {-0.010568983, -0.0094011883, -0.012248786}, false, 0.0},
    {{882, 64, 12, 88200.0, 2246, 2561, 3321, 0.0}, true, {-0.0083560661, -0.0042464617, -0.0051425928}, false, 0.0},
    {{960, 70, 12, 96000.0, 2261, 2571, 3321, 0.0}, true, {-0.0079652957, -0.0037818728, -0.0045512091}, false, 0.0},
    {{1764, 128, 24, 176400.0, 2261, 2576, 3321, 0.0}, true, {-0.0071064636, -0.0018567933, -0.0020804778}, false, 0.0},
    {{1920, 139, 24, 192000.0, 2256, 2571, 3321, 0.0}, true, {-0.00709457, -0.0016956532, -0.0018832388}, false, 0.0},
};
constexpr int kTableCount = static_cast<int>(sizeof(kTargets) / sizeof(kTargets[0]));

// Basis value of unique coefficient k at normalised angular frequency w.
double Basis(int k, int order, double w) {
    const double d = order / 2.0 - k;
    if (d == 0.0) return 1.0;
    return 2.0 * std::cos(w * d);
}

// Solves A x = b in place (Gaussian elimination with partial pivoting); false if singular.
bool Solve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r * n + col]) > std::fabs(a[pivot * n + col])) pivot = r;
        if (std::fabs(a[pivot * n + col]) < 1e-300) return false;
        if (pivot != col) {
            for (int c = 0; c < n; ++c) std::swap(a[col * n + c], a[pivot * n + c]);
            std::swap(b[col], b[pivot]);
        }
        for (int r = col + 1; r < n; ++r) {
            const double f = a[r * n + col] / a[col * n + col];
            if (f == 0.0) continue;
            for (int c = col; c < n; ++c) a[r * n + c] -= f * a[col * n + c];
            b[r] -= f * b[col];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int c = r + 1; c < n; ++c) s -= a[r * n + c] * b[c];
        b[r] = s / a[r * n + r];
    }
    return true;
}

// A coefficient held at a value by the fit: (index, value).
using CoefPin = std::pair<int, double>;

// Designs the unique coefficients of one table.  When fixedGain > 0 the DC gain is pinned to it,
// otherwise it is an unknown of the fit; `extra` pins further coefficients.
std::vector<double> Design(const FilterTarget& target, double fixedGain, double* gainOut,
                           const std::vector<CoefPin>& extra) {
    const LowPassDesign& d = target.design;
    const int order = d.taps - 1;
    const int unique = (d.taps + 1) / 2;
    const int nu = unique + 1;  // + the gain
    const double rate = d.designRate;
    const double nyquist = rate / 2.0;
    auto omega = [rate](double f) { return 2.0 * M_PI * f / rate; };

    // Normal equations of the weighted least-squares objective over a dense grid.
    std::vector<double> q(static_cast<size_t>(nu) * nu, 0.0);
    const double passEdge = 0.6 * d.f3dB;
    const double stopEdge = d.f20dB + 0.5 * (d.f20dB - d.f6dB);
    const int grid = 4000;
    std::vector<double> row(nu);
    for (int i = 0; i <= grid; ++i) {
        const double f = nyquist * i / grid;
        double weight;
        double target;  // 1 in the pass band (times g), 0 in the stop band
        if (f <= passEdge) {
            weight = 1.0;
            target = 1.0;
        } else if (f >= stopEdge) {
            weight = 20.0;
            target = 0.0;
        } else {
            continue;
        }
        for (int k = 0; k < unique; ++k) row[k] = Basis(k, order, omega(f));
        row[unique] = -target;
        for (int r = 0; r < nu; ++r)
            for (int c = 0; c < nu; ++c) q[r * nu + c] += weight * row[r] * row[c];
    }
    for (int r = 0; r < nu; ++r) q[r * nu + r] += 1e-9;  // keeps the free transition well posed

    // Equality constraints.
    std::vector<std::vector<double>> e;
    std::vector<double> rhs;
    auto pinResponse = [&](double f, double level) {
        std::vector<double> c(nu, 0.0);
        for (int k = 0; k < unique; ++k) c[k] = Basis(k, order, omega(f));
        c[unique] = -level;
        e.push_back(c);
        rhs.push_back(0.0);
    };
    pinResponse(0.0, 1.0);
    pinResponse(d.f3dB, std::pow(10.0, -3.0 / 20.0));
    pinResponse(d.f6dB, std::pow(10.0, -6.0 / 20.0));
    pinResponse(d.f20dB, std::pow(10.0, -20.0 / 20.0));
    auto pinCoef = [&](int k, double value) {
        std::vector<double> c(nu, 0.0);
        c[k] = 1.0;
        e.push_back(c);
        rhs.push_back(value);
    };
    if (target.hasOuter)
        for (int k = 0; k < 3; ++k) pinCoef(k, target.outer[k]);
    if (target.hasInner) pinCoef(unique - 1, target.inner);
    for (const CoefPin& pin : extra) pinCoef(pin.first, pin.second);
    if (fixedGain > 0.0) pinCoef(unique, fixedGain);

    const int ne = static_cast<int>(e.size());
    const int n = nu + ne;
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
    std::vector<double> b(n, 0.0);
    for (int r = 0; r < nu; ++r)
        for (int c = 0; c < nu; ++c) a[r * n + c] = q[r * nu + c];
    for (int i = 0; i < ne; ++i) {
        for (int c = 0; c < nu; ++c) {
            a[(nu + i) * n + c] = e[i][c];
            a[c * n + nu + i] = e[i][c];
        }
        b[nu + i] = rhs[i];
    }
    std::vector<double> coef(unique, 0.0);
    if (!Solve(a, b, n)) return coef;
    for (int k = 0; k < unique; ++k) coef[k] = b[k];
    *gainOut = b[unique];
    return coef;
}

}  // namespace

int LowPassDesignCount() { return kTableCount; }

DesignedLowPassTable DesignLowPassTable(int index) {
    const FilterTarget& target = kTargets[index];
    const int inner = (target.design.taps + 1) / 2 - 1;
    std::vector<CoefPin> caps;
    std::vector<double> coef;
    double gain = 0.0;
    for (int round = 0; round < 4; ++round) {
        gain = 0.0;
        coef = Design(target, 0.0, &gain, caps);
        if (gain < 0.945 || gain > 0.985) {
            gain = std::clamp(gain, 0.945, 0.985);
            double unused = 0.0;
            coef = Design(target, gain, &unused, caps);
        }
        // The innermost coefficient is the largest: hold any other that reaches it just
        // below it and fit again (not for a table whose innermost pair is 0).
        if (target.hasInner && target.inner == 0.0) break;
        bool capped = false;
        for (int k = 0; k < inner; ++k) {
            if (std::fabs(coef[k]) < coef[inner]) continue;
            const double value = std::copysign(0.995 * coef[inner], coef[k]);
            auto held = std::find_if(caps.begin(), caps.end(), [k](const CoefPin& p) { return p.first == k; });
            if (held != caps.end()) held->second = value;
            else caps.emplace_back(k, value);
            capped = true;
        }
        if (!capped) break;
    }
    DesignedLowPassTable table;
    table.coef = std::move(coef);
    table.design = target.design;
    table.design.dcGain = gain;
    return table;
}
