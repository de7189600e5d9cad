// dubsmith: the command-line host.  Dispatches to its commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "AlignCommand.h"
#include "InfoCommand.h"
#include "options/CommandOptions.h"
#include "BatchCommand.h"
#include "ViewCommand.h"

// Picks a command by exact match on the first argument and returns that command's result as the
// exit status. Requested help or version text goes to stdout with status 0, while usage errors go
// to stderr with 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(ds_options::OverviewText().c_str(), stderr);
        return 2;
    }
    // Needs the count check above: with argc 1, argv[1] is null and cannot initialise a string.
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(ds_options::OverviewText().c_str(), stdout);
        return 0;
    }
    if (command == "--version" || command == "-V") {
        std::fputs(ds_options::VersionText(ds_options::kAlign).c_str(), stdout);
        return 0;
    }
    // Shifting by one makes the command name the callee's argv[0]: "dubsmith align x" arrives as
    // argc 2 with "align", "x".
    if (command == "align") return RunAlignCommand(argc - 1, argv + 1);
    if (command == "batch") return RunBatchCommand(argc - 1, argv + 1);
    if (command == "view") return RunViewCommand(argc - 1, argv + 1);
    if (command == "info") return RunInfoCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "dubsmith: unknown command '%s'\n\n%s", command.c_str(), ds_options::OverviewText().c_str());
    return 2;
}
