// Writing a file so that its readers never see half of it: the one way every output of both
// programs (and the editor's preferences) is written.
//
// A target that is missing or a regular file is written under a temporary name in its own folder
// (".NAME.XXXXXX", so that the rename stays on one file system) and renamed over the target by
// Commit(); until then the target keeps its old contents, and a ReplacingFile destroyed without
// Commit() removes its temporary file.  An EXISTING target that is not a regular file (a FIFO, a
// character device) cannot be renamed over: it is written in place, as other audio tools do.  The
// writer still writes a temporary file (in $TMPDIR: a device's folder takes no files) and Commit()
// copies its bytes into the target, so that writers that seek back (a WAV header's sizes) need no
// second way of writing.
#pragma once

#include <string>

namespace platform {

class ReplacingFile {
public:
    explicit ReplacingFile(std::string target = std::string());
    ~ReplacingFile();  // removes the temporary file unless committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;

    // Creates the temporary file.  0, or the errno of the failure (its folder is missing or takes
    // no files).  Shows before any work whether the target's folder can take the output.
    int Open();

    const std::string& Target() const { return m_target; }
    // Where the writer writes: the temporary file (empty before Open()).
    const std::string& WritePath() const { return m_temporary; }
    // True when the target is an existing FIFO or device, written in place by Commit().
    bool InPlace() const { return m_inPlace; }

    // Puts the written file at the target: rename with the permissions of a new file (0666 less
    // the umask), or the bytes copied into a FIFO or device.  0, or the errno of the failure; the
    // temporary file is gone either way.
    // With `removeOldInBackground`, a regular file the target replaces is first given a second
    // name beside it, so that the rename does not wait for the old file's data to be freed, and
    // that name is removed on a thread of its own (RemoveFileInBackground).
    int Commit(bool removeOldInBackground = false);
    // Removes the temporary file; the target is left as it was.
    void Discard();

private:
    std::string m_target;
    std::string m_temporary;
    bool m_inPlace = false;
};

// True when `path` is an existing item that is neither a regular file nor a folder (a FIFO, a
// device): an output there is written in place.
bool IsSpecialFile(const std::string& path);

// The folder part of a path ("." when it has none).
std::string FolderOfPath(const std::string& path);

// Writes `bytes` to `target` through a ReplacingFile.  0, or the errno of the failure.
int ReplaceFileContents(const std::string& target, const std::string& bytes);

}  // namespace platform
