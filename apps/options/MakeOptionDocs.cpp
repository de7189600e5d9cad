// Writes the man pages and the bash completion of both programs, from the option table, into
// the folder given: dubsmith.1, dubsmith-COMMAND.1, dubsmith-editor.1, dubsmith.bash-completion.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "options/CommandOptions.h"

namespace {

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a full disk counts as a failure; a failed
    // open leaves the stream failed and is caught here too.
    out.close();
    if (!out) std::fprintf(stderr, "ds_make_option_docs: cannot write '%s'\n", path.c_str());
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ds_make_option_docs FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code made;
    // A folder that already exists leaves `made` clear; the error_code overload reports failure
    // here instead of throwing.
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(stderr, "ds_make_option_docs: cannot make '%s': %s\n", folder.c_str(), made.message().c_str());
        return 1;
    }
    bool ok = Write(folder + "/dubsmith.1", ds_options::OverviewManPage());
    for (const ds_options::CommandSpec& c : ds_options::Commands()) {
        // The editor's table name already carries the prefix; adding it again would give
        // "dubsmith-dubsmith-editor".
        const std::string name = c.command == ds_options::kEditor ? "dubsmith-editor" : std::string("dubsmith-") + c.name;
        // Write stands left of `&&` so that each page is still attempted after an earlier one
        // failed.
        ok = Write(folder + "/" + name + ".1", ds_options::ManPage(c.command)) && ok;
    }
    ok = Write(folder + "/dubsmith.bash-completion", ds_options::BashCompletion()) && ok;
    return ok ? 0 : 1;
}
