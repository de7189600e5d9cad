// VAudioRegion: a stretch of audio as five doubles.
//
// The same record is used in two units: samples for audio regions and feature frames (100 per
// second) for feature regions.  It is also a host payload (the answer to 'QXDr' and 'QXGr'), so
// its layout is fixed: 40 bytes, five IEEE-754 doubles, no padding.
//
// This header has no dependencies so that every layer (file layer included) can use it.
#pragma once

#include <cstddef>

struct VAudioRegion {
    double offset = 0.0;  // timeline position of the first sample (frame) of the file the region belongs to
    double length = 0.0;  // samples (frames) in that file; -1.0 marks a region that holds no audio
    double start = 0.0;   // start of the selected stretch, relative to offset
    double end = 0.0;     // end of the selected stretch (exclusive), relative to offset
    double spare = 0.0;   // carried through host-region conversions; written as 0 here, never read

    bool operator==(const VAudioRegion&) const = default;
};

static_assert(sizeof(VAudioRegion) == 40, "VAudioRegion must be 40 bytes");
static_assert(offsetof(VAudioRegion, offset) == 0);
static_assert(offsetof(VAudioRegion, length) == 8);
static_assert(offsetof(VAudioRegion, start) == 16);
static_assert(offsetof(VAudioRegion, end) == 24);
static_assert(offsetof(VAudioRegion, spare) == 32);
