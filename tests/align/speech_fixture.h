// Speech-like test material for the aligner: words of harmonic syllables with moving formants,
// onset noise bursts, pauses and background noise, rendered twice from one script with different
// timing (the Guide and the Dub), so that the time map between them is known exactly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CFilterFile;
class CPathFile;

namespace alignfix {

struct Syllable {
    double fraction;       // share of the word's duration
    double f0Start, f0End; // Hz, glides over the syllable
    int vowel;             // formant set 0..4
    double burst;          // onset noise burst strength (0: none)
};

struct Word {
    std::vector<Syllable> syllables;
};

// Timing of one rendering: when each word starts and how long it lasts (seconds).
struct Timing {
    std::vector<double> start;
    std::vector<double> duration;
    double total = 0.0;       // length of the rendering, seconds
    double gain = 1.0;        // applied to the speech
    double noiseRms = 0.0;    // background noise, fraction of full scale
    uint32_t noiseSeed = 1;
    // The voice: pitch and formants scaled (1: the script's own voice).
    double f0Scale = 1.0;
    double formantScale = 1.0;
    // Breaths: band-limited noise bursts (seconds), at `breathLevel` of full scale.
    std::vector<double> breathStart, breathDuration;
    double breathLevel = 0.008;
};

// `words` random words of 1..3 syllables.
std::vector<Word> MakeScript(int words, uint32_t seed);

// Guide timing: lead-in, then words of 0.25..0.7 s separated by pauses of 0.2..0.6 s.
Timing GuideTiming(const std::vector<Word>& script, double leadIn, uint32_t seed);

// Dub timing from the Guide's: each word's duration scaled by a factor from `factors` (cycled),
// pauses changed by the factors in `pauseFactors` (cycled), a different lead-in and tail.
Timing DubTiming(const Timing& guide, double leadIn, const std::vector<double>& factors,
                 const std::vector<double>& pauseFactors, double tail);

// Moves word `word` and every later word (and the end) by `seconds`: a pause changed by that much.
void ShiftFrom(Timing& timing, size_t word, double seconds);

// A breath of `duration` seconds ending `gap` seconds before word `word`, the pause before the word
// lengthened by duration + gap so that the breath has room.
void InsertBreath(Timing& timing, size_t word, double duration, double gap);

// Samples on the 24-bit integer scale (full scale 2^23).
std::vector<int> Render(const std::vector<Word>& script, const Timing& timing, int rate);

// A room and a worse line: a decaying noise tail (reverberation time rt60 seconds, `wet` of the
// dry level), mains hum at `humHz` and broadband noise (both as fractions of full scale).
void AddRoom(std::vector<int>& samples, int rate, double rt60, double wet, double humHz, double humLevel,
             double noiseRms, uint32_t seed);

// The Dub time (seconds) heard at Guide time t: linear inside each word and inside each pause.
double MapGuideToDub(const Timing& guide, const Timing& dub, double t);

// True when Guide time t lies inside a word (with `margin` seconds inside its edges).
bool InsideWord(const Timing& timing, double t, double margin);

// Runs the filter bank over the samples into `store` (opened in memory).  Returns its status.
int32_t Analyse(const std::vector<int>& samples, int rate, CFilterFile* store);

// Error figures of a path against the known map.
struct PathErrors {
    double median = 0;
    double p95 = 0;
    double worst = 0;
    double worstBoundary = 0;  // largest error at a word's first or last Guide frame
    int voicedFrames = 0;
};

// `path` holds one entry per Guide frame (signed Dub frame numbers from 1), possibly followed by
// the Dub's tail.  Measured over Guide frames inside words.
PathErrors MeasurePath(const std::vector<int>& path, const Timing& guide, const Timing& dub, int guideFrames);

// Word-boundary errors of a path in milliseconds: one per word start and word end of the Guide.
std::vector<double> BoundaryErrorsMs(const std::vector<int>& path, const Timing& guide, const Timing& dub,
                                     int guideFrames);

// Median, 95th percentile, worst and the shares within 20 and 50 ms of a set of errors (ms).
struct BoundaryFigures {
    double median = 0, p95 = 0, worst = 0, within20 = 0, within50 = 0;
    int count = 0;
};
BoundaryFigures SummariseBoundaries(std::vector<double> errors);

// Every entry of a warp path.
std::vector<int> PathEntries(const CPathFile& path);

}  // namespace alignfix
