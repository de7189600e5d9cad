/*
 * Keeps a run's output files apart from its inputs and from each other, and puts them in place
 * together or not at all. Paths are registered first, then checked, then opened; the caller writes
 * to WritePath, and a commit moves the result to its target. The index from AddOutput identifies
 * an output in the later calls.
 */
#include "session/RunOutputs.h"

#include <cstring>

#include "platform/FileSystem.h"

namespace host_session {

namespace {

bool SamePath(const std::string& a, const std::string& b) { return a == b || platform::SameFile(a, b); }

}  // namespace

void RunOutputs::AddInput(const std::string& path) {
    if (!path.empty()) m_inputs.push_back(path);
}

int RunOutputs::AddOutput(const std::string& path, const std::string& what, const std::string& option) {
    // An output that was not asked for gets -1. That must not reach WritePath, Target or Commit,
    // whose at() throws for it.
    if (path.empty()) return -1;
    Output output;
    output.file = std::make_unique<platform::ReplacingFile>(path);
    output.what = what;
    output.option = option;
    m_outputs.push_back(std::move(output));
    return int(m_outputs.size()) - 1;
}

std::string RunOutputs::Check(int* offender) const {
    if (offender) *offender = -1;
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        const Output& o = m_outputs[i];
        const std::string& target = o.file->Target();
        // Set before the tests, so each error return below already names the output at fault; it
        // goes back to -1 when all pass.
        if (offender) *offender = int(i);
        for (const std::string& input : m_inputs)
            if (SamePath(target, input))
                return o.what + " '" + target + "' is one of the input files; it is never overwritten";
        if (platform::IsFolder(target)) return o.what + " '" + target + "' is a folder";
        // Only earlier outputs are compared, so a clash is found once and blamed on the later one.
        for (size_t k = 0; k < i; ++k)
            if (SamePath(target, m_outputs[k].file->Target()))
                return o.option + " and " + m_outputs[k].option + " name the same file";
    }
    if (offender) *offender = -1;
    return std::string();
}

std::string RunOutputs::Open() {
    for (Output& o : m_outputs) {
        // Stops at the first failure and leaves the outputs already opened for DiscardAll.
        if (const int err = o.file->Open())
            return "cannot create a file in the folder of " + o.what + " '" + o.file->Target() +
                   "': " + std::strerror(err);
    }
    return std::string();
}

const std::string& RunOutputs::WritePath(int index) const { return m_outputs.at(size_t(index)).file->WritePath(); }

const std::string& RunOutputs::Target(int index) const { return m_outputs.at(size_t(index)).file->Target(); }

std::string RunOutputs::Commit(int index) {
    Output& o = m_outputs.at(size_t(index));
    // Makes a repeated commit harmless, so CommitAll can follow single commits.
    if (o.committed) return std::string();
    // The file an output replaces is freed on a thread of its own (the run waits for it at its end).
    if (const int err = o.file->Commit()) return "cannot write '" + o.file->Target() + "': " + std::strerror(err);
    o.committed = true;
    return std::string();
}

std::string RunOutputs::CommitAll(int except) {
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        // An `except` of -1 skips nothing.
        if (int(i) == except) continue;
        const std::string error = Commit(int(i));
        if (!error.empty()) {
            // Takes back the whole set, including outputs committed earlier and the one named by
            // `except`.
            DiscardAll();
            return error;
        }
    }
    return std::string();
}

void RunOutputs::DiscardAll() {
    for (Output& o : m_outputs) {
        o.file->Discard();
        // A FIFO or device written in place keeps what it was given; a regular file goes.
        if (o.committed && !o.file->InPlace()) platform::RemoveFile(o.file->Target());
        // Cleared so that a second call does not remove a file put at the target since.
        o.committed = false;
    }
}

}  // namespace host_session
