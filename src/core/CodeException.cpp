/*
 * Turns a failed file operation into a readable description and a status code. The constructor
 * stores the name, kind and OS error, then builds the text at once; GetStatus works later from the
 * stored kind alone.
 */
#include "core/CodeException.h"
#include "core/ErrorCodes.h"

#include <cstdio>
#include <vector>

CFileIOException::CFileIOException(const std::string& fileName, FileExceptionCode kind, unsigned long osError,
                                   const char* sourceFile, int line)
    : CCodeException(sourceFile, line), m_strFileName(fileName), m_nKind(kind), m_nOSError(osError) {
    SetDescription(fileName, kind, osError);
}

// Only the description changes here. The stored kind stays as constructed, so GetStatus is
// unaffected by a later call.
void CFileIOException::SetDescription(const std::string& fileName, FileExceptionCode kind, unsigned long osError) {
    const char* format;
    switch (kind) {
        case feOpenFailed: format = "%s: open failed: %d"; break;
        case feFileClosed: format = "%s:fFile closed: %d"; break;
        case feSetPosition: format = "%s: set position: %d"; break;
        case feGetPosition: format = "%s: get position: %d"; break;
        case feFileRead: format = "%s: file read: %d"; break;
        case feFileWrite: format = "%s: file write: %d"; break;
        case feFileClose: format = "%s: file close: %d"; break;
        case feFileLength: format = "%s: file length: %d"; break;
        case feCannotDelete: format = "%s: cannot delete: %d"; break;
        default: format = "%s: unknown error: %d"; break;
    }
    // The 256 extra bytes hold the longest format text, the number and the terminator, so a long
    // file name is not cut.
    std::vector<char> buffer(fileName.size() + 256);
    std::snprintf(buffer.data(), buffer.size(), format, fileName.c_str(), static_cast<int>(osError));
    m_strDescription = buffer.data();
}

// Several kinds share a code, so the kind cannot be recovered from the status: setting a position,
// getting one and reading a length all give 3010.
int32_t CFileIOException::GetStatus() const {
    switch (m_nKind) {
        case feOpenFailed: return kStatusFileOpen;
        case feFileClosed: return kStatusFileClosed;
        case feSetPosition:
        case feGetPosition: return kStatusFilePosition;
        case feFileRead: return kStatusFileRead;
        case feFileWrite: return kStatusFileWrite;
        case feFileClose: return kStatusFileClose;
        case feFileLength: return kStatusFilePosition;
        case feCannotDelete: return kStatusFileClose;
        case feUnknown: return kStatusAccessRights;
        default: return kStatusFileUnknown;
    }
}
