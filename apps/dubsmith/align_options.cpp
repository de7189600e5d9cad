/*
 * Turns the `align` command line into an AlignOptions and converts time ranges in seconds to
 * sample positions. Parsing makes one pass over the arguments, gathering file names and options in
 * any order, then checks the rules that depend on several of them together. Results are built in
 * local copies and handed over on success, so a failed parse leaves the caller's structure as it
 * was. Ranges stay in seconds at first, because converting them takes a sample rate and a frame
 * count that the command line does not give.
 */
#include "align_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>

namespace align_cli {

namespace {

// Accepts a finite, non-negative decimal that fills the whole text, such as "2.5" or "1e-3";
// `value` is untouched on failure.
bool ParseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod reports an out-of-range number through errno but does not clear it on success, so an
    // old error would otherwise reject good text.
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v) || v < 0.0) return false;
    // strtod accepts hexadecimal floats and leading blanks; seconds are plain decimals.
    for (const char* p = begin; *p; ++p) {
        // The signs stay allowed for exponents; a negative number has already been refused above.
        // "0x10" fails here on the 'x' and " 5" on the blank, though strtod takes both.
        if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' ||
              *p == '-'))
            return false;
    }
    value = v;
    return true;
}

bool ParseInteger(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading blanks, hence the test of the first character. Text without digits,
    // such as "abc", leaves `end` at its start and fails the test for the terminator.
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // The limits keep the value well inside int, so the cast below cannot change it; callers apply
    // their own tighter range.
    if (v < -1000000 || v > 1000000) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

// Exactly one colon is needed, with a number on at least one side. "2.5:" sets the start and
// leaves the end at its default, ":" is refused, and "5:5" is refused because the end must come
// after the start.
bool ParseSecondsRange(const std::string& text, SecondsRange& range) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    const std::string a = text.substr(0, colon);
    const std::string b = text.substr(colon + 1);
    if (a.empty() && b.empty()) return false;
    SecondsRange r;
    r.set = true;
    if (!a.empty() && !ParseSeconds(a, r.start)) return false;
    if (!b.empty()) {
        if (!ParseSeconds(b, r.end)) return false;
        if (r.end <= r.start) return false;
    }
    range = r;
    return true;
}

// Gives a half-open range of samples, start included and end excluded. At 44100 Hz with 60000
// frames, 0.5:1.5 gives start 22050, and the end, 66150, is cut to 60000. The outputs describe a
// usable selection only when the result is Fits.
RangeFit SecondsRangeToSamples(const SecondsRange& range, double rate, int64_t frames, int64_t& start, int64_t& end) {
    start = 0;
    end = frames;
    if (!range.set) return frames > 0 ? RangeFit::Fits : RangeFit::Empty;
    const double first = range.start * rate;
    // The comparison is made in double before rounding, so a huge time cannot overflow the
    // conversion to an integer.
    if (!(first < double(frames))) return RangeFit::StartsAfterEnd;
    start = std::llround(first);
    // A negative end stands for an open one and leaves `end` at the file's length.
    if (range.end >= 0.0) {
        const double last = range.end * rate;
        end = last < double(frames) ? std::llround(last) : frames;
    }
    // Rounding can push a start that passed the first test up to the end: 999.6 of 1000 frames
    // becomes 1000.
    if (start >= frames) return RangeFit::StartsAfterEnd;
    // A very short range can round to nothing: 0.00001:0.00002 at 8000 Hz gives 0.08 and 0.16,
    // both sample 0, so it is Empty.
    return end > start ? RangeFit::Fits : RangeFit::Empty;
}

// Unlike a range, a pair needs both numbers, and their order is not checked: "3:1" is a valid
// waypoint. The caller adds the order test for protected blocks.
bool ParseSecondsPair(const std::string& text, SecondsPair& pair) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    SecondsPair p;
    if (!ParseSeconds(text.substr(0, colon), p.first) || !ParseSeconds(text.substr(colon + 1), p.second))
        return false;
    pair = p;
    return true;
}

// Returns a string literal, so the caller must not free it. The option names, limits and defaults
// here are plain text; a change in ParseAlignOptions has to be repeated by hand.
const char* AlignUsageText() {
    return "Usage: dubsmith align GUIDE.wav DUB.wav -o OUT.wav [options]\n"
           "\n"
           "Aligns the Dub to the Guide: the words of OUT.wav start and end where the Guide's do.\n"
           "OUT.wav is 24-bit PCM at the Dub's sample rate with one channel per Dub channel (at most\n"
           "two) and lies on the Guide's time line: sample n of OUT.wav plays with sample n of GUIDE.wav.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE       the Aligned WAV file to write (required; never one of the inputs)\n"
           "  --preset N              flexibility preset 1..10 (1-5 basic, 6-10 advanced); default 8\n"
           "  --method time|harmonic  editing method: the time-domain editor (default) or the\n"
           "                          harmonic resynthesis\n"
           "  --guide-range S:E       selection in the Guide, seconds (default: the whole file)\n"
           "  --dub-range S:E         selection in the Dub, seconds (default: the whole file)\n"
           "  --waypoint G:D          Guide time G must map to Dub time D, seconds; repeatable\n"
           "                          (advanced presets only)\n"
           "  --protect S:E           a protected block of the Dub, seconds; repeatable (advanced\n"
           "                          presets only)\n"
           "  --auto-waypoints        propose waypoints automatically before aligning (advanced\n"
           "                          presets only)\n"
           "  --path-out FILE         write the warp path, one signed entry per line\n"
           "  --report FILE           write a report row (status, durations, time taken, largest\n"
           "                          stretch and squeeze): CSV, or JSON when FILE ends in .json\n"
           "  --waypoints-out FILE    write every waypoint used (given and proposed), one\n"
           "                          \"GUIDE_SECONDS DUB_SECONDS\" line each (advanced presets only)\n"
           "  --editor-png FILE       after the render, draw the editor (625 x 350) as a PNG file\n"
           "  --keep-tail             keep the Dub's tail that runs on past the Guide selection's end\n"
           "                          (by default the Aligned audio covers the Guide selection exactly)\n"
           "  --refine                align again with the precision aligner: a search over the whole\n"
           "                          pair on level- and speaker-normalised features (any preset;\n"
           "                          off by default)\n"
           "  --verbose               say what the precision aligner did\n"
           "  --quiet                 no progress bar\n"
           "  -h, --help              show this text\n"
           "  -V, --version           show the version\n"
           "\n"
           "A range may leave one end open (\"2.5:\" or \":10\"); an end past the end of the file\n"
           "is the end of the file.\n"
           "Exit status: 0 success, 1 processing failure, 2 usage error, 130 cancelled.\n";
}

// Stops at the first error, or at a help or version request, without looking at later arguments.
// `options` is written just before Run is returned, and `error` is set on a usage error.
ParseOutcome ParseAlignOptions(int argc, char** argv, AlignOptions& options, std::string& error) {
    AlignOptions o;
    std::vector<std::string> positional;
    bool endOfOptions = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // A lone "-" and an empty argument count as file names here; the empty one is refused
        // after the loop. A file whose name starts with '-' can be given after "--".
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasInlineValue = false;
        // The name=value form is for long options; "-o=x" stays whole and ends as an unknown
        // option. The split is at the first '=', so "--output=a=b" gives the value "a=b".
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasInlineValue = true;
            }
        }
        // Uses the inline value if there is one, otherwise advances `i` so that the loop does not
        // see the next argument again. That argument is taken even when it starts with '-': "-o
        // --quiet" names a file "--quiet".
        auto takeValue = [&](std::string& out) -> bool {
            if (hasInlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Makes "--quiet=1" an error rather than dropping the value unnoticed.
        auto noValue = [&]() -> bool {
            if (hasInlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };

        std::string v;
        if (name == "-h" || name == "--help") {
            if (!noValue()) return ParseOutcome::UsageError;
            return ParseOutcome::ShowHelp;
        } else if (name == "-V" || name == "--version") {
            if (!noValue()) return ParseOutcome::UsageError;
            return ParseOutcome::ShowVersion;
        } else if (name == "-o" || name == "--output") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            if (v.empty()) {
                error = "option " + name + " needs a file name";
                return ParseOutcome::UsageError;
            }
            // A second output file is an error, whereas a repeated --preset, --method or range
            // simply replaces the earlier one.
            if (!o.outputPath.empty()) {
                error = "the output file is given twice";
                return ParseOutcome::UsageError;
            }
            o.outputPath = v;
        } else if (name == "--preset") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            int p = 0;
            // ParseInteger must come first, since `p` is still 0 when it fails and the message
            // quotes the text as typed.
            if (!ParseInteger(v, p) || p < 1 || p > 10) {
                error = "--preset must be a whole number from 1 to 10, not '" + v + "'";
                return ParseOutcome::UsageError;
            }
            o.preset = p;
        } else if (name == "--method") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            if (v == "time") {
                o.method = EditMethod::Time;
            } else if (v == "harmonic") {
                o.method = EditMethod::Harmonic;
            } else {
                error = "--method must be 'time' or 'harmonic', not '" + v + "'";
                return ParseOutcome::UsageError;
            }
        } else if (name == "--guide-range" || name == "--dub-range") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            SecondsRange r;
            if (!ParseSecondsRange(v, r)) {
                error = name + " must be S:E in seconds with 0 <= S < E, not '" + v + "'";
                return ParseOutcome::UsageError;
            }
            (name == "--guide-range" ? o.guideRange : o.dubRange) = r;
        } else if (name == "--waypoint") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            SecondsPair p;
            if (!ParseSecondsPair(v, p)) {
                error = "--waypoint must be G:D in seconds, not '" + v + "'";
                return ParseOutcome::UsageError;
            }
            // Repeats add up in the order given, without sorting or removal of duplicates.
            o.waypoints.push_back(p);
        } else if (name == "--protect") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            SecondsPair p;
            // ParseSecondsPair fills `p` before the order test reads it; "2:2" is refused as an
            // empty block.
            if (!ParseSecondsPair(v, p) || p.second <= p.first) {
                error = "--protect must be S:E in seconds with S < E, not '" + v + "'";
                return ParseOutcome::UsageError;
            }
            o.protect.push_back(p);
        } else if (name == "--auto-waypoints") {
            if (!noValue()) return ParseOutcome::UsageError;
            o.autoWaypoints = true;
        } else if (name == "--path-out") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            if (v.empty()) {
                error = "option --path-out needs a file name";
                return ParseOutcome::UsageError;
            }
            o.pathOutPath = v;
        } else if (name == "--report") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            if (v.empty()) {
                error = "option --report needs a file name";
                return ParseOutcome::UsageError;
            }
            o.reportPath = v;
        } else if (name == "--waypoints-out") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            if (v.empty()) {
                error = "option --waypoints-out needs a file name";
                return ParseOutcome::UsageError;
            }
            o.waypointsOutPath = v;
        } else if (name == "--editor-png") {
            if (!takeValue(v)) return ParseOutcome::UsageError;
            if (v.empty()) {
                error = "option --editor-png needs a file name";
                return ParseOutcome::UsageError;
            }
            o.editorPngPath = v;
        } else if (name == "--keep-tail") {
            if (!noValue()) return ParseOutcome::UsageError;
            o.keepTail = true;
        } else if (name == "--refine") {
            if (!noValue()) return ParseOutcome::UsageError;
            o.refine = true;
        } else if (name == "--verbose" || name == "-v") {
            if (!noValue()) return ParseOutcome::UsageError;
            o.verbose = true;
        } else if (name == "--quiet" || name == "-q") {
            if (!noValue()) return ParseOutcome::UsageError;
            o.quiet = true;
        } else {
            error = "unknown option '" + arg + "'";
            return ParseOutcome::UsageError;
        }
    }

    // Counted after the loop because file names and options may be mixed; the first name is the
    // Guide and the second the Dub.
    if (positional.size() < 2) {
        error = positional.empty() ? "the Guide and Dub files are missing" : "the Dub file is missing";
        return ParseOutcome::UsageError;
    }
    if (positional.size() > 2) {
        error = "unexpected argument '" + positional[2] + "'";
        return ParseOutcome::UsageError;
    }
    o.guidePath = positional[0];
    o.dubPath = positional[1];
    if (o.guidePath.empty() || o.dubPath.empty()) {
        error = "empty file name";
        return ParseOutcome::UsageError;
    }
    if (o.outputPath.empty()) {
        error = "no output file: give -o OUT.wav";
        return ParseOutcome::UsageError;
    }
    // The editor offers waypoints, protected blocks and automatic waypoints only in advanced mode.
    if (!o.IsAdvanced()) {
        // These checks wait until the whole line is read, since --preset may follow the option it
        // affects: "--waypoint 1:2 --preset 3" fails here, while with --preset 7 it passes.
        if (!o.waypoints.empty()) {
            error = "--waypoint needs an advanced preset (6..10)";
            return ParseOutcome::UsageError;
        }
        if (!o.protect.empty()) {
            error = "--protect needs an advanced preset (6..10)";
            return ParseOutcome::UsageError;
        }
        if (o.autoWaypoints) {
            error = "--auto-waypoints needs an advanced preset (6..10)";
            return ParseOutcome::UsageError;
        }
        if (!o.waypointsOutPath.empty()) {
            error = "--waypoints-out needs an advanced preset (6..10)";
            return ParseOutcome::UsageError;
        }
    }
    // The one place where the caller's structure changes, after the last check has passed.
    options = o;
    return ParseOutcome::Run;
}

}  // namespace align_cli
