// A thin object over a buffered stdio stream.  Every failure to open or position is reported by
// throwing CFileIOException (source "FileIO"); transfers report short counts instead.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "fileio/CFileName.h"
#include "core/CodeException.h"

class CFileIO {
public:
    CFileIO() = default;
    CFileIO(const CFileIO&) = delete;
    CFileIO& operator=(const CFileIO&) = delete;
    // Closes the stream.
    virtual ~CFileIO();

    // Closes any open stream, remembers the full path and opens it: "r" when `write` is false,
    // "r+" when `write` is true and `create` false, "w+" (create or truncate) when both are true.
    // Throws CFileIOException kind feOpenFailed (detail 1) when the stream cannot be opened.
    virtual void Open(const CFileName* name, bool write, bool create);
    // Closes the stream if open and forgets the path.  Never throws.
    virtual void Close();
    virtual bool IsOpen() const;

    // Absolute seek, bytes from the start.  Throws feFileClosed (not open) or feSetPosition.
    virtual void SetPosition(unsigned long offset);
    // Current position in bytes.  Throws feFileClosed (not open) or feGetPosition.
    virtual unsigned long GetPosition();
    // Length of the file in bytes; the position is kept.  Throws feFileClosed when not open.
    virtual unsigned long GetLength();

    // Transfers at the current position; return the bytes actually moved (0 when closed).
    // Never throw.
    virtual unsigned long Read(unsigned long n, unsigned char* buffer);
    virtual unsigned long Write(unsigned long n, const unsigned char* data);
    // Writes `text` without its terminator and, when `crlf` is set, "\r\n"; returns the bytes written.
    virtual unsigned long WriteString(const char* text, bool crlf);
    // Reserves nothing; returns 0.
    virtual long PreAllocate(long bytes);

    // The full path given to the last Open; empty after Close.
    const std::string& GetPath() const { return m_strPath; }

protected:
    // Throws a CFileIOException for this file with source "FileIO".
    [[noreturn]] void Throw(FileExceptionCode kind, unsigned long detail, int line) const;

    FILE* m_pStream = nullptr;
    std::string m_strPath;
    std::unique_ptr<char[]> m_pStreamBuffer;  // the stream's buffer, released after fclose

private:
    // stdio needs a seek between a read and a following write (and vice versa).
    enum class LastTransfer { None, Read, Write };
    void PrepareTransfer(LastTransfer next);
    LastTransfer m_lastTransfer = LastTransfer::None;
    // Where the stream is, when known (-1 otherwise): a seek to that place is skipped, since it
    // would only cost a system call and drop the stream's buffer.
    long long m_nKnownPosition = -1;
};
