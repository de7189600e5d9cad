// The time-domain editor: the frame walker, the edit loop and the entry point that sets up the
// files and channels of one edit.
#include "timemod/TimeMod.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "core/Progress.h"
#include "core/VAudioRegion.h"
#include "core/ErrorCodes.h"
#include "platform/Ticks.h"
#include "timemod/EditPoint.h"
#include "lists/PathFile.h"
#include "timemod/TMAudio.h"
#include "utils/DebugLog.h"

namespace {

constexpr unsigned kModeRatio = 1;
constexpr unsigned kModePath = 2;

// "Unbounded" output length of path mode, in samples.
constexpr long kUnboundedLength = 1000000000L;
// Buffer size of every channel the editor attaches, in samples.
constexpr int kChannelBuffer = 16384;
// Progress and cancellation are checked at most every half second (60 ticks per second).
constexpr uint32_t kCancelCheckTicks = 30;

// The frame walker.  In path mode the frames come from the warp path; in ratio mode from an even
// mapping of the output frames onto the input frames.
struct Walker {
    unsigned mode = kModePath;
    CPathFile* path = nullptr;
    int32_t readIndex = 0;
    int32_t current = 0;
    int32_t first = 0;
    // Path mode: the signed value of the last entry read, the one that gave the current frame
    // (its sign is the aligner's silence judgement of that Dub frame).
    int32_t lastEntry = 0;
    bool haveEntry = false;
    // Ratio mode: the virtual path has `ratioEntries` entries, entry k = 1 + k * orig / new
    // (in frames), so consecutive output frames walk the input evenly.
    long origLength = 0;
    long newLength = 0;
    int32_t ratioEntries = 0;
};

Walker gWalk;
long gCrossFadeLength = 0;
std::string gMasterPath;  // the full path of the file the current edit analyses
long gFrameLength = 441;  // F of the current edit

// The next frame number, or *finished when the path has no usable entry left (the last two
// entries are never used as frames).
int32_t ReadNextEntry(bool* finished, int32_t* status) {
    *finished = false;
    Walker& w = gWalk;
    if (w.mode == kModeRatio) {
        if (w.readIndex >= w.ratioEntries - 2 || w.newLength <= 0) {
            *finished = true;
            return w.current;
        }
        const long k = w.readIndex++;
        return static_cast<int32_t>(1 + (static_cast<long double>(k) * w.origLength) / w.newLength);
    }
    if (!w.path || w.readIndex >= w.path->GetEntries() - 2) {
        *finished = true;
        return w.current;
    }
    int value = 0;
    if (w.path->Read(w.readIndex, 1, &value) != 1) {
        *status = kStatusNoPathData;
        *finished = true;
        return w.current;
    }
    ++w.readIndex;
    w.lastEntry = value;
    w.haveEntry = true;
    return std::abs(value);
}

// Path mode: how many of the coming entries (before the last two) hold the current frame again.
int32_t PeekRepeats() {
    const Walker& w = gWalk;
    if (w.mode != kModePath || !w.path) return 0;
    const int32_t usable = w.path->GetEntries() - 2;
    int32_t n = 0;
    for (int32_t i = w.readIndex; i < usable; ++i) {
        int value = 0;
        if (w.path->Read(i, 1, &value) != 1 || std::abs(value) != w.current) break;
        ++n;
    }
    return n;
}

// Long holds of a pause.  Repeating one frame of room tone every frame makes it periodic (a
// buzz at the frame rate), and the held silent frame was played 12 dB down besides.  A hold of
// at least kHoldRepeats repeats of a frame of room tone (a frame that passes the finder's
// unvoiced tests of level and crossings, whatever the aligner marked it) is instead played from
// the stretch of room tone around it, in segments of varying length and start joined at
// matching zero crossings, at full level; the last repeat lands where the path wants the input
// to be, so the path means what it meant.
constexpr int32_t kHoldRepeats = 3;
constexpr int32_t kRoomToneBack = 30;   // frames of room tone before the held frame, at most
constexpr int32_t kRoomToneAhead = 10;  // frames of room tone after it, at most
constexpr int32_t kRoomToneMinimum = 4; // a shorter stretch keeps the frame repeat
constexpr int32_t kSegmentLongest = 25; // frames

struct RoomToneHold {
    bool active = false;
    bool roomTone = true;   // false: a silent hold with no room tone near it (see BeginSilentHold)
    int32_t frame = 0;      // the held Dub frame
    int32_t refused = 0;    // a held frame whose surroundings are not room tone
    long start = 0;         // the stretch of room tone, input positions [start, end)
    long end = 0;
    long segmentEnd = 0;    // where the segment being played ends
    long segmentStart = -1;
    uint32_t seed = 0;
};

uint32_t NextRandom(uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    return *seed >> 8;
}

// Sets up a hold of the current frame whose run ends at input position v, or returns false when
// the held frame is not room tone or the room tone around it is too short.
bool BeginRoomToneHold(RoomToneHold* hold, long v, long origLength, long frame) {
    hold->roomTone = true;
    const int32_t held = gWalk.current;
    const int32_t lowest = held - kRoomToneBack;
    const int32_t highest = held + kRoomToneAhead;
    // The held frame ends at v; frame m lies (held - m) frames before it.  Keep the frames that
    // pass the finder's unvoiced tests at the held frame's own level (within 6 dB, so that the
    // start of a word or a stretch of digital silence is not taken for room tone), without a
    // break around the held frame.
    double heldLevel = 0.0;
    if (v - frame < 0 || !IsQuietFrame(v - frame, &heldLevel)) return false;
    auto sameRoomTone = [&](long a) {
        double level = 0.0;
        return a >= 0 && a + frame <= origLength && IsQuietFrame(a, &level) && level <= 2.0 * heldLevel &&
               level >= 0.5 * heldLevel;
    };
    int32_t first = held;
    for (int32_t m = held - 1; m >= lowest; --m) {
        if (!sameRoomTone(v - (held - m + 1) * frame)) break;
        first = m;
    }
    int32_t last = held;
    for (int32_t m = held + 1; m <= highest; ++m) {
        if (!sameRoomTone(v + (m - held - 1) * frame)) break;
        last = m;
    }
    if (last - first + 1 < kRoomToneMinimum) return false;
    hold->active = true;
    hold->frame = held;
    hold->start = v - (held - first + 1) * frame;
    hold->end = v + (last - held) * frame;
    hold->segmentEnd = v;  // the first repeat starts a segment
    hold->segmentStart = -1;
    hold->seed = 0x9E3779B9u ^ static_cast<uint32_t>(v);
    return true;
}

// A hold the path marks silent whose held frame is not room tone (a word onset, say) takes its
// room tone from the quiet frames around it: the frames from kRoomToneBack before to
// kRoomToneAhead after it whose mean level is below the noise level and within 6 dB of the
// quietest of them; the run of at least kRoomToneMinimum such frames nearest the held frame is
// played.  Where there is none, the hold plays segments of varying length and start from the
// frames up to the held one, at the gains of a held silent frame (12 dB down from the fourth
// repeat on): never one frame repeated at a fixed period.
bool BeginSilentHold(RoomToneHold* hold, long v, long origLength, long frame, double noiseLevel) {
    const int32_t held = gWalk.current;
    const long heldStart = v - frame;  // input position of the held frame
    if (heldStart < 0) return false;
    const int32_t lowest = -std::min<int32_t>(kRoomToneBack, static_cast<int32_t>(heldStart / frame));
    std::vector<double> level;
    double floor = -1.0;
    for (int32_t m = lowest; m <= kRoomToneAhead; ++m) {
        const long a = heldStart + m * frame;
        double l = -1.0;
        if (a + frame <= origLength) IsQuietFrame(a, &l);
        level.push_back(l);
        if (l >= 0.0 && (floor < 0.0 || l < floor)) floor = l;
    }
    auto roomTone = [&](size_t i) {
        return level[i] >= 0.0 && level[i] < noiseLevel && level[i] <= 2.0 * floor;
    };
    // The runs of room-tone frames, the one nearest the held frame (index -lowest) chosen.
    long bestFirst = -1, bestLast = -1, bestDistance = 0;
    for (size_t i = 0; i < level.size();) {
        if (!roomTone(i)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < level.size() && roomTone(j + 1)) ++j;
        if (j - i + 1 >= static_cast<size_t>(kRoomToneMinimum)) {
            const long centre = -lowest;
            const long distance = centre < static_cast<long>(i) ? static_cast<long>(i) - centre
                                  : centre > static_cast<long>(j) ? centre - static_cast<long>(j) : 0;
            if (bestFirst < 0 || distance < bestDistance) {
                bestFirst = static_cast<long>(i);
                bestLast = static_cast<long>(j);
                bestDistance = distance;
            }
        }
        i = j + 1;
    }
    hold->active = true;
    hold->frame = held;
    if (bestFirst >= 0) {
        hold->roomTone = true;
        hold->start = heldStart + (lowest + bestFirst) * frame;
        hold->end = heldStart + (lowest + bestLast + 1) * frame;
    } else {
        hold->roomTone = false;
        hold->start = std::max(0L, heldStart - (2 * kRoomToneMinimum - 1) * frame);
        hold->end = v;
    }
    hold->segmentEnd = v;
    hold->segmentStart = -1;
    hold->seed = 0x9E3779B9u ^ static_cast<uint32_t>(v);
    return hold->end - hold->start >= 2 * frame;
}

// The next segment of the hold: a stretch of 2 .. kSegmentLongest frames (at least half the
// stretch) starting anywhere in the room tone, and, where there is room, not within a frame of
// where the last one started.
long NextRoomToneSegment(RoomToneHold* hold, long frame) {
    const long frames = (hold->end - hold->start) / frame;
    const long shortest = std::max(2L, frames / 2);
    const long longest = std::max(shortest, std::min(frames, static_cast<long>(kSegmentLongest)));
    const long length = (shortest + static_cast<long>(NextRandom(&hold->seed) % (longest - shortest + 1))) * frame;
    const long room = std::max(0L, hold->end - hold->start - length);
    long start = hold->start + (room > 0 ? static_cast<long>(NextRandom(&hold->seed) % (room + 1)) : 0);
    if (hold->segmentStart >= 0 && std::labs(start - hold->segmentStart) < frame && room >= 2 * frame)
        start = hold->start + (start - hold->start + room / 2) % (room + 1);
    hold->segmentStart = start;
    hold->segmentEnd = start + length;
    return start;
}

std::vector<TimeModEdit>* gEditLog = nullptr;

void LogEdit(long input, long output, long jump, int32_t kind, int32_t period, float correlation) {
    if (!gEditLog) return;
    gEditLog->push_back(TimeModEdit{input, output, jump, kind, period, correlation});
}

}  // namespace

void SetTimeModEditLog(std::vector<TimeModEdit>* log) { gEditLog = log; }

const TimeModParams& DefaultTimeModParams() {
    static const TimeModParams params;
    return params;
}

long EnqCrossFadeLength() { return gCrossFadeLength; }

void TimeModAbort(unsigned*) {}
void TimeModPause(unsigned char) {}

int32_t IsRequestedModOK(float ratio) {
    if (ratio > 4.0f) return kStatusRatioTooLarge;
    if (ratio < 0.5f) return kStatusRatioTooSmall;
    return ds::kStatusOK;
}

unsigned SetTM_Mode(float ratio, CPathFile* path, int32_t* status) {
    gWalk.path = path;
    gWalk.readIndex = 0;
    gWalk.haveEntry = false;
    if (ratio < 0.0f) {
        gWalk.mode = kModePath;
        if (!path) *status = kStatusNoPathGiven;
        return kModePath;
    }
    gWalk.mode = kModeRatio;
    *status = IsRequestedModOK(ratio);
    return kModeRatio;
}

void StartNextFrame(long origLength, long newLength, int32_t* status) {
    Walker& w = gWalk;
    w.readIndex = 0;
    w.current = 0;
    w.first = 0;
    w.haveEntry = false;
    w.origLength = origLength;
    w.newLength = newLength;
    w.ratioEntries = 0;
    if (w.mode == kModeRatio && newLength > 0) {
        // Enough output frames to reach the length limit; the edit loop stops there.
        w.ratioEntries = static_cast<int32_t>(std::min<long>(newLength / std::max(gFrameLength, 1L) + 3, 0x7fffffff));
    }
}

int32_t FirstFrame(bool* done, int32_t* status) {
    bool finished = false;
    const int32_t r = ReadNextEntry(&finished, status);
    if (finished) {
        *done = true;
        return gWalk.current;
    }
    gWalk.current = gWalk.first = r;
    return r;
}

int32_t NextFrame(int32_t* run, int32_t* jump, bool* done, int32_t* status) {
    return NextFrameWithin(INT32_MAX, run, jump, done, status);
}

int32_t NextFrameWithin(int32_t longest, int32_t* run, int32_t* jump, bool* done, int32_t* status) {
    Walker& w = gWalk;
    int32_t r = 0;
    for (;;) {
        bool finished = false;
        r = ReadNextEntry(&finished, status);
        if (finished) {
            *done = true;
            r = w.current;
            break;
        }
        if (r != w.current + 1 || w.current - w.first + 1 >= longest) break;
        w.current = r;
    }
    *jump = r - w.current - 1;
    *run = w.current - w.first + 1;
    w.first = w.current = r;
    return r;
}

int32_t CurrentFrameNo() { return gWalk.current; }

// The silence of the current Dub frame is the sign of the path entry that gave it (the last one
// read: the current frame is always the magnitude of that entry).  The entry at the index equal
// to the frame number belongs to another Aligned frame, and, wherever the Dub is offset from the
// Guide, to another Dub frame as well.
bool IsCurrentFrameSilent() {
    if (gWalk.mode != kModePath || !gWalk.path) return false;
    return !gWalk.haveEntry || gWalk.lastEntry <= 0;
}

void EndNextFrame(int32_t*) {}

namespace {

// Stage 1: the crossfade length and the edit-point finder.
int32_t InitialiseEdit(CTMAudio* audio, const TimeModParams& p, long r, long frame) {
    gCrossFadeLength = static_cast<long>(static_cast<float>(p.crossfade) * static_cast<float>(r) / 10000.0f);
    gCrossFadeLength = std::min(gCrossFadeLength, CTMAudioWrite::EnqMaxCrossFadeLen(r));
    int bufferLength = 0;
    int filteredCount = 0;
    int halfWindow = 0;
    FilterCoef* table = nullptr;
    int32_t status = InitLPFVars(static_cast<int>(r), &bufferLength, &filteredCount, &halfWindow, &table);
    if (status == ds::kStatusOK) {
        InitAMDF(0);
        InitTuneEdit(0);
        InitFindEditPoint(frame * p.silenceLevel, frame * p.noiseLevel, static_cast<int>(2 * frame),
                          static_cast<int>(frame), static_cast<int>(r / 1000), p.voicedCrossingLimit,
                          table->decimation, p.fineTuning, bufferLength, filteredCount, halfWindow,
                          p.noiseCrossingCount, table, &status);
    }
    if (status == ds::kStatusOK) {
        InitSetAnalysis(audio->GetAnalysisChannel(), gMasterPath);
        InitZcrs(static_cast<unsigned>(frame), static_cast<unsigned>(r * 10 / 4000));
    }
    return status;
}

// The segment writer is fed from a thread of its own unless this is off.
std::atomic<bool> gSegmentThreads{true};

// The segment writer on threads of its own: the edit loop hands over each segment it decides and
// goes on to the next edit while the segment is read, blended and written, one thread per output
// channel when there are several (each channel has its own input, output and buffer in the
// writer).  The writer works on the input and output channels only, the finder on the analysis
// channel of its own file, so the two never share a buffer; every channel's segments are written
// in the order they were decided, so the output does not depend on the threads.  The first
// failing segment (in the order of the one-thread loop: segment by segment, channel by channel)
// stops the loop as soon as a failure is seen, and the edit log is cut back to what it held when
// that segment was decided.
class SegmentPipe {
public:
    struct Segment {
        long start, length;
        float gain;
        long crossfade;
        bool last;
        long rate;
        size_t logSize;  // edit-log entries when the segment was decided
    };

    SegmentPipe(CTMAudioWrite* writer, CTMAudio* audio) : m_writer(writer), m_audio(audio) {}
    ~SegmentPipe() { Close(); }
    SegmentPipe(const SegmentPipe&) = delete;
    SegmentPipe& operator=(const SegmentPipe&) = delete;

    bool Start() {
        const int channels = m_writer->Channels();
        // One thread writes every channel of a mono take; a thread per channel otherwise.
        const int threads = channels > 1 ? channels : 1;
        m_failures.assign(size_t(threads), Failure{});
        try {
            for (int t = 0; t < threads; ++t) m_threads.emplace_back([this, t, threads] { Work(threads > 1 ? t : -1); });
        } catch (const std::system_error&) {
            Close();
            m_threads.clear();
            return false;
        }
        return true;
    }
    void Put(const Segment& segment) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_segments.push_back(segment);
        m_changed.notify_all();
    }
    // A failing segment's status, 0 while none has failed.
    int32_t Failed() const { return m_failed.load(std::memory_order_acquire); }
    // Writes what is left and ends the threads: the first failing segment's status (its edit-log
    // length in *logSize), or 0.
    int32_t Finish(size_t* logSize = nullptr) {
        Close();
        const Failure* first = nullptr;
        for (const Failure& f : m_failures)
            if (f.status != ds::kStatusOK && (!first || f.segment < first->segment)) first = &f;
        if (!first) return ds::kStatusOK;
        if (first->error) std::rethrow_exception(first->error);
        if (logSize) *logSize = first->logSize;
        return first->status;
    }

private:
    struct Failure {
        int32_t status = ds::kStatusOK;
        size_t segment = 0;  // index of the failing segment
        size_t logSize = 0;
        std::exception_ptr error;
    };

    // Lets the threads write what they were given, and joins them.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
            m_changed.notify_all();
        }
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }

    // Writes every segment to `channel` (-1: all channels), in order; nothing after its failure.
    // The failures are kept per thread, channel order within a segment by the thread's index.
    void Work(int channel) {
        Failure& failure = m_failures[size_t(std::max(channel, 0))];
        for (size_t next = 0;; ++next) {
            Segment segment{};
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return next < m_segments.size() || m_closing; });
                if (next >= m_segments.size()) return;
                segment = m_segments[next];
            }
            if (failure.status != ds::kStatusOK) continue;  // nothing after a failure
            int32_t status = ds::kStatusOK;
            try {
                status = channel < 0 ? m_writer->WriteSegment(m_audio, segment.start, segment.length, segment.gain,
                                                              segment.crossfade, segment.last, segment.rate)
                                     : m_writer->WriteChannelSegment(m_audio, channel, segment.start, segment.length,
                                                                     segment.gain, segment.crossfade, segment.last,
                                                                     segment.rate);
            } catch (...) {
                failure.error = std::current_exception();
                status = ds::kStatusFileWrite;
            }
            if (status != ds::kStatusOK) {
                failure.segment = next;
                failure.logSize = segment.logSize;
                failure.status = status;
                m_failed.store(status, std::memory_order_release);
            }
        }
    }

    CTMAudioWrite* m_writer;
    CTMAudio* m_audio;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Segment> m_segments;
    bool m_closing = false;
    std::atomic<int32_t> m_failed{ds::kStatusOK};
    std::vector<Failure> m_failures;  // per thread
};

// The edit loop (stage 4) and its state.
struct EditLoop {
    CTMAudio* audio = nullptr;
    CTMAudioWrite* writer = nullptr;
    SegmentPipe* pipe = nullptr;  // the writer's thread, when it has one
    unsigned mode = kModePath;
    long rate = 0;
    long frame = 0;        // F
    long origLength = 0;
    long newLength = 0;
    double noiseLevel = 0.0;
    int32_t status = ds::kStatusOK;
    bool done = false;
    long c = 0;            // input position of the next segment
    long out = 0;          // output position
    long residual = 0;     // wanted jump not yet realised
    long segments = 0;
    float previousGain = 1.0f;
    bool jumped = false;   // the previous edit did not continue where its segment ended
    int32_t p1 = -1, p2 = -2, p3 = -3;  // the frame numbers of the three previous steps
    int jump = 0;          // R: the jump actually made
    int lastCut = 0;       // G of the previous edit
    bool firstStep = true;
    RoomToneHold hold;
    uint32_t lastCheck = 0;
};

// One step's run from the walker (step 3).
struct Step {
    int32_t run = 0;       // frames in the finished run
    int32_t frames = 0;    // the path's jump, in frames
    int32_t l = 0;         // CurrentFrameNo()
    int32_t repeatsLeft = 0;
};

// Step 3: the next run.  While a good part of a wanted jump is still to be made, the run is cut
// after one frame, so that the finder tries again at every frame.
Step NextStep(EditLoop& e) {
    Step st;
    const int32_t longest = std::labs(e.residual) >= e.frame / 2 ? 1 : INT32_MAX;
    NextFrameWithin(longest, &st.run, &st.frames, &e.done, &e.status);
    st.l = CurrentFrameNo();
    return st;
}

// A long hold of a frame of room tone is played from the room tone around it (see
// RoomToneHold); a silent hold of another frame from the quiet frames near it (BeginSilentHold).
void UpdateHold(EditLoop& e, Step& st) {
    RoomToneHold& hold = e.hold;
    const bool repeat = e.mode == kModePath && st.frames == -1 && !e.done && e.status == ds::kStatusOK;
    if (!repeat || (hold.active && hold.frame != st.l)) hold.active = false;
    if (!repeat) return;
    st.repeatsLeft = PeekRepeats();
    if (!hold.active && hold.refused != st.l && st.repeatsLeft + 1 >= kHoldRepeats) {
        const long v = e.c + st.run * e.frame;
        if (!BeginRoomToneHold(&hold, v, e.origLength, e.frame) &&
            !(IsCurrentFrameSilent() && BeginSilentHold(&hold, v, e.origLength, e.frame, e.noiseLevel)))
            hold.refused = st.l;
    }
}

// Step 4: otherwise a silent frame the path holds for several Aligned frames is played 12 dB
// down: the one-frame runs of the hold, not the run of frames that follows it.
float SegmentGain(const EditLoop& e, const Step& st) {
    const int m = (e.p1 == st.l) + (e.p1 == e.p2) + (e.p2 == e.p3);
    if ((!e.hold.active || !e.hold.roomTone) && st.run == 1 && IsCurrentFrameSilent() &&
        (m >= 3 || (m == 2 && e.previousGain != 1.0f)))
        return 0.25f;
    return 1.0f;
}

// Step 8 inside a hold: where the input goes after this repeat: on in the segment, to a new
// segment, or, after the last repeat, where the path wants it (v + w).  Returns the cut offset.
int HoldJoin(EditLoop& e, const Step& st, long v, long o, long w) {
    RoomToneHold& hold = e.hold;
    long target = v;
    if (st.repeatsLeft == 0) {
        target = v + w;
        hold.active = false;
    } else if (v + e.frame > hold.segmentEnd) {
        target = NextRoomToneSegment(&hold, e.frame);
    }
    int cut = 0;
    long realised = 0;
    if (target != v) FindRoomToneJoin(v, target - v, &cut, &realised);
    e.jump = static_cast<int>(realised);
    if (target != v) LogEdit(v + cut, o + cut, e.jump, kEditRoomTone, 0, 0.0f);
    return cut;
}

// Steps 6 to 11: the edit at the end of the run and the segment up to it.
void EditAndWrite(EditLoop& e, const Step& st, float gain) {
    // 6.  The previous segment ended G samples past the frame boundary (its cut offset); this run
    // ends on the boundary again, so that cut offsets do not pile up into a drift of the output
    // against the path.
    long s = st.run * e.frame - e.lastCut;
    const long w = st.frames * e.frame + e.residual;
    if (e.mode == kModeRatio && e.firstStep && w < 0) s += 2 * e.frame;
    // 7.
    long v = e.c + s;
    long o = e.out + std::max(s, 0L);
    const long limit = (e.mode == kModePath && e.done) ? o : e.newLength;
    if (o > limit) {
        v -= o - limit;
        o = limit;
        e.done = true;
    }
    // 8.
    int cut = 0;
    if (e.hold.active && !e.done && v < e.origLength) {
        cut = HoldJoin(e, st, v, o, w);
    } else if (v < e.origLength) {
        e.c = std::max(e.c, 0L);
        v = std::max(v, 0L);
        FindEditPoint(static_cast<int>(w), static_cast<int>(v), &cut, &e.jump, &e.status);
        if (e.status == ds::kStatusOK) {
            const EditPointInfo& info = LastEditPointInfo();
            LogEdit(v + cut, o + cut, e.jump, info.kind, info.period, info.correlation);
        }
    } else {
        cut = 0;
        v = e.origLength;
        e.done = true;
    }
    // 9.
    e.residual = w - e.jump;
    // 10.
    const long t = v + cut - e.c;
    if (t > 0 && e.status == ds::kStatusOK) {
        const bool crossfade = (gain != e.previousGain) || e.jumped;
        DebugLog("TimeMod Edit");
        ++e.segments;
        if (e.pipe) {
            e.pipe->Put({e.c, t, gain, crossfade ? 1L : 0L, e.done, e.rate, gEditLog ? gEditLog->size() : 0});
        } else {
            const int32_t st2 = e.writer->WriteSegment(e.audio, e.c, t, gain, crossfade ? 1 : 0, e.done, e.rate);
            if (st2 != ds::kStatusOK) e.status = st2;
        }
    }
    // 11.
    e.c = v + cut + e.jump;
    e.lastCut = cut;
    e.out = o + cut;
    // The next segment does not continue where this one ended: blend the join.
    e.jumped = (cut != e.jump) || e.jump != 0;
}

// Step 12: cancellation, checked at most every half second from the start of the loop.
void CheckCancel(EditLoop& e) {
    const uint32_t now = TickCount();
    if (now - e.lastCheck < kCancelCheckTicks) return;
    e.lastCheck = now;
    if (AppProgress.IsCancel(std::max(e.c, 0L))) {
        e.status = ds::kStatusCancelled;
        e.done = true;
    }
}

// Steps 2 to 13 of the edit loop (a ratio of exactly 1 is step 1, in RunEditStage).
void RunEditLoop(EditLoop& e) {
    AppProgress.SetSteps(e.origLength);
    const int32_t first = FirstFrame(&e.done, &e.status);
    if (!e.done && e.status == ds::kStatusOK) {
        e.c = static_cast<long>(first - 1) * e.frame;
        e.lastCheck = TickCount();
        do {
            // A segment the writer's thread could not write ends the loop, as it does at once
            // without the thread.
            if (e.pipe && e.pipe->Failed() != ds::kStatusOK) break;
            Step st = NextStep(e);
            UpdateHold(e, st);
            const float gain = SegmentGain(e, st);
            if (e.status == ds::kStatusOK) EditAndWrite(e, st, gain);
            CheckCancel(e);
            e.p3 = e.p2;
            e.p2 = e.p1;
            e.p1 = st.l;
            e.previousGain = gain;
            e.firstStep = false;
        } while (!e.done && e.status == ds::kStatusOK);
        DebugLog("TimeMod segments: %ld", e.segments);
    }
    // A cancel seen by the final check after the loop is honoured too.
    if (e.status == ds::kStatusOK && AppProgress.IsCancel(e.origLength)) e.status = ds::kStatusCancelled;
}

// Stage 4.
int32_t RunEditStage(CTMAudio* audio, CTMAudioWrite* writer, long origLength, long newLength, long r, long frame,
                     unsigned mode, const TimeModParams& p) {
    if (mode == kModeRatio && newLength == origLength) return writer->WriteSegment(audio, 0, origLength, 1.0f, 0, true, r);
    EditLoop e;
    e.audio = audio;
    e.writer = writer;
    e.mode = mode;
    e.rate = r;
    e.frame = frame;
    e.origLength = origLength;
    e.newLength = newLength;
    e.noiseLevel = p.noiseLevel;
    SegmentPipe pipe(writer, audio);
    if (gSegmentThreads && pipe.Start()) e.pipe = &pipe;
    RunEditLoop(e);
    if (e.pipe) {
        // The first failure in the order of the segments: the writer's, when it failed, came
        // before anything the loop met after handing the segment over.
        size_t logSize = 0;
        const int32_t written = pipe.Finish(&logSize);
        if (written != ds::kStatusOK) {
            e.status = written;
            if (gEditLog && gEditLog->size() > logSize) gEditLog->resize(logSize);
        }
    }
    return e.status;
}

}  // namespace

int32_t TimeMod(CTMAudio* audio, long origLength, long newLength, unsigned rate, unsigned mode,
                TimeModParams* params) {
    DebugLog("DoTimeMod Entry");
    const TimeModParams& p = params ? *params : DefaultTimeModParams();
    const long r = static_cast<long>(rate);
    const long frame = r * 10 / 1000;  // F: 441 at 44100 Hz
    if (mode == kModePath || newLength < 0) newLength = kUnboundedLength;
    gFrameLength = frame;

    // 1. Crossfade length and the edit-point finder.
    int32_t status = InitialiseEdit(audio, p, r, frame);

    // 2. The segment writer.
    CTMAudioWrite* writer = nullptr;
    if (status == ds::kStatusOK) writer = new CTMAudioWrite(audio, gCrossFadeLength);

    // 3. The frame walker.
    bool walkerStarted = false;
    const bool lengthening = mode == kModeRatio && newLength > origLength;
    if (status == ds::kStatusOK) {
        StartNextFrame(origLength, newLength + (lengthening ? 2 * frame : 0), &status);
        walkerStarted = true;
    }

    // 4. The edit loop.
    bool loopEntered = false;
    if (status == ds::kStatusOK) {
        loopEntered = true;
        status = RunEditStage(audio, writer, origLength, newLength, r, frame, mode, p);
    }

    // Undo, last stage first.
    if (loopEntered) {
        int32_t st = ds::kStatusOK;
        EndNextFrame(&st);
    }
    if (walkerStarted) FreeFindEditPoint();
    if (writer) {
        const int32_t st = writer->CloseWriteSegment(audio);
        if (status == ds::kStatusOK) status = st;
        delete writer;
    }
    // The finder's buffer is allocated in stage 1; release it even when stage 3 was not reached.
    FreeFindEditPoint();
    DebugLog("DoTimeMod Exit");
    return status;
}

namespace {

// Steps 2 and 3 of TimeModEntry: the master file, whose channel 0, scaled to 16 bits, is analysed
// for the edit points; *rate and *origLength (and *newLength in ratio mode) from it.
int32_t OpenMaster(CTMAudio* audio, const VAudioRegion* region, long regionStart, unsigned mode, float ratio,
                   int* rate, long* origLength, long* newLength) {
    CFileName* masterName = audio->GetMasterFileName();
    if (!masterName || masterName->Empty()) masterName = audio->GetInputFileName(0);
    CAudioFile* master = (masterName && !masterName->Empty()) ? CAudioFile::CreateFromFile(*masterName, nullptr, false)
                                                              : nullptr;
    if (!master) return kStatusAudioFileUnavailable;
    gMasterPath = masterName->GetFullPath();
    audio->SetMasterFile(master);
    int bytes = 0;
    int channels = 0;
    master->GetInformation(&bytes, rate, &channels);
    auto* analysis = new CAudioChannel;
    analysis->ScaleTo16();
    audio->SetAnalysisChannel(analysis);
    const int32_t status = analysis->Attach(static_cast<const CAudioFile*>(master), 0, kChannelBuffer, regionStart);
    const long end =
        std::min(region ? static_cast<long>(region->end) : master->GetSamples(), master->GetSamples());
    *origLength = std::max(end - regionStart, 0L);
    if (mode == kModeRatio) *newLength = static_cast<long>(*origLength * ratio + 0.5);
    return status;
}

// Step 4 of TimeModEntry: the inputs and their outputs, channel by channel.
int32_t OpenInputsAndOutputs(CTMAudio* audio, const VAudioRegion* region, long regionStart, long origLength,
                             long newLength) {
    int32_t status = ds::kStatusOK;
    for (int i = 0; status == ds::kStatusOK; ++i) {
        CFileName* inName = audio->GetInputFileName(i);
        if (!inName || inName->Empty()) break;
        CAudioFile* in = CAudioFile::CreateFromFile(*inName, nullptr, false);
        if (!in) return kStatusAudioFileUnavailable;
        audio->AddInputFile(in);
        int bytes = 0;
        int inRate = 0;
        int channels = 0;
        in->GetInformation(&bytes, &inRate, &channels);
        long length = in->GetSamples();
        // Every input stops at the region end, not only the master: the second Dub copy of a
        // stereo Dub is zero-padded past the selection, and editing that tail would make Aligned 2
        // longer than Aligned.
        if (region) length = std::min(length, static_cast<long>(region->end));

        CFileName* outName = audio->GetOutputFileName(i);
        if (!outName || outName->Empty()) continue;  // read, but nothing to write
        CAudioFile* out = in->CreateSimilar();
        const int outBytes = (in->GetRangeBits() + 7) / 8;
        status = out->OpenWrite(*outName, outBytes, inRate, channels, 0);
        if (status != ds::kStatusOK) {
            delete out;
            break;
        }
        audio->AddOutputFile(out);
        out->PreAllocate(newLength < 0 ? origLength : newLength);
        for (int c = 0; c < channels && status == ds::kStatusOK; ++c) {
            auto* inChannel = new CAudioChannel;
            auto* outChannel = new CAudioChannel;
            audio->AddInputChannel(inChannel);
            audio->AddOutputChannel(outChannel);
            status = inChannel->Attach(static_cast<const CAudioFile*>(in), c, kChannelBuffer, regionStart);
            if (status == ds::kStatusOK) status = outChannel->Attach(out, c, kChannelBuffer, 0);
            audio->SetOrigLength(length - regionStart);
        }
    }
    return status;
}

// Step 6 of TimeModEntry: the channels detached and deleted, the files closed (as failed when
// the edit failed); returns the closing status.
int32_t ReleaseEdit(CTMAudio* audio, bool failed) {
    // The editor made the channels; when the bag does not own them, they are deleted here.
    std::vector<CAudioChannel*> made;
    if (!audio->OwnsChannels()) {
        for (int i = 0; i < audio->GetNumberOfInputChannels(); ++i) made.push_back(audio->GetInputChannel(i));
        for (int i = 0; i < audio->GetNumberOfOutputChannels(); ++i) made.push_back(audio->GetOutputChannel(i));
        made.push_back(audio->GetAnalysisChannel());
    }
    audio->DetachAndDeleteAllChannels();
    for (CAudioChannel* c : made) delete c;
    return audio->CloseAndDeleteAllFiles(failed);
}

}  // namespace

int32_t TimeModEntry(CTMAudio* audio, VAudioRegion* region, float ratio, CPathFile* path) {
    DebugLog("TimeMod Entry");
    int32_t status = ds::kStatusOK;
    // 1.
    const unsigned mode = SetTM_Mode(ratio, path, &status);
    long origLength = 0;
    long newLength = -1;
    int rate = 0;
    const long regionStart = region ? static_cast<long>(region->start) : 0;
    // 2, 3.
    if (status == ds::kStatusOK)
        status = OpenMaster(audio, region, regionStart, mode, ratio, &rate, &origLength, &newLength);
    // 4.
    if (status == ds::kStatusOK) status = OpenInputsAndOutputs(audio, region, regionStart, origLength, newLength);
    // 5.
    if (status == ds::kStatusOK) {
        TimeModParams params = DefaultTimeModParams();
        status = TimeMod(audio, origLength, newLength, static_cast<unsigned>(rate), mode, &params);
    }
    // 6.
    const int32_t closeStatus = ReleaseEdit(audio, status != ds::kStatusOK);
    return status != ds::kStatusOK ? status : closeStatus;
}

bool IsTimeDomainRate(int rate) {
    for (int supported : kTimeDomainRates)
        if (rate / 100 == supported / 100) return true;
    return false;
}

void SetTimeModThreads(bool on) { gSegmentThreads = on; }
bool TimeModThreads() { return gSegmentThreads; }
