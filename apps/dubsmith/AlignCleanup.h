// Temporary files of one `dubsmith align` run, and the interrupt that cancels it.
//
// Every file the run creates (the captures of the two selections, the output and the warp-path
// listing under their temporary names) is registered in a TempFiles list when it is created and
// removed when the run ends, whatever the outcome, unless it was handed over (renamed to its
// final name).
//
// SIGINT and SIGTERM do nothing in the handler but record the signal and raise the progress
// object's outside cancel request (both single atomic stores).  The work notices the request at
// its next progress poll and unwinds normally, so every temporary file is removed on the way out.
#pragma once

#include "session/TempFiles.h"

namespace align_cli {

using host_session::TempFiles;

// Installs the SIGINT and SIGTERM handlers for the life of the object and restores the previous
// ones afterwards.  A pending outside cancel request is cleared on both ends.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The signal that interrupted the run, 0 when none.
    static int Signal();
    static bool Interrupted() { return Signal() != 0; }
    // The exit status for an interrupted run: 128 + the signal (130 for SIGINT).
    static int ExitStatus();
};

}  // namespace align_cli
