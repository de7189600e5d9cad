// The process's one cache of FFTW plans (single precision, real, out of place), for every size
// any engine asks for.  A size is planned on its first use and kept to the end of the process;
// planning runs under the cache's lock (the FFTW planner is not thread-safe), and a plan is then
// executed with the new-array calls (fftwf_execute_dft_r2c / _c2r) on the caller's own buffers,
// which any number of threads may do at once.
#pragma once

#include <fftw3.h>

namespace platform {

struct RealFftPlans {
    fftwf_plan forward = nullptr;  // n reals -> n/2 + 1 complex bins
    fftwf_plan inverse = nullptr;  // n/2 + 1 complex bins -> n reals (unscaled)
};

// The plans of size `n` (n >= 2).  The reference stays valid to the end of the process.
const RealFftPlans& RealFftPlansOfSize(int n);

}  // namespace platform
