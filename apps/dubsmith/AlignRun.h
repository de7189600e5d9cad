// One `dubsmith align` run from parsed options to the output file.
#pragma once

#include <functional>

#include "AlignOptions.h"
#include "RunReport.h"

namespace align_cli {

// Exit statuses of the command.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,   // the inputs could not be processed
    kExitUsage = 2,     // the command line is wrong, or its values do not fit the files
    kExitCancelled = 130,
};

// Told how long each step of the run took (benchmarks use it; the command passes none).
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Steps: "capture guide", "capture dub", "QXAS guide", "QXAS dub" (analysis), "marks", "QXES",
    // "QXSR" (alignment and editing), "QXEP", "write output".
    virtual void OnStep(const char* step, double seconds) = 0;
};

// Runs the alignment; returns the exit status.  Messages go to stderr.
int RunAlign(const AlignOptions& options, RunObserver* observer = nullptr);
// The same, and the run's report row (what --report writes, whatever the outcome) handed to
// `onReport` as soon as it is known: after the outputs are in place, before the run's temporary
// files are removed.
int RunAlign(const AlignOptions& options, RunObserver* observer, const std::function<void(const ReportRow&)>& onReport);

// Every helper thread of a run at once (on by default): the Dub analysed beside the Guide, the
// level measurements, the segment writer, the output's and the harmonic method's channels.  Off,
// the whole run is on the calling thread, with the same outputs.
void SetRunThreads(bool on);

}  // namespace align_cli
