// CRealFFT4 over FFTW 3 (single precision), with the process's plans of each size (platform/FftPlans.h).
#include "timemod/RealFFT.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>

#include "platform/Assert.h"
#include "platform/FftPlans.h"

// Clearing the lowest set bit of n leaves zero only for a power of two. The logarithm is rounded,
// not truncated, so a result a hair below 10 for n = 1024 still gives 10.
CRealFFT4::CRealFFT4(int n) : m_nSize(n), m_nLog2(static_cast<int>(std::lround(std::log2(static_cast<double>(n))))) {
    DS_ASSERT(n >= 4 && (n & (n - 1)) == 0);
    m_pPlans = &platform::RealFftPlansOfSize(n);
    m_pReal = fftwf_alloc_real(static_cast<size_t>(n));
    // These n / 2 + 1 complex values take n + 2 floats, so c[n] and c[n + 1] hold bin n / 2.
    m_pComplex = reinterpret_cast<float*>(fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1)));
    DS_ASSERT(m_pReal != nullptr && m_pComplex != nullptr);
}

CRealFFT4::~CRealFFT4() {
    fftwf_free(m_pReal);
    fftwf_free(m_pComplex);
}

void CRealFFT4::do_fft(float* data) {
    const int n = m_nSize;
    std::memcpy(m_pReal, data, static_cast<size_t>(n) * sizeof(float));
    fftwf_execute_dft_r2c(m_pPlans->forward, m_pReal, reinterpret_cast<fftwf_complex*>(m_pComplex));
    const float* c = m_pComplex;
    data[0] = 2.0f * c[0];
    // Real input makes the imaginary parts of bins 0 and n / 2 zero, so c[1] and c[n + 1] can be
    // dropped.
    data[1] = 2.0f * c[n];  // the real part of bin n/2
    for (int i = 2; i < n; ++i) data[i] = 2.0f * c[i];
}

void CRealFFT4::do_ifft(float* data) {
    const int n = m_nSize;
    float* c = m_pComplex;
    c[0] = data[0];
    c[1] = 0.0f;
    std::memcpy(c + 2, data + 2, static_cast<size_t>(n - 2) * sizeof(float));
    c[n] = data[1];
    c[n + 1] = 0.0f;
    // The inverse transform may overwrite its complex input, which here is only the work buffer.
    fftwf_execute_dft_c2r(m_pPlans->inverse, reinterpret_cast<fftwf_complex*>(c), m_pReal);
    std::memcpy(data, m_pReal, static_cast<size_t>(n) * sizeof(float));
}

void CRealFFT4::GetSpectrum(int n, const float* spectrum, float* magnitudes) {
    magnitudes[0] = std::fabs(spectrum[0]);
    for (int k = 1; k <= n - 2; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        magnitudes[k] = std::sqrt(re * re + im * im);
    }
}

// Bin 0 does not fit this indexing: its second element is the Nyquist value.
float CRealFFT4::GetArg(int k, const float* spectrum) { return std::atan2(spectrum[2 * k + 1], spectrum[2 * k]); }

void CRealFFT4::SetSpectrum(int k, float* spectrum, float re, float im) {
    spectrum[2 * k] = re;
    spectrum[2 * k + 1] = im;
}
