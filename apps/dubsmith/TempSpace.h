// Whether a folder has room for a file of a given size, asked of the file system itself.
#pragma once

#include <string>

namespace align_cli {

// True when the file system of `folder` refuses to reserve `bytes` for a new file there (no
// space, or over a quota): a probe file is created, `bytes` are allocated to it, and it is removed.
// `reason` is then the system's description.  False when the room is there, and also when the
// question cannot be asked (the probe cannot be created for another reason, or the file system
// cannot reserve space): only a refusal proves that the folder is full.
bool FolderLacksRoom(const std::string& folder, long long bytes, std::string& reason);

}  // namespace align_cli
