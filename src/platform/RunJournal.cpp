/*
 * Lists the files a run creates on disk and clears up after runs that died. Open() publishes its
 * descriptor in a process-wide atomic, through which RecordCreatedFile() appends paths without
 * needing the RunJournal object; the destructor withdraws it. RemoveOrphanedRunFiles() reads such
 * lists back, and takes a journal whose lock it can get as a dead run's, so the descriptor must
 * stay open as long as the run may create files.
 */
#include "platform/RunJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

const char kJournalPrefix[] = "dubsmith-run.";
// Does not begin with kJournalPrefix, so the prefix test in RemoveOrphanedRunFiles() passes it
// over.
const char kNewJournalPrefix[] = "dubsmith-new-run.";
constexpr size_t kMaxJournalBytes = size_t(1) << 20;  // a run makes a handful of files
std::atomic<int> g_journalFd{-1};

// An empty result means the current folder could not be read; RecordCreatedFile() then has a
// one-character line and writes nothing.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
    return std::string(buffer) + "/" + path;
}

}  // namespace

bool RunJournal::Open(const std::string& folder) {
    if (m_fd >= 0) return true;
    // Made under a name no cleaner looks at, locked, and only then given its journal's name: a
    // cleaner never finds it unlocked.
    const std::string suffix = "XXXXXX";
    std::string path = folder + "/" + kNewJournalPrefix + suffix;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_APPEND);
    if (fd < 0) return false;
    const std::string made = name.data();
    // The six characters mkostemp filled in are reused: dubsmith-new-run.a1B2c3 becomes
    // dubsmith-run.a1B2c3. RENAME_NOREPLACE makes a clash with an existing journal fail instead of
    // overwriting it.
    const std::string final = folder + "/" + kJournalPrefix + made.substr(made.size() - suffix.size());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        ::close(fd);
        ::unlink(made.c_str());
        return false;
    }
    m_fd = fd;
    m_path = final;
    g_journalFd.store(fd);
    return true;
}

RunJournal::~RunJournal() {
    if (m_fd < 0) return;
    // Withdrawn before the close, so that later calls do not write to a closed or reused
    // descriptor number.
    g_journalFd.store(-1);
    ::unlink(m_path.c_str());
    ::close(m_fd);
}

void RecordCreatedFile(const std::string& path) {
    const int fd = g_journalFd.load();
    if (fd < 0) return;
    const std::string line = Absolute(path) + "\n";
    if (line.size() < 2) return;
    // One write per line on an O_APPEND descriptor: a killed run leaves whole lines.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
}

int RemoveOrphanedRunFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> journals;
    while (const dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, kJournalPrefix, sizeof kJournalPrefix - 1) == 0)
            journals.push_back(folder + "/" + e->d_name);
    ::closedir(dir);
    int removed = 0;
    for (const std::string& journal : journals) {
        const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                          size_t(st.st_size) <= kMaxJournalBytes;
        if (!ours || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // not ours, or its run is alive
            ::close(fd);
            continue;
        }
        std::string text(size_t(st.st_size), '\0');
        size_t got = 0;
        // A read may return fewer bytes than asked; the text is then cut to what arrived.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        text.resize(got);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) break;  // a line cut by the kill names nothing whole
            const std::string path = text.substr(start, end - start);
            start = end + 1;
            struct stat f {};
            // lstat looks at the link itself, so a symbolic link under a listed name is not a
            // regular file and stays.
            if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &f) != 0) continue;
            if (S_ISREG(f.st_mode) && f.st_uid == ::getuid() && RemoveFile(path) == 0) ++removed;
        }
        ::unlink(journal.c_str());
        ::close(fd);
    }
    return removed;
}

}  // namespace platform
