// Temporary files of a host: every file it creates (captures of selections, outputs under their
// temporary names) is registered when it is created and removed when the list goes, whatever the
// outcome, unless it was handed over (renamed to its final name).
#pragma once

#include <string>
#include <vector>

namespace host_session {

class TempFiles {
public:
    TempFiles() = default;
    ~TempFiles();  // removes whatever is still registered
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    // Creates a new, empty file "<folder>/<prefix>XXXXXX" exclusively and registers it.
    // Returns its path, or an empty string with `error` set (an errno value) on failure.
    std::string Create(const std::string& folder, const std::string& prefix, int& error);

    // Removes the file and forgets it.
    void Remove(const std::string& path);
    // Forgets the file without removing it (it was renamed to its final name).
    void Release(const std::string& path);
    // Removes every registered file.
    void RemoveAll();

    const std::vector<std::string>& Paths() const { return m_paths; }

private:
    std::vector<std::string> m_paths;
};

}  // namespace host_session
