/*
 * Writes new contents to a temporary file first and puts them in place on Commit. An ordinary
 * target is replaced by a rename; a special file such as a FIFO or device must keep its identity,
 * so the bytes are copied into it. Open creates the temporary file, the caller writes and closes
 * it, then Commit finishes; without a Commit, Discard or the destructor removes it. A non-empty
 * m_temporary means this object owns a file to clean up.
 */
#include "platform/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

std::string BaseOfPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the file at `from` into the already existing `to`, opened for writing without creating
// or truncating it (a FIFO blocks here until it has a reader, as any writer of one does).
int CopyInto(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(in);
        return err;
    }
    std::vector<char> buffer(1 << 16);
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        // write may accept fewer bytes than asked, so the loop goes on from `done` until the whole
        // block is out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        // The break above leaves only the inner loop; this one ends the copy.
        if (err != 0) break;
    }
    ::close(in);
    // Some write errors show up only at close, but an earlier error is the one reported.
    if (::close(out) != 0 && err == 0) err = errno;
    return err;
}

}  // namespace

// A missing path is not special, so a new output takes the rename route.
bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// "out.wav" gives ".", "/out.wav" gives "/" and "/a/out.wav" gives "/a".
std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

ReplacingFile::ReplacingFile(std::string target) : m_target(std::move(target)) {}

ReplacingFile::~ReplacingFile() { Discard(); }

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::move(other.m_temporary)), m_inPlace(other.m_inPlace) {
    // A moved-from string has no guaranteed value; clearing it keeps the other object's destructor
    // from removing the file now owned here.
    other.m_temporary.clear();
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
    if (this != &other) {
        // The file owned so far must go before its name is overwritten, or it would be left
        // behind.
        Discard();
        m_target = std::move(other.m_target);
        m_temporary = std::move(other.m_temporary);
        m_inPlace = other.m_inPlace;
        other.m_temporary.clear();
    }
    return *this;
}

int ReplacingFile::Open() {
    Discard();
    if (m_target.empty()) return ENOENT;
    m_inPlace = IsSpecialFile(m_target);
    // rename cannot cross file systems, so the temporary file sits beside an ordinary target. A
    // special file is copied into, so any folder will do.
    const std::string folder = m_inPlace ? TemporaryFolder() : FolderOfPath(m_target);
    // For "/a/out.wav" the template is "/a/.out.wav.XXXXXX".
    std::string name = folder + (folder == "/" ? "" : "/") + "." + BaseOfPath(m_target) + ".XXXXXX";
    const int err = CreateUniqueFile(name);
    if (err != 0) return err;
    m_temporary = name;
    return 0;
}

int ReplacingFile::Commit(bool removeOldInBackground) {
    if (m_temporary.empty()) return ENOENT;
    int err = 0;
    if (m_inPlace) {
        err = CopyInto(m_temporary, m_target);
        RemoveFile(m_temporary);
    } else {
        // The temporary file was made for its owner only; the output gets a new file's permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(m_temporary.c_str(), 0666 & ~mask);
        // The old file kept under a name of its own (derived from the unique temporary name)
        // while the new one takes its place; without a second name, it goes in the rename.
        std::string old;
        // lstat does not follow links, so only a target that is itself a regular file gets a
        // second name.
        struct stat st {};
        if (removeOldInBackground && ::lstat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            old = m_temporary + ".replaced";
            // The hard link keeps the old data alive through the rename, so freeing it is not part
            // of the rename. If linking fails, the rename still goes ahead.
            if (::link(m_target.c_str(), old.c_str()) != 0) old.clear();
        }
        if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
            err = errno;
            RemoveFile(m_temporary);
            if (!old.empty()) RemoveFile(old);
        } else if (!old.empty()) {
            RemoveFileInBackground(old);
        }
    }
    // Cleared on failure too, as the temporary file is gone either way; a second Commit returns
    // ENOENT until Open is called again.
    m_temporary.clear();
    return err;
}

void ReplacingFile::Discard() {
    if (!m_temporary.empty()) RemoveFile(m_temporary);
    m_temporary.clear();
}

int ReplaceFileContents(const std::string& target, const std::string& bytes) {
    // Every early return below leaves the target untouched and lets this object's destructor
    // remove the temporary file.
    ReplacingFile file(target);
    if (const int err = file.Open()) return err;
    std::FILE* f = std::fopen(file.WritePath().c_str(), "wb");
    if (f == nullptr) return errno;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Taken before fclose, which can overwrite errno.
    const int writeErr = written ? 0 : errno;
    // fclose flushes buffered bytes, so a full disk may show only here; it must succeed before
    // Commit.
    if (std::fclose(f) != 0 && written) return errno != 0 ? errno : EIO;
    if (!written) return writeErr != 0 ? writeErr : EIO;
    return file.Commit();
}

}  // namespace platform
