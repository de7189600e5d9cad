// The Aligned trace of the graph: the Dub's band values read through a stored warp path.
#pragma once
#include <cstdint>

class int2Vector;
class CPathFile;
class CFilterFile;
class CProtectedAreaMarkers;

// For path entries first .. first + count - 1: values[i] (by the vector's own index numbering,
// starting at element 0) receives band `band` of the Dub frame the entry maps to (path value v
// maps to frame |v| - 1 of the store's visible frames), or 0 for an entry of 0 or a frame outside
// the store.  With markers and a flag vector, flags[i] says whether markerOffset + that frame lies
// in a protected block.  *done receives the number of entries produced.  Returns 0;
// kStatusNoPathData when the path is empty or a read returns nothing; 2031 when a work vector
// cannot be locked.
int32_t LoadWarpPath(CPathFile const* path, CFilterFile const* dub, int band, CProtectedAreaMarkers const* markers,
                     int markerOffset, long first, long count, int2Vector* values, int2Vector* protectedFlags,
                     int* done);
