#include "fileio/CFileIO.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
constexpr size_t kStreamBufferBytes = 32 * 1024;
}  // namespace

namespace {

// The file created, or emptied, for reading and writing, as fopen's "w+" does, but a file that is
// empty already (a temporary name just made) is not truncated: on ext4 a truncation to zero marks
// the file for writing out to the disk when it is closed, so that a temporary file's audio would
// go to the disk (and, on a mount with online discard, be discarded again when it is removed).
std::FILE* OpenEmptied(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "w+");
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

}  // namespace

CFileIO::~CFileIO() { CFileIO::Close(); }

void CFileIO::Throw(FileExceptionCode kind, unsigned long detail, int line) const {
    throw CFileIOException(m_strPath, kind, detail, "FileIO", line);
}

void CFileIO::Open(const CFileName* name, bool write, bool create) {
    Close();
    m_strPath = name != nullptr ? name->GetFullPath() : std::string();
    if (m_strPath.empty()) m_pStream = nullptr;
    else if (write && create) m_pStream = OpenEmptied(m_strPath);
    else m_pStream = std::fopen(m_strPath.c_str(), write ? "r+" : "r");
    m_lastTransfer = LastTransfer::None;
    m_nKnownPosition = -1;
    if (m_pStream == nullptr) Throw(feOpenFailed, 1, __LINE__);
    // Audio moves through in blocks of a few kilobytes; a larger buffer than stdio's default
    // takes several of them per system call (stdio honours the size only for a caller's buffer).
    m_pStreamBuffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
    if (m_pStreamBuffer) std::setvbuf(m_pStream, m_pStreamBuffer.get(), _IOFBF, kStreamBufferBytes);
    m_nKnownPosition = 0;
}

void CFileIO::Close() {
    if (m_pStream != nullptr) std::fclose(m_pStream);
    m_pStream = nullptr;
    m_pStreamBuffer.reset();
    m_strPath.clear();
    m_lastTransfer = LastTransfer::None;
    m_nKnownPosition = -1;
}

bool CFileIO::IsOpen() const { return m_pStream != nullptr; }

void CFileIO::SetPosition(unsigned long offset) {
    if (m_pStream == nullptr) Throw(feFileClosed, 0, __LINE__);
    if (m_nKnownPosition >= 0 && (unsigned long long)m_nKnownPosition == offset) return;
    m_nKnownPosition = -1;
    if (fseeko(m_pStream, off_t(offset), SEEK_SET) != 0) Throw(feSetPosition, 1, __LINE__);
    m_lastTransfer = LastTransfer::None;
    m_nKnownPosition = (long long)offset;
}

unsigned long CFileIO::GetPosition() {
    if (m_pStream == nullptr) Throw(feFileClosed, 0, __LINE__);
    off_t pos = ftello(m_pStream);
    if (pos < 0) Throw(feGetPosition, 1, __LINE__);
    return (unsigned long)pos;
}

unsigned long CFileIO::GetLength() {
    if (m_pStream == nullptr) Throw(feFileClosed, 0, __LINE__);
    off_t here = ftello(m_pStream);
    if (here < 0) Throw(feGetPosition, 1, __LINE__);
    if (fseeko(m_pStream, 0, SEEK_END) != 0) Throw(feSetPosition, 1, __LINE__);
    off_t end = ftello(m_pStream);
    m_nKnownPosition = -1;
    if (fseeko(m_pStream, here, SEEK_SET) != 0) Throw(feSetPosition, 1, __LINE__);
    m_lastTransfer = LastTransfer::None;
    m_nKnownPosition = (long long)here;
    if (end < 0) Throw(feFileLength, 1, __LINE__);
    return (unsigned long)end;
}

void CFileIO::PrepareTransfer(LastTransfer next) {
    // Switching between reading and writing on one stdio stream requires a positioning call.
    if (m_lastTransfer != LastTransfer::None && m_lastTransfer != next) fseeko(m_pStream, 0, SEEK_CUR);
    m_lastTransfer = next;
}

unsigned long CFileIO::Read(unsigned long n, unsigned char* buffer) {
    if (m_pStream == nullptr || n == 0) return 0;
    PrepareTransfer(LastTransfer::Read);
    size_t got = std::fread(buffer, 1, n, m_pStream);
    if (got < n) {
        // At the end of the file the stream stands after what was read; after an error, who knows.
        if (std::ferror(m_pStream)) m_nKnownPosition = -1;
        std::clearerr(m_pStream);
    }
    if (m_nKnownPosition >= 0) m_nKnownPosition += (long long)got;
    return got;
}

unsigned long CFileIO::Write(unsigned long n, const unsigned char* data) {
    if (m_pStream == nullptr || n == 0) return 0;
    PrepareTransfer(LastTransfer::Write);
    size_t put = std::fwrite(data, 1, n, m_pStream);
    if (put < n) {
        m_nKnownPosition = -1;
        std::clearerr(m_pStream);
    } else if (m_nKnownPosition >= 0) {
        m_nKnownPosition += (long long)put;
    }
    return put;
}

unsigned long CFileIO::WriteString(const char* text, bool crlf) {
    unsigned long total = 0;
    if (text != nullptr) total += Write(std::strlen(text), reinterpret_cast<const unsigned char*>(text));
    if (crlf) total += Write(2, reinterpret_cast<const unsigned char*>("\r\n"));
    return total;
}

long CFileIO::PreAllocate(long /*bytes*/) { return 0; }
