// Exceptions of the file layer.  The file classes throw CFileIOException and catch it at their
// open, close and header operations, where GetStatus() turns it into a status code.
#pragma once
#include <cstdint>
#include <string>

class CCodeException {
public:
    CCodeException() = default;
    CCodeException(const char* sourceFile, int32_t line, const std::string& description = std::string())
        : m_pSourceFile(sourceFile), m_nLine(line), m_strDescription(description) {}
    virtual ~CCodeException() = default;
    CCodeException(const CCodeException&) = default;
    CCodeException& operator=(const CCodeException&) = default;

    const char* GetSourceFile() const { return m_pSourceFile; }
    int32_t GetLine() const { return m_nLine; }
    const std::string& GetDescription() const { return m_strDescription; }

protected:
    const char* m_pSourceFile = "";
    int32_t m_nLine = 0;
    std::string m_strDescription;
};

// Nothing raises this; it exists for completeness of the family.
class CFileMemoryException : public CCodeException {
public:
    CFileMemoryException& operator=(const CFileMemoryException&) = default;
};

enum FileExceptionCode : int32_t {
    feOpenFailed = 1,
    feFileClosed = 2,
    feSetPosition = 3,
    feGetPosition = 4,
    feFileRead = 5,
    feFileWrite = 6,
    feFileClose = 7,
    feFileLength = 8,
    feCannotDelete = 9,
    feUnknown = 10,
};

class CFileIOException : public CCodeException {
public:
    CFileIOException(const std::string& fileName, FileExceptionCode kind, unsigned long osError,
                     const char* sourceFile, int line);
    CFileIOException(const CFileIOException&) = default;
    CFileIOException& operator=(const CFileIOException&) = default;

    // Fills the description from the kind's format, the file name and the OS error.
    void SetDescription(const std::string& fileName, FileExceptionCode kind, unsigned long osError);

    // The status code for the kind: 3008, 3015, 3010, 3010, 3005, 3006, 3009, 3010, 3009, 4009; other 3002.
    int32_t GetStatus() const;

    const std::string& GetFileName() const { return m_strFileName; }
    FileExceptionCode GetKind() const { return m_nKind; }
    uint64_t GetOSError() const { return m_nOSError; }

private:
    std::string m_strFileName;
    FileExceptionCode m_nKind;
    uint64_t m_nOSError;
};

// Throws a CFileIOException naming the current source file and line.
#define THROW_FILE_EXCEPTION(fileName, kind, osError) \
    throw CFileIOException((fileName), (kind), (unsigned long)(osError), __FILE__, __LINE__)
