#include "align/WarpPathOutput.h"
#include "core/ErrorCodes.h"

#include <cstdlib>
#include <vector>

#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace {

// dump: settings of DumpPath and its write position.
struct DumpRecord {
    int listing = 0;
    int dubFrames = 0;
    int position = 1;
} dump;

}  // namespace

void init_dump_path(int listing, int dubFrames) {
    dump.listing = listing;
    dump.dubFrames = dubFrames;
    dump.position = 1;
}

void SetDumpPath() { dump.position = 1; }

int32_t DumpPath(int value, int* counter, int2Vector* pathBuffer) {
    --*counter;
    int2Vector& buffer = *pathBuffer;
    if (value == -1) {
        buffer[0] = dump.position;
        buffer[dump.position] = -1;
        return 0;
    }
    const int v = std::abs(value);
    int32_t status = 0;
    if (v < dump.dubFrames) {
        buffer[dump.position] = v - 1;
    } else {
        buffer[dump.position] = v;
        status = kStatusPathPastDub;
    }
    dump.position = dump.position >= kPathBufferSize ? 1 : dump.position + 1;
    return status;
}

int32_t ZeroDumpPath(int count, int* counter, int2Vector* pathBuffer) {
    SetDumpPath();
    int32_t status = 0;
    for (int i = 0; i < count; ++i) status = DumpPath(0, counter, pathBuffer);
    return status;
}

int32_t SaveWarpPath(int2Vector* pathBuffer, CPathFile* path, int dubFrames) {
    if (!pathBuffer->Lock()) return kStatusNoMemoryLow;
    // The path runs from element 1 to the first end marker; a buffer without one ends at its top.
    const int32_t top = pathBuffer->High();
    std::vector<int> entries;
    for (int32_t i = 1; i <= top && (*pathBuffer)[i] != -1; ++i) entries.push_back((*pathBuffer)[i]);
    pathBuffer->Unlock();

    // The entries are followed by the Dub's tail, unwarped, and the closing -1, each written
    // right after the previous block.
    int next = static_cast<int>(entries.size());
    path->Write(0, next, entries.data());
    const int last = entries.empty() ? 0 : std::abs(entries.back());
    if (dubFrames - last > 0) {
        std::vector<int> tail(static_cast<size_t>(dubFrames - last));
        for (size_t j = 0; j < tail.size(); ++j) tail[j] = last + 1 + static_cast<int>(j);
        path->Write(next, static_cast<int>(tail.size()), tail.data());
        next += static_cast<int>(tail.size());
    }
    const int endMarker = -1;
    return path->Write(next, 1, &endMarker);
}
