// The warp path: for every frame of the Aligned Dub, the Dub frame to be heard there.
//
// Frames are 1/100 second (GetFrameRate() is 100); at sample rate R a frame is R / 100 samples.
// Entry k belongs to Aligned frame k counted from the start of the aligned region.  Its magnitude
// is the Dub frame played there, numbered from 1; a positive value means the aligner classed that
// Dub frame as voiced, a negative one as silent.  Magnitudes never decrease along a path.
//
// The whole path is held in memory, in a buffer that grows by at least 4096 entries whenever a
// write reaches its capacity.  A path opened with a file name is mirrored, when it is closed, into
// a little-endian file: the entry count N (signed 32-bit), then the N entries (4 + 4N bytes).
// Closing discards the path from memory either way.
//
// Typical use over one alignment: Delete() (drop the previous path and its file),
// OpenReadWrite(name or null), Write() from index 0 upward, any number of Read()/GetEntries(),
// and finally Delete() or the destructor.
//
// Failures are status codes (0 = success): 2710 the mirror file cannot be created, 2713 it cannot
// be written, 3009 it cannot be deleted.  No exception leaves this class.  Main thread only.
#pragma once
#include <cstdint>
#include <memory>

#include "fileio/CFileIO.h"
#include "fileio/CFileName.h"
#include "core/Units.h"

class int2Vector;

class CPathFile {
public:
    // An empty, closed path: no buffer, 0 entries, no file name; `capacity` entries are allocated
    // by OpenReadWrite (the process object asks for 12000, two minutes).
    explicit CPathFile(int capacity);
    // Close(), which writes the mirror file of an open named path.
    ~CPathFile();
    CPathFile(const CPathFile&) = delete;
    CPathFile& operator=(const CPathFile&) = delete;

    // Frames per second of every path.
    static int GetFrameRate() { return ds::kFramesPerSecond; }

    // Closes any previous path (writing its mirror), then opens an empty path for writing.  With a
    // name, any file of that name is deleted and an empty mirror file is created in its place
    // (2710 if that fails: the path then stays closed).  The second argument is ignored.
    int32_t OpenReadWrite(const CFileName* name, short unused = 0);

    // Stores `count` entries from `values` at `index` (-1: append at the current end), growing
    // the buffer when index + count reaches the capacity.  Entries becomes index + count if that
    // is more.  A gap left by a write beyond the end holds zeros.  Returns 0.
    int32_t Write(int index, int count, const int* values);

    // Copies min(count, entries - index) entries from `index` into `out` and returns how many;
    // 0 (and `out` untouched) when index is at or past the end, negative, or count <= 0.
    int Read(int index, int count, int* out) const;
    // The same into elements 0, 1, ... of the vector (its own index numbering); the copy stops at
    // the vector's high index, and a vector without element 0 receives nothing.
    int Read(int index, int count, int2Vector* out) const;

    // Number of entries of the path.
    int GetEntries() const { return m_nEntries; }

    // Writes the mirror file of an open named path (header, then the entries if any were
    // written), then discards the path from memory in every case: buffer released, name
    // emptied, 0 entries, closed.  0, or 2713 when the mirror cannot be written.
    int32_t Close();

    // Deletes the mirror file if there is one, then discards the path as Close does.  0, or 3009
    // when the file layer failed (the path is discarded all the same).
    int32_t Delete();

    bool IsOpen() const { return m_bOpen; }
    bool IsOnDisk() const { return m_bOnDisk; }
    bool IsDirty() const { return m_bDirty; }
    // Size of the entry buffer, in entries.
    int GetCapacity() const { return m_nCapacity; }
    // Name of the mirror file; empty for a path held in memory only, and after Close/Delete.
    const CFileName& GetFileName() const { return m_FileName; }

private:
    // Allocates a buffer of capacity entries; no buffer may exist ("m_pBuffer == NULL").
    int32_t AllocateResources();
    // Releases the buffer, empties the name and resets the counts.
    void FreeResources();
    // Writes the entry count at offset 0 of the open mirror file; 2713 unless open and on disk.
    int32_t WriteHeader();
    // Writes the buffered entries at offset 4 when dirty; clears dirty.
    int32_t FlushBuffer();
    // Replaces the buffer by one of `newCapacity` entries, keeping the contents.
    void Grow(int64_t newCapacity);

    CFileName m_FileName;
    CFileIO m_File;
    bool m_bOpen = false;
    bool m_bDirty = false;
    bool m_bOnDisk = false;
    int32_t m_nCapacity;
    int32_t m_nBufferStart = 0;
    int32_t m_nBufferedCount = 0;
    std::unique_ptr<int32_t[]> m_pBuffer;
    int32_t m_nEntries = 0;
};
