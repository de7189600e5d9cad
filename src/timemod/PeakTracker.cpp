// CPeakTracker3: peak picking, matching of partials to peaks, births and deaths, and the
// fundamental's phase track.
#include "timemod/PeakTracker.h"

#include <algorithm>
#include <cmath>

#include "timemod/RealFFT.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kMinCandidate = 0.1f;     // magnitude a peak must exceed
constexpr float kMinHeight = 0.5f;        // dB above the surrounding minima
const double kMinHeightRatio = std::pow(10.0, kMinHeight / 10.0);  // the same as a power ratio
constexpr float kWeakRatio = 5e-4f;       // of the band's largest peak
constexpr int kFundamentalPeaks = 20;     // peaks searched for the fundamental
constexpr float kFundamentalReach = 2.0f; // bins around the pitch
constexpr float kNoiseVoicing = 0.65f;    // at most this voicing, peaks carry the energy around them
constexpr float kLargestNoiseGain = 2.0f;

float Level(float m) { return m > 0.0f ? 20.0f * std::log10(m) : -100.0f; }

}  // namespace

CPeakTracker3::CPeakTracker3(CRealFFT4* fft, int rate, int n, int hop)
    : m_A(static_cast<size_t>(n)),
      m_B(static_cast<size_t>(n)),
      m_nSize(n),
      m_nHop(hop),
      m_nHighestBin(std::min(n / 2 - 10, static_cast<int>(static_cast<int64_t>(n) * 17000 / rate))),
      m_PeakMagnitudes(static_cast<size_t>(n)),
      m_PeakBins(static_cast<size_t>(n)),
      m_fTolerance(static_cast<float>(n) * 50.0f / static_cast<float>(rate)),
      m_pFFT(fft),
      m_BandMax(8),
      m_PeakGain(static_cast<size_t>(n), 1.0f),
      m_SortBuffer(static_cast<size_t>(n)) {
    for (Partial* list : {m_A.data(), m_B.data()})
        for (int i = 0; i < n; ++i) list[i] = Partial{{0, 0}, {0, 0}, {0, 0}, 0, kFree, 0.0f};
    m_pCurrent = m_A.data();
    const int M = m_nHighestBin;
    for (int b = 0; b < 8; ++b) m_nBandEdges[b] = M >> (7 - b);  // M/128 .. M/2, M
}

float CPeakTracker3::PeakHeight(const float* m, int k, int lo, int hi) {
    int left = k;
    while (left > lo && m[left - 1] <= m[left]) --left;  // walk down to the nearest minimum
    int right = k;
    while (right < hi && m[right + 1] <= m[right]) ++right;
    return Level(m[k]) - 0.5f * (Level(m[left]) + Level(m[right]));
}

bool CPeakTracker3::HighEnough(const float* m, int k, int lo, int hi) {
    // PeakHeight(k) > 0.5 dB without logarithms: m_k^2 > m_left m_right 10^(0.5/10), a zero
    // magnitude counting as the level of -100 dB.
    int left = k;
    while (left > lo && m[left - 1] <= m[left]) --left;
    int right = k;
    while (right < hi && m[right + 1] <= m[right]) ++right;
    auto magnitude = [](float v) { return v > 0.0f ? static_cast<double>(v) : 1e-5; };
    const double peak = magnitude(m[k]);
    return peak * peak > magnitude(m[left]) * magnitude(m[right]) * kMinHeightRatio;
}

int CPeakTracker3::FindMax(const float* m) {
    const int M = m_nHighestBin;
    int count = 0;
    std::fill(m_BandMax.begin(), m_BandMax.end(), 0.0f);
    for (int k = 3; k < M; ++k) {
        if (!(m[k] > kMinCandidate && m[k] >= m[k - 1] && m[k] >= m[k + 1])) continue;
        if (HighEnough(m, k, 0, M)) {
            m_PeakMagnitudes[count] = m[k];
            m_PeakBins[count] = k;
            ++count;
            int band = 0;
            while (band < 7 && k >= m_nBandEdges[band]) ++band;
            m_BandMax[band] = std::max(m_BandMax[band], m[k]);
        }
        k += 2;  // every candidate, accepted or not, hides its next two bins
    }
    for (int i = 0; i < count; ++i) {
        const int k = m_PeakBins[i];
        int band = 0;
        while (band < 7 && k >= m_nBandEdges[band]) ++band;
        if (m_PeakMagnitudes[i] < kWeakRatio * m_BandMax[band]) m_PeakBins[i] = -k;
    }
    m_nPeaks = count;
    return count;
}

void CPeakTracker3::Refine(const float* m, int k, float* frequency, float* amplitude) const {
    *frequency = static_cast<float>(k);
    *amplitude = m[k];
    if (k < 1 || !(m[k - 1] > 0.0f && m[k + 1] > 0.0f && m[k] > 0.0f)) return;
    // With a, b, c the log10 magnitudes of bins k - 1, k, k + 1: a - c and a - 2b + c from two
    // logarithms of ratios, and 10^(b - d (a - c) / 4) as m[k] 10^(-d (a - c) / 4).
    const float aMinusC = std::log10(m[k - 1] / m[k + 1]);
    const float curvature = std::log10((m[k - 1] / m[k]) * (m[k + 1] / m[k]));
    if (std::fabs(aMinusC) > 1e-5f && curvature < 0.0f) {
        const float delta = aMinusC / (2.0f * curvature);
        *frequency = static_cast<float>(k) + delta;
        *amplitude = m[k] * std::exp(-0.25f * delta * aMinusC * 2.302585093f);
    }
}

void CPeakTracker3::SortFreq(Partial* partials, int count, int slot) {
    // The list arrives as two runs: the partials continued last frame (matched to peaks in
    // increasing order, so all but a rare few in order) and those born last frame (in peak order,
    // so sorted).  The continued run is put in order by insertion (it moves only the few out of
    // place), then the births are merged in from the back: one pass, no full sort.  Ties keep
    // continued partials before births.
    auto less = [slot](const Partial& x, const Partial& y) { return x.frequency[slot] < y.frequency[slot]; };
    int continued = 0, born = 0;
    Partial* births = m_SortBuffer.data();
    for (int i = 0; i < count; ++i) {
        if (partials[i].state == kBorn)
            births[born++] = partials[i];
        else
            partials[continued++] = partials[i];
    }
    for (int i = 1; i < continued; ++i) {
        if (!less(partials[i], partials[i - 1])) continue;
        const Partial moving = partials[i];
        int j = i - 1;
        while (j >= 0 && less(moving, partials[j])) {
            partials[j + 1] = partials[j];
            --j;
        }
        partials[j + 1] = moving;
    }
    for (int i = 1; i < born; ++i)  // births are in peak order already; kept exact all the same
        if (less(births[i], births[i - 1])) {
            const Partial moving = births[i];
            int j = i - 1;
            while (j >= 0 && less(moving, births[j])) {
                births[j + 1] = births[j];
                --j;
            }
            births[j + 1] = moving;
        }
    int a = continued - 1, b = born - 1;
    for (int out = count - 1; b >= 0; --out) {
        if (a >= 0 && less(births[b], partials[a]))
            partials[out] = partials[a--];
        else
            partials[out] = births[b--];
    }
}

void CPeakTracker3::NoiseGains(const float* m, int peaks) {
    // Each strong peak owns the bins up to halfway to its strong neighbours; its gain brings the
    // partial's energy (A^2 times the window's bandwidth) up to those bins' energy.
    const int M = m_nHighestBin;
    int previous = -1;
    for (int j = 0; j < peaks; ++j) {
        m_PeakGain[static_cast<size_t>(j)] = 1.0f;
        if (m_PeakBins[j] < 0) continue;
        int next = -1;
        for (int i = j + 1; i < peaks; ++i)
            if (m_PeakBins[i] > 0) {
                next = i;
                break;
            }
        const int k = m_PeakBins[j];
        const int lo = previous >= 0 ? (m_PeakBins[previous] + k) / 2 + 1 : 3;
        const int hi = next >= 0 ? (k + m_PeakBins[next]) / 2 : M - 1;
        double energy = 0.0;
        for (int b = lo; b <= hi; ++b) energy += static_cast<double>(m[b]) * m[b];
        const double own = static_cast<double>(m_fWindowBandwidth) * m[k] * m[k];
        if (own > 0.0 && energy > own)
            m_PeakGain[static_cast<size_t>(j)] = static_cast<float>(std::min<double>(kLargestNoiseGain, std::sqrt(energy / own)));
        previous = j;
    }
}

void CPeakTracker3::UpdateTrack(const float* m, const float* spectrum, float voicing, float pitch) {
    const int d = m_nToggle;  // slot receiving this frame
    const int p = 1 - d;      // the previous frame
    m_nToggle = p;
    const float hopAdvance = kTwoPi / static_cast<float>(m_nSize) * static_cast<float>(m_nHop);  // per bin

    // 1. The partials that live on, compacted into the other array and sorted by frequency.
    Partial* previous = m_pCurrent;
    Partial* next = (m_pCurrent == m_A.data()) ? m_B.data() : m_A.data();
    int live = 0;
    for (int i = 0; i < m_nPartials; ++i)
        if (previous[i].state >= kBorn && previous[i].state <= 2) next[live++] = previous[i];
    for (int i = live; i < m_nPartials; ++i) next[i].state = kFree;
    m_pCurrent = next;
    m_nPartials = live;
    SortFreq(next, live, p);

    // 2. This frame's peaks.
    const int peaks = FindMax(m);
    const bool noise = voicing <= kNoiseVoicing && m_fWindowBandwidth > 0.0f;
    if (noise) NoiseGains(m, peaks);

    // 3. The fundamental.
    {
        const int target = static_cast<int>(std::lround(pitch));
        int bin = -1;
        for (int i = 0; i < std::min(peaks, kFundamentalPeaks); ++i) {
            const int k = m_PeakBins[i];
            if (k > 0 && std::abs(static_cast<float>(k - target)) <= kFundamentalReach) {
                bin = k;
                break;
            }
        }
        float f = static_cast<float>(target);
        float amplitude = 0.0f;
        if (bin > 0) {
            Refine(m, bin, &f, &amplitude);
        } else {
            bin = target;
        }
        bin = std::clamp(bin, 1, m_nSize / 2 - 1);
        f = std::max(f, 1.0f);
        const float phi = CRealFFT4::GetArg(bin, spectrum);
        const float w = kTwoPi * f / static_cast<float>(m_nSize);
        m_fFundFrequency[d] = f;
        m_fFundPhase[d] = phi;
        m_fFundPhaseOverFrequency[d] = phi / w;
        if (m_fFundFrequency[p] < -10.0f) {
            m_fFundFrequency[p] = f;
            m_fFundPhase[p] = phi - w * static_cast<float>(m_nHop);
            m_fFundPhaseOverFrequency[p] = m_fFundPhase[p] / w;
        }
    }

    // 4. Continuations, in increasing frequency, scanning the peaks forward.
    const float tolerance = m_fTolerance;
    int start = 0;
    for (int i = 0; i < live; ++i) {
        Partial& part = next[i];
        const float f = part.frequency[p];
        int best = -1;
        float bestDistance = 0.0f;
        for (int j = start; j < peaks; ++j) {
            if (m_PeakBins[j] < 0) continue;  // weak or taken
            const float distance = std::fabs(static_cast<float>(m_PeakBins[j]) - f);
            if (best < 0 || distance < bestDistance) {
                best = j;
                bestDistance = distance;
            } else {
                break;
            }
        }
        int chosen = -1;
        if (best >= 0 && bestDistance <= tolerance) {
            chosen = best;
            // The next partial up is nearer to this peak: leave it the peak and take the next
            // lower free one, if that is still within reach of this partial.
            if (i + 1 < live &&
                std::fabs(next[i + 1].frequency[p] - static_cast<float>(m_PeakBins[best])) < bestDistance) {
                chosen = -1;
                for (int j = best - 1; j >= start; --j) {
                    if (m_PeakBins[j] < 0) continue;
                    if (std::fabs(static_cast<float>(m_PeakBins[j]) - f) <= tolerance) chosen = j;
                    break;
                }
            }
        }
        if (chosen < 0) {
            part.frequency[d] = f;
            part.phase[d] = part.phase[p] + hopAdvance * f;
            part.amplitude[d] = 0.0f;
            part.state = kDying;
            continue;
        }
        const int k = m_PeakBins[chosen];
        Refine(m, k, &part.frequency[d], &part.amplitude[d]);
        if (noise) part.amplitude[d] *= m_PeakGain[static_cast<size_t>(chosen)];
        part.phase[d] = CRealFFT4::GetArg(k, spectrum);
        part.state = kContinued;
        part.counter = 0;
        m_PeakBins[chosen] = -k;
        start = chosen + 1;
    }

    // 5. Births at every remaining strong peak.
    int count = live;
    for (int j = 0; j < peaks && count < m_nSize; ++j) {
        const int k = m_PeakBins[j];
        if (k < 0) continue;
        Partial& part = next[count++];
        Refine(m, k, &part.frequency[d], &part.amplitude[d]);
        if (noise) part.amplitude[d] *= m_PeakGain[static_cast<size_t>(j)];
        part.phase[d] = CRealFFT4::GetArg(k, spectrum);
        part.amplitude[p] = 0.0f;
        part.frequency[p] = part.frequency[d];
        part.phase[p] = part.phase[d] - hopAdvance * part.frequency[d];
        part.state = kBorn;
        part.counter = 0;
        part.synthesisPhase = 0.0f;
    }
    m_nPartials = count;
}

float CPeakTracker3::CalcRelativePhase(float w, float phi, float tau) {
    const float period = kTwoPi / w;
    const float e = phi / w - tau;
    float k = std::floor(1.0f - e / period);
    const float x = e + k * period;
    if (x >= period - 0.001f) {
        k -= 1.0f;
    } else if (x < 0.0f) {
        k += 1.0f;
    }
    return e + k * period;
}

int CPeakTracker3::GetFrameParams(FrameParams* out, bool relative) const {
    const int d = 1 - m_nToggle;  // the slot of the last frame
    const int p = m_nToggle;
    const float toOmega = kTwoPi / static_cast<float>(m_nSize);
    for (int i = 0; i < m_nPartials; ++i) {
        const Partial& part = m_pCurrent[i];
        FrameParams& r = out[i];
        const int slots[2] = {p, d};
        for (int s = 0; s < 2; ++s) {
            const int slot = slots[s];
            r.amplitude[s] = part.amplitude[slot];
            r.frequency[s] = toOmega * part.frequency[slot];
            r.phase[s] = part.phase[slot];
            r.relativePhase[s] = relative ? CalcRelativePhase(r.frequency[s], r.phase[s], m_fFundPhaseOverFrequency[slot]) : 0.0f;
        }
    }
    return m_nPartials;
}

void CPeakTracker3::GetFundamentalParams(FundamentalParams* out) {
    const int d = 1 - m_nToggle;
    const int p = m_nToggle;
    const double twoPi = 2.0 * M_PI;
    const double wp = twoPi * m_fFundFrequency[p] / m_nSize;
    const double wd = twoPi * m_fFundFrequency[d] / m_nSize;
    // Only the advance from one frame to the next matters: the previous phase is taken as
    // analysed (within [-pi, pi]) and the new one unwrapped against it, so the values stay
    // bounded however long the signal.
    const double phiP = m_fFundPhase[p];
    const double hop = m_nHop;
    const double q = std::round(((wd - wp) * hop / 2.0 + wp * hop + phiP - m_fFundPhase[d]) / twoPi);
    m_nCycles = static_cast<int32_t>(q);
    out->frequency[0] = static_cast<float>(wp);
    out->frequency[1] = static_cast<float>(wd);
    out->phase[0] = phiP;
    out->phase[1] = m_fFundPhase[d] + twoPi * q;
    out->phaseOverFrequency[0] = m_fFundPhaseOverFrequency[p];
    out->phaseOverFrequency[1] = m_fFundPhaseOverFrequency[d];
}
