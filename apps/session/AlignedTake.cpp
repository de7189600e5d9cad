#include "session/AlignedTake.h"

#include <cmath>

#include "session/HostSession.h"
#include "session/LibraryAudio.h"

namespace host_session {

int WriteAlignedTake(HostSession& session, const AlignedTakeRequest& r, const std::string& outputPath,
                     bool (*cancelled)(), std::string& error, OutputReport* report) {
    const int rate = r.dubRate;
    const int64_t alignedStart = SamplesAtRate(r.alignedStart, r.editRate, rate);
    const OutputPlacement placement =
        r.fullLength ? PlaceOnGuideTimeline(alignedStart, r.guideFrames, r.guideSelectionEnd, r.guideRate, rate, r.keepTail)
                     : PlaceOnGuideSelection(alignedStart, r.guideSelectionStart, r.guideSelectionEnd, r.guideRate, rate,
                                             r.keepTail);
    OutputFormat format;
    format.bits = r.bits;
    format.isFloat = r.isFloat;
    format.gain = r.gain;
    AlignedFormat described;
    described.sampleRate = rate;
    const paramGetAudioFiles files = session.AudioFiles();
    described.channels = files.alignedFile2[0] != '\0' ? 2 : 1;
    described.bits = r.bits;
    described.isFloat = r.isFloat;
    // The Guide's time stamp advanced to the take's first sample, at the take's rate.
    const int64_t origin = r.fullLength ? 0 : r.guideSelectionStart;
    const uint64_t stamp = uint64_t(
        std::llround(double(r.guide.timeReference + uint64_t(origin)) * double(rate) / double(r.guideRate)));
    format.leadingChunks = AlignedBroadcastChunks(r.guide, stamp, described);
    OutputReport written{};
    const int status = session.WriteAligned(placement, rate, outputPath, cancelled, error, format, r.editRate, &written);
    if (report) *report = written;
    return status;
}

}  // namespace host_session
