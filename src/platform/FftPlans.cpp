/*
 * Builds forward and inverse FFTW plans on demand and hands out references to them, with one lock
 * covering both lookup and planning.
 */
#include "platform/FftPlans.h"

#include <map>
#include <mutex>

#include "platform/Assert.h"

namespace platform {

namespace {

class PlanCache {
public:
    // Runs when the static cache is destroyed at exit; references handed out earlier are dead
    // after this.
    ~PlanCache() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_plans) {
            fftwf_destroy_plan(entry.second.forward);
            fftwf_destroy_plan(entry.second.inverse);
        }
        m_plans.clear();
    }

    const RealFftPlans& Get(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_plans.find(n);
        if (found == m_plans.end()) {
            // FFTW_ESTIMATE neither reads nor writes the arrays; they only fix the alignment and
            // the out-of-place shape that every later execution uses.
            float* real = fftwf_alloc_real(static_cast<size_t>(n));
            // A real transform has n/2 + 1 distinct bins: 5 for n = 8.
            fftwf_complex* complex = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
            RealFftPlans plans;
            plans.forward = fftwf_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE);
            // Made without FFTW_PRESERVE_INPUT, so executing it may overwrite the complex input.
            plans.inverse = fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
            fftwf_free(real);
            fftwf_free(complex);
            DS_ASSERT(plans.forward != nullptr && plans.inverse != nullptr);
            found = m_plans.emplace(n, plans).first;
        }
        return found->second;
    }

private:
    std::mutex m_mutex;
    std::map<int, RealFftPlans> m_plans;  // node-based: entries never move
};

// A function-local static is constructed once, on first use, even when several threads arrive
// together.
PlanCache& Cache() {
    static PlanCache cache;
    return cache;
}

}  // namespace

const RealFftPlans& RealFftPlansOfSize(int n) { return Cache().Get(n); }

}  // namespace platform
