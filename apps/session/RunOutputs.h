// The outputs of one run of a host program, all written through platform::ReplacingFile.
//
// Every output is registered with what it is ("the output", "the report") and the option that
// names it ("-o", "--report"), every input with its path.  Check() refuses, before any work, an
// output that names an input or another output of the run (however spelt: the same file on disk
// counts) or a folder; Open() then makes each output's temporary file, which shows at once
// whether its folder can take it.  CommitAll() puts them all in place, or none: a failure removes
// the ones already put there.  Outputs not committed are removed when the set goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ReplacingFile.h"

namespace host_session {

class RunOutputs {
public:
    void AddInput(const std::string& path);
    // Registers an output and returns its index; an empty path registers nothing (returns -1).
    int AddOutput(const std::string& path, const std::string& what, const std::string& option);

    // Empty when the outputs are sound; else the message (a usage error: exit status 2), with the
    // index of the output refused in *offender when given.
    std::string Check(int* offender = nullptr) const;
    // Makes every output's temporary file.  Empty, or the message of the first that fails.
    std::string Open();

    // Where output `index` is to be written (its temporary file).
    const std::string& WritePath(int index) const;
    const std::string& Target(int index) const;

    // Puts output `index` alone in place.  Empty, or the message.
    std::string Commit(int index);
    // Puts every output not yet committed in place, in the order registered, but for `except`
    // (an output the caller puts in place itself, later).  Empty, or the message; then none of
    // them is left (those already in place are removed).
    std::string CommitAll(int except = -1);
    // Removes every temporary file and every output already put in place by CommitAll() or
    // Commit() (a run that fails later leaves none of its outputs).
    void DiscardAll();

private:
    struct Output {
        std::unique_ptr<platform::ReplacingFile> file;
        std::string what, option;
        bool committed = false;
    };
    std::vector<std::string> m_inputs;
    std::vector<Output> m_outputs;
};

}  // namespace host_session
