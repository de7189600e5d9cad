#include "AlignCommand.h"

#include <cstdio>
#include <new>
#include <string>

#include "align_options.h"
#include "align_run.h"
#include "platform/FileSystem.h"
#include "platform/RunJournal.h"

#ifndef DS_VERSION_STRING
#define DS_VERSION_STRING "unknown"
#endif

int RunAlignCommand(int argc, char** argv) {
    using namespace align_cli;
    AlignOptions options;
    std::string error;
    switch (ParseAlignOptions(argc, argv, options, error)) {
        case ParseOutcome::ShowHelp:
            std::fputs(AlignUsageText(), stdout);
            return kExitSuccess;
        case ParseOutcome::ShowVersion:
            std::printf("dubsmith %s\n", DS_VERSION_STRING);
            return kExitSuccess;
        case ParseOutcome::UsageError:
            std::fprintf(stderr, "dubsmith align: %s\nTry 'dubsmith align --help'.\n", error.c_str());
            return kExitUsage;
        case ParseOutcome::Run:
            break;
    }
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
