// File-system services the file layer needs from the platform: attribute queries, removal,
// the user's temporary folder and exclusive creation of a uniquely named file.  POSIX calls.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// True when the attributes of the item at `path` (file or folder) can be read.
bool PathExists(const std::string& path);

// True when `path` names a regular file (not a folder, device or other special file).
bool IsRegularFile(const std::string& path);

// True when `path` names a folder.
bool IsFolder(const std::string& path);

// True when both paths name the same existing file (the same device and inode), however spelt.
bool SameFile(const std::string& a, const std::string& b);

// Removes the file at `path`.  Returns 0 or the errno of the failure.
int RemoveFile(const std::string& path);

// Removals set aside.  While a RemovalsAside object lives (in any thread), RemoveFileAside()
// hands each removal to a thread of its own and returns at once; the object's destruction waits
// until every removal handed over in its lifetime is done.  A run ends by removing several large
// files in a row: the kernel frees a removed file's pages or blocks before unlink returns (about
// 1.5 ms for each 8 MB working copy on tmpfs, several ms for a replaced output on disk), and side
// by side they take about as long as the longest.  Nested objects wait at the outermost.
class RemovalsAside {
public:
    RemovalsAside();
    ~RemovalsAside();
    RemovalsAside(const RemovalsAside&) = delete;
    RemovalsAside& operator=(const RemovalsAside&) = delete;
};

// Removes the file at `path` on a thread of its own while a RemovalsAside lives (at once when
// none does, or when no thread can be had).  Errors are not reported: for files whose removal
// nothing waits on.
void RemoveFileAside(const std::string& path);

// The user's temporary folder: $TMPDIR when set and not empty, else "/tmp".  Never ends in '/'
// unless it is the root itself.
std::string TemporaryFolder();

// A folder in memory with at least `needBytes` free: $XDG_RUNTIME_DIR, else /dev/shm, each only
// when it is a writable folder on tmpfs.  Empty when neither is.
std::string MemoryTemporaryFolder(uint64_t needBytes);

// Replaces the trailing "XXXXXX" of `pathTemplate` in place and creates that file empty and
// exclusively, readable and writable by the owner only; the descriptor is closed at once.
// Returns 0, or the errno of the failure (the template is then unspecified).
int CreateUniqueFile(std::string& pathTemplate);

// Sets the creator and type codes of a file.  Linux file systems have no such codes, so this
// accepts the call and reports success (0).
int SetFileCreatorType(const std::string& path, uint32_t creator, uint32_t type);

// Starts the kernel writing the file's data already written to its disk (not waiting for it), so
// that a later rename over another file, which on some file systems waits for that writing to
// start, finds it under way.  For a file being written piece by piece: call it now and then.
// Does nothing where the system has no such call or the file cannot be opened.
class Writeback {
public:
    explicit Writeback(const std::string& path);
    ~Writeback();
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;
    void Start();

private:
    int m_fd = -1;
};

}  // namespace platform
