// LoadWarpPath: the band values of the Aligned trace, read through the warp path.
#include <algorithm>
#include <vector>

#include "gui/AlignedTrace.h"
#include "analysis/CFilterFile.h"
#include "lists/AreaMarkers.h"
#include "core/ErrorCodes.h"
#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace {
constexpr long kBlock = 30000;  // path entries read at a time
}

int32_t LoadWarpPath(CPathFile const* path, CFilterFile const* dub, int band, CProtectedAreaMarkers const* markers,
                     int markerOffset, long first, long count, int2Vector* values, int2Vector* protectedFlags,
                     int* done) {
    *done = 0;
    // Both early exits come before the first Lock, so they have nothing to release. An empty path
    // is reported even when count is 0 or negative.
    if (path->GetEntries() <= 0) return kStatusNoPathData;
    if (count <= 0) return 0;
    const bool withFlags = markers != nullptr && protectedFlags != nullptr;
    int2Vector sample(0, 0);
    if (!sample.Lock()) return ds::kStatusNoMemory;
    if (!values->Lock()) {
        sample.Unlock();
        return ds::kStatusNoMemory;
    }
    // Each failed lock releases the ones taken before it; from here on the function leaves through
    // the unlocks at its end.
    if (withFlags && !protectedFlags->Lock()) {
        values->Unlock();
        sample.Unlock();
        return ds::kStatusNoMemory;
    }

    const int dubFrames = dub->GetFrames();
    // One buffer is reused for each block: a count of 70000 is read as 30000, 30000 and 10000
    // entries.
    std::vector<int> entries(static_cast<size_t>(std::min(count, kBlock)));
    int32_t status = 0;
    long produced = 0;
    while (produced < count) {
        const int want = static_cast<int>(std::min(count - produced, kBlock));
        const int got = path->Read(static_cast<int>(first + produced), want, entries.data());
        // This breaks out instead of returning, so the vectors are unlocked and *done still counts
        // the blocks already stored.
        if (got <= 0) {
            status = kStatusNoPathData;
            break;
        }
        for (int i = 0; i < got; ++i) {
            const int v = entries[static_cast<size_t>(i)];
            // Dub frame, from 0; -(v + 1) cannot overflow, even for the most negative entry.
            const int m = v < 0 ? -(v + 1) : v - 1;
            int value = 0;
            // Entries 5 and -5 both give frame 4. An entry of 0 gives m = -1, so v is tested
            // before the store is read.
            if (v != 0 && m < dubFrames && dub->ReadSamples(m, band, 1, &sample) == 1) value = sample[0];
            const int32_t slot = static_cast<int32_t>(produced + i);
            (*values)[slot] = value;
            if (withFlags) {
                // A negative position must be refused before the cast, which would turn it into a
                // huge unsigned one.
                const long position = static_cast<long>(markerOffset) + m;
                (*protectedFlags)[slot] =
                    v != 0 && position >= 0 && markers->InMarkerSample(static_cast<uint64_t>(position)) != -1;
            }
        }
        produced += got;
        if (got < want) break;  // the path ends here
    }
    *done = static_cast<int>(produced);

    if (withFlags) protectedFlags->Unlock();
    values->Unlock();
    sample.Unlock();
    return status;
}
