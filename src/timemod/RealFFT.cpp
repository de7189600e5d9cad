// CRealFFT4 over FFTW 3 (single precision), with plans shared per size.
#include "timemod/RealFFT.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Assert.h"

namespace detail {
struct RealFFTPlans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};
}  // namespace detail

namespace {

// The plan cache.  Plans are made on first use of a size and destroyed at exit, always under
// the planner lock.
class PlanCache {
public:
    ~PlanCache() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_plans) {
            fftwf_destroy_plan(entry.second.forward);
            fftwf_destroy_plan(entry.second.inverse);
        }
        m_plans.clear();
    }

    const detail::RealFFTPlans* Get(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_plans.find(n);
        if (found == m_plans.end()) {
            // FFTW_ESTIMATE neither reads nor writes the arrays; they only fix the alignment and
            // the out-of-place shape that every later execution uses.
            float* real = fftwf_alloc_real(static_cast<size_t>(n));
            fftwf_complex* complex = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
            detail::RealFFTPlans e;
            e.forward = fftwf_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE);
            e.inverse = fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
            fftwf_free(real);
            fftwf_free(complex);
            DS_ASSERT(e.forward != nullptr && e.inverse != nullptr);
            found = m_plans.emplace(n, e).first;
        }
        return &found->second;
    }

private:
    std::mutex m_mutex;
    std::map<int, detail::RealFFTPlans> m_plans;  // node-based: entries never move
};

PlanCache& Cache() {
    static PlanCache cache;
    return cache;
}

}  // namespace

CRealFFT4::CRealFFT4(int n) : m_nSize(n), m_nLog2(static_cast<int>(std::lround(std::log2(static_cast<double>(n))))) {
    DS_ASSERT(n >= 4 && (n & (n - 1)) == 0);
    m_pPlans = Cache().Get(n);
    m_pReal = fftwf_alloc_real(static_cast<size_t>(n));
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

float CRealFFT4::GetArg(int k, const float* spectrum) { return std::atan2(spectrum[2 * k + 1], spectrum[2 * k]); }

void CRealFFT4::SetSpectrum(int k, float* spectrum, float re, float im) {
    spectrum[2 * k] = re;
    spectrum[2 * k + 1] = im;
}
