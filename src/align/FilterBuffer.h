// The interleaved feature buffer both alignment algorithms read.
//
// One int2Vector with indices 1..kFeatureBufferSize holds the Guide and the Dub band levels side
// by side: band b (from 1) of frame f (from 1) of the Guide sits at (f - 1) * 2B + 2b - 1, the
// Dub's at (f - 1) * 2B + 2b, B being the band count.  fb_index computes that address once
// init_fb_index has recorded B.
#pragma once
#include <cstdint>

class int2Vector;
class CFilterFile;

inline constexpr int32_t kFeatureBufferSize = 240000;   // elements 1..240000: 30000 frames of 4 bands each

// Which stream of the buffer an address refers to.
inline constexpr int kGuideStream = 1;
inline constexpr int kDubStream = 2;

// Records the band count B (the record keeps 2B, the distance between consecutive frames).
void init_fb_index(int bands);

// Index of band `band` (from 1) of frame `frame` (from 1) of stream `which` (1 Guide, 2 Dub).
int fb_index(int frame, int band, int which);

// Fills `buffer` (indices 1..kFeatureBufferSize, locked by the caller) with the visible frames of
// both stores, interleaved.  Each frame count is limited to kFeatureBufferSize / (2 * bands).
// Returns 0, or 2801 when either store has no visible frames or no bands, the band counts
// differ, or a store returns fewer frames than asked.
int32_t LoadFilterBuffer(int2Vector* buffer, CFilterFile const* guide, CFilterFile const* dub, int* bands,
                         int* guideFrames, int* dubFrames);
