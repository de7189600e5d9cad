// Names of folders and files, existence tests, removal and temporary files.
//
// Paths are UTF-8 byte strings with '/' as the separator.  A CFileName is a folder (CDiskPath)
// plus a name within it; neither part is checked against the file system until asked.
#pragma once
#include <cstdint>
#include <string>

class CDiskPath {
public:
    CDiskPath() = default;
    // The folder's full path, normally without a trailing separator; may be empty.
    explicit CDiskPath(const char* path) : m_strPath(path != nullptr ? path : "") {}
    explicit CDiskPath(const std::string& path) : m_strPath(path) {}
    CDiskPath(const CDiskPath& other) : m_strPath(other.m_strPath) {}
    CDiskPath& operator=(const CDiskPath& other) {
        m_strPath = other.m_strPath;
        return *this;
    }
    ~CDiskPath() = default;

    // Byte-for-byte comparison of the path texts.
    bool operator==(const CDiskPath& other) const { return m_strPath == other.m_strPath; }
    bool operator!=(const CDiskPath& other) const { return !(*this == other); }

    const std::string& GetPath() const { return m_strPath; }
    bool Empty() const { return m_strPath.empty(); }

    // True when the attributes of the item at the path (file or folder) can be read.
    bool Exists() const;

private:
    std::string m_strPath;
};

class CFileName {
public:
    // Empty: no folder and no name.
    CFileName() = default;
    // Splits at the last '/': the part after it is the name, the part before it the folder
    // ("/" for a name directly under the root).  Without a '/' the whole text is the name and
    // the folder is empty.  Null is empty.
    CFileName(const char* fullPath);
    CFileName(const std::string& fullPath);
    // A name inside a folder.
    CFileName(const CDiskPath& folder, const std::string& name) : m_strName(name), m_folder(folder) {}
    CFileName(const CFileName& other) = default;
    CFileName& operator=(const CFileName& other) = default;

    // The folder path, then '/' unless the folder path is empty or already ends with '/', then the name.
    std::string GetFullPath() const;
    std::string GetFullPathString() const { return GetFullPath(); }

    const std::string& GetName() const { return m_strName; }
    const CDiskPath& GetFolder() const { return m_folder; }

    // True when both the folder path and the name are empty.
    bool Empty() const { return m_folder.Empty() && m_strName.empty(); }
    // Folders equal and names byte-for-byte equal (case-sensitive).
    bool operator==(const CFileName& other) const {
        return m_folder == other.m_folder && m_strName == other.m_strName;
    }
    bool operator!=(const CFileName& other) const { return !(*this == other); }

    // True when the attributes of the item at the full path (file or folder) can be read.
    bool Exists() const;

    // Removes the file at the full path when the name is not empty.  Always returns 0, whether or
    // not anything was removed (a missing file is not an error).
    int32_t FileDelete() const;

    // Sets the file-system creator and type codes (four-character codes as 32-bit values).
    // Linux has no such codes: this does nothing.  A refusal would be logged as
    // "SetCreatorType: <full path> - <reason>" and otherwise ignored.
    void SetCreatorType(uint32_t creator, uint32_t type) const;

    // Creates a new, empty file named from the template "VoxmorphPro.XXXXXX", exclusively and
    // readable/writable by the owner only, and returns its name.  Folder: `folder` when given and
    // existing; "/tmp" when given but missing; when null, the user's temporary folder ($TMPDIR,
    // else "/tmp").  On failure returns an empty name (test with Empty()).  The caller owns the
    // file and removes it with FileDelete().
    static CFileName MakeTemporaryFileName(const CDiskPath* folder = nullptr);

private:
    void SetFromFullPath(const std::string& fullPath);

    std::string m_strName;
    CDiskPath m_folder;
};

// Builds a four-character code from its text, first character in the high byte ('DOde').
constexpr uint32_t FourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
