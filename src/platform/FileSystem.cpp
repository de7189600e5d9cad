/*
 * Thin wrappers over POSIX calls for querying, creating and removing files, choosing temporary
 * folders and starting writeback. Failures come back as false, an errno value or an empty string,
 * or are ignored where the call is only a help. Removals set aside share a depth counter and a
 * thread list, both guarded by one mutex.
 */
#include "platform/FileSystem.h"
#include "platform/RunJournal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool PathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers repeat across file systems, so the device must match too.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return 0;
    return errno;
}

namespace {

std::mutex gAsideMutex;
int gAsideDepth = 0;                     // live RemovalsAside objects
std::vector<std::thread> gAsideThreads;  // removals handed over since the outermost one began

}  // namespace

RemovalsAside::RemovalsAside() {
    std::lock_guard<std::mutex> lock(gAsideMutex);
    ++gAsideDepth;
}

RemovalsAside::~RemovalsAside() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> lock(gAsideMutex);
        if (--gAsideDepth > 0) return;
        // The threads are taken out under the lock but joined after it is released, so other
        // threads need not wait for the removals to use the counter or the list.
        running.swap(gAsideThreads);
    }
    for (std::thread& t : running) t.join();
}

void RemoveFileAside(const std::string& path) {
    if (path.empty()) return;
    {
        std::lock_guard<std::mutex> lock(gAsideMutex);
        if (gAsideDepth > 0) {
            try {
                // The path is captured by value because the caller's string may be gone before the
                // thread runs.
                gAsideThreads.emplace_back([path] { ::unlink(path.c_str()); });
                return;
            } catch (const std::system_error&) {
                // no thread: removed here
            }
        }
    }
    ::unlink(path.c_str());
}

std::string TemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    // Trailing slashes are stripped down to one character, so "/var/tmp//" gives "/var/tmp" and
    // "//" gives "/".
    std::string folder = (dir != nullptr && dir[0] != '\0') ? std::string(dir) : std::string("/tmp");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string MemoryTemporaryFolder(uint64_t needBytes) {
    constexpr long kTmpfsMagic = 0x01021994;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const std::string& folder : {std::string(runtime != nullptr ? runtime : ""), std::string("/dev/shm")}) {
        // Creating a file in a folder needs both write and search permission on it.
        if (folder.empty() || folder[0] != '/' || !IsFolder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0)
            continue;
        struct statfs fs {};
        if (::statfs(folder.c_str(), &fs) != 0) continue;
        // tmpfs only: its free space is a bound that can be counted on (ramfs reports none).
        if (long(fs.f_type) != kTmpfsMagic) continue;
        // f_bavail counts blocks open to ordinary users: 2048 blocks of 4096 bytes give 8388608
        // bytes.
        const uint64_t free = uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize);
        if (free >= needBytes) return folder;
    }
    return std::string();
}

int CreateUniqueFile(std::string& pathTemplate) {
    // mkstemp writes the chosen name into its argument, so it gets a mutable, null-terminated
    // copy.
    std::vector<char> buffer(pathTemplate.begin(), pathTemplate.end());
    buffer.push_back('\0');
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600.
    int fd = ::mkstemp(buffer.data());
    // Zero means success to the caller, so a failure must never return it.
    if (fd < 0) return errno != 0 ? errno : EINVAL;
    ::close(fd);
    pathTemplate.assign(buffer.data());
    // Recorded only once the file exists, under its final name.
    RecordCreatedFile(pathTemplate);
    return 0;
}

int SetFileCreatorType(const std::string& /*path*/, uint32_t /*creator*/, uint32_t /*type*/) {
    return 0;
}

Writeback::Writeback(const std::string& path) { m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

Writeback::~Writeback() {
    if (m_fd >= 0) ::close(m_fd);
}

void Writeback::Start() {
#ifdef SYNC_FILE_RANGE_WRITE
    // Offset 0 with length 0 covers the file through to its end. The result is ignored, since this
    // only starts work early.
    if (m_fd >= 0) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace platform
