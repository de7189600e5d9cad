// CFilterFile: the feature frames of one analysed recording.
//
// A growable byte matrix of frames x bands (frame f, band b at byte f * bands + b), each byte a band
// level 1..144, with a header of four 32-bit values: frames, bands, dB scaled, dB original.  A store
// is either memory-only or mirrored to a disk file that is written once, when the store is closed.
//
// Disk format (native little-endian, no magic number):
//   offset 0  int32 frames        offset 4  int32 bands
//   offset 8  int32 dB scaled     offset 12 int32 dB original
//   offset 16 frame bytes, frame-major (the buffer's valid bytes, so possibly longer than
//             frames * bands)
// The frame rate is not stored: every store reports 100 frames per second.
//
// Readers see a window of frames (the access mask), numbered from 0 at the window's start.  Writes
// ignore the mask.  Status codes: 2710 open for reading failed, 2712 header or data cannot be read
// (or no file open), 2713 header or frames cannot be written, 3009 the file cannot be deleted.
// File-layer exceptions never leave these operations.  One thread at a time.
#pragma once
#include "core/ErrorCodes.h"
#include <cstdint>
#include <memory>

#include "fileio/CFileIO.h"
#include "fileio/CFileName.h"
#include "utils/Containers.h"
#include "core/Units.h"

class CFilterFile : public CFileName {
public:
    struct Header {
        int32_t frames = 0;
        int32_t bands = 0;
        int32_t dBScaled = 100;
        int32_t dBOriginal = 100;
    };

    // Most bands a store read from disk may declare (the analysis writes 4).
    static constexpr int32_t kMaxBands = 256;

    // A closed store of `capacity` bytes (no buffer yet; the process object passes 48000).
    explicit CFilterFile(int capacity = 48000);
    // Copies name, header, flags, window and frames; the copy has no open file.
    CFilterFile(const CFilterFile& other);
    CFilterFile& operator=(const CFilterFile&) = delete;
    // Drops this store's contents (as Delete does) and takes over those of `other`, a store without
    // an open file: name, header, flags, window, capacity and frames.  `other` is left closed and
    // empty, its capacity kept.  A store filled on one thread is handed to its owner this way.
    void TakeContents(CFilterFile& other);
    // Close(): a disk-backed writable store writes its file here at the latest.
    virtual ~CFilterFile();

    // --- opening and closing -------------------------------------------------------------------

    // Opens an empty writable store of `bands` bytes per frame.  With a name, any file of that name
    // is deleted and an empty one created, and the store becomes disk-backed (written at Close);
    // without one it is memory-only.  Capacity becomes a multiple of bands, one frame larger.
    // Returns 0, or 2713 when the disk file cannot be created.  Call Delete first to drop earlier
    // contents.  bands must be positive.
    int32_t OpenReadWrite(CFileName* name, int bands, int dBOriginal, int dBScaled);
    // OpenReadWrite without a name; the first argument is ignored.
    int32_t OpenMemory(int unused, int bands, int dBOriginal, int dBScaled);
    // Closes the store and loads the file `name` completely into memory (read-only).  Returns 0,
    // 2710 when it cannot be opened, 2712 when the header or frames cannot be read or the header
    // is inconsistent with the file (bands outside 1..kMaxBands, frames negative or more than the
    // file holds); on failure the store is left closed and empty.
    int32_t OpenRead(const CFileName* name);
    // Writes header and frames if disk-backed and writable (2713 on failure), then releases the
    // buffer and resets the store (frames 0, window 0..-1, flags clear).  Capacity is kept.
    int32_t Close();
    // Deletes the disk file if disk-backed (3009 on failure; the reset happens anyway), releases
    // the buffer and resets as Close does, also clearing the modified flag.  Capacity is kept.
    int32_t Delete();

    // Low-level file operations used by the above; they need the file to be open.
    int32_t ReadHeader();       // 0 or 2712
    int32_t WriteHeader();      // 0 or 2713 (also when not writable and disk-backed)
    int32_t FlushBuffer();      // writes the valid bytes from offset 16 when modified; 0 or 2713
    int32_t FillBuffer(int offset); // loads up to capacity bytes from 16 + offset; 0 or 2712

    // --- frames --------------------------------------------------------------------------------

    // Visible frames V: (access end if set and below frames, else frames) - access start, >= 0.
    int GetFrames() const;
    int GetBands() const { return m_Header.bands; }
    int GetdBScaled() const { return m_Header.dBScaled; }
    int GetdBOriginal() const { return m_Header.dBOriginal; }
    int GetFrameRate() const { return ds::kFramesPerSecond; }
    // True while the store holds a frame buffer (it has been opened and not closed or deleted).
    bool HasData() const { return m_pFrames != nullptr; }
    int GetCapacity() const { return m_nCapacity; }

    // Restricts readers to stored frames start..end-1 (end -1: no end).
    void SetAccessMask(int start, int end);
    void GetAccessMask(int* start, int* end) const;

    // Reads visible frames first..first+count-1 (count cut to the window), every band of a frame in
    // turn, into out[outIndex], advancing outIndex by `stride` after every value.  Returns the
    // frames read; 0 when first is outside the window.  `out` is locked here (locks nest); the
    // indices written must lie inside its range.
    int ReadFrames(int first, int count, int outIndex, int stride, int2Vector* out) const;
    // Reads band `band` of visible frames first..first+count-1 into out[0..]: out[i] is frame
    // first + i.  Returns the values read.
    int ReadSamples(int first, int band, int count, int2Vector* out) const;

    // Stores `count` frames from first (-1: append after the last frame), bands values per frame,
    // taken from index 0 of `values` upward; each value's low byte is kept.  Grows the buffer when
    // the write reaches the capacity (by at least 4096 bytes).  Returns 0 (2031 when `values` has
    // no storage).  Needs an open store; `values` must hold count * bands entries from index 0.
    int32_t WriteFrames(int first, int count, int2Vector* values);
    int32_t WriteFrames(int first, int count, const int* values);

    // --- raw buffer ----------------------------------------------------------------------------

    // bands * frames and the frame buffer (null when closed); ReleaseBuffer does nothing.
    void GetBuffer(long* size, void** data);
    void ReleaseBuffer() {}
    // Replaces the buffer by a copy of `size` bytes: frames = size / bands, capacity and valid
    // bytes = size rounded up to the next multiple of bands (a whole extra frame when already a
    // multiple).  Needs the bands to be known (an opened store).
    void LoadBuffer(long size, void* data);
    // The open file is at least V * bands + 16 bytes long (false when no file is open).
    bool IsValidForReading() const;

    // Read-only views for tests and diagnostics.
    int GetValidBytes() const { return m_nValidBytes; }
    bool IsWritable() const { return m_bWritable != 0; }
    bool IsModified() const { return m_bModified != 0; }
    bool IsDiskBacked() const { return m_bDiskBacked != 0; }

private:
    void ResetStore();
    void AllocateBuffer(int capacity);
    int VisibleEnd() const;
    template <typename Source>
    int32_t StoreFrames(int first, int count, const Source& source);

    mutable CFileIO m_File;
    uint8_t m_bWritable = 0;
    uint8_t m_bModified = 0;
    uint8_t m_bDiskBacked = 0;
    int32_t m_nCapacity = 0;
    int32_t m_nBufferOffset = 0;
    int32_t m_nValidBytes = 0;
    int32_t m_nAccessStart = 0;
    int32_t m_nAccessEnd = -1;
    std::unique_ptr<uint8_t[]> m_pFrames;
    Header m_Header;
};
