/*
 * Moves bytes and typed values between callers and a file, either straight through the stream or
 * by way of one in-memory window. The typed calls go through ReadExact and WriteExact, which turn
 * a short count into an exception, and those call Read and Write, where the route is chosen: no
 * window, a transfer larger than the window, or one that fits it. A window size of 0 is what
 * selects the uncached route. Position, length, window start, valid count and dirty flag are
 * shared by these methods, so a dirty window has to be flushed before its buffer is reused.
 */
#include "fileio/CUniversalFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Works on a byte copy, so it serves signed and unsigned types of any width: 0x1234 becomes
// 0x3412.
template <typename T>
T ReverseBytes(T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

}  // namespace

CUniversalFile::~CUniversalFile() {
    try {
        CUniversalFile::Close();
    } catch (const CFileIOException&) {
        // A destructor cannot report; callers that care close explicitly first.
    }
}

void CUniversalFile::Open(const CFileName* name, bool write, bool create) {
    CFileIO::Open(name, write, create);
    m_bWritable = write;
    // The stream is asked for its length only here; afterwards Write keeps the number current.
    m_nLength = CFileIO::GetLength();
}

void CUniversalFile::Close() {
    int streamError = 0;
    bool flushFailed = false;
    // Copied before the close because the exception at the end is built after it.
    std::string path = m_strPath;
    if (IsOpen()) {
        try {
            Flush();
        } catch (...) {
            // Close and reset come before the rethrow, so the caller receives the seek error with
            // the window and its state already dropped.
            CFileIO::Close();
            ResetState();
            throw;
        }
        // Flush only hands the window to the stream; fflush pushes out the stream's own buffer,
        // and errno is saved at once, before later calls can change it.
        if (m_bWritable && std::fflush(m_pStream) != 0) {
            flushFailed = true;
            streamError = errno;
        }
    }
    CFileIO::Close();
    ResetState();
    // Buffered bytes that never reached the disk are a failed write, not a successful close.
    if (flushFailed) throw CFileIOException(path, feFileClose, (unsigned long)streamError, "FileIO", __LINE__);
}

void CUniversalFile::ResetState() {
    m_cache.clear();
    m_cache.shrink_to_fit();
    m_bWritable = false;
    m_nByteOrder = 1;
    m_nLength = 0;
    m_bDirty = false;
    m_nCacheValid = 0;
    m_nCacheSize = 0;
    m_nCacheStart = 0;
    m_nPosition = 0;
}

void CUniversalFile::SetPosition(unsigned long offset) {
    m_nPosition = offset;
    if (m_nCacheSize == 0) CFileIO::SetPosition(offset);
}

unsigned long CUniversalFile::GetPosition() {
    if (m_nCacheSize != 0) return m_nPosition;
    return CFileIO::GetPosition();
}

unsigned long CUniversalFile::GetLength() { return m_nLength; }

void CUniversalFile::InvalidateWindow() {
    if (m_bDirty) Flush();
    // With no valid bytes, neither the read nor the write hit test can succeed, so the next
    // transfer that fits loads or starts a new window.
    m_nCacheValid = 0;
}

unsigned long CUniversalFile::Read(unsigned long n, unsigned char* buffer) {
    if (n == 0) return 0;  // nothing moves, the window is left as it is
    if (m_nCacheSize == 0) {
        unsigned long got = CFileIO::Read(n, buffer);
        m_nPosition += got;
        return got;
    }
    if (n > m_nCacheSize) {
        // The stream must hold the newest bytes before it is read directly. A clean window already
        // matches the file and is kept.
        if (m_bDirty) InvalidateWindow();
        CFileIO::SetPosition(m_nPosition);
        unsigned long got = CFileIO::Read(n, buffer);
        m_nPosition += got;
        return got;
    }
    // With a window at 100 holding 50 bytes, 9 bytes at 140 end at 149 and are copied from memory;
    // 10 bytes at 140 end at 150 and reload the window from 140.
    unsigned long reported;
    // A read ending exactly at the end of the valid bytes counts as a miss and reloads.
    if (m_nPosition >= m_nCacheStart && m_nPosition + n < m_nCacheStart + m_nCacheValid) {
        std::memcpy(buffer, m_cache.data() + (m_nPosition - m_nCacheStart), n);
        reported = n;
    } else {
        // The load below overwrites the buffer, so unsaved bytes must leave it first.
        Flush();
        CFileIO::SetPosition(m_nPosition);
        unsigned long got = CFileIO::Read(m_nCacheSize, m_cache.data());
        m_nCacheStart = m_nPosition;
        m_nCacheValid = uint32_t(got);
        if (got < n) {
            std::memcpy(buffer, m_cache.data(), got);
            std::memset(buffer + got, 0, n - got);
            reported = got;
        } else {
            std::memcpy(buffer, m_cache.data(), n);
            reported = n;
        }
    }
    m_nPosition += reported;
    return reported;
}

unsigned long CUniversalFile::Write(unsigned long n, const unsigned char* data) {
    if (n == 0) return 0;  // nothing moves, the window is left as it is
    unsigned long written;
    if (m_nCacheSize == 0) {
        written = CFileIO::Write(n, data);
    } else if (n > m_nCacheSize) {
        // The direct write may land inside the window, so the window is dropped in every case,
        // not only when dirty; otherwise a later read could be served stale bytes.
        InvalidateWindow();
        // The seek has to follow InvalidateWindow, whose flush moves the stream to the old
        // window's start.
        CFileIO::SetPosition(m_nPosition);
        written = CFileIO::Write(n, data);
    } else {
        // Unlike in Read, ending exactly at the last valid byte is a hit: with 50 valid bytes at
        // 100, 10 bytes at 140 are replaced in place.
        if (m_nPosition >= m_nCacheStart && m_nPosition + n <= m_nCacheStart + m_nCacheValid) {
            std::memcpy(m_cache.data() + (m_nPosition - m_nCacheStart), data, n);
        } else {
            Flush();
            std::memcpy(m_cache.data(), data, n);
            m_nCacheStart = m_nPosition;
            // Nothing is loaded from the file here, so only these n bytes are valid; whatever the
            // buffer holds after them is left over and must not be served or flushed.
            m_nCacheValid = uint32_t(n);
        }
        m_bDirty = true;
        written = n;
    }
    // Bytes placed in the window count as written, so position and length can run ahead of the
    // stream until Flush.
    m_nPosition += written;
    // Only bytes actually written extend the file.
    if (written > 0) m_nLength = std::max(m_nLength, m_nPosition);
    return written;
}

void CUniversalFile::SetByteOrder(int32_t order) { m_nByteOrder = order; }

int32_t CUniversalFile::GetByteOrder() const { return m_nByteOrder; }

bool CUniversalFile::IsWritable() const { return m_bWritable; }

void CUniversalFile::SetCacheSize(long bytes) {
    if (!m_cache.empty() || m_nCacheSize != 0) {
        Flush();
        m_cache.clear();
        m_cache.shrink_to_fit();
    }
    // Taken before the size is replaced, since it tells which position, logical or stream, is the
    // current one.
    bool wasCached = m_nCacheSize != 0;
    m_nCacheSize = bytes > 0 ? uint32_t(bytes) : 0;
    m_nCacheValid = 0;
    m_bDirty = false;
    if (bytes <= 0) {
        // Back to uncached: the stream position becomes the truth again.
        if (wasCached && IsOpen()) CFileIO::SetPosition(m_nPosition);
        return;
    }
    if (!wasCached && IsOpen()) m_nPosition = CFileIO::GetPosition();
    m_cache.assign(m_nCacheSize, 0);
    // Near the end the window is pulled back so that it can fill: length 100000, size 65536 and
    // position 50000 give start 34464. A file no longer than the window starts at 0, which also
    // keeps the unsigned subtraction from wrapping.
    uint64_t start = m_nLength > m_nCacheSize ? std::min<uint64_t>(m_nPosition, m_nLength - m_nCacheSize) : 0;
    m_nCacheStart = start;
    if (IsOpen()) {
        CFileIO::SetPosition(start);
        m_nCacheValid = uint32_t(CFileIO::Read(m_nCacheSize, m_cache.data()));
    }
}

void CUniversalFile::Flush() {
    if (!m_bDirty) return;
    if (m_nLength > m_nCacheStart) {
        // The flag is cleared only after the transfer, so a seek that throws leaves the window
        // dirty.
        CFileIO::SetPosition(m_nCacheStart);
        CFileIO::Write(m_nCacheValid, m_cache.data());
        // The window keeps mirroring the bytes it holds at its own start, so a later hit stays
        // correct however Flush was reached.
        m_bDirty = false;
    }
}

void CUniversalFile::ReadExact(unsigned long n, unsigned char* buffer) {
    // On a short read the position has already advanced by the bytes obtained when this throws.
    if (Read(n, buffer) != n) throw CFileIOException(m_strPath, feFileRead, 0, "FileIO", __LINE__);
}

void CUniversalFile::WriteExact(unsigned long n, const unsigned char* data) {
    if (Write(n, data) != n) throw CFileIOException(m_strPath, feFileWrite, 0, "FileIO", __LINE__);
}

uint16_t CUniversalFile::ReadUInt16() {
    uint16_t v;
    ReadExact(2, reinterpret_cast<unsigned char*>(&v));
    // With byte order 0 on a little-endian machine, stored bytes 00 2A load as 0x2A00 and are
    // reversed to 42.
    return NeedsSwap() ? ReverseBytes(v) : v;
}

uint32_t CUniversalFile::ReadUInt32() {
    uint32_t v;
    ReadExact(4, reinterpret_cast<unsigned char*>(&v));
    return NeedsSwap() ? ReverseBytes(v) : v;
}

int64_t CUniversalFile::ReadInt64() {
    int64_t v;
    ReadExact(8, reinterpret_cast<unsigned char*>(&v));
    return NeedsSwap() ? ReverseBytes(v) : v;
}

void CUniversalFile::WriteUInt16(uint16_t value) {
    if (NeedsSwap()) value = ReverseBytes(value);
    WriteExact(2, reinterpret_cast<const unsigned char*>(&value));
}

void CUniversalFile::WriteUInt32(uint32_t value) {
    if (NeedsSwap()) value = ReverseBytes(value);
    WriteExact(4, reinterpret_cast<const unsigned char*>(&value));
}

void CUniversalFile::WriteInt64(int64_t value) {
    if (NeedsSwap()) value = ReverseBytes(value);
    WriteExact(8, reinterpret_cast<const unsigned char*>(&value));
}

uint32_t CUniversalFile::ReadID() {
    unsigned char b[4];
    ReadExact(4, b);
    // Shifts fix the first byte as the lowest on every machine, matching RiffID: "RIFF" gives
    // 0x46464952.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void CUniversalFile::WriteID(uint32_t id) {
    // Lowest byte first, the inverse of ReadID, so an identifier survives a round trip whatever
    // the byte order flag says.
    unsigned char b[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    WriteExact(4, b);
}
