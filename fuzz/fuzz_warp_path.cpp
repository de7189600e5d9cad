// Fuzz target: the warp-path file and LoadWarpPath, which draws the Aligned trace from it.
//
// The input is a warp-path mirror file (a signed 32-bit entry count, then the entries), read the
// only way its format allows: the count, bounded by the entries the file holds.  The entries go
// into a CPathFile, are read back, and are drawn through LoadWarpPath against a Dub feature store
// and protected blocks whose sizes come from the count field's spare bytes.  Any 32-bit entry is
// taken (a damaged path holds any value), in any window of the path.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "analysis/CFilterFile.h"
#include "gui/AlignedTrace.h"
#include "lists/AreaMarkers.h"
#include "lists/PathFile.h"
#include "utils/Containers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const int32_t declared = in.I32();
    const size_t available = in.Remaining() / 4;
    const size_t count = declared <= 0 ? 0 : std::min<size_t>(size_t(declared), available);
    std::vector<int32_t> entries(count);
    for (size_t i = 0; i < count; ++i) entries[i] = in.I32();

    CPathFile path(12000);
    fuzz::Check(path.OpenReadWrite(nullptr) == 0, "a path in memory opens");
    if (count > 0) path.Write(0, int(count), entries.data());
    fuzz::Check(path.GetEntries() == int(count), "the path holds every entry written");
    std::vector<int32_t> back(count + 1);
    fuzz::Check(path.Read(0, int(count) + 1, back.data()) == int(count), "a read stops at the path's end");
    back.resize(count);
    fuzz::Check(back == entries, "the path reads back what was written");

    // A Dub store of a few frames, and protected blocks, from the declared count's bytes.
    const int dubFrames = int(uint32_t(declared) % 97);
    CFilterFile dub(48000);
    dub.OpenMemory(0, 4, 144, 144);
    for (int f = 0; f < dubFrames; ++f) {
        const int frame[4] = {1 + f % 144, 2, 3, 4};
        dub.WriteFrames(-1, 1, frame);
    }
    CProtectedAreaMarkers markers;
    const int64_t blockStart = int64_t(uint32_t(declared) >> 8) % 200;
    markers.AddMarker(uint64_t(blockStart), uint64_t(blockStart + 10), nullptr);

    const long windows[][2] = {{0, long(count)}, {long(count) / 2, 30001}, {long(count), 5}, {-3, 7}};
    for (const auto& w : windows) {
        const long first = std::max<long>(w[0], 0);
        const long want = w[1];
        int2Vector values(0, int(std::max<long>(want, 1)));
        int2Vector flags(0, int(std::max<long>(want, 1)));
        int done = -1;
        const int32_t status =
            LoadWarpPath(&path, &dub, int(uint32_t(declared) % 4), &markers, int(declared % 300) - 150, first, want,
                         &values, &flags, &done);
        fuzz::Check(done >= 0 && done <= std::max<long>(want, 0), "LoadWarpPath produces at most what was asked");
        fuzz::Check(status == 0 || done < want || count == 0, "a failed load says so");
    }
    path.Delete();
    return 0;
}
