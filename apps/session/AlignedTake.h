// Writing the Aligned take the way both programs write it: placed over the Guide selection (or
// the whole Guide file's time line), in the chosen sample format, carrying the Guide's Broadcast
// WAV time stamp advanced to where the take starts, at the Dub's own rate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/BroadcastChunks.h"
#include "timemod/OutputPlacement.h"

namespace host_session {

class HostSession;

struct AlignedTakeRequest {
    int64_t alignedStart = 0;   // 'QXES' start: time-line samples at the rate the Dub was edited at
    int editRate = 48000;       // the rate the Dub was captured and edited at
    int dubRate = 48000;        // the Dub file's own rate: the take's
    int guideRate = 48000;      // the Guide file's rate; the three below are its samples
    int64_t guideFrames = 0;
    int64_t guideSelectionStart = 0;
    int64_t guideSelectionEnd = 0;
    bool fullLength = false;    // the whole Guide file's time line rather than the selection
    bool keepTail = false;      // the Dub's tail past the selection's end stays
    int bits = 24;              // 16, 24, or 32 with isFloat
    bool isFloat = false;
    double gain = 1.0;          // the take's level relative to the capture's (headroom for overs)
    BroadcastInfo guide;        // the Guide's 'bext' and 'iXML' (empty without them)
};

// Writes the take into `outputPath` (an existing, empty temporary file).  0, 1 with `error` set,
// 2 when cancelled; `report` receives what the writing met.  With `streamed` (made by
// StreamAlignedTake for the same request and path, and installed as the sink for the render),
// the writing completes what the render began.
int WriteAlignedTake(HostSession& session, const AlignedTakeRequest& request, const std::string& outputPath,
                     bool (*cancelled)(), std::string& error, OutputReport* report = nullptr,
                     StreamedAlignedOutput* streamed = nullptr);

// The take written while the render makes it (see StreamedAlignedOutput), for a request known
// before the render ('QXES' start); null when the take is resampled on the way out or streaming
// is off, and the take is then written after the render.
std::unique_ptr<StreamedAlignedOutput> StreamAlignedTake(const AlignedTakeRequest& request,
                                                         const std::string& outputPath);

}  // namespace host_session
