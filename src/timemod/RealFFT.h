// CRealFFT4: the real FFT of the harmonic method (analysis and synthesis), over FFTW 3 single
// precision.
//
// Spectrum layout (interleaved, n floats for an n-point transform):
//   element 0 = bin 0 (DC, real), element 1 = bin n/2 (Nyquist, real),
//   elements 2k, 2k + 1 = real and imaginary part of bin k, 1 <= k < n/2.
// Scaling: the forward transform yields twice the DFT coefficients, X[k] = 2 * sum x[j] e^(-2 pi i jk/n);
// the inverse is unnormalised: a spectrum whose only non-zero bin b (0 < b < n/2) holds
// V (cos t, sin t) gives 2 V cos(2 pi b j / n + t).  A forward then inverse transform therefore
// multiplies by 2n.  The amplitude constants of the shifter rely on exactly this scaling.
//
// Plans: one forward and one inverse plan per size, made with FFTW_ESTIMATE the first time a
// size is asked for and shared by every transform object of that size for the life of the
// process (a measured plan costs about a second at 48 kHz and differs from run to run).  Plans
// are created and destroyed under one lock, because FFTW's planner is not thread-safe;
// executing a shared plan on an object's own buffers is.
//
// n must be a power of two, at least 4.  do_fft/do_ifft work in place on any float array of n
// elements (no alignment needed: the data go through the object's own aligned buffers).  No
// allocation after construction.
#pragma once

namespace platform {
struct RealFftPlans;
}

class CRealFFT4 {
public:
    explicit CRealFFT4(int n);
    ~CRealFFT4();
    CRealFFT4(const CRealFFT4&) = delete;
    CRealFFT4& operator=(const CRealFFT4&) = delete;

    int GetSize() const { return m_nSize; }
    int GetLog2Size() const { return m_nLog2; }

    // In-place forward transform of n real samples into the packed layout above.
    void do_fft(float* data);
    // In-place inverse transform of a packed spectrum into n real samples.
    void do_ifft(float* data);

    // magnitudes[0] = |DC|, magnitudes[k] = sqrt(re^2 + im^2) of bin k for k = 1 .. n - 2
    // (n here is the number of bins asked for, at most the transform size / 2).
    static void GetSpectrum(int n, const float* spectrum, float* magnitudes);
    // atan2(im, re) of bin k (1 <= k < size / 2).
    static float GetArg(int k, const float* spectrum);
    // Stores bin k (1 <= k < size / 2).
    static void SetSpectrum(int k, float* spectrum, float re, float im);

private:
    int m_nSize;
    int m_nLog2;
    const platform::RealFftPlans* m_pPlans;  // shared, owned by the process's plan cache
    float* m_pReal;     // n floats, FFTW-aligned
    float* m_pComplex;  // n/2 + 1 complex values (interleaved), FFTW-aligned
};
