#include "AlignOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "options/CommandOptions.h"

namespace align_cli {

namespace {

bool ParseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v) || v < 0.0) return false;
    // strtod accepts hexadecimal floats and leading blanks; seconds are plain decimals.
    for (const char* p = begin; *p; ++p) {
        if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' ||
              *p == '-'))
            return false;
    }
    value = v;
    return true;
}

}  // namespace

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

RangeFit SecondsRangeToSamples(const SecondsRange& range, double rate, int64_t frames, int64_t& start, int64_t& end) {
    start = 0;
    end = frames;
    if (!range.set) return frames > 0 ? RangeFit::Fits : RangeFit::Empty;
    const double first = range.start * rate;
    if (!(first < double(frames))) return RangeFit::StartsAfterEnd;
    start = std::llround(first);
    if (range.end >= 0.0) {
        const double last = range.end * rate;
        end = last < double(frames) ? std::llround(last) : frames;
    }
    if (start >= frames) return RangeFit::StartsAfterEnd;
    return end > start ? RangeFit::Fits : RangeFit::Empty;
}

bool ParseSecondsPair(const std::string& text, SecondsPair& pair) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    SecondsPair p;
    if (!ParseSeconds(text.substr(0, colon), p.first) || !ParseSeconds(text.substr(colon + 1), p.second))
        return false;
    pair = p;
    return true;
}

const char* AlignUsageText() {
    static const std::string text = ds_options::HelpText(ds_options::kAlign);
    return text.c_str();
}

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
    else if (name == "path-out") o.pathOutPath = value;
    else if (name == "report") o.reportPath = value;
    else if (name == "waypoints-out") o.waypointsOutPath = value;
    else if (name == "editor-png") o.editorPngPath = value;
    else if (name == "keep-tail") o.keepTail = true;
    else if (name == "refine") o.refine = true;
    else if (name == "verbose") o.verbose = true;
    else if (name == "quiet") o.quiet = true;
    return true;
}

bool CheckAlignOptions(const AlignOptions& o, std::string& error) {
    if (o.outputPath.empty()) {
        error = "no output file: give -o OUT.wav";
        return false;
    }
    // The editor offers waypoints, protected blocks and automatic waypoints only in advanced mode.
    if (!o.IsAdvanced()) {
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

ParseOutcome ParseAlignOptions(int argc, char** argv, AlignOptions& options, std::string& error) {
    ds_options::ParsedLine line;
    const ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kAlign, argc, argv, line, error);
    if (outcome != ParseOutcome::Run) {
        if (outcome == ParseOutcome::UsageError && error.empty()) error = "the Guide and Dub files are missing";
        return outcome;
    }
    AlignOptions o;
    // Each option's values in the table's order; repeatable ones keep the order they were given in.
    for (const auto& [name, values] : line.values)
        for (const std::string& value : values)
            if (!ApplyAlignOption(name, value, o, error)) return ParseOutcome::UsageError;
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
