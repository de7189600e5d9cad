// dubsmith: the command-line host.  Dispatches to its commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "AlignCommand.h"
#include "InfoCommand.h"
#include "batch_command.h"
#include "view_command.h"

namespace {

const char kUsage[] =
    "Usage: dubsmith COMMAND [options]\n"
    "\n"
    "Makes the timing of a re-recorded take (the Dub) follow a reference (the Guide).\n"
    "\n"
    "Commands:\n"
    "  align GUIDE.wav DUB.wav -o OUT.wav [options]   write the Aligned Dub\n"
    "  batch LIST.csv -o OUTDIR [options]             align every line of a list, on every core\n"
    "  info FILE.wav                                   show a WAV file's format, length and regions\n"
    "  view GUIDE.wav DUB.wav [--path PATH] -o FILE.png  draw the editor for a stored warp path\n"
    "\n"
    "  dubsmith COMMAND --help   options of a command\n"
    "  dubsmith --version        the program's version\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version" || command == "-V") {
        std::printf("dubsmith %s\n", DS_VERSION_STRING);
        return 0;
    }
    if (command == "align") return RunAlignCommand(argc - 1, argv + 1);
    if (command == "batch") return RunBatchCommand(argc - 1, argv + 1);
    if (command == "view") return RunViewCommand(argc - 1, argv + 1);
    if (command == "info") return RunInfoCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "dubsmith: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 2;
}
