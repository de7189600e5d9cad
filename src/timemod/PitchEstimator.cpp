// CPitchEstimator: harmonic-comb pitch estimation with an octave check and a running pitch.
#include "timemod/PitchEstimator.h"

#include <algorithm>
#include <cmath>

namespace {

// Scores can be negative, as a harmonic with no peak near it adds -E^2/2, so the search starts far
// below zero.
constexpr double kNoScore = -1e30;
constexpr double kMinPeakHeight = 3.0;  // dB

double Level(double m) { return m > 0.0 ? 20.0 * std::log10(m) : -100.0; }

}  // namespace

// Limits and pitches are held in bins: at 48000 Hz and a window of 4096 a bin is 11.72 Hz, so 3500
// Hz gives a limit of 298 and the running pitch starts at 17.07. The initialisers divide by
// m_dBinWidth, so it must be declared ahead of the members that use it.
CPitchEstimator::CPitchEstimator(int lowHz, int highHz, int windowLength, int rate, float step)
    : m_nWindowLength(windowLength),
      m_nFFTSize(windowLength),
      m_dBinWidth(static_cast<double>(rate) / windowLength),
      m_dLowest(lowHz / m_dBinWidth),
      m_dHighest(highHz / m_dBinWidth),
      m_nLimit(std::min(windowLength / 2, static_cast<int>(3500.0 / m_dBinWidth))),
      m_dStep(step),
      m_dPitch(200.0 / m_dBinWidth),
      m_PeakMagnitudes(static_cast<size_t>(windowLength)),
      m_PeakBins(static_cast<size_t>(windowLength)),
      m_Envelope(static_cast<size_t>(windowLength) + 8),
      m_EnvelopeBins(static_cast<size_t>(windowLength)),
      m_EnvelopeValues(static_cast<size_t>(windowLength)),
      m_Candidates(32) {
    // The magnitudes handed in stop at bin size/2 - 2; keep every access below that.
    m_nLimit = std::min(m_nLimit, windowLength / 2 - 8);
}

// Walks downhill on both sides, across equal values too, and subtracts the mean level of the two
// minima. A peak of 1.0 between minima of 0.5 and 0.25 stands 9.03 dB high.
float CPitchEstimator::PeakHeight(const float* m, int k) const {
    int left = k;
    while (left > 1 && m[left - 1] <= m[left]) --left;
    int right = k;
    while (right < m_nLimit && m[right + 1] <= m[right]) ++right;
    return static_cast<float>(Level(m[k]) - 0.5 * (Level(m[left]) + Level(m[right])));
}

// Stores peaks in increasing bin order, which the forward scans in BuildAmplitude and ScoreTrial
// rely on. The loop bounds keep j - 2 and j + 2 inside the spectrum.
int CPitchEstimator::DetectPeaks(const float* m) {
    int count = 0;
    const int first = std::max(2, static_cast<int>(std::ceil(m_dLowest)));
    for (int j = first; j <= m_nLimit - 2; ++j) {
        if (!(m[j - 1] <= m[j] && m[j] >= m[j + 1] && m[j + 1] > m[j + 2] && m[j - 1] > m[j - 2])) continue;
        if (PeakHeight(m, j) >= kMinPeakHeight) {
            m_PeakMagnitudes[count] = m[j];
            m_PeakBins[count] = j;
            ++count;
        }
        // With the loop's own step this passes over two bins after a candidate, accepted or not,
        // so stored peaks lie at least three bins apart.
        j += 2;
    }
    m_nPeaks = count;
    return count;
}

// Offset from bin k to the vertex of a parabola through the three log magnitudes. Logs of -1, 0
// and -0.5 give -0.5 / -3 = 0.17, towards the larger neighbour. A flat or non-concave shape, or a
// zero magnitude, gives 0.
double CPitchEstimator::Interpolate(const float* m, int k) {
    if (!(m[k - 1] > 0.0f && m[k] > 0.0f && m[k + 1] > 0.0f)) return 0.0;
    const double a = std::log(static_cast<double>(m[k - 1]));
    const double b = std::log(static_cast<double>(m[k]));
    const double c = std::log(static_cast<double>(m[k + 1]));
    const double denominator = a - 2.0 * b + c;
    if (std::fabs(a - c) <= 1e-5 || denominator >= 0.0) return 0.0;
    return (a - c) / (2.0 * denominator);
}

// Steps up the spectrum from one envelope point to the next, taking the largest peak between half
// and one and a half pitches above the last point. With pitch 10 the first search covers 5 to 15;
// a peak at 11 moves the next to 16 to 26. Needs the peaks already normalised and m_dPeakScale
// set.
void CPitchEstimator::BuildAmplitude(double pitch, const float* m) {
    const double K = m_nLimit;
    const double A = m_dPeakScale;
    int points = 0;
    double e = 0.0;
    int lo = 0;  // first peak not below e + P/2
    while (e + 1.5 * pitch <= K && points < static_cast<int>(m_EnvelopeBins.size())) {
        const double from = e + 0.5 * pitch;
        const double to = e + 1.5 * pitch;
        while (lo < m_nPeaks && m_PeakBins[lo] < from) ++lo;
        int best = -1;
        for (int i = lo; i < m_nPeaks && m_PeakBins[i] <= to; ++i)
            if (best < 0 || m_PeakMagnitudes[i] > m_PeakMagnitudes[best]) best = i;
        if (best >= 0) {
            e = m_PeakBins[best];
            m_EnvelopeValues[points] = m_PeakMagnitudes[best];
        } else {
            const int at = std::min(static_cast<int>(std::lround(to)), m_nLimit);
            // Puts a raw magnitude on the same square-root scale as the normalised peaks.
            m_EnvelopeValues[points] = std::sqrt(std::max(0.0f, m[at]) / A);
            e += pitch;
        }
        m_EnvelopeBins[points] = e;
        ++points;
    }
    const int end = m_nLimit + 5;
    if (points == 0) {
        std::fill(m_Envelope.begin(), m_Envelope.begin() + end + 1, 0.0);
        return;
    }
    int j = 0;
    // Each bin takes the value of the nearest point: with points at 10 and 20, bins up to 14 take
    // the first and 15 onwards the second.
    for (int i = 0; i <= end; ++i) {
        while (j + 1 < points && i >= 0.5 * (m_EnvelopeBins[j] + m_EnvelopeBins[j + 1])) ++j;
        m_Envelope[i] = m_EnvelopeValues[j];
    }
}

// Sums (M - E/2)E over the harmonics of f, M being the best weighted peak near the harmonic and E
// the envelope there. M = E earns E^2/2 and a missing peak costs as much, which holds back trials
// too low in pitch.
double CPitchEstimator::ScoreTrial(double f) const {
    const double K = m_nLimit;
    double score = 0.0;
    int lo = 0;
    for (int h = 1; h * f < K; ++h) {
        const double centre = h * f;
        const double E = m_Envelope[static_cast<size_t>(std::lround(centre))];
        while (lo < m_nPeaks && m_PeakBins[lo] < centre - 0.5 * f) ++lo;
        double M = 0.0;
        for (int i = lo; i < m_nPeaks && m_PeakBins[i] <= centre + 0.5 * f; ++i) {
            // Within half a pitch of the harmonic the weight lies in [0, 1]: a peak no larger than
            // the best so far cannot raise it, and its weight need not be computed.
            if (!(m_PeakMagnitudes[i] > M)) continue;
            const double x = 2.0 * M_PI * (m_PeakBins[i] - centre) / f;
            // The weight is 1 on the harmonic, 0.64 a quarter of a pitch away and 0 at half a
            // pitch.
            const double weight = std::fabs(x) <= 1e-4 ? 1.0 : std::sin(x) / x;
            M = std::max(M, m_PeakMagnitudes[i] * weight);
        }
        score += (M - 0.5 * E) * E;
    }
    return score;
}

// Tries the candidate and one step either side, within the pitch range. A candidate more than a
// step outside it gets no trial: kNoScore comes back and *bestFreq stays untouched.
double CPitchEstimator::AnalyzePeaks(double candidate, double* bestFreq) const {
    const double stepBins = m_dStep / m_dBinWidth;
    const double from = std::max(m_dLowest, candidate - stepBins);
    const double to = std::min(m_dHighest, candidate + stepBins);
    double best = kNoScore;
    for (double f = from; f <= to + 1e-9; f += stepBins) {
        const double s = ScoreTrial(f);
        if (s > best) {
            best = s;
            *bestFreq = f;
        }
    }
    return best;
}

// The ratio of best to second score tells how clear the choice is; 100 stands for no rival with a
// positive score. *pitch keeps the caller's value if no candidate could be tried.
double CPitchEstimator::GetBestFreq(double* pitch, double* ratio) const {
    double best = kNoScore;
    double second = kNoScore;
    for (int c = 0; c < m_nCandidates; ++c) {
        double f = 0.0;
        const double s = AnalyzePeaks(m_Candidates[c], &f);
        if (s > best) {
            second = best;
            best = s;
            *pitch = f;
        } else if (s > second) {
            second = s;
        }
    }
    *ratio = second > 0.0 ? best / second : 100.0;
    return best;
}

float CPitchEstimator::EstimatePitch(const float* m, bool /*silent*/) {
    // 1. Peaks.
    if (DetectPeaks(m) < 2) {
        m_dVoicing = 0.0;
        m_nStrong = 0;
        return static_cast<float>(m_dPitch);
    }
    // 2. The largest peak, refined, and its integer fractions as candidates.
    int largest = 0;
    for (int i = 1; i < m_nPeaks; ++i)
        if (m_PeakMagnitudes[i] > m_PeakMagnitudes[largest]) largest = i;
    const double A = m_PeakMagnitudes[largest];
    const int k = static_cast<int>(m_PeakBins[largest]);
    const double position = k + Interpolate(m, k);
    // The shift is at most about half a bin, so the peaks stay in order.
    m_PeakBins[largest] = position;
    m_nCandidates = 0;
    // The largest peak may be any harmonic of the pitch: at 60 bins it proposes 60, 30, 20 and so
    // on down to the lowest pitch.
    for (int h = 1; h <= m_nCandidateLimit && position / h >= m_dLowest; ++h) m_Candidates[m_nCandidates++] = position / h;
    // 3. Normalised peaks.
    double sum = 0.0;
    // A was read beforehand because this loop overwrites the largest magnitude too. After the
    // square root, a squared peak is its share in sum.
    for (int i = 0; i < m_nPeaks; ++i) {
        sum += m_PeakMagnitudes[i] / A;
        m_PeakMagnitudes[i] = std::sqrt(m_PeakMagnitudes[i] / A);
    }
    m_dPeakScale = A;
    // 4, 5. Envelope for the running pitch and the best candidate.
    BuildAmplitude(m_dPitch, m);
    double pitch = m_dPitch;
    double ratio = 100.0;
    const double B = m_nCandidates > 0 ? GetBestFreq(&pitch, &ratio) : kNoScore;
    // 6. Voicing from how much of the peaks' energy the comb explains.
    double voicing = 0.0;
    if (B > 0.0) {
        // A peak exactly on a harmonic and matched by the envelope adds half its share to B, so
        // sum - 2B is what the comb leaves unexplained. Sum 3 and B 1 give 9.54 dB and a voicing
        // of 0.92.
        if (sum - 2.0 * B > 0.0) {
            const double dB = 20.0 * std::log10(sum / (sum - 2.0 * B));
            voicing = dB > 10.0 ? 1.0 : (dB < 4.0 ? 0.0 : (dB - 4.0) / 6.0);
        } else {
            voicing = 1.0;  // the comb explains every peak
        }
    } else {
        pitch = m_dPitch;
    }
    // 7. Octave check of a doubtful choice.
    if (voicing > 0.9 && ratio < 1.3 &&
        (m_nStrong < 3 || pitch / m_dPitch > 1.5 || pitch / m_dPitch < 0.6)) {
        bool taken = false;
        if (2.0 * pitch < m_dHighest) {
            // Scores the same candidates again under an envelope spaced for the octave above. The
            // new choice must beat its own runner-up clearly, and also beat B unless its lead is
            // above 1.8.
            BuildAmplitude(2.0 * pitch, m);
            double f2 = pitch, r2 = 100.0;
            const double s2 = GetBestFreq(&f2, &r2);
            if (s2 > 0.0 && r2 > 1.3 && (r2 > 1.8 || s2 > B)) {
                pitch = f2;
                taken = true;
            }
        }
        if (!taken) {
            BuildAmplitude(0.5 * pitch, m);
            double f2 = pitch, r2 = 100.0;
            const double s2 = GetBestFreq(&f2, &r2);
            if (s2 > 0.0 && r2 > 1.3 && (B < s2 || r2 > 1.8)) pitch = f2;
        }
    }
    // 8. Range, running pitch, result.
    pitch = std::clamp(pitch, m_dLowest, m_dHighest);
    m_dVoicing = voicing;
    // Only strongly voiced frames move the running pitch, halfway each time: 20 and 24 give 22. A
    // voicing of 0.8 still returns this frame's pitch but resets the count.
    if (voicing > 0.9) {
        ++m_nStrong;
        m_dPitch = 0.5 * m_dPitch + 0.5 * pitch;
    } else {
        m_nStrong = 0;
    }
    return static_cast<float>(voicing > 0.65 ? pitch : m_dPitch);
}
