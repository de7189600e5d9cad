// The long-lived session: 200 capture-align-render cycles in one plug-in window (the editor's
// session code, driven without a window), on changing pairs with waypoints and protected blocks
// changing between renders.  Prints the memory and descriptor figures and fails (exit 1) when
// resident memory grows by more than 5 MB after the first 10 cycles, when descriptors do not
// return to their starting count, or when the temporary folder keeps anything.
//   bench_session [CYCLES]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/test_support.h"
#include "e2e/long_session.h"

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
    const int warmup = 10;
    dstest::TempDir tmp;
    const e2e::LongSessionFigures f = e2e::RunLongSession(cycles, warmup, tmp.path());
    const long growth = f.rssPeakAfterWarmupKiB - f.rssAfterWarmupKiB;
    std::printf("long session: %d cycles, %d of %d renders produced audio, %.1f s (%.0f ms a cycle)\n", f.cycles,
                f.renders, f.renderAttempts, f.seconds, 1000.0 * f.seconds / (f.cycles > 0 ? f.cycles : 1));
    std::printf("  resident memory: %ld KiB before, %ld KiB after %d cycles, peak %ld KiB after them (growth %ld KiB),"
                " %ld KiB at the end\n",
                f.rssStartKiB, f.rssAfterWarmupKiB, warmup, f.rssPeakAfterWarmupKiB, growth, f.rssEndKiB);
    std::printf("  open descriptors: %d before, at most %d at the end of a cycle, %d after the window closed\n",
                f.descriptorsStart, f.descriptorsPeak, f.descriptorsEnd);
    std::printf("  temporary folder afterwards: %zu entries\n", f.leftInTmp.size());
    const bool ok = growth <= 5 * 1024 && f.descriptorsEnd == f.descriptorsStart && f.leftInTmp.empty() &&
                    f.renders > 0;
    std::printf("  %s\n", ok ? "flat: no leak" : "FAILED");
    return ok ? 0 : 1;
}
