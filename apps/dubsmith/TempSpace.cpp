/*
 * Finds out whether a folder has room by reserving space for a throwaway file there; only a full
 * disk or quota counts as a refusal.
 */
#include "TempSpace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace align_cli {

bool FolderLacksRoom(const std::string& folder, long long bytes, std::string& reason) {
    std::string pattern = folder + "/dubsmith-room.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        if (errno != ENOSPC && errno != EDQUOT) return false;
        reason = std::strerror(errno);
        return true;
    }
    // posix_fallocate returns its error instead of setting errno, and refuses a length of 0.
    const int err = ::posix_fallocate(fd, 0, off_t(bytes > 0 ? bytes : 1));
    ::close(fd);
    ::unlink(name.data());
    if (err != ENOSPC && err != EDQUOT) return false;
    reason = std::strerror(err);
    return true;
}

}  // namespace align_cli
