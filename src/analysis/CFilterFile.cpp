// The feature store: frames x bands bytes in memory, optionally mirrored to a disk file.
#include "analysis/CFilterFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/ErrorCodes.h"
#include "platform/Assert.h"

namespace {

// Keeps feature frames as one block of bytes, frame after frame, and reads and writes them by
// frame number. Writes go through one routine that grows the block, and reads see only the window
// set by the access mask. A disk-backed store does its file work at the edges: opening for reading
// loads the whole file and closes it again, while a writable store saves its header and bytes when
// it is closed. The destructor closes too, so a store must give up its contents or be deleted if
// its file is not to be written.
constexpr int kHeaderBytes = 16;
constexpr int kMinimumGrowth = 4096;

// Copying bytes avoids unaligned access into the raw header; the value keeps the machine's own
// byte order.
void PutInt32(unsigned char* p, int32_t v) { std::memcpy(p, &v, sizeof v); }
int32_t GetInt32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// No memory is taken yet; the capacity is only the starting size that OpenReadWrite rounds to
// whole frames.
CFilterFile::CFilterFile(int capacity) : m_nCapacity(capacity) {}

// Deep copy of the bytes. The file handle is not carried over, so the copy does not share an open
// file with the source.
CFilterFile::CFilterFile(const CFilterFile& other)
    : CFileName(other),
      m_bWritable(other.m_bWritable),
      m_bModified(other.m_bModified),
      m_bDiskBacked(other.m_bDiskBacked),
      m_nCapacity(other.m_nCapacity),
      m_nBufferOffset(other.m_nBufferOffset),
      m_nValidBytes(other.m_nValidBytes),
      m_nAccessStart(other.m_nAccessStart),
      m_nAccessEnd(other.m_nAccessEnd),
      m_Header(other.m_Header) {
    if (other.m_pFrames) {
        m_pFrames.reset(new uint8_t[static_cast<size_t>(m_nCapacity)]);
        std::memcpy(m_pFrames.get(), other.m_pFrames.get(), static_cast<size_t>(m_nCapacity));
    }
}

// The status of the final save is lost here; a caller that must know whether saving worked calls
// Close itself first.
CFilterFile::~CFilterFile() { Close(); }

void CFilterFile::TakeContents(CFilterFile& other) {
    // The handle is not transferred, so the source may not have its file open.
    DS_ASSERT(!other.m_File.IsOpen());
    // Must run before the name is replaced, because it removes the file this store names now.
    Delete();
    CFileName::operator=(static_cast<const CFileName&>(other));
    m_bWritable = other.m_bWritable;
    m_bModified = other.m_bModified;
    m_bDiskBacked = other.m_bDiskBacked;
    m_nCapacity = other.m_nCapacity;
    m_nBufferOffset = other.m_nBufferOffset;
    m_nValidBytes = other.m_nValidBytes;
    m_nAccessStart = other.m_nAccessStart;
    m_nAccessEnd = other.m_nAccessEnd;
    m_Header = other.m_Header;
    m_pFrames = std::move(other.m_pFrames);
    // Clears the source's disk and write flags, so its own Close does not write to the file that
    // now belongs to this store.
    other.ResetStore();
    other.m_bModified = 0;
}

// ---------------------------------------------------------------------------------------------

void CFilterFile::ResetStore() {
    // Capacity, band count and dB settings survive a reset; the capacity then serves as the
    // starting size of the next OpenReadWrite.
    m_pFrames.reset();
    m_nValidBytes = 0;
    m_nAccessStart = 0;
    m_nBufferOffset = 0;
    m_Header.frames = 0;
    // -1 means the window has no upper limit and follows the frame count.
    m_nAccessEnd = -1;
    m_bWritable = 0;
    m_bDiskBacked = 0;
}

void CFilterFile::AllocateBuffer(int capacity) {
    // Earlier contents are dropped, so a caller that wants to keep them moves the old block out
    // first, as StoreFrames does.
    m_nCapacity = capacity;
    // Zero-filled so that bytes never written read as a defined (if meaningless) value.
    m_pFrames.reset(new uint8_t[static_cast<size_t>(std::max(capacity, 1))]());
}

int32_t CFilterFile::OpenReadWrite(CFileName* name, int bands, int dBOriginal, int dBScaled) {
    DS_ASSERT(bands > 0);
    if (name != nullptr) {
        CFileName::operator=(*name);
        FileDelete();
        try {
            // Creating the file now reports an unusable path at once; the frames themselves are
            // not written until Close.
            m_File.Open(this, true, true);
            m_File.Close();
        } catch (const CFileIOException&) {
            m_File.Close();
            return kStatusWorkFileWrite;
        }
        m_bDiskBacked = 1;
    } else {
        m_bDiskBacked = 0;
    }
    m_bWritable = 1;
    m_Header.bands = bands;
    m_Header.dBOriginal = dBOriginal;
    m_Header.dBScaled = dBScaled;
    m_Header.frames = 0;
    m_nValidBytes = 0;
    // Rounds to whole frames with room to spare: capacity 100 with 8 bands gives 100 - 4 + 8 =
    // 104, and 96 also gives 104.
    AllocateBuffer(m_nCapacity - (m_nCapacity % bands) + bands);
    return ds::kStatusOK;
}

// The first argument is ignored; without a name the store is never tied to a file.
int32_t CFilterFile::OpenMemory(int, int bands, int dBOriginal, int dBScaled) {
    return OpenReadWrite(nullptr, bands, dBOriginal, dBScaled);
}

int32_t CFilterFile::OpenRead(const CFileName* name) {
    // Comes before the new name is taken, since a writable store saves under its old name here. It
    // also clears the write flag, so a store opened for reading is not written back.
    Close();
    CFileName::operator=(*name);
    m_bDiskBacked = 1;
    try {
        m_File.Open(this, false, false);
    } catch (const CFileIOException&) {
        m_File.Close();
        ResetStore();
        return kStatusWorkFileOpen;
    }
    int32_t status = ReadHeader();
    if (status == ds::kStatusOK) {
        // A header that does not describe the file (no bands or more than a store holds, a negative
        // or oversized frame count, more frames than the file holds) is a damaged file, not a store
        // to load.  The band limit matters when there are no frames: the buffer still holds one.
        int64_t length = 0;
        try {
            length = static_cast<int64_t>(m_File.GetLength());
        } catch (const CFileIOException&) {
            // A length of -1 fails the size check below, so an unreadable length is treated like a
            // damaged file.
            length = -1;
        }
        // Computed in 64 bits so that a wild frame count cannot overflow before it is tested.
        const int64_t bytes = static_cast<int64_t>(m_Header.frames) * m_Header.bands;
        if (m_Header.bands < 1 || m_Header.bands > kMaxBands || m_Header.frames < 0 ||
            bytes + m_Header.bands > std::numeric_limits<int32_t>::max() || length < kHeaderBytes + bytes)
            status = kStatusWorkFileRead;
    }
    if (status == ds::kStatusOK) {
        // One spare frame beyond the data: 10 frames of 4 bands give 44 bytes. It also keeps the
        // buffer usable when there are no frames.
        AllocateBuffer(m_Header.frames * m_Header.bands + m_Header.bands);
        status = FillBuffer(0);
    }
    m_File.Close();
    if (status != ds::kStatusOK) {
        ResetStore();
        // ResetStore leaves the band count and dB values, which came from a rejected header, so
        // the whole header is cleared.
        m_Header = Header{};
    }
    return status;
}

int32_t CFilterFile::Close() {
    int32_t status = ds::kStatusOK;
    // Memory stores and stores opened for reading skip the save, and so does a second Close,
    // because the reset below clears both flags.
    if (m_bDiskBacked && m_bWritable) {
        try {
            m_File.Open(this, true, false);
            status = WriteHeader();
            const int32_t flushed = FlushBuffer();
            // The first error wins: a header failure is not hidden by the result of the flush.
            if (status == ds::kStatusOK) status = flushed;
        } catch (const CFileIOException&) {
            status = kStatusWorkFileWrite;
        }
        m_File.Close();
    }
    // The contents go even when saving failed, so the caller cannot retry from this object.
    ResetStore();
    return status;
}

int32_t CFilterFile::Delete() {
    int32_t status = ds::kStatusOK;
    if (m_bDiskBacked) {
        // The handle is released before the file is removed.
        m_File.Close();
        try {
            // FileDelete reports nothing (a missing file is not an error), so check that the file
            // has really gone.
            if (FileDelete() != 0 || Exists()) status = kStatusFileClose;
        } catch (const CFileIOException&) {
            status = kStatusFileClose;
        }
    }
    ResetStore();
    // Nothing is saved on this path; pending changes are dropped with the file.
    m_bModified = 0;
    return status;
}

int32_t CFilterFile::ReadHeader() {
    if (!m_File.IsOpen()) return kStatusWorkFileRead;
    unsigned char raw[kHeaderBytes];
    try {
        m_File.SetPosition(0);
        if (m_File.Read(kHeaderBytes, raw) < static_cast<unsigned long>(kHeaderBytes)) return kStatusWorkFileRead;
    } catch (const CFileIOException&) {
        return kStatusWorkFileRead;
    }
    // On disk the scaled dB value comes before the original one, the reverse of the argument order
    // of OpenReadWrite; WriteHeader must keep the same order. The values are not checked here but
    // in OpenRead.
    m_Header.frames = GetInt32(raw);
    m_Header.bands = GetInt32(raw + 4);
    m_Header.dBScaled = GetInt32(raw + 8);
    m_Header.dBOriginal = GetInt32(raw + 12);
    return ds::kStatusOK;
}

int32_t CFilterFile::WriteHeader() {
    if (!m_bWritable || !m_bDiskBacked) return kStatusWorkFileWrite;
    unsigned char raw[kHeaderBytes];
    PutInt32(raw, m_Header.frames);
    PutInt32(raw + 4, m_Header.bands);
    PutInt32(raw + 8, m_Header.dBScaled);
    PutInt32(raw + 12, m_Header.dBOriginal);
    try {
        m_File.SetPosition(0);
        if (m_File.Write(kHeaderBytes, raw) < static_cast<unsigned long>(kHeaderBytes)) return kStatusWorkFileWrite;
    } catch (const CFileIOException&) {
        return kStatusWorkFileWrite;
    }
    return ds::kStatusOK;
}

int32_t CFilterFile::FlushBuffer() {
    // Having nothing to write counts as success, so Close can call this unconditionally.
    if (!m_File.IsOpen() || !m_bWritable || !m_bModified) return ds::kStatusOK;
    int32_t status = ds::kStatusOK;
    try {
        m_File.SetPosition(kHeaderBytes);
        const unsigned long n = static_cast<unsigned long>(m_nValidBytes);
        // A short write is reported as a failure even though no exception was thrown.
        if (n > 0 && m_File.Write(n, m_pFrames.get()) < n) status = kStatusWorkFileWrite;
    } catch (const CFileIOException&) {
        status = kStatusWorkFileWrite;
    }
    m_bModified = 0;
    return status;
}

int32_t CFilterFile::FillBuffer(int offset) {
    if (!m_File.IsOpen()) return kStatusWorkFileRead;
    try {
        m_nBufferOffset = offset;
        // The offset counts from the first data byte, behind the header.
        m_File.SetPosition(static_cast<unsigned long>(kHeaderBytes + offset));
        // Reads up to a full buffer, which must already be allocated; fewer bytes are accepted and
        // recorded as the valid count.
        m_nValidBytes = static_cast<int32_t>(m_File.Read(static_cast<unsigned long>(m_nCapacity), m_pFrames.get()));
    } catch (const CFileIOException&) {
        m_nValidBytes = 0;
        return kStatusWorkFileRead;
    }
    return ds::kStatusOK;
}

// ---------------------------------------------------------------------------------------------

int CFilterFile::VisibleEnd() const {
    // The end is exclusive. With 100 frames, a mask end of 60 gives 60, while 500 or -1 gives 100.
    return (m_nAccessEnd != -1 && m_nAccessEnd < m_Header.frames) ? m_nAccessEnd : m_Header.frames;
}

// A mask of 20 to 60 over 100 frames shows 40; a start past the end gives 0, not a negative count.
int CFilterFile::GetFrames() const { return std::max(0, VisibleEnd() - m_nAccessStart); }

// Stored unchecked, since the end is limited against the frame count on each query. The mask
// affects reading only: StoreFrames and GetBuffer count from the true first frame.
void CFilterFile::SetAccessMask(int start, int end) {
    m_nAccessStart = start;
    m_nAccessEnd = end;
}

void CFilterFile::GetAccessMask(int* start, int* end) const {
    *start = m_nAccessStart;
    *end = m_nAccessEnd;
}

int CFilterFile::ReadFrames(int first, int count, int outIndex, int stride, int2Vector* out) const {
    const int visible = GetFrames();
    // A negative start would reach before the window (and possibly the buffer): nothing is read.
    if (first < 0 || first >= visible || count <= 0 || !m_pFrames) return 0;
    // A request running past the window is shortened, so callers must use the returned count.
    count = std::min(count, visible - first);
    const int bands = m_Header.bands;
    // Index of the last element written. Three frames of 4 bands from index 1 with stride 2 end at
    // 1 + 11 * 2 = 23, leaving the even elements for another stream.
    const int64_t lastIndex = static_cast<int64_t>(outIndex) + (static_cast<int64_t>(count) * bands - 1) * stride;
    DS_ASSERT(outIndex >= out->Low() && outIndex <= out->High());
    DS_ASSERT(lastIndex >= out->Low() && lastIndex <= out->High());
    // A failed lock gives 0, the same answer as an empty range.
    if (!out->Lock()) return 0;
    const uint8_t* src = m_pFrames.get() + static_cast<int64_t>(m_nAccessStart + first) * bands;
    int2Vector& dst = *out;
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < bands; ++b) {
            dst[outIndex] = *src++;
            outIndex += stride;
        }
    }
    out->Unlock();
    return count;
}

int CFilterFile::ReadSamples(int first, int band, int count, int2Vector* out) const {
    const int visible = GetFrames();
    if (first < 0 || first >= visible || count <= 0 || !m_pFrames || band < 0 || band >= m_Header.bands) return 0;
    count = std::min(count, visible - first);
    DS_ASSERT(0 >= out->Low() && count - 1 <= out->High());
    if (!out->Lock()) return 0;
    const int bands = m_Header.bands;
    // First byte of the wanted band: with 4 bands, window start 10, frame 2 and band 1 it is byte
    // 12 * 4 + 1 = 49. Later values lie one frame apart.
    const uint8_t* src = m_pFrames.get() + static_cast<int64_t>(m_nAccessStart + first) * bands + band;
    int2Vector& dst = *out;
    for (int i = 0; i < count; ++i) dst[i] = src[static_cast<int64_t>(i) * bands];
    out->Unlock();
    return count;
}

template <typename Source>
int32_t CFilterFile::StoreFrames(int first, int count, const Source& source) {
    const int bands = m_Header.bands;
    DS_ASSERT(bands > 0);
    // -1 appends behind the last frame; other positions are absolute and may overwrite existing
    // frames.
    if (first == -1) first = m_Header.frames;
    DS_ASSERT(first >= 0);
    DS_ASSERT(count >= 0);
    const int64_t end = static_cast<int64_t>(first) + count;
    // Leaves room for the growth step too, so the sizes below still fit in 32 bits.
    DS_ASSERT(end * bands + kMinimumGrowth + bands <= std::numeric_limits<int32_t>::max());
    // An exactly full buffer also grows, which keeps a spare frame behind the data.
    if (end * bands >= m_nCapacity || !m_pFrames) {
        int64_t grown = m_nCapacity;
        if (end * bands >= m_nCapacity)
            grown = m_nCapacity + std::max<int64_t>(kMinimumGrowth, (end + 1) * bands - m_nCapacity);
        // With 8 bands and capacity 104, storing up to frame 13 needs 104 bytes and grows to 104 +
        // 4096 = 4200. Rounding down cannot cut into the data, because the growth already covers
        // one more frame.
        grown -= grown % bands;
        std::unique_ptr<uint8_t[]> old = std::move(m_pFrames);
        // AllocateBuffer overwrites the capacity, so the old size is saved to bound the copy.
        const int oldCapacity = m_nCapacity;
        AllocateBuffer(static_cast<int>(grown));
        if (old && m_Header.frames > 0)
            std::memcpy(m_pFrames.get(), old.get(), static_cast<size_t>(std::min(oldCapacity, m_nCapacity)));
    }
    uint8_t* dst = m_pFrames.get() + static_cast<int64_t>(first) * bands;
    const int64_t n = static_cast<int64_t>(count) * bands;
    // Only the low eight bits are kept: 256 is stored as 0 and -1 as 255.
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(source(static_cast<int32_t>(i)) & 0xFF);
    m_bModified = 1;
    // Overwriting early frames must not shorten the store, hence the maximum.
    m_Header.frames = std::max<int32_t>(m_Header.frames, static_cast<int32_t>(end));
    m_nValidBytes = std::max<int32_t>(m_nValidBytes, static_cast<int32_t>(end * bands));
    return ds::kStatusOK;
}

int32_t CFilterFile::WriteFrames(int first, int count, int2Vector* values) {
    if (count > 0) {
        DS_ASSERT(values->Low() <= 0);
        DS_ASSERT(static_cast<int64_t>(count) * m_Header.bands - 1 <= values->High());
    }
    if (!values->Lock()) return ds::kStatusNoMemory;
    const int2Vector& v = *values;
    // The vector stays locked until StoreFrames has read every value through the callback.
    const int32_t status = StoreFrames(first, count, [&v](int32_t i) { return v[i]; });
    values->Unlock();
    return status;
}

// The caller must supply count times bands values; a bare pointer offers no size to check.
int32_t CFilterFile::WriteFrames(int first, int count, const int* values) {
    return StoreFrames(first, count, [values](int32_t i) { return values[i]; });
}

// ---------------------------------------------------------------------------------------------

void CFilterFile::GetBuffer(long* size, void** data) {
    *size = static_cast<long>(m_Header.bands) * m_Header.frames;
    *data = m_pFrames.get();
}

void CFilterFile::LoadBuffer(long size, void* data) {
    const int bands = m_Header.bands;
    DS_ASSERT(bands > 0);
    DS_ASSERT(size >= 0);
    // With 4 bands, 10 bytes get a 12-byte buffer and count as 2 frames; the 2 leftover bytes are
    // copied but belong to no frame.
    const long capacity = size + bands - size % bands;
    AllocateBuffer(static_cast<int>(capacity));
    if (size > 0) std::memcpy(m_pFrames.get(), data, static_cast<size_t>(size));
    m_Header.frames = static_cast<int32_t>(size / bands);
    m_nValidBytes = static_cast<int32_t>(capacity);
}

bool CFilterFile::IsValidForReading() const {
    // Answers for an open handle only, so it is false once OpenRead has returned.
    if (!m_File.IsOpen()) return false;
    try {
        const unsigned long length = m_File.GetLength();
        // The needed size follows the visible window, not the full frame count, and a longer file
        // is accepted.
        return static_cast<int64_t>(length) >=
               static_cast<int64_t>(GetFrames()) * m_Header.bands + kHeaderBytes;
    } catch (const CFileIOException&) {
        return false;
    }
}
