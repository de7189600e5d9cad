#include "fileio/CFileName.h"

#include <cstring>

#include "platform/FileSystem.h"
#include "utils/DebugLog.h"

bool CDiskPath::Exists() const { return platform::PathExists(m_strPath); }

CFileName::CFileName(const char* fullPath) { SetFromFullPath(fullPath != nullptr ? fullPath : ""); }

CFileName::CFileName(const std::string& fullPath) { SetFromFullPath(fullPath); }

void CFileName::SetFromFullPath(const std::string& fullPath) {
    std::string::size_type slash = fullPath.rfind('/');
    if (slash == std::string::npos) {
        m_strName = fullPath;
        m_folder = CDiskPath();
    } else {
        m_strName = fullPath.substr(slash + 1);
        // A name directly under the root keeps "/" as its folder: an empty folder would turn
        // "/c.wav" into the relative "c.wav", a different file.
        m_folder = CDiskPath(slash == 0 ? std::string("/") : fullPath.substr(0, slash));
    }
}

std::string CFileName::GetFullPath() const {
    const std::string& folder = m_folder.GetPath();
    std::string full = folder;
    if (!folder.empty() && folder.back() != '/') full += '/';
    full += m_strName;
    return full;
}

bool CFileName::Exists() const { return platform::PathExists(GetFullPath()); }

int32_t CFileName::FileDelete() const {
    std::string path = GetFullPath();
    // Nothing waits on a removal here: set aside while the host has asked for that (the end of a run).
    if (!path.empty()) platform::RemoveFileAside(path);
    return 0;
}

void CFileName::SetCreatorType(uint32_t creator, uint32_t type) const {
    std::string path = GetFullPath();
    int err = platform::SetFileCreatorType(path, creator, type);
    if (err != 0) DebugLog("SetCreatorType: %s - %s", path.c_str(), std::strerror(err));
}

CFileName CFileName::MakeTemporaryFileName(const CDiskPath* folder) {
    std::string dir;
    if (folder == nullptr)
        dir = platform::TemporaryFolder();
    else if (folder->Exists())
        dir = folder->GetPath();
    else
        dir = "/tmp";
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::string path = dir + "VoxmorphPro.XXXXXX";
    if (platform::CreateUniqueFile(path) != 0) return CFileName();
    return CFileName(path);
}
