/*
 * Turns one request into a placement and an output format and hands both to the writer.
 * PlacementFor and FormatFor depend on nothing but the request and the channel count, so a take
 * streamed during the render and one written after it get the same position and leading chunks.
 * The object from StreamAlignedTake is made before the render and comes back through
 * WriteAlignedTake, which completes it.
 */
#include "session/AlignedTake.h"

#include <cmath>

#include "session/HostSession.h"
#include "session/LibraryAudio.h"

namespace host_session {

namespace {

OutputPlacement PlacementFor(const AlignedTakeRequest& r) {
    const int rate = r.dubRate;
    // The aligned start counts samples at the edit rate, so it is converted before placing; the
    // Guide's bounds stay in the Guide's own samples and travel with guideRate.
    const int64_t alignedStart = SamplesAtRate(r.alignedStart, r.editRate, rate);
    return r.fullLength
               ? PlaceOnGuideTimeline(alignedStart, r.guideFrames, r.guideSelectionEnd, r.guideRate, rate, r.keepTail)
               : PlaceOnGuideSelection(alignedStart, r.guideSelectionStart, r.guideSelectionEnd, r.guideRate, rate,
                                       r.keepTail);
}

// The take's format for `channels` Aligned files, with the Guide's chunks.
OutputFormat FormatFor(const AlignedTakeRequest& r, int channels) {
    const int rate = r.dubRate;
    OutputFormat format;
    format.bits = r.bits;
    format.isFloat = r.isFloat;
    format.gain = r.gain;
    AlignedFormat described;
    described.sampleRate = rate;
    described.channels = channels;
    described.bits = r.bits;
    described.isFloat = r.isFloat;
    // The Guide's time stamp advanced to the take's first sample, at the take's rate.
    const int64_t origin = r.fullLength ? 0 : r.guideSelectionStart;
    // A stamp of 172800000 at 48000 with the selection starting at 48000 gives 172848000, which
    // becomes 158804100 for a take at 44100.
    const uint64_t stamp = uint64_t(
        std::llround(double(r.guide.timeReference + uint64_t(origin)) * double(rate) / double(r.guideRate)));
    format.leadingChunks = AlignedBroadcastChunks(r.guide, stamp, described);
    return format;
}

}  // namespace

int WriteAlignedTake(HostSession& session, const AlignedTakeRequest& r, const std::string& outputPath,
                     bool (*cancelled)(), std::string& error, OutputReport* report, StreamedAlignedOutput* streamed) {
    const paramGetAudioFiles files = session.AudioFiles();
    const OutputFormat format = FormatFor(r, files.alignedFile2[0] != '\0' ? 2 : 1);
    OutputReport written{};
    const int status = session.WriteAligned(PlacementFor(r), r.dubRate, outputPath, cancelled, error, format,
                                            r.editRate, &written, streamed);
    // The report is copied out whatever the status, so a failed write still tells what it met.
    if (report) *report = written;
    return status;
}

std::unique_ptr<StreamedAlignedOutput> StreamAlignedTake(const AlignedTakeRequest& r, const std::string& outputPath) {
    if (!OutputStreaming() || r.editRate != r.dubRate) return nullptr;
    // The request is captured by value because the callback may run after the caller's own request
    // is gone.
    return std::make_unique<StreamedAlignedOutput>(PlacementFor(r), r.dubRate, outputPath,
                                                   [r](int channels) { return FormatFor(r, channels); });
}

}  // namespace host_session
