/*
 * Paths enter the list once their file has been created. They leave it with the file deleted, or
 * alone when the file is handed over.
 */
#include "session/TempFiles.h"

#include <algorithm>

#include "platform/FileSystem.h"

namespace host_session {

TempFiles::~TempFiles() { RemoveAll(); }

std::string TempFiles::Create(const std::string& folder, const std::string& prefix, int& error) {
    // An empty folder means the current one: prefix "cap" gives "./capXXXXXX".
    std::string path = folder.empty() ? std::string("./") : folder;
    if (path.back() != '/') path.push_back('/');
    path.append(prefix).append("XXXXXX");
    error = platform::CreateUniqueFile(path);
    if (error != 0) return std::string();
    m_paths.push_back(path);
    return path;
}

void TempFiles::Remove(const std::string& path) {
    auto it = std::find(m_paths.begin(), m_paths.end(), path);
    // An unregistered path is ignored, so a file already released stays on disk.
    if (it == m_paths.end()) return;
    platform::RemoveFile(path);
    m_paths.erase(it);
}

void TempFiles::Release(const std::string& path) {
    auto it = std::find(m_paths.begin(), m_paths.end(), path);
    if (it != m_paths.end()) m_paths.erase(it);
}

void TempFiles::RemoveAll() {
    for (const std::string& p : m_paths) platform::RemoveFile(p);
    m_paths.clear();
}

}  // namespace host_session
