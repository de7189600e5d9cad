// Warp-path output shared by the alignment algorithms, and the reverse direction for the display.
//
// The two-pass tracer hands its settled path, one Dub frame per Guide frame, to DumpPath, which
// collects it in a path buffer (an int2Vector 0..kPathBufferSize, element 0 receiving the end
// position); SaveWarpPath then copies that buffer into the CPathFile and appends the Dub's
// unwarped tail.
#pragma once
#include "core/ErrorCodes.h"
#include <cstdint>

class int2Vector;
class CPathFile;

inline constexpr int32_t kPathBufferSize = 60000;   // path buffer elements 1..60000 (element 0: end position)

// Records the dump settings: the diagnostic listing switch (off in every preset) and the Dub frame
// count that DumpPath checks values against.
void init_dump_path(int listing, int dubFrames);

// Restarts the path buffer at position 1.
void SetDumpPath();

// Stores one path value at the current position of `pathBuffer` (locked by the caller) and moves
// on (wrapping from kPathBufferSize to 1); decrements *counter.  value -1 closes the path: -1 is
// stored at the current position and that position goes into element 0.  Otherwise v = |value|:
// v - 1 is stored when v is below the Dub frame count (result 0), else v itself (result 2813).
int32_t DumpPath(int value, int* counter, int2Vector* pathBuffer);

// Restarts at position 1 and stores `count` placeholder entries (DumpPath(0) each: -1, or 0 with
// status 2813 when the Dub frame count is 0 or less).  Returns the last DumpPath status.
int32_t ZeroDumpPath(int count, int* counter, int2Vector* pathBuffer);

// Writes the entries of `pathBuffer` from element 1 up to (not including) the first -1 into
// `path` from entry 0, then continues with the Dub frames after the last one (|v| + 1 ..
// dubFrames), then one closing entry -1.  Returns the status of the last write, or 2 when the
// buffer cannot be locked.
int32_t SaveWarpPath(int2Vector* pathBuffer, CPathFile* path, int dubFrames);
