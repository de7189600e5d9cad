// Fuzz target: the feature file reader.
//
// The input is a feature file (16-byte header, then frames x bands bytes).  It is loaded with
// OpenRead and, when accepted, read completely the ways the aligner and the display read a store:
// whole frames, one band at a time, inside access masks taken from the header's own counts.
// Properties: the store never holds more frames than the file, and reads never report more than
// the visible window.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "analysis/CFilterFile.h"
#include "utils/Containers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteScratch("features.bin", data, size);
    const CFileName name(path);
    CFilterFile store(48000);
    if (store.OpenRead(&name) != 0) {
        fuzz::Check(!store.HasData() && store.GetFrames() == 0, "a refused file leaves the store empty");
        return 0;
    }
    const int frames = store.GetFrames();
    const int bands = store.GetBands();
    fuzz::Check(bands >= 1 && bands <= CFilterFile::kMaxBands, "an accepted store has a usable band count");
    fuzz::Check(frames >= 0 && uint64_t(frames) * uint64_t(bands) + 16 <= size, "an accepted store fits in its file");

    const int windows[][2] = {{0, -1}, {frames / 3, frames - frames / 4}, {frames, -1}, {frames / 2, frames / 2}};
    for (const auto& w : windows) {
        store.SetAccessMask(w[0], w[1]);
        const int visible = store.GetFrames();
        fuzz::Check(visible >= 0 && visible <= frames, "the window lies inside the stored frames");
        const int chunk = 64;
        int2Vector frameValues(0, chunk * bands);
        int2Vector bandValues(0, chunk);
        for (int first = 0; first < visible; first += chunk) {
            const int got = store.ReadFrames(first, chunk, 0, 1, &frameValues);
            fuzz::Check(got >= 0 && got <= std::min(chunk, visible - first), "ReadFrames stays in the window");
            for (int b = 0; b < bands && b < 8; ++b) {
                const int values = store.ReadSamples(first, b, chunk, &bandValues);
                fuzz::Check(values == got, "ReadSamples reads what ReadFrames reads");
            }
        }
        fuzz::Check(store.ReadFrames(visible, 1, 0, 1, &frameValues) == 0, "nothing is read past the window");
    }
    store.Close();
    return 0;
}
