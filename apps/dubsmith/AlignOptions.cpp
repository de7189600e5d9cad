/*
 * Turns the align command line into an AlignOptions and, later, its times into positions in the
 * files. ParseAlignOptions sends each value through ApplyAlignOption, which checks it against the
 * option table and stores it, and then lets CheckAlignOptions judge the whole set. Times given as
 * plain seconds become numbers at once, while time codes stay as text. ResolveTimeCodes converts
 * those when the files' time stamps are known, and it has to run before SecondsRangeToSamples,
 * which reads only the numbers.
 */
#include "AlignOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "options/CommandOptions.h"
#include "utils/TimeCode.h"

namespace align_cli {

namespace {

// Accepts the text only if strtod consumes all of it and the result is finite, in range and not
// negative. `value` is left untouched on failure.
bool ParseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v) || v < 0.0) return false;
    // strtod accepts hexadecimal floats and leading blanks; seconds are plain decimals.
    for (const char* p = begin; *p; ++p) {
        // The signs are allowed for exponents such as 1e-3; a negative number has been refused
        // above. The x of 0x10 fails here.
        if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' ||
              *p == '-'))
            return false;
    }
    value = v;
    return true;
}

}  // namespace

namespace {

// Handed to SplitTimePair as its test for a side in plain seconds.
bool IsPlainSeconds(const std::string& text) {
    double v = 0;
    return ParseSeconds(text, v);
}

// One side of a range or pair: plain seconds, or a time code kept as text.
bool ParseTimeSide(const std::string& text, double& seconds, std::string& code) {
    code.clear();
    if (LooksLikeTimeCode(text)) {
        code = text;
        return true;
    }
    return ParseSeconds(text, seconds);
}

}  // namespace

// Either side may be missing, but not both. "5:" keeps the end at -1, which means the end of the
// file, and ":5" keeps the start at 0. `range` is written only on success.
bool ParseSecondsRange(const std::string& text, SecondsRange& range) {
    std::string a, b;
    if (!SplitTimePair(text, IsPlainSeconds, a, b)) return false;
    if (a.empty() && b.empty()) return false;
    SecondsRange r;
    r.set = true;
    if (!a.empty() && !ParseTimeSide(a, r.start, r.startCode)) return false;
    if (!b.empty()) {
        if (!ParseTimeSide(b, r.end, r.endCode)) return false;
        // Order can be compared only when both sides are numbers. If either is a time code,
        // ResolveTimeCodes makes the comparison. ":0" is refused here, because its start is 0.
        if (r.startCode.empty() && r.endCode.empty() && r.end <= r.start) return false;
    }
    range = r;
    return true;
}

// At 48000 Hz with 96000 frames, 1.5 s to 100 s gives start 72000; the end, 4800000, is past the
// file and becomes 96000. An unset range covers the whole file, or is Empty when there are no
// frames.
RangeFit SecondsRangeToSamples(const SecondsRange& range, double rate, int64_t frames, int64_t& start, int64_t& end) {
    start = 0;
    end = frames;
    if (!range.set) return frames > 0 ? RangeFit::Fits : RangeFit::Empty;
    const double first = range.start * rate;
    // Compared as doubles before llround, whose result would be unspecified for a value too large
    // for its type. The negated form also turns away a NaN.
    if (!(first < double(frames))) return RangeFit::StartsAfterEnd;
    start = std::llround(first);
    if (range.end >= 0.0) {
        const double last = range.end * rate;
        end = last < double(frames) ? std::llround(last) : frames;
    }
    // Rounding can still carry a start onto the file's end: 95999.6 passes the test above and
    // becomes 96000.
    if (start >= frames) return RangeFit::StartsAfterEnd;
    // Two times less than a sample apart can round to the same sample, which counts as Empty.
    return end > start ? RangeFit::Fits : RangeFit::Empty;
}

// Unlike a range, a pair has no open side. The order of the two is not checked, since a waypoint's
// sides belong to different files.
bool ParseSecondsPair(const std::string& text, SecondsPair& pair) {
    std::string a, b;
    if (!SplitTimePair(text, IsPlainSeconds, a, b) || a.empty() || b.empty()) return false;
    SecondsPair p;
    if (!ParseTimeSide(a, p.first, p.firstCode) || !ParseTimeSide(b, p.second, p.secondCode)) return false;
    pair = p;
    return true;
}

bool HasTimeCodes(const AlignOptions& o) {
    for (const SecondsRange* r : {&o.guideRange, &o.dubRange})
        if (!r->startCode.empty() || !r->endCode.empty()) return true;
    for (const auto* list : {&o.waypoints, &o.protect})
        for (const SecondsPair& p : *list)
            if (!p.firstCode.empty() || !p.secondCode.empty()) return true;
    return false;
}

// Works in place and stops at the first error, so earlier sides may already be converted when it
// returns false. The frame rate is checked even if no time code was given.
bool ResolveTimeCodes(AlignOptions& o, double guideStamp, double dubStamp, std::string& error) {
    TimeCodeRate rate;
    if (!ParseTimeCodeRate(o.fps.c_str(), rate)) {
        error = "--fps must be 23.976, 24, 25, 29.97, 29.97df or 30, not '" + o.fps + "'";
        return false;
    }
    // Converts one side, leaving plain seconds alone. With a stamp of 36000 s, the code
    // 10:00:05:00 at 25 fps becomes 5 s into the file. Clearing the code marks the side as
    // resolved, so a second call would not subtract the stamp again.
    auto resolve = [&](std::string& code, double stamp, const char* option, const char* file, double& seconds) {
        if (code.empty()) return true;
        double t = 0;
        if (!ParseTimeCode(code.c_str(), rate, t)) {
            error = std::string(option) + ": '" + code + "' is not a time code at " + o.fps + " fps";
            return false;
        }
        seconds = t - stamp;
        // A tiny negative difference is taken as floating-point rounding at the file's very start
        // and raised to 0 below.
        if (seconds < -1e-9) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f", stamp);
            error = std::string(option) + ": " + code + " lies before the start of the " + file + " file (its time stamp is " +
                    FormatTimeCode(stamp, rate) + ", " + text + " s)";
            return false;
        }
        seconds = std::max(0.0, seconds);
        code.clear();
        return true;
    };
    struct RangeSide {
        SecondsRange* range;
        double stamp;
        const char* option;
        const char* file;
    };
    for (const RangeSide& r : {RangeSide{&o.guideRange, guideStamp, "--guide-range", "Guide"},
                               RangeSide{&o.dubRange, dubStamp, "--dub-range", "Dub"}}) {
        // Has to be read before resolving, which clears both codes.
        const bool coded = !r.range->startCode.empty() || !r.range->endCode.empty();
        if (!resolve(r.range->startCode, r.stamp, r.option, r.file, r.range->start) ||
            !resolve(r.range->endCode, r.stamp, r.option, r.file, r.range->end))
            return false;
        // A negative end is an open one and has no order to check.
        if (coded && r.range->end >= 0.0 && r.range->end <= r.range->start) {
            error = std::string(r.option) + ": the range ends before it starts";
            return false;
        }
    }
    // The first side is measured from the Guide's stamp and the second from the Dub's.
    for (SecondsPair& p : o.waypoints)
        if (!resolve(p.firstCode, guideStamp, "--waypoint", "Guide", p.first) ||
            !resolve(p.secondCode, dubStamp, "--waypoint", "Dub", p.second))
            return false;
    // Both sides of a protected block lie in the Dub, so one stamp serves both and their order can
    // be compared.
    for (SecondsPair& p : o.protect) {
        const bool coded = !p.firstCode.empty() || !p.secondCode.empty();
        if (!resolve(p.firstCode, dubStamp, "--protect", "Dub", p.first) ||
            !resolve(p.secondCode, dubStamp, "--protect", "Dub", p.second))
            return false;
        if (coded && p.second <= p.first) {
            error = "--protect: the block ends before it starts";
            return false;
        }
    }
    return true;
}

// The static string is built on the first call and keeps the returned pointer valid afterwards.
const char* AlignUsageText() {
    static const std::string text = ds_options::HelpText(ds_options::kAlign);
    return text.c_str();
}

// On an unknown name or a refused value, `o` stays unchanged. The parsers' results are ignored
// below because CheckValue has already accepted the text. Options without a value just set their
// flag.
bool ApplyAlignOption(const std::string& name, const std::string& value, AlignOptions& o, std::string& error) {
    const ds_options::OptionSpec* spec = ds_options::FindOption(ds_options::kAlign, name);
    if (spec == nullptr) {
        error = "unknown option '--" + name + "'";
        return false;
    }
    if (!ds_options::CheckValue(*spec, value, error)) return false;
    // The table has checked the syntax and range; what is left is to store the value.
    if (name == "output") o.outputPath = value;
    else if (name == "preset") o.preset = std::atoi(value.c_str());
    else if (name == "method") o.method = value == "harmonic" ? EditMethod::Harmonic : EditMethod::Time;
    else if (name == "guide-range") ParseSecondsRange(value, o.guideRange);
    else if (name == "dub-range") ParseSecondsRange(value, o.dubRange);
    else if (name == "waypoint" || name == "protect") {
        SecondsPair p;
        ParseSecondsPair(value, p);
        (name == "waypoint" ? o.waypoints : o.protect).push_back(p);
    } else if (name == "auto-waypoints") o.autoWaypoints = true;
    else if (name == "fps") o.fps = value;
    else if (name == "full-length") o.fullLength = true;
    else if (name == "bits") o.bits = value;
    else if (name == "guide-channel") o.guideChannel = std::atoi(value.c_str());
    else if (name == "dub-channels") {
        // A later value replaces the list instead of adding to it, whereas waypoints and protected
        // blocks accumulate. "2,1" gives channels 2 and 1 in that order, and "3" gives one
        // channel.
        o.dubChannels.clear();
        const size_t comma = value.find(',');
        o.dubChannels.push_back(std::atoi(value.substr(0, comma).c_str()));
        if (comma != std::string::npos) o.dubChannels.push_back(std::atoi(value.substr(comma + 1).c_str()));
    }
    else if (name == "path-out") o.pathOutPath = value;
    else if (name == "report") o.reportPath = value;
    else if (name == "waypoints-out") o.waypointsOutPath = value;
    else if (name == "editor-png") o.editorPngPath = value;
    else if (name == "keep-tail") o.keepTail = true;
    else if (name == "refine") o.refine = true;
    else if (name == "refine-slope-limit") o.refineSlopeLimit = true;
    else if (name == "verbose") o.verbose = true;
    else if (name == "quiet") o.quiet = true;
    return true;
}

// Reports the first problem found and changes nothing. Because it looks at combinations, it must
// run after all options are stored.
bool CheckAlignOptions(const AlignOptions& o, std::string& error) {
    if (o.outputPath.empty()) {
        error = "no output file: give -o OUT.wav";
        return false;
    }
    if (o.refineSlopeLimit && !o.refine) {
        error = "--refine-slope-limit needs --refine";
        return false;
    }
    // The editor offers waypoints, protected blocks and automatic waypoints only in advanced mode.
    if (!o.IsAdvanced()) {
        // The order of the rows decides which option is named when several are given with a basic
        // preset.
        const struct {
            bool given;
            const char* option;
        } advancedOnly[] = {{!o.waypoints.empty(), "--waypoint"},
                            {!o.protect.empty(), "--protect"},
                            {o.autoWaypoints, "--auto-waypoints"},
                            {!o.waypointsOutPath.empty(), "--waypoints-out"}};
        for (const auto& a : advancedOnly) {
            if (a.given) {
                error = std::string(a.option) + " needs an advanced preset (6..10)";
                return false;
            }
        }
    }
    return true;
}

// Everything is gathered in a local object and copied to `options` only at the end, so the
// caller's options are unchanged unless the outcome is Run. Time codes may still be unresolved in
// the result.
ParseOutcome ParseAlignOptions(int argc, char** argv, AlignOptions& options, std::string& error) {
    ds_options::ParsedLine line;
    const ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kAlign, argc, argv, line, error);
    if (outcome != ParseOutcome::Run) {
        // Supplies a message only where the parser reported a usage error without one.
        if (outcome == ParseOutcome::UsageError && error.empty()) error = "the Guide and Dub files are missing";
        return outcome;
    }
    AlignOptions o;
    // Each option's values in the table's order; repeatable ones keep the order they were given in.
    for (const auto& [name, values] : line.values)
        for (const std::string& value : values)
            if (!ApplyAlignOption(name, value, o, error)) return ParseOutcome::UsageError;
    // Both indexes rely on a Run outcome meaning that two file names were given; empty names are
    // refused just below.
    o.guidePath = line.arguments[0];
    o.dubPath = line.arguments[1];
    if (o.guidePath.empty() || o.dubPath.empty()) {
        error = "empty file name";
        return ParseOutcome::UsageError;
    }
    if (!CheckAlignOptions(o, error)) return ParseOutcome::UsageError;
    options = o;
    return ParseOutcome::Run;
}

}  // namespace align_cli
