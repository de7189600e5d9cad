// CPitchEstimator: the fundamental frequency and voicing of one analysis frame, from its
// magnitude spectrum.
//
// The estimator picks the spectral peaks below 3.5 kHz, takes the largest peak divided by 1, 2,
// 3, ... as candidate fundamentals, scores each by how well a comb of harmonics weighted by the
// frame's harmonic envelope fits the peaks, checks the octave above and below when the choice is
// doubtful, and keeps a running pitch P that moves halfway towards every strongly voiced
// estimate.  Unvoiced frames (noise, silence) report P.
//
// Units: pitches in bins of the spectrum the estimator is given (bin width = rate / FFT size,
// where the FFT size is the windowLength passed to the constructor: the shifter passes its own
// analysis size N, so the estimator's bins are the tracker's bins at every rate).  Magnitudes
// are those of CRealFFT4::GetSpectrum, at least FFT size / 2 - 1 of them.  All storage is
// allocated at construction.  One estimator per shifter, main thread only.
#pragma once
#include <cstdint>
#include <vector>

class CPitchEstimator {
public:
    // Pitch range lowHz .. highHz, spectrum of a windowLength-point FFT (a power of two) at
    // `rate` Hz; step: the search step around each candidate, in Hz.
    CPitchEstimator(int lowHz, int highHz, int windowLength, int rate, float step);
    CPitchEstimator(const CPitchEstimator&) = delete;
    CPitchEstimator& operator=(const CPitchEstimator&) = delete;

    // The pitch of one frame in bins; the voicing is left in the estimator.  `silent` is
    // accepted and does not change the estimate.
    float EstimatePitch(const float* magnitudes, bool silent);

    double GetHz(double bins) const { return bins * m_dBinWidth; }
    // The running pitch P, in bins (200 Hz at first).
    double GetPitch() const { return m_dPitch; }
    // Voicing of the last frame, 0 .. 1.
    double GetVoicing() const { return m_dVoicing; }
    int GetFFTSize() const { return m_nFFTSize; }
    double GetBinWidth() const { return m_dBinWidth; }
    double GetLowest() const { return m_dLowest; }
    double GetHighest() const { return m_dHighest; }
    int GetAnalysisLimit() const { return m_nLimit; }

private:
    int DetectPeaks(const float* m);
    float PeakHeight(const float* m, int k) const;
    // Offset of the true peak from bin k by a parabola through the natural-log magnitudes.
    static double Interpolate(const float* m, int k);
    void BuildAmplitude(double pitch, const float* m);
    // Best trial pitch around `candidate`; returns its score (-1e30 when no trial lies in range).
    double AnalyzePeaks(double candidate, double* bestFreq) const;
    double ScoreTrial(double f) const;
    // Best over all candidates: returns the score, sets the pitch and the ratio of the best to
    // the second-best positive candidate score (100 when there is none).
    double GetBestFreq(double* pitch, double* ratio) const;

    int32_t m_nWindowLength;
    int32_t m_nFFTSize;
    double m_dBinWidth;
    double m_dLowest;
    double m_dHighest;
    int32_t m_nLimit;       // K: bins analysed
    double m_dStep;         // Hz
    double m_dVoicing = 0.0;
    double m_dPitch;        // P, bins
    int32_t m_nStrong = 0;  // consecutive frames with voicing above 0.9
    int32_t m_nCandidateLimit = 32;
    std::vector<double> m_PeakMagnitudes;  // normalised: sqrt(m / A)
    std::vector<double> m_PeakBins;
    int32_t m_nPeaks = 0;
    double m_dPeakScale = 1.0;             // A: the largest peak's magnitude
    std::vector<double> m_Envelope;
    std::vector<double> m_EnvelopeBins;    // work: positions of the envelope points
    std::vector<double> m_EnvelopeValues;
    std::vector<double> m_Candidates;
    int32_t m_nCandidates = 0;
};
