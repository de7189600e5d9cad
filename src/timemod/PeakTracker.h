// CPeakTracker3: sinusoidal partials tracked from one analysis frame to the next.
//
// Each frame (UpdateTrack) the tracker picks the spectral peaks of the frame's magnitude
// spectrum up to 17 kHz, refines them by parabolic interpolation of log magnitudes, continues
// every live partial with the nearest free peak within 50 Hz (else the partial fades to 0 and
// dies), and starts a partial at every remaining strong peak.  The fundamental, whose frequency
// the pitch estimator supplies, is tracked separately with its phase.
//
// Values are kept for the two most recent frames in two alternating slots: after UpdateTrack,
// GetFrameParams / GetFundamentalParams return, per partial, the previous frame's values
// (index 0) and the new frame's (index 1), for the shifter to interpolate between.
//
// Units: frequencies in FFT bins of the N-point analysis transform (fractional), angular
// frequencies in radians per sample, phases in radians, amplitudes on the sample scale (the
// forward transform's factor 2 times a window summing to 1 times half a sinusoid's amplitude:
// a tone of amplitude A gives a partial of amplitude close to A).  The spectrum is the packed
// layout of CRealFFT4 (the tracker reads phases from it); magnitudes are those of
// CRealFFT4::GetSpectrum.  All storage is allocated at construction.  One tracker per shifter,
// main thread only.
#pragma once
#include <cstdint>
#include <vector>

class CRealFFT4;

// One partial as the shifter receives it; index 0 = previous frame, 1 = new frame.
struct FrameParams {
    float amplitude[2];
    float frequency[2];      // radians per sample
    float phase[2];          // radians, as analysed
    float relativePhase[2];  // delay behind the fundamental within one period of the partial, samples
};

struct FundamentalParams {
    float frequency[2];          // radians per sample
    double phase[2];             // unwrapped: phase[1] - phase[0] is the advance over one hop
    float phaseOverFrequency[2]; // phase / frequency, samples
};

class CPeakTracker3 {
public:
    // fft: the analysis transform (not owned); rate in Hz; n the FFT size; hop in samples.
    CPeakTracker3(CRealFFT4* fft, int rate, int n, int hop);
    CPeakTracker3(const CPeakTracker3&) = delete;
    CPeakTracker3& operator=(const CPeakTracker3&) = delete;

    // One analysis frame: magnitudes of bins 0 .. n/2 - 2, the packed spectrum, the voicing
    // and the pitch in FFT bins.  In a frame that is not voiced (voicing at most 0.65: room tone,
    // breath, hum) each peak's amplitude is raised to carry the energy of the bins around it (up to
    // halfway to the neighbouring peaks), at most by 6 dB: a sum of peaks alone would play noise
    // about 1.5 dB low.
    void UpdateTrack(const float* magnitudes, const float* spectrum, float voicing, float pitch);
    // Fills out[0 .. count) with the live partials (born, continued and dying ones); returns count.
    // relative = false leaves the relative phases out (a caller that rebuilds phases from a time
    // offset does not need them).
    int GetFrameParams(FrameParams* out, bool relative = true) const;
    void GetFundamentalParams(FundamentalParams* out);

    // The analysis window's equivalent noise bandwidth in bins (N sum w^2 / (sum w)^2): the
    // energy a partial of amplitude A leaves in the spectrum is A^2 times this.
    void SetWindowBandwidth(float bins) { m_fWindowBandwidth = bins; }

    int GetPartialCount() const { return m_nPartials; }
    int GetHighestBin() const { return m_nHighestBin; }
    float GetMatchTolerance() const { return m_fTolerance; }

    // Partial states.
    enum : int32_t { kBorn = 0, kContinued = 1, kDying = 3, kFree = 4 };

    struct Partial {
        float amplitude[2];
        float frequency[2];  // bins
        float phase[2];
        int32_t counter;
        int32_t state;
        float synthesisPhase;  // the phase the shifter resynthesised at the last frame (its own)
    };
    const Partial& GetPartial(int i) const { return m_pCurrent[i]; }
    // The shifter keeps each partial's synthesis phase with the partial, across the frames.
    void SetSynthesisPhase(int i, float phase) { m_pCurrent[i].synthesisPhase = phase; }

    // Peak picking over bins 3 .. M - 1; returns the number of peaks (strong or weak).  Exposed
    // for tests.
    int FindMax(const float* magnitudes);
    // Height in dB of bin k above the mean level of the nearest local minimum on either side,
    // searched within [lo, hi].
    static float PeakHeight(const float* magnitudes, int k, int lo, int hi);
    // Delay of a partial of angular frequency w and phase phi behind the fundamental (tau =
    // the fundamental's phase over angular frequency), within one period of the partial.
    static float CalcRelativePhase(float w, float phi, float tau);
    // PeakHeight(m, k, lo, hi) > 0.5 dB, computed without logarithms.
    static bool HighEnough(const float* magnitudes, int k, int lo, int hi);

private:
    void Refine(const float* magnitudes, int k, float* frequency, float* amplitude) const;
    void SortFreq(Partial* partials, int count, int slot);

    Partial* m_pCurrent;
    std::vector<Partial> m_A;
    std::vector<Partial> m_B;
    float m_fFundFrequency[2] = {-100.0f, -100.0f};
    float m_fFundPhaseOverFrequency[2] = {-100.0f, -100.0f};
    float m_fFundPhase[2] = {-100.0f, -100.0f};
    int32_t m_nBandEdges[8];
    int32_t m_nToggle = 0;
    int32_t m_nPartials = 0;
    int32_t m_nSize;
    int32_t m_nHop;
    int32_t m_nCycles = 0;
    int32_t m_nHighestBin;
    std::vector<float> m_PeakMagnitudes;
    std::vector<int32_t> m_PeakBins;  // negated: weak or already used
    int32_t m_nPeaks = 0;
    float m_fTolerance;
    CRealFFT4* m_pFFT;
    std::vector<float> m_BandMax;
    std::vector<float> m_PeakGain;  // per peak, the amplitude factor of a frame that is not voiced
    std::vector<Partial> m_SortBuffer;  // the births while the list is put in order
    float m_fWindowBandwidth = 0.0f;
    // Fills m_PeakGain for this frame's peaks.
    void NoiseGains(const float* magnitudes, int peaks);
};
