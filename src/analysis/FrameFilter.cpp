// The per-block computation of the filter bank.
//
// Each stage is a fourth-order direct-form-II section.  Its state lives in the fad_data_block as a
// ring of the last four internal values w[n-1]..w[n-4] at positions p..p+3 (mod 4), p being moved
// back by one for every update.  For speed the ring is unpacked into registers for the length of a
// block and packed back, with the same positions, at its end.
#include <cmath>

#include "analysis/FilterBank.h"
#include "platform/Assert.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define DS_HAVE_MXCSR 1
#endif

namespace {

// Flushes subnormal results and operands to zero for the lifetime of the object.  A tree decaying
// into digital silence otherwise spends most of its time on subnormal arithmetic.  The values
// flushed are below 1e-307 while every non-silent input is at least 1, so no band value changes.
class FlushDenormals {
public:
    FlushDenormals() {
#if defined(DS_HAVE_MXCSR)
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | 0x8040u); // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(m_saved));
        const unsigned long long flushed = m_saved | (1ull << 24);
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushed));
#endif
    }
    ~FlushDenormals() {
#if defined(DS_HAVE_MXCSR)
        _mm_setcsr(m_saved);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(m_saved));
#endif
    }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
#if defined(DS_HAVE_MXCSR)
    unsigned int m_saved = 0;
#else
    unsigned long long m_saved = 0;
#endif
};

// One stage unpacked: feedback coefficients d1..d4 (added), both numerators and w[n-1]..w[n-4].
struct Stage {
    double d1, d2, d3, d4;
    double l0, l1, l2, l3, l4;
    double h0, h1, h2, h3, h4;
    double w1, w2, w3, w4;
    unsigned updates;

    void Load(const double* den, const double* lp, const double* hp, const double* ring, int position) {
        d1 = den[1];
        d2 = den[2];
        d3 = den[3];
        d4 = den[4];
        l0 = lp[0];
        l1 = lp[1];
        l2 = lp[2];
        l3 = lp[3];
        l4 = lp[4];
        h0 = hp[0];
        h1 = hp[1];
        h2 = hp[2];
        h3 = hp[3];
        h4 = hp[4];
        w1 = ring[position & 3];
        w2 = ring[(position + 1) & 3];
        w3 = ring[(position + 2) & 3];
        w4 = ring[(position + 3) & 3];
        updates = 0;
    }
    // Writes the ring back and returns the new position of the newest value.
    int Store(double* ring, int position) const {
        const int p = (position - static_cast<int>(updates & 3u)) & 3;
        ring[p] = w1;
        ring[(p + 1) & 3] = w2;
        ring[(p + 2) & 3] = w3;
        ring[(p + 3) & 3] = w4;
        return p;
    }
    double Feedback(double x) const { return x + d1 * w1 + d2 * w2 + d3 * w3 + d4 * w4; }
    double LowPass(double w) const { return l0 * w + l1 * w1 + l2 * w2 + l3 * w3 + l4 * w4; }
    double HighPass(double w) const { return h0 * w + h1 * w1 + h2 * w2 + h3 * w3 + h4 * w4; }
    void Push(double w) {
        w4 = w3;
        w3 = w2;
        w2 = w1;
        w1 = w;
        ++updates;
    }
    // Four updates from four input samples; returns the low-pass output at the last of them.
    double Group(const int* x) {
        Push(Feedback(static_cast<double>(x[0])));
        Push(Feedback(static_cast<double>(x[1])));
        Push(Feedback(static_cast<double>(x[2])));
        const double w = Feedback(static_cast<double>(x[3]));
        const double low = LowPass(w);
        Push(w);
        return low;
    }
};

// Internal values below this are a tree at rest.  Even with flushing, a section decaying into
// silence can settle into a tiny limit cycle near the smallest normal number (about 1e-306) instead
// of reaching zero.  Values this small cannot reach a band value (their envelopes read hundreds of
// dB below the floor of 1), and once any non-zero integer sample arrives they vanish in rounding
// within four updates, so clearing them changes no band value.
constexpr double kRestLevel = 1e-200;

// True when the block is all zeros and every stage is at rest; the rings are then cleared.
bool IsSilent(Stage* s, const int* samples, int count) {
    for (int k = 0; k < kFilterStages; ++k)
        if (!(std::fabs(s[k].w1) < kRestLevel && std::fabs(s[k].w2) < kRestLevel && std::fabs(s[k].w3) < kRestLevel &&
              std::fabs(s[k].w4) < kRestLevel))
            return false;
    int any = 0;
    for (int n = 0; n < count; ++n) any |= samples[n];
    if (any != 0) return false;
    for (int k = 0; k < kFilterStages; ++k) s[k].w1 = s[k].w2 = s[k].w3 = s[k].w4 = 0.0;
    return true;
}

int BandValue(double envelope, double offset, double scale) {
    // A zero envelope (silence from the start) has no level: it reads as the floor.
    if (!(envelope > 0.0)) return 1;
    const double v = std::floor((20.0 * std::log10(envelope) + offset) * scale);
    if (!(v >= 1.0)) return 1;
    if (v > 144.0) return 144;
    return static_cast<int>(v);
}

}  // namespace

void FrameFilter(int* samples, int count, int2Vector* bandValues, fad_data_block* block, double scale) {
    DS_ASSERT(block->bands == 4);
    DS_ASSERT(block->order == 4);
    FlushDenormals flush;

    int2Vector& positions = *block->ringPositions;
    Stage s[kFilterStages];
    for (int k = 0; k < kFilterStages; ++k)
        s[k].Load((*block->denominators)[k], (*block->lowPassNumerators)[k], (*block->highPassNumerators)[k],
                  (*block->delayRings)[k], positions[k]);

    doubleVector& env = *block->envelopes;
    const doubleVector& smooth = *block->smoothingCoefficients;
    double e0 = env[0], e1 = env[1], e2 = env[2], e3 = env[3];
    const double f0 = smooth[0], f1 = smooth[1], f2 = smooth[2], f3 = smooth[3];

    if (IsSilent(s, samples, count)) {
        // Digital silence into a tree at rest: every filter output is zero, so each
        // envelope update reduces to E <- F * E (adding |0| changes nothing) and only the ring
        // positions move.  The update counts follow the schedule of the loop below.
        const int last = count > 0 ? count - 1 : 0;
        const unsigned updates[kFilterStages] = {static_cast<unsigned>(last / 32), static_cast<unsigned>(last / 16),
                                                 static_cast<unsigned>(last / 8),
                                                 static_cast<unsigned>(count > 0 ? count / 4 : 0),
                                                 static_cast<unsigned>(count > 0 ? count : 0)};
        for (int k = 0; k < kFilterStages; ++k) s[k].updates = updates[k];
        for (unsigned i = 0; i < updates[0]; ++i) e0 = f0 * e0;
        for (unsigned i = 0; i < updates[1]; ++i) e1 = f1 * e1;
        for (unsigned i = 0; i < updates[2]; ++i) e2 = f2 * e2;
        for (unsigned i = 0; i < updates[3]; ++i) e3 = f3 * e3;
        count = 0;
    }

    // Stage 4 runs at the full rate and its recursion is the bank's critical path (a product and
    // four sums in a row per sample); the stages below see one of its values in four.  The loop
    // therefore runs stage 4 two groups of four samples ahead of the stages it feeds: in program
    // order the full-rate recursion comes first and the processor's scheduler, which favours the
    // oldest ready work, keeps it moving while the lower stages fill the gaps (about 7 % less time
    // than one sample after the other).  Each stage still does exactly its own sums in its own
    // order, so every value is the same to the bit.  Group g holds samples 4g..4g+3; the stages
    // below take stage 4's low-pass at its last sample.
    const int groups = count / 4;
    double ahead1 = groups > 0 ? s[4].Group(samples) : 0.0;
    double ahead2 = groups > 1 ? s[4].Group(samples + 4) : 0.0;
    for (int g = 0; g < groups; ++g) {
        const double next = g + 2 < groups ? s[4].Group(samples + 4 * (g + 2)) : 0.0;
        const double x3 = ahead1;
        ahead1 = ahead2;
        ahead2 = next;
        const int n = 4 * g + 3;
        // Position of the group's last sample within its 32-sample cycle, 1..32; the cycle
        // restarts per call.
        const unsigned c = (static_cast<unsigned>(n) & 31u) + 1u;
        const double w3 = s[3].Feedback(x3);
        e3 = f3 * e3 + std::fabs(s[3].HighPass(w3));
        // Every 2nd stage-3 update feeds stage 2, unless this was the block's last sample.
        if ((c & 7u) || n + 1 >= count) {
            s[3].Push(w3);
            continue;
        }
        const double x2 = s[3].LowPass(w3);
        s[3].Push(w3);

        const double w2 = s[2].Feedback(x2);
        e2 = f2 * e2 + std::fabs(s[2].HighPass(w2));
        if (c & 15u) {
            s[2].Push(w2);
            continue;
        }
        const double x1 = s[2].LowPass(w2);
        s[2].Push(w2);

        const double w1 = s[1].Feedback(x1);
        e1 = f1 * e1 + std::fabs(s[1].HighPass(w1));
        if (c & 31u) {
            s[1].Push(w1);
            continue;
        }
        const double x0 = s[1].LowPass(w1);
        s[1].Push(w1);

        const double w0 = s[0].Feedback(x0);
        e0 = f0 * e0 + std::fabs(s[0].HighPass(w0));
        s[0].Push(w0);
    }
    // A block whose length is no multiple of four ends with stage 4 alone.
    for (int n = 4 * groups; n < count; ++n) s[4].Push(s[4].Feedback(static_cast<double>(samples[n])));

    env[0] = e0;
    env[1] = e1;
    env[2] = e2;
    env[3] = e3;
    const doubleVector& offsets = *block->bandOffsets;
    int2Vector& out = *bandValues;
    for (int k = 0; k < 4; ++k) out[k] = BandValue(env[k], offsets[k], scale);
    for (int k = 0; k < kFilterStages; ++k) positions[k] = s[k].Store((*block->delayRings)[k], positions[k]);
}
