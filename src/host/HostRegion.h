// The check of a host's region of a captured selection before anything is analysed.
#pragma once

#include "core/VAudioRegion.h"

// The largest sample position a double holds exactly (2^53: some 1500 years at 192 kHz).  A
// region beyond it cannot be converted to sample and frame counts without losing its meaning.
constexpr double kLargestHostSample = 9007199254740992.0;

// True when the region can describe its capture: offset, length, start and end are finite, the
// length is not negative, 0 <= start <= end, and the selection's timeline position (offset +
// start) and its end (that position + length) lie within +-kLargestHostSample.  `spare` is never
// read.
bool HostRegionFitsCapture(const VAudioRegion& region);
