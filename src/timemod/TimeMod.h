// The time-domain editor: renders the Aligned Dub by cutting and splicing the Dub itself.
//
// The editor walks the warp path frame by frame (frames of rate / 100 samples), copies each run
// of consecutive Dub frames unchanged and, wherever the path repeats or skips Dub frames, makes
// one edit: a jump backwards (to lengthen) or forwards (to shorten) in the Dub.  The edit-point
// finder (EditPoint.h) turns each wanted jump into a whole number of pitch periods in voiced
// sound, or a join of matching zero crossings in noise and silence; the segment writer
// (TMAudio.h) writes the segments with crossfades.  All channels of all Dub files are cut at the
// same places, decided on channel 0 of the master file.  The part of each wanted jump that an
// edit does not realise is carried into the next edit, so the output follows the path on average.
//
// Supported rates: kTimeDomainRates below (each stands for its class: rate / 100 the same).
// The editor keeps module-wide state (walker, finder, crossfade length): one edit at a time, on
// one thread.  Progress is reported to AppProgress (steps = samples of the Dub region) and
// cancellation is checked there at most every half second.
#pragma once
#include <cstdint>
#include <vector>

class CTMAudio;
class CPathFile;
struct VAudioRegion;

// The sample rates the editor works at; a rate is supported when rate / 100 equals one of theirs
// (the low-pass tables of the edit-point finder are chosen that way).
inline constexpr int kTimeDomainRates[] = {22050, 24000, 32000, 44000, 44100, 48000, 88200, 96000, 176400, 192000};
bool IsTimeDomainRate(int rate);

// The editor's tuning record; the editor always uses DefaultTimeModParams().
struct TimeModParams {
    double silenceLevel = 30.0;    // mean |sample| (16-bit scale) below which a frame is unvoiced
    double noiseLevel = 250.0;     // ... below which a frame with many crossings is unvoiced
    int32_t fineTuning = 0;        // non-zero: refine voiced jumps at the full rate
    int32_t voicedCrossingLimit = 35;  // weakly periodic frames with more crossings are unvoiced
    int32_t noiseCrossingCount = 50;   // see noiseLevel
    uint32_t crossfade = 30;       // crossfade length, tenths of a millisecond (3 ms)
};

const TimeModParams& DefaultTimeModParams();

// Renders the outputs named in `audio` from its inputs.
//   audio: input file names (one per Dub file), output file names (parallel; an empty or missing
//          output name means that input is read but not written), optional master file name
//          (else input 0).  The editor opens, fills and closes the files; on return the bag holds
//          no files or channels.  On failure every output is closed as failed and removed.
//   region: the Dub selection; start and end in samples of the input files.
//   ratio:  < 0 follows `path`; >= 0 asks for a constant stretch by that factor (0.5 .. 4).
//   path:   the warp path, one Dub frame number (sign = voiced/silent) per Aligned frame; read
//           only.  Required when ratio < 0.
// Returns 0, or the first failure: 121 no path, 114/115 ratio out of range, 117 unsupported
// sampling rate, 2040 an input cannot be opened, 120 a path entry cannot be read, 2033 cancelled,
// or a file-layer status.
int32_t TimeModEntry(CTMAudio* audio, VAudioRegion* region, float ratio, CPathFile* path);

// The edit itself, on files and channels already in `audio` (TimeModEntry sets them up).
//   origLength: samples of the Dub region; newLength: wanted output length in ratio mode, -1 for
//   unbounded (path mode is always unbounded).  mode: 1 constant ratio, 2 path.
// Returns 0 or the first failure; the caller closes the files.
int32_t TimeMod(CTMAudio* audio, long origLength, long newLength, unsigned rate, unsigned mode,
                TimeModParams* params);

// The edit log: every edit the loop decides, in order (the list is a pure function of the input
// audio and the path).  kind is an EditPointKind (EditPoint.h) or kEditRoomTone for a join inside
// a long hold of a pause.  Null (the default) keeps no log; the log is not owned.
constexpr int32_t kEditRoomTone = 5;
struct TimeModEdit {
    long input;         // input position of the cut, samples from the region start
    long output;        // output position of the join
    long jump;          // input samples jumped after the cut (> 0 forward, 0 no join)
    int32_t kind;
    int32_t period;     // samples: the finder's period or pseudo-period (0 for room tone)
    float correlation;  // voiced: normalised correlation across the join
};
void SetTimeModEditLog(std::vector<TimeModEdit>* log);

// The segment writer on a thread of its own beside the edit loop (on by default).  Off writes
// every segment on the calling thread; the outputs and the edit log are the same.
void SetTimeModThreads(bool on);
bool TimeModThreads();

// Chooses the mode for a ratio and remembers the path (read index reset to 0).
// ratio < 0: returns 2 (path); *status = 121 if path is null.  ratio >= 0: returns 1 (ratio);
// *status = IsRequestedModOK(ratio).
unsigned SetTM_Mode(float ratio, CPathFile* path, int32_t* status);

// 114 if ratio > 4, 115 if ratio < 0.5, else 0.
int32_t IsRequestedModOK(float ratio);

// The crossfade length L of the current edit, in samples.
long EnqCrossFadeLength();

// Accepted and ignored: cancellation goes through AppProgress.
void TimeModAbort(unsigned* status);
void TimeModPause(unsigned char pause);

// The frame walker (module-wide; reset by SetTM_Mode and StartNextFrame).  Frames are Dub frame
// numbers counted from 1.  In path mode the last two path entries are never used as frames.
void StartNextFrame(long origLength, long newLength, int32_t* status);
// The first frame; *done when the path has no usable entry.
int32_t FirstFrame(bool* done, int32_t* status);
// Reads the path until the run of consecutive frames breaks.  *run: frames in the finished run;
// *jump: frames skipped (> 0) or gone back (< 0; -1 repeats); *done at the end of the path.
// Returns the frame that starts the next run (also CurrentFrameNo()).
int32_t NextFrame(int32_t* run, int32_t* jump, bool* done, int32_t* status);
// The same, but a run ends after at most `longest` frames (then *jump is 0): the editor's way of
// trying an edit again a frame later while part of a wanted jump is carried.
int32_t NextFrameWithin(int32_t longest, int32_t* run, int32_t* jump, bool* done, int32_t* status);
int32_t CurrentFrameNo();
// Path mode: the path entry that gave the current frame (the last entry read) is <= 0, or no
// entry has been read.  Always false in ratio mode.
bool IsCurrentFrameSilent();
void EndNextFrame(int32_t* status);
