// The command line's temporary folder: in memory by default.
#pragma once

#include <string>
#include <vector>

namespace align_cli {

// When the user has not set TMPDIR (unset or empty), points TMPDIR at a folder in memory
// ($XDG_RUNTIME_DIR, else /dev/shm) that has room for `runs` runs at once over the largest of
// `inputSets` (each the input files of one run); otherwise, or without such a folder, changes
// nothing and the temporary files go to /tmp as before.  Call before any temporary file is made;
// the workers a command forks inherit the choice.
void ChooseTemporaryFolder(const std::vector<std::vector<std::string>>& inputSets, int runs);

}  // namespace align_cli
