// CFileIO with a logical position and length, an optional single-window cache and a byte-order
// flag.  The RIFF and WAV layers are built on it.
//
// Cache: one window of `cache size` bytes starting at `cache start`, holding `cache valid` bytes
// of the file.  Reads inside the valid bytes are served from it, rewrites inside them go into it
// (marking it dirty), anything else flushes it and starts a new window.  With a cache the logical
// position is the truth: the stream's own position is not meaningful between calls and every
// transfer that reaches the stream seeks first.  Close() flushes, and leaves the file uncached.
#pragma once
#include <cstdint>
#include <vector>

#include "fileio/CFileIO.h"

class CUniversalFile : public CFileIO {
public:
    CUniversalFile() = default;
    ~CUniversalFile() override;

    // CFileIO::Open, then records writability (`write`) and the logical length.  The logical
    // position is left as it was (0 after construction or Close).
    void Open(const CFileName* name, bool write, bool create) override;
    // Flushes a dirty window, closes the stream and resets everything: uncached, byte order 1,
    // position and length 0.  The file is closed in every case; then a failed seek while
    // flushing throws feSetPosition, and buffered bytes that cannot be written (a full disk)
    // throw feFileClose, so that a lost write is not reported as a good close.
    void Close() override;
    // Sets the logical position; without a cache also seeks the stream (and may throw).
    void SetPosition(unsigned long offset) override;
    // The logical position with a cache, the stream position without one.
    unsigned long GetPosition() override;
    // The logical length (grows as writes go past it).
    unsigned long GetLength() override;
    // Transfers at the logical position, through the window when there is one.  A cached read
    // reaching past the end of the file zero-fills the rest of `buffer` and returns the short
    // count.  May throw the seek failures of SetPosition.
    unsigned long Read(unsigned long n, unsigned char* buffer) override;
    unsigned long Write(unsigned long n, const unsigned char* data) override;

    // 1 (the default): multi-byte values are in the machine's order; 0: they are byte-reversed.
    virtual void SetByteOrder(int32_t order);
    virtual int32_t GetByteOrder() const;
    // The file was opened for writing.
    virtual bool IsWritable() const;
    // Flushes and drops any window, then, when `bytes` > 0, allocates a window of that size and
    // loads it around the current position.  0 or less leaves the file uncached.
    virtual void SetCacheSize(long bytes);
    // Writes a dirty window back to the file.  Does nothing when the window is clean or starts
    // at or beyond the logical length.
    void Flush();

    // Typed transfers of 16-, 32- and 64-bit values, byte-reversed when the byte order is 0.
    // Reads throw CFileIOException kind feFileRead (writes: feFileWrite) when the value cannot
    // be transferred whole.
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    int64_t ReadInt64();
    void WriteUInt16(uint16_t value);
    void WriteUInt32(uint32_t value);
    void WriteInt64(int64_t value);
    // Four-character codes: four raw bytes, never reversed.  Same failures as above.
    uint32_t ReadID();
    void WriteID(uint32_t id);

    // Size of the window in bytes; 0 when uncached.
    uint32_t GetCacheSize() const { return m_nCacheSize; }

protected:
    bool NeedsSwap() const { return m_nByteOrder == 0; }

private:
    void ReadExact(unsigned long n, unsigned char* buffer);
    void WriteExact(unsigned long n, const unsigned char* data);
    void InvalidateWindow();
    void ResetState();

    uint64_t m_nPosition = 0;
    uint64_t m_nCacheStart = 0;
    uint32_t m_nCacheValid = 0;
    uint32_t m_nCacheSize = 0;
    bool m_bDirty = false;
    std::vector<unsigned char> m_cache;
    bool m_bWritable = false;
    int32_t m_nByteOrder = 1;
    uint64_t m_nLength = 0;
};
