/*
 * Loads both takes' band levels into one buffer and computes addresses in it; loading leaves the
 * shared stride alone, so init_fb_index must get the loaded band count before fb_index is used.
 */
#include "align/FilterBuffer.h"
#include "core/ErrorCodes.h"

#include "analysis/CFilterFile.h"
#include "utils/Containers.h"

namespace {

// fbi: the distance between consecutive frames in the interleaved buffer (2 * bands).
struct FbIndexRecord {
    int frameStride = 8;
} fbi;

}  // namespace

void init_fb_index(int bands) { fbi.frameStride = 2 * bands; }

// With 4 bands the stride is 8, so the Dub's band 3 of frame 2 is at 2 + 8 + 6 - 2 = 14.
int fb_index(int frame, int band, int which) { return which + (frame - 1) * fbi.frameStride + 2 * band - 2; }

int32_t LoadFilterBuffer(int2Vector* buffer, CFilterFile const* guide, CFilterFile const* dub, int* bands,
                         int* guideFrames, int* dubFrames) {
    const int guideBands = guide->GetBands();
    const int dubBands = dub->GetBands();
    int nGuide = guide->GetFrames();
    int nDub = dub->GetFrames();
    if (nGuide <= 0 || nDub <= 0 || guideBands <= 0 || dubBands <= 0 || guideBands != dubBands)
        return kStatusFeaturesUnusable;

    // Rounds down so that whole frames fit: 7 bands give 240000 / 14 = 17142.
    const int limit = kFeatureBufferSize / (2 * guideBands);
    if (nGuide > limit) nGuide = limit;
    if (nDub > limit) nDub = limit;

    if (guide->ReadFrames(0, nGuide, kGuideStream, 2, buffer) != nGuide) return kStatusFeaturesUnusable;
    // A failure here leaves the outputs unset although the Guide's levels are already in the
    // buffer.
    if (dub->ReadFrames(0, nDub, kDubStream, 2, buffer) != nDub) return kStatusFeaturesUnusable;

    *bands = guideBands;
    *guideFrames = nGuide;
    *dubFrames = nDub;
    return 0;
}
