/*
 * Holds the path as an array in memory and touches the disk only when a named path is opened,
 * closed or deleted. OpenReadWrite creates the empty file at once, so an unusable name fails
 * before any entry is stored; Write and Read then work on memory alone. Close reopens the file and
 * writes the count, then the entries. Close and Delete both end in FreeResources, which is what
 * lets AllocateResources insist that no buffer exists.
 */
#include "lists/PathFile.h"
#include "core/ErrorCodes.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Assert.h"
#include "utils/Containers.h"

namespace {

// The buffer grows by at least this many entries, so that appending one entry per frame
// reallocates rarely.
constexpr int64_t kGrowthEntries = 4096;

// Shifting the unsigned form keeps the two's complement bits of negative entries: -2 is stored as
// FE FF FF FF.
void PutLE32(unsigned char* dst, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    dst[0] = static_cast<unsigned char>(v);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v >> 16);
    dst[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

// A negative capacity becomes 0, which still works because the first Write then grows the buffer.
CPathFile::CPathFile(int capacity) : m_nCapacity(std::max(capacity, 0)) {}

CPathFile::~CPathFile() { Close(); }

int32_t CPathFile::OpenReadWrite(const CFileName* name, short /*unused*/) {
    // Closing an open path writes its mirror file before a new path replaces it.
    Close();
    m_bOnDisk = false;
    if (name != nullptr) {
        m_FileName = *name;
        m_FileName.FileDelete();
        try {
            m_File.Open(&m_FileName, true, true);
            m_File.Close();
        } catch (const CFileIOException&) {
            // Both flags are still false here, so a later Close or Delete leaves the disk alone.
            m_File.Close();
            m_FileName = CFileName();
            return kStatusWorkFileOpen;
        }
        m_bOnDisk = true;
    }
    m_bOpen = true;
    m_nEntries = 0;
    return AllocateResources();
}

int32_t CPathFile::AllocateResources() {
    DS_ASSERT(m_pBuffer == NULL);
    // The trailing parentheses zero the buffer; gaps left by writes beyond the end rely on this.
    m_pBuffer.reset(new int32_t[static_cast<size_t>(m_nCapacity)]());
    return 0;
}

// The capacity is kept, so a path that has grown starts at the larger size when it is next opened.
void CPathFile::FreeResources() {
    m_pBuffer.reset();
    m_FileName = CFileName();
    m_nEntries = 0;
    m_nBufferStart = 0;
    m_nBufferedCount = 0;
}

void CPathFile::Grow(int64_t newCapacity) {
    DS_ASSERT(newCapacity <= INT32_MAX);
    std::unique_ptr<int32_t[]> grown(new int32_t[static_cast<size_t>(newCapacity)]());
    // Copies the old capacity, so m_nCapacity may change only after this line.
    if (m_pBuffer) std::memcpy(grown.get(), m_pBuffer.get(), static_cast<size_t>(m_nCapacity) * sizeof(int32_t));
    m_pBuffer = std::move(grown);
    m_nCapacity = static_cast<int32_t>(newCapacity);
}

int32_t CPathFile::Write(int index, int count, const int* values) {
    DS_ASSERT(index >= -1 && count >= 0);
    if (index == -1) index = m_nEntries;
    // A write into a path that was never opened gets the buffer it would have had.
    if (!m_pBuffer) AllocateResources();

    // The sum is taken in 64 bits so that a large index plus count cannot wrap before Grow checks
    // it.
    const int64_t end = static_cast<int64_t>(index) + count;
    // With capacity 12000, one entry at index 11999 gives end 12000 and grows the buffer to 16096;
    // 10000 entries there give end 21999 and a capacity of 22000.
    if (end >= m_nCapacity) Grow(m_nCapacity + std::max(end + 1 - m_nCapacity, kGrowthEntries));
    if (count > 0) std::memcpy(m_pBuffer.get() + index, values, static_cast<size_t>(count) * sizeof(int32_t));
    m_bDirty = true;
    // Rewriting earlier entries never shortens the path. This count goes into the header and
    // m_nBufferedCount decides how many entries are flushed, so the two must advance together.
    m_nEntries = std::max(m_nEntries, static_cast<int32_t>(end));
    m_nBufferedCount = std::max(m_nBufferedCount, static_cast<int32_t>(end));
    return 0;
}

int CPathFile::Read(int index, int count, int* out) const {
    // A path without a buffer has 0 entries, so this test also keeps the copy from using a null
    // buffer.
    if (index < 0 || count <= 0 || index >= m_nEntries) return 0;
    const int n = std::min(count, m_nEntries - index);
    std::memcpy(out, m_pBuffer.get() + index, static_cast<size_t>(n) * sizeof(int32_t));
    return n;
}

int CPathFile::Read(int index, int count, int2Vector* out) const {
    if (out == nullptr || index < 0 || count <= 0 || index >= m_nEntries) return 0;
    // These starting limits describe an empty range.
    int32_t low = 0;
    int32_t high = -1;
    out->GetIndexLimits(low, high);
    // Elements 0, 1, ... must exist in the vector.
    if (low > 0 || high < 0) return 0;
    const int n = std::min({count, m_nEntries - index, high + 1});
    if (!out->Lock()) return 0;
    for (int i = 0; i < n; ++i) (*out)[i] = m_pBuffer[static_cast<size_t>(index + i)];
    out->Unlock();
    return n;
}

int32_t CPathFile::WriteHeader() {
    if (!m_bOpen || !m_bOnDisk) return kStatusWorkFileWrite;
    unsigned char bytes[4];
    PutLE32(bytes, m_nEntries);
    m_File.SetPosition(0);
    return m_File.Write(sizeof bytes, bytes) == sizeof bytes ? 0 : kStatusWorkFileWrite;
}

int32_t CPathFile::FlushBuffer() {
    // A path opened but never written leaves a file holding just the header with count 0.
    if (!m_bDirty) return 0;
    m_bDirty = false;
    m_File.SetPosition(4);
    // Entries go out little-endian in chunks, whatever the machine's byte order.
    unsigned char chunk[4096];
    // That is 1024 entries per chunk, so 2500 entries go out as 1024, 1024 and 452.
    const size_t perChunk = sizeof chunk / 4;
    for (size_t done = 0; done < static_cast<size_t>(m_nBufferedCount);) {
        const size_t n = std::min(perChunk, static_cast<size_t>(m_nBufferedCount) - done);
        for (size_t i = 0; i < n; ++i) PutLE32(chunk + 4 * i, m_pBuffer[m_nBufferStart + done + i]);
        if (m_File.Write(4 * n, chunk) != 4 * n) return kStatusWorkFileWrite;
        done += n;
    }
    return 0;
}

int32_t CPathFile::Close() {
    int32_t status = 0;
    if (m_bOpen && m_bOnDisk) {
        try {
            m_File.Open(&m_FileName, true, false);
            const int32_t header = WriteHeader();
            const int32_t flush = FlushBuffer();
            m_File.Close();
            // Both writes have been tried by now; a header failure takes precedence in the status.
            status = header != 0 ? header : flush;
        } catch (const CFileIOException&) {
            m_File.Close();
            status = kStatusWorkFileWrite;
        }
        // An incomplete mirror would misstate the path: leave none rather than a partial one.
        if (status != 0) m_FileName.FileDelete();
    }
    // Must come after the file work, because it empties the name and releases the entries being
    // written.
    FreeResources();
    m_bOpen = false;
    m_bOnDisk = false;
    m_bDirty = false;
    return status;
}

int32_t CPathFile::Delete() {
    int32_t status = 0;
    if (m_bOnDisk) {
        try {
            // The file is closed before it is deleted, as some platforms refuse to delete an open
            // file.
            m_File.Close();
            m_FileName.FileDelete();
            // FileDelete reports nothing, so check that the file has gone.
            if (m_FileName.Exists()) status = kStatusFileClose;
        } catch (const CFileIOException&) {
            status = kStatusFileClose;
        }
    }
    FreeResources();
    m_bOpen = false;
    m_bDirty = false;
    m_bOnDisk = false;
    return status;
}
