// The journal of a run's temporary files, so that a later run can remove what a killed one left.
//
// A run opens its journal, "dubsmith-run.XXXXXX" in the temporary folder, and holds an exclusive
// lock (flock) on it for as long as it lives; every file CreateUniqueFile makes from then on (the
// captures, the system's working copies, the hidden temporary outputs beside the final names) is
// appended to it as an absolute path.  A run that ends removes its own files and then its journal.
// A run that was killed leaves its journal, whose lock the kernel released with the process: that
// unlocked journal is the proof that the files it lists are a dead run's leftovers.
#pragma once

#include <string>

namespace platform {

class RunJournal {
public:
    RunJournal() = default;
    ~RunJournal();  // removes the journal and stops recording
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Creates and locks the journal in `folder` and records every unique file created from now
    // on.  False (and nothing recorded) when the journal cannot be made; the run goes on without.
    bool Open(const std::string& folder);
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

// Removes, in `folder`, the journals of dead runs (ours, regular files whose lock nobody holds)
// and the files they list that are still there (regular files of ours); a journal that a live
// run holds, and any other file, are left alone.  Returns the number of listed files removed.
int RemoveOrphanedRunFiles(const std::string& folder);

// Records `path` in the open journal, if there is one (called by CreateUniqueFile).
void RecordCreatedFile(const std::string& path);

}  // namespace platform
