// A long-lived plug-in window: one host session (the editor's session code, driven without a
// window, as the command line drives it) running capture-align-render cycles on changing pairs,
// with waypoints and protected blocks changing between the renders.  Used by the test suite (a
// few cycles) and by the benchmarks (200 cycles).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct LongSessionFigures {
    int cycles = 0;
    int renders = 0;           // renders that produced Aligned audio
    int renderAttempts = 0;
    long rssStartKiB = 0;      // resident memory before the session
    long rssAfterWarmupKiB = 0;  // after `warmup` cycles
    long rssPeakAfterWarmupKiB = 0;
    long rssEndKiB = 0;        // after the last cycle, the window still open
    int descriptorsStart = 0;  // open file descriptors before the session
    int descriptorsPeak = 0;   // the most seen at the end of a cycle
    int descriptorsEnd = 0;    // after the window is closed
    std::vector<std::string> leftInTmp;  // entries of $TMPDIR after the window is closed
    double seconds = 0.0;
};

// Runs `cycles` cycles with $TMPDIR set to `tmpdir` (an empty folder of the caller's) for the
// session's lifetime; `warmup` cycles run before the memory baseline is taken.
LongSessionFigures RunLongSession(int cycles, int warmup, const std::string& tmpdir);

// Resident memory and open descriptors of this process.
long ResidentKiB();
int OpenDescriptors();

}  // namespace e2e
