#include "platform/FileSystem.h"
#include "platform/RunJournal.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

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
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return 0;
    return errno;
}

std::string TemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir != nullptr && dir[0] != '\0') ? std::string(dir) : std::string("/tmp");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string MemoryTemporaryFolder(uint64_t needBytes) {
    constexpr long kTmpfsMagic = 0x01021994;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const std::string& folder : {std::string(runtime != nullptr ? runtime : ""), std::string("/dev/shm")}) {
        if (folder.empty() || folder[0] != '/' || !IsFolder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0)
            continue;
        struct statfs fs {};
        if (::statfs(folder.c_str(), &fs) != 0) continue;
        // tmpfs only: its free space is a bound that can be counted on (ramfs reports none).
        if (long(fs.f_type) != kTmpfsMagic) continue;
        const uint64_t free = uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize);
        if (free >= needBytes) return folder;
    }
    return std::string();
}

int CreateUniqueFile(std::string& pathTemplate) {
    std::vector<char> buffer(pathTemplate.begin(), pathTemplate.end());
    buffer.push_back('\0');
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600.
    int fd = ::mkstemp(buffer.data());
    if (fd < 0) return errno != 0 ? errno : EINVAL;
    ::close(fd);
    pathTemplate.assign(buffer.data());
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
    if (m_fd >= 0) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}


namespace {

// The removals under way; the program's end waits for them.
struct BackgroundRemovals {
    std::mutex mutex;
    std::vector<std::thread> threads;
    ~BackgroundRemovals() { Finish(); }
    void Finish() {
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            running.swap(threads);
        }
        for (std::thread& t : running) t.join();
    }
};

BackgroundRemovals& Removals() {
    static BackgroundRemovals removals;
    return removals;
}

}  // namespace

void RemoveFileInBackground(const std::string& path) {
    BackgroundRemovals& r = Removals();
    std::lock_guard<std::mutex> lock(r.mutex);
    try {
        r.threads.emplace_back([path] { RemoveFile(path); });
    } catch (const std::system_error&) {
        RemoveFile(path);
    }
}

void FinishBackgroundRemovals() { Removals().Finish(); }

}  // namespace platform
