// Command line of `dubsmith align`: the options, their parsing and the usage text.
//
//   dubsmith align GUIDE.wav DUB.wav -o OUT.wav [options]
//
// Parsing checks everything that can be checked without opening a file: option names, number
// syntax, ranges that are empty or reversed, presets outside 1..10, options that the chosen
// settings mode does not offer (waypoints and protected blocks exist only with the advanced
// presets 6..10, as in the editor).  Checks against the files' lengths come later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options/CommandOptions.h"
#include "core/Units.h"

namespace align_cli {

// A stretch of a file in seconds.  An open end (written "S:" or ":E") runs to that end of the file.
// A side given as a time code ("HH:MM:SS:FF" or "HH:MM:SS.sss") keeps its text until the file's
// time stamp is known (ResolveTimeCodes), which turns it into seconds of the file.
struct SecondsRange {
    bool set = false;       // false: the whole file
    double start = 0.0;     // seconds from the start of the file
    double end = -1.0;      // seconds; negative: to the end of the file
    std::string startCode, endCode;  // non-empty: a time code still to resolve
};

struct SecondsPair {
    double first = 0.0;
    double second = 0.0;
    std::string firstCode, secondCode;  // non-empty: a time code still to resolve
};

enum class EditMethod { Time = 0, Harmonic = 1 };

struct AlignOptions {
    std::string guidePath;
    std::string dubPath;
    std::string outputPath;
    int preset = ds::kDefaultPreset;      // flexibility preset 1..10; 1-5 basic, 6-10 advanced
    EditMethod method = EditMethod::Time;
    SecondsRange guideRange;
    SecondsRange dubRange;
    std::vector<SecondsPair> waypoints;   // Guide time -> Dub time, seconds of each file
    std::vector<SecondsPair> protect;     // protected blocks of the Dub, seconds of the Dub file
    bool autoWaypoints = false;
    std::string pathOutPath;              // empty: no warp-path listing
    std::string reportPath;               // empty: no report row
    std::string waypointsOutPath;         // empty: no waypoint listing
    std::string editorPngPath;            // empty: no picture of the editor
    bool quiet = false;
    bool keepTail = false;                // keep the Dub's tail past the Guide selection's end
    bool refine = false;                  // the optional refinement pass after the preset's search
    bool refineSlopeLimit = false;        // ... with the preset's step limit inside words
    bool verbose = false;                 // say what the refinement did
    std::string fps = "25";               // frame rate of the time codes in ranges and marks
    bool fullLength = false;              // the output on the whole Guide file's time line
    std::string bits = "24";              // output samples: "16", "24" or "32f"
    int guideChannel = 0;                 // 1-based; 0: not chosen (the capture keeps every channel)
    std::vector<int> dubChannels;         // 1-based; empty: not chosen (the first two are aligned)

    bool IsAdvanced() const { return preset > ds::kLastBasicPreset; }
};

using ParseOutcome = ds_options::ParseOutcome;

// argv[0] is the subcommand's own name ("align").
ParseOutcome ParseAlignOptions(int argc, char** argv, AlignOptions& options, std::string& error);

const char* AlignUsageText();

// Stores one option's value (long name without "--", as the option table names it) after checking
// it against the table: the command line and the batch list's columns go through here alike.
bool ApplyAlignOption(const std::string& name, const std::string& value, AlignOptions& options, std::string& error);

// What can be checked of a whole set of options before a file is opened: an output is given, the
// options of the advanced presets are not used with a basic one.
bool CheckAlignOptions(const AlignOptions& options, std::string& error);

// "S:E" with S and E in seconds; either side may be empty for an open end.  False on bad syntax,
// a negative value or an empty or reversed stretch.
bool ParseSecondsRange(const std::string& text, SecondsRange& range);

// A range in seconds as samples [start, end) of a file of `frames` samples at `rate` Hz.  The
// arithmetic stays in floating point until the values are known to lie within the file, so no
// number of seconds can overflow a sample count: an end past the file is the file's end.
enum class RangeFit { Fits, StartsAfterEnd, Empty };
RangeFit SecondsRangeToSamples(const SecondsRange& range, double rate, int64_t frames, int64_t& start, int64_t& end);

// "A:B", both numbers required and not negative.
bool ParseSecondsPair(const std::string& text, SecondsPair& pair);

// Turns the time codes of the ranges and marks into seconds of their files: a time code counts
// from midnight in the time of the file's own time stamp (its Broadcast WAV TimeReference,
// `guideStamp` and `dubStamp` in seconds; 0 without one), at the frame rate of --fps.  False with
// `error` naming the option when a time code is not valid at that rate, lies before the file's
// start, or leaves a range empty or reversed.
bool ResolveTimeCodes(AlignOptions& options, double guideStamp, double dubStamp, std::string& error);
bool HasTimeCodes(const AlignOptions& options);

}  // namespace align_cli
