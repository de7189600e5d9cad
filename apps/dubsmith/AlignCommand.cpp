#include "AlignCommand.h"

#include <cstdio>
#include <new>
#include <string>

#include "AlignOptions.h"
#include "AlignRun.h"
#include "platform/FileSystem.h"
#include "platform/RunJournal.h"
#include "TempFolder.h"

int RunAlignCommand(int argc, char** argv) {
    using namespace align_cli;
    AlignOptions options;
    std::string error;
    const ParseOutcome outcome = ParseAlignOptions(argc, argv, options, error);
    if (outcome != ParseOutcome::Run) return ds_options::ReportOutcome(ds_options::kAlign, outcome, error);
    ChooseTemporaryFolder({{options.guidePath, options.dubPath}}, 1);
    // Memory that runs out in the command line's own work (the plug-in reports its own as 2031):
    // the unwinding removes every temporary file, and the user is told.
    // What killed runs left in the temporary folder goes; this run's own files are journalled
    // until it has removed them.
    platform::RemoveOrphanedRunFiles(platform::TemporaryFolder());
    platform::RunJournal journal;
    journal.Open(platform::TemporaryFolder());
    try {
        return RunAlign(options);
    } catch (const std::bad_alloc&) {
        std::fputs("dubsmith: there is not enough memory to align these files\n", stderr);
        return kExitFailure;
    }
}
