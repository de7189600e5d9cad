/*
 * Keeps one table of options and one of commands and derives from them the command line's parser,
 * the help texts, the man pages and the Bash completion, so a new option row reaches all of these.
 * Each row carries a bit mask of the commands that take it, and lookups and texts are filtered by
 * that mask. ParseCommandLine checks values and stores them as text under the option's long name;
 * ParsedLine hands them out, and the caller converts them. The order of the rows is the order
 * shown to the user.
 */
#include "options/CommandOptions.h"

#include "core/Units.h"
#include "utils/TimeCode.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#ifndef DS_VERSION_STRING
// Must be a string literal: the man pages join it to the literals beside it at compile time, which
// a variable would not allow.
#define DS_VERSION_STRING "unknown"
#endif

namespace ds_options {

namespace {

// The default preset as the table shows it; the units header holds the number.
const char* const kDefaultPresetText = "8";
// The number 8 is also written as text in kDefaultPresetText and in the help of both preset rows.
// A change of ds::kDefaultPreset alone stops the build here until those are changed with it.
static_assert(ds::kDefaultPreset == 8, "the option table's help lines say 'default 8'");

// The table.  An option that reads differently in two commands (the output of align and view,
// the preset's default of batch) has one row per reading.
const std::vector<OptionSpec> kOptions = {
    // name, short, kind, value, low, high, choices, default, help, commands, repeatable, once, column
    {"output", 'o', ValueKind::File, "FILE", 0, 0, "", "",
     "the Aligned WAV file to write (required; never one of the inputs)", kAlign, false, true, nullptr},
    {"output", 'o', ValueKind::File, "FILE", 0, 0, "", "", "the PNG file to write (required)", kView, false, true,
     nullptr},
    {"output-dir", 'o', ValueKind::Folder, "DIR", 0, 0, "", "", "the folder of the outputs (made when missing)",
     kBatch, false, true, nullptr},
    {"preset", 0, ValueKind::Whole, "N", ds::kFirstPreset, ds::kLastPreset, "", kDefaultPresetText,
     "flexibility preset 1..10 (1-5 basic: two-pass tracer, 6-10\nadvanced: beam search); default 8", kAlign, false,
     false, "preset"},
    {"preset", 0, ValueKind::Whole, "N", ds::kFirstPreset, ds::kLastPreset, "", kDefaultPresetText, "default flexibility preset 1..10; default 8", kBatch,
     false, false, "preset"},
    {"method", 0, ValueKind::Choice, "time|harmonic", 0, 0, "time|harmonic", "time",
     "editing method: the time-domain editor (default) or the\nharmonic resynthesis", kAlign | kBatch, false, false,
     "method"},
    {"guide-range", 0, ValueKind::Range, "S:E", 0, 0, "", "", "selection in the Guide, seconds (default: the whole file)",
     kAlign, false, false, "guide_range"},
    {"dub-range", 0, ValueKind::Range, "S:E", 0, 0, "", "", "selection in the Dub, seconds (default: the whole file)",
     kAlign, false, false, "dub_range"},
    {"waypoint", 0, ValueKind::Pair, "G:D", 0, 0, "", "",
     "Guide time G must map to Dub time D, seconds; repeatable\n(advanced presets only)", kAlign | kView, true, false,
     "waypoints"},
    {"protect", 0, ValueKind::Block, "S:E", 0, 0, "", "",
     "a protected block of the Dub, seconds; repeatable (advanced\npresets only)", kAlign | kView, true, false,
     "protect"},
    {"auto-waypoints", 0, ValueKind::None, "", 0, 0, "", "",
     "propose waypoints automatically before aligning (advanced\npresets only)", kAlign, false, false, nullptr},
    {"path-out", 0, ValueKind::File, "FILE", 0, 0, "", "", "write the warp path, one signed entry per line", kAlign,
     false, false, nullptr},
    {"report", 0, ValueKind::File, "FILE", 0, 0, "", "",
     "write a report row (status, durations, time taken, largest\nstretch and squeeze): CSV, or JSON when FILE ends "
     "in .json",
     kAlign, false, false, nullptr},
    {"waypoints-out", 0, ValueKind::File, "FILE", 0, 0, "", "",
     "write every waypoint used (given and proposed), one\n\"GUIDE_SECONDS DUB_SECONDS\" line each (advanced presets "
     "only)",
     kAlign, false, false, nullptr},
    {"editor-png", 0, ValueKind::File, "FILE", 0, 0, "", "",
     "after the render, draw the editor (625 x 350) as a PNG file", kAlign, false, false, nullptr},
    {"path", 0, ValueKind::File, "PATH", 0, 0, "", "", "the warp path, one signed entry per line", kView, false,
     false, nullptr},
    {"zoom", 0, ValueKind::Whole, "N", 0, 10, "", "",
     "time range 0..10 (0: 0.05 s across the graph, 7: 10 s, 10:\n100 s); default: the smallest that shows both "
     "selections",
     kView, false, false, nullptr},
    {"scroll", 0, ValueKind::Seconds, "S", 0, 0, "", "",
     "the time, in seconds of the Guide file, at the graph's left\nedge", kView, false, false, nullptr},
    {"jobs", 'j', ValueKind::Whole, "N", 1, 999999, "", "", "lines aligned at once; default: one per core", kBatch,
     false, false, nullptr},
    {"skip-existing", 0, ValueKind::None, "", 0, 0, "", "",
     "skip a line whose output is newer than its inputs and the list", kBatch, false, false, nullptr},
    {"report", 0, ValueKind::File, "FILE", 0, 0, "", "",
     "one row per line (status, message, durations, time, stretch):\nCSV, or JSON when FILE ends in .json", kBatch,
     false, false, nullptr},
    {"shard", 0, ValueKind::Shard, "I/N", 0, 0, "", "",
     "align only the lines whose index (0 for the first line) mod N\nis I, for N machines or jobs sharing one list",
     kBatch, false, true, nullptr},
    {"merge-reports", 0, ValueKind::File, "OUT", 0, 0, "", "",
     "merge the reports given as arguments (CSV or JSON, by name)\ninto OUT, each line once, in list order; no "
     "aligning",
     kBatch, false, true, nullptr},
    {"keep-tail", 0, ValueKind::None, "", 0, 0, "", "",
     "keep the Dub's tail that runs on past the Guide selection's end\n(by default the Aligned audio covers the Guide "
     "selection exactly)",
     kAlign | kBatch, false, false, nullptr},
    {"refine", 0, ValueKind::None, "", 0, 0, "", "",
     "align again with the precision aligner: a search over the whole\npair on level- and speaker-normalised features "
     "(any preset;\noff by default)",
     kAlign, false,
     false, nullptr},
    {"refine-slope-limit", 0, ValueKind::None, "", 0, 0, "", "",
     "with --refine: inside words the Dub moves at most as much faster\nor slower than the Guide as the preset's own "
     "search allows",
     kAlign, false, false, nullptr},
    {"refine", 0, ValueKind::None, "", 0, 0, "", "", "refine every line's warp path unless its refine field says no",
     kBatch, false, false, "refine"},
    {"verbose", 'v', ValueKind::None, "", 0, 0, "", "", "say what the precision aligner did", kAlign, false, false, nullptr},
    {"quiet", 'q', ValueKind::None, "", 0, 0, "", "", "no progress bar", kAlign | kBatch, false, false, nullptr},
    {"quiet", 'q', ValueKind::None, "", 0, 0, "", "", "no progress bar (the view never shows one)", kView, false,
     false, nullptr},
    {"progress", 0, ValueKind::None, "", 0, 0, "", "", "a progress bar even when stderr is not a terminal", kBatch,
     false, false, nullptr},
    {"full-length", 0, ValueKind::None, "", 0, 0, "", "",
     "place the Aligned take on the whole Guide file's time line (by\ndefault the output covers the Guide selection "
     "only)",
     kAlign | kBatch, false, false, nullptr},
    {"bits", 0, ValueKind::Choice, "16|24|32f", 0, 0, "16|24|32f", "24",
     "output samples: 16-bit (dithered), 24-bit (default) or 32-bit\nfloat (keeps a float Dub's overs)",
     kAlign | kBatch, false, false, "bits"},
    {"guide-channel", 0, ValueKind::Whole, "N", 1, 65535, "", "1",
     "the Guide channel that is analysed (default 1)", kAlign | kBatch, false, false, "guide_channel"},
    {"dub-channels", 0, ValueKind::Channels, "A[,B]", 0, 0, "", "1,2",
     "the Dub channels that are aligned, one or two (default 1,2):\nthe output has one channel for each",
     kAlign | kBatch, false, false, "dub_channels"},
    {"fps", 0, ValueKind::Choice, "RATE", 0, 0, "23.976|24|25|29.97|29.97df|30", "25",
     "frame rate of time codes (HH:MM:SS:FF, in the file's own time\nfrom its bext time stamp) in ranges and marks; "
     "default 25",
     kAlign | kBatch, false, false, "fps"},
    {"json", 0, ValueKind::None, "", 0, 0, "", "", "print the report as one JSON object", kInfo, false, false,
     nullptr},
    {"fps", 0, ValueKind::Choice, "RATE", 0, 0, "23.976|24|25|29.97|29.97df|30", "25",
     "frame rate of the time codes shown: 23.976, 24, 25, 29.97,\n29.97df or 30; default 25", kInfo, false, false,
     nullptr},
    {"help", 'h', ValueKind::None, "", 0, 0, "", "", "show this text", kEveryCommand, false, false, nullptr},
    {"version", 'V', ValueKind::None, "", 0, 0, "", "", "show the version", kEveryCommand, false, false, nullptr},
};

// After the epilogue come the smallest and largest number of arguments (-1: no limit), the
// messages for too few, split by '|' and picked by how many were given, and the message for too
// many. An empty last field makes CheckArgumentCount quote the surplus argument instead. `batch`
// has a minimum of 0, so a call without a list passes the parser. The first row is also what
// CommandOf falls back to.
const std::vector<CommandSpec> kCommands = {
    {kAlign, "align", "dubsmith align GUIDE.wav DUB.wav -o OUT.wav [options]", "align a Dub to its Guide",
     "Aligns the Dub to the Guide: the words of OUT.wav start and end where the Guide's do.\n"
     "OUT.wav is 24-bit PCM (--bits) at the Dub's sample rate with one channel per Dub channel (at\n"
     "most two) and covers the Guide selection: its first sample plays with the selection's first.\n"
     "It carries the Guide's Broadcast WAV time stamp advanced to the selection's start, so a DAW\n"
     "spots it to the Guide's time code (--full-length: the whole Guide file's time line).\n",
     "A range may leave one end open (\"2.5:\" or \":10\"); an end past the end of the file\n"
     "is the end of the file.  Each selection must be shorter than 300 seconds.\n"
     "Exit status: 0 success, 1 processing failure, 2 usage error, 130 cancelled.\n",
     2, 2, "the Guide and Dub files are missing|the Dub file is missing", ""},
    {kView, "view",
     "dubsmith view GUIDE.wav DUB.wav [--path PATH] [--waypoint G:D] [--protect S:E] -o FILE.png [--zoom N] [--scroll S]",
     "draw the editor for a stored warp path",
     "Draws the editor (625 x 350 pixels) with the Guide and the Dub captured, with the marks given\n"
     "and, with --path, aligned along a stored warp path (the file 'dubsmith align --path-out'\n"
     "writes) without aligning again.  For the same pair, marks and path it is the picture\n"
     "'align --editor-png' draws.  A --scroll past the end of the time line shows its end, and\n"
     "says so.\n",
     "Exit status: 0 success, 1 processing failure, 2 usage error, 130 cancelled.\n", 2, 2,
     "the Guide and Dub files are missing|the Dub file is missing", ""},
    {kBatch, "batch", "dubsmith batch LIST.csv -o OUTDIR [options]", "align every line of a list, on every core",
     "Aligns every line of LIST.csv, each Dub to its Guide, into OUTDIR, on every core.\n"
     "LIST.csv has a header row with the columns guide and dub (paths relative to the list's folder\n"
     "or absolute) and, optionally, output (a file name in OUTDIR; default DUB.aligned.wav), preset,\n"
     "method, guide_range, dub_range (S:E seconds), waypoints (G:D pairs separated by spaces),\n"
     "protect (S:E pairs) and refine (yes or no).  An empty field takes the default below.\n",
     "The list is checked before any work starts; an error names its line.  A failing line does not\n"
     "stop the others and writes nothing.  Ctrl-C stops every line, leaves no partial file and\n"
     "writes the report of what finished.\n"
     "--shard I/N splits a list across machines or jobs, each running the same command with its\n"
     "own I; 'dubsmith batch --merge-reports OUT REPORT...' joins their reports into one.\n"
     "Exit status: 0 every line aligned, 1 some line failed, 2 usage or list error, 130 cancelled.\n",
     0, -1, "the list is missing", ""},
    {kInfo, "info", "dubsmith info [--json] FILE", "show an audio file's format, levels, length, regions and time stamp",
     "Prints the format tag, channels, sample rate, bytes per sample, range bits, sample type,\n"
     "length in sample frames and seconds, and the cue regions and host regions of a WAV file;\n"
     "then the peak and RMS level of every channel, the Broadcast WAV fields ('bext': description,\n"
     "originator, date, time reference in samples, seconds and time code) and the size of its iXML.\n"
     "RF64, W64, AIFF, FLAC and CAF files are read too (format, length, levels, 'bext' of RF64).\n",
     "Exit status: 0 success, 1 the file is not a readable WAV file, 2 usage error.\n", 1, 1, "the file is missing",
     "give one file only"},
    {kEditor, "dubsmith-editor", "dubsmith-editor [GUIDE.wav [DUB.wav]]", "the editor in a window",
     "Opens the editor window; the files given are opened as the Guide and the Dub.\n"
     "Keys: space plays or stops the preview, Ctrl+O opens the Guide, Ctrl+D the Dub,\n"
     "Ctrl+S saves the Aligned take, Ctrl+Q closes the window; Ctrl+Z undoes an edit,\n"
     "Ctrl+Shift+Z (or Ctrl+Y) redoes it; Left and Right scroll, + and - zoom at the pointer,\n"
     "Home and End go to the ends, F zooms to fit both selections.  The mouse wheel scrolls,\n"
     "Ctrl+wheel zooms at the pointer.  Files dropped on the Guide or Dub row open there.\n",
     "Exit status: 0 the window was closed, 1 no display, 2 usage error.\n", 0, 2, "",
     "at most two files (the Guide and the Dub)"},
};

const int kNameColumn = 22;  // the width of the option column of the help texts

std::string Dashed(const OptionSpec& o) { return std::string("--") + o.name; }

// Gives "-o, --output FILE" with a short name and a value, "--auto-waypoints" with neither; a
// short name of 0 means there is none.
std::string OptionColumn(const OptionSpec& o) {
    std::string text = o.shortName ? std::string("-") + o.shortName + ", " : std::string();
    text += Dashed(o);
    if (o.kind != ValueKind::None) text += std::string(" ") + o.valueName;
    return text;
}

// `value` changes only on success. Exponents are allowed, so "1e3" is 1000; "-5" passes the
// character test and is refused by the sign test, "1e" because the 'e' is left over.
bool ParseSecondsText(const std::string& text, double& value) {
    if (text.empty()) return false;
    // strtod takes hexadecimal floats, "inf" and leading blanks; seconds are plain decimals.
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0.0) return false;
    value = v;
    return true;
}

// Both limits are inclusive, and a `high` below `low` means no upper limit: with low 1 and high 0
// the text "500" passes. The leading blank is refused by hand because strtol would skip it.
// `value` is left alone on failure.
bool ParseWholeText(const std::string& text, long low, long high, long& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || (high >= low && v > high)) return false;
    value = v;
    return true;
}

// Has the shape SplitTimePair is given: a test of one piece of text, with the number thrown away.
bool IsSecondsText(const std::string& text) {
    double v = 0;
    return ParseSecondsText(text, v);
}

// "16|24|32f" becomes "'16', '24' or '32f'".
std::string ChoiceList(const std::string& choices) {
    std::vector<std::string> items;
    std::stringstream in(choices);
    for (std::string item; std::getline(in, item, '|');) items.push_back("'" + item + "'");
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        // The word goes before the last item, where i + 1 equals the size; with two items, such as
        // time and harmonic, there is no comma.
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// The whole item must match, upper and lower case included. A value like "16|24" matches nothing,
// since no item contains the separator.
bool IsChoice(const std::string& choices, const std::string& value) {
    std::stringstream in(choices);
    for (std::string item; std::getline(in, item, '|');)
        if (item == value) return true;
    return false;
}

// Escapes text for a man page: a plain '-' may be set as a hyphen, which breaks options copied
// from the page, and a dot or an apostrophe at the start of a line would be read as a roff
// request. The zero-width \& before them prevents that: ".json" at a line start becomes "\&.json".
std::string Roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (lineStart && (c == '.' || c == '\'')) out += std::string("\\&") + c;
        else out += c;
        lineStart = c == '\n';
    }
    return out;
}

// The breaks in the help are placed for the terminal's option column; a man page fills its own
// lines.
std::string Joined(const char* help) {
    std::string text = help;
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

// The tables are built when the program starts, in no fixed order against statics of other source
// files, so initialisers elsewhere must not call this. Afterwards they do not change, and pointers
// to rows stay valid until exit.
const std::vector<OptionSpec>& Options() { return kOptions; }
const std::vector<CommandSpec>& Commands() { return kCommands; }

// Expects a single command. A value without a row of its own gets the first row, `align`, and no
// error.
const CommandSpec& CommandOf(Command command) {
    for (const CommandSpec& c : kCommands)
        if (c.command == command) return c;
    return kCommands.front();
}

std::string ProgramName(Command command) {
    return command == kEditor ? std::string("dubsmith-editor") : std::string("dubsmith ") + CommandOf(command).name;
}

// The same name can have several rows, so the command's bit decides: "output" is the WAV row for
// kAlign and the PNG row for kView. Null means that the command has no such option.
const OptionSpec* FindOption(Command command, const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if ((o.commands & command) && name == o.name) return &o;
    return nullptr;
}

// Batch rows are searched first, so "preset" finds the batch reading of the default; "guide_range"
// has only an align row and is found in the second pass. The test for a null listColumn comes
// before the comparison because comparing a string with a null pointer is undefined.
const OptionSpec* FindListColumn(const std::string& column) {
    for (const OptionSpec& o : kOptions)
        if ((o.commands & kBatch) && o.listColumn && column == o.listColumn) return &o;
    // Columns that set an align option the batch command itself does not take.
    for (const OptionSpec& o : kOptions)
        if ((o.commands & kAlign) && o.listColumn && column == o.listColumn) return &o;
    return nullptr;
}

// "1/4" gives index 1 of 4, "4/4" is refused because indices start at 0, and "1/2/3" because "2/3"
// is no whole number. `index` and `count` are written only when both are good.
bool ParseShard(const std::string& text, long& index, long& count) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    long i = 0, n = 0;
    if (!ParseWholeText(text.substr(0, slash), 0, 999999, i) || !ParseWholeText(text.substr(slash + 1), 1, 999999, n))
        return false;
    if (i >= n) return false;
    index = i;
    count = n;
    return true;
}

// Judges the text only: the parsed numbers are dropped, and whoever needs them converts the text
// again. `error` is written on a refusal alone.
bool CheckValue(const OptionSpec& o, const std::string& value, std::string& error) {
    const std::string name = Dashed(o);
    std::string a, b;
    double x = 0, y = 0;
    long whole = 0;
    switch (o.kind) {
        case ValueKind::None:
            return true;
        case ValueKind::Whole:
            if (ParseWholeText(value, o.low, o.high, whole)) return true;
            if (o.high >= o.low)
                error = name + " must be a whole number from " + std::to_string(o.low) + " to " +
                        std::to_string(o.high) + ", not '" + value + "'";
            else
                error = name + " must be a whole number of at least " + std::to_string(o.low) + ", not '" + value + "'";
            return false;
        case ValueKind::Seconds:
            if (ParseSecondsText(value, x)) return true;
            error = name + " must be a time in seconds, 0 or more, not '" + value + "'";
            return false;
        case ValueKind::Choice:
            if (IsChoice(o.choices, value)) return true;
            error = name + " must be " + ChoiceList(o.choices) + ", not '" + value + "'";
            return false;
        case ValueKind::File:
        case ValueKind::Folder:
            if (!value.empty()) return true;
            error = "option " + name + (o.kind == ValueKind::File ? " needs a file name" : " needs a folder name");
            return false;
        case ValueKind::Range: {
            // Seconds, or time codes in the file's own time (checked against the file later).
            const bool split = SplitTimePair(value, IsSecondsText, a, b) && !(a.empty() && b.empty());
            // A time code on either side puts off the comparison of the ends, as its place in the
            // file depends on the file's time stamp and the frame rate.
            const bool plain = split && !LooksLikeTimeCode(a) && !LooksLikeTimeCode(b);
            // An open end is empty text: "2.5:" and ":10" pass, "5:2" does not. With an open start
            // x stays 0, so ":0" fails too because the end must lie past 0.
            if (split && (!plain || ((a.empty() || ParseSecondsText(a, x)) && (b.empty() || (ParseSecondsText(b, y) && y > x)))))
                return true;
            error = name + " must be S:E in seconds with 0 <= S < E (or time codes HH:MM:SS:FF), not '" + value + "'";
            return false;
        }
        case ValueKind::Pair:
            // Both times are needed, but no order is asked of them, as one belongs to the Guide
            // and the other to the Dub: "2:1.5" is good.
            if (SplitTimePair(value, IsSecondsText, a, b) && !a.empty() && !b.empty()) return true;
            error = name + " must be " + o.valueName + " in seconds (or time codes HH:MM:SS:FF), not '" + value + "'";
            return false;
        case ValueKind::Block: {
            // Unlike a range, a block may not have an open end.
            const bool split = SplitTimePair(value, IsSecondsText, a, b) && !a.empty() && !b.empty();
            const bool plain = split && !LooksLikeTimeCode(a) && !LooksLikeTimeCode(b);
            if (split && (!plain || (ParseSecondsText(a, x) && ParseSecondsText(b, y) && y > x))) return true;
            error = name + " must be S:E in seconds with S < E (or time codes HH:MM:SS:FF), not '" + value + "'";
            return false;
        }
        case ValueKind::Channels: {
            const size_t comma = value.find(',');
            long c1 = 0, c2 = 0;
            // Only the first comma splits, so "1,2,3" fails on "2,3" and "1," on the empty second
            // number.
            if (comma == std::string::npos ? ParseWholeText(value, 1, 65535, c1)
                                           : ParseWholeText(value.substr(0, comma), 1, 65535, c1) &&
                                                 ParseWholeText(value.substr(comma + 1), 1, 65535, c2))
                return true;
            error = name + " must be one or two channel numbers (A or A,B, from 1), not '" + value + "'";
            return false;
        }
        case ValueKind::Shard: {
            long index = 0, count = 0;
            if (ParseShard(value, index, count)) return true;
            error = name + " must be I/N with whole numbers 0 <= I < N, not '" + value + "'";
            return false;
        }
        case ValueKind::YesNo:
            if (value == "yes" || value == "no" || value == "1" || value == "0") return true;
            error = name + " must be yes or no, not '" + value + "'";
            return false;
    }
    return false;
}

// For an option given more than once the last value wins: "--preset 3 --preset 5" gives "5". The
// fallback is the caller's; the table's default is not looked up here.
std::string ParsedLine::Last(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> ParsedLine::All(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>() : it->second;
}

namespace {

// One option as the user wrote it: the table's row, the name as written (for the messages) and
// the value given after '=', if any.
struct GivenOption {
    // Points into kOptions and is not owned; null until LookUp finds a row.
    const OptionSpec* option = nullptr;
    std::string shown;
    std::string value;
    // Tells "--output=", a value given as empty, from "--output", whose value is the next
    // argument.
    bool inlineValue = false;
};

// Looks `arg` ("--name", "--name=value" or "-x") up among the options of `command`.
bool LookUp(Command command, const std::string& arg, GivenOption& given) {
    // `arg` must have at least two characters and start with '-'; ParseCommandLine sees to both
    // before the call. The reset leaves a null option whenever nothing matches.
    given = GivenOption();
    given.shown = arg;
    if (arg[1] == '-') {
        std::string name = arg.substr(2);
        // The first '=' splits, so "--output=a=b" has the value "a=b".
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            given.value = name.substr(eq + 1);
            name = name.substr(0, eq);
            given.inlineValue = true;
            given.shown = "--" + name;
        }
        given.option = FindOption(command, name);
    } else if (arg.size() == 2) {
        // Only a single letter after the dash is looked up; "-qv" or "-oFILE" is an unknown
        // option. The loop runs on after a match, so a letter must not stand for two options of
        // one command. Case matters: for `align` -v is verbose and -V version.
        for (const OptionSpec& o : kOptions)
            if ((o.commands & command) && o.shortName == arg[1]) given.option = &o;
    }
    return given.option != nullptr;
}

// The option's value: after '=', or the next argument (taken, *i advanced); none for a switch.
bool TakeValue(GivenOption& given, int argc, char** argv, int* i, std::string& error) {
    if (given.option->kind == ValueKind::None) {
        if (!given.inlineValue) return true;
        error = "option " + given.shown + " takes no value";
        return false;
    }
    if (given.inlineValue) return true;
    // The next argument is taken whatever it looks like: "--scroll -5" reaches the value check
    // with "-5" and is refused there, not as an unknown option.
    if (*i + 1 >= argc) {
        error = "option " + given.shown + " needs a value";
        return false;
    }
    // Moves the loop index of ParseCommandLine, which would otherwise read the value a second time
    // as an argument.
    ++*i;
    given.value = argv[*i] ? argv[*i] : "";
    return true;
}

// The number of arguments against what the command takes.
bool CheckArgumentCount(const CommandSpec& spec, const std::vector<std::string>& arguments, std::string& error) {
    const int count = int(arguments.size());
    if (count < spec.minArguments) {
        // The messages for none, one, ... argument given, separated by '|'.
        std::stringstream messages(spec.missingArguments);
        std::string message;
        // Reads count + 1 messages and keeps the last: with no argument "the Guide and Dub files
        // are missing", with one "the Dub file is missing".
        for (int k = 0; k <= count && std::getline(messages, message, '|');) ++k;
        error = message;
        return false;
    }
    // A negative maximum means no limit. Arguments are indexed from 0, so the element at
    // maxArguments is the first one too many.
    if (spec.maxArguments >= 0 && count > spec.maxArguments) {
        error = *spec.tooManyArguments ? std::string(spec.tooManyArguments)
                                       : "unexpected argument '" + arguments[size_t(spec.maxArguments)] + "'";
        return false;
    }
    return true;
}

}  // namespace

// Reads the line from left to right, with options and arguments in any mixture, and stops at the
// first fault with `error` set. `line` is emptied first; its arguments are known to be complete
// and of the right number only when the outcome is Run.
ParseOutcome ParseCommandLine(Command command, int argc, char** argv, ParsedLine& line, std::string& error) {
    line = ParsedLine();
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // A lone "-" and an empty text count as arguments. The length is tested first, which also
        // makes LookUp's read of the second character valid.
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            line.arguments.push_back(arg);
            continue;
        }
        // After "--" a file whose name starts with a dash can be given.
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        GivenOption given;
        if (!LookUp(command, arg, given)) {
            error = "unknown option '" + arg + "'";
            return ParseOutcome::UsageError;
        }
        if (!TakeValue(given, argc, argv, &i, error)) return ParseOutcome::UsageError;
        const OptionSpec& option = *given.option;
        if (!CheckValue(option, given.value, error)) {
            // A file name's message names the option as it was written (-o or --output).
            if (option.kind == ValueKind::File || option.kind == ValueKind::Folder)
                error = "option " + given.shown + (option.kind == ValueKind::File ? " needs a file name" : " needs a folder name");
            return ParseOutcome::UsageError;
        }
        // Kept under the long name, so -o and --output fill the same list and the `once` test sees
        // both spellings. A switch adds an empty text, so that it too has an entry.
        std::vector<std::string>& values = line.values[option.name];
        if (option.once && !values.empty()) {
            error = std::string("option --") + option.name + " is given twice";
            return ParseOutcome::UsageError;
        }
        values.push_back(given.value);
    }
    // --help and --version win over everything else on the line, whatever its order.
    if (line.Has("help")) return ParseOutcome::ShowHelp;
    if (line.Has("version")) return ParseOutcome::ShowVersion;
    // Counted after help and version, so 'dubsmith align --help' works without files.
    if (!CheckArgumentCount(CommandOf(command), line.arguments, error)) return ParseOutcome::UsageError;
    return ParseOutcome::Run;
}

// Two blanks, a left column of 22 characters and two more blanks come before each help line, so
// the help starts after 26 characters. Only the first line of an option shows its name; the rest
// leave the column blank.
std::string OptionLines(Command command) {
    std::string text;
    for (const OptionSpec& o : kOptions) {
        if (!(o.commands & command)) continue;
        std::string column = OptionColumn(o);
        std::string help = o.help;
        std::stringstream lines(help);
        bool first = true;
        for (std::string part; std::getline(lines, part);) {
            std::string left = first ? column : std::string();
            // A name wider than the column gets a line of its own, as the resize below would cut
            // it. "--method time|harmonic" has exactly 22 characters and still fits.
            if (first && int(left.size()) > kNameColumn) {
                text += "  " + left + "\n";
                left.clear();
            }
            left.resize(size_t(kNameColumn), ' ');
            text += "  " + left + "  " + part + "\n";
            first = false;
        }
    }
    return text;
}

std::string HelpText(Command command) {
    const CommandSpec& c = CommandOf(command);
    // The description ends with its own newline, so the one before "Options:" makes an empty line;
    // the epilogue is set off from the options in the same way.
    return std::string("Usage: ") + c.usage + "\n\n" + c.description + "\nOptions:\n" + OptionLines(command) + "\n" +
           c.epilogue;
}

std::string VersionText(Command command) {
    return std::string(command == kEditor ? "dubsmith-editor " : "dubsmith ") + DS_VERSION_STRING + "\n";
}

std::string TryHelpLine(Command command) { return "Try '" + ProgramName(command) + " --help'.\n"; }

// Returns the exit status. Help and version were asked for and go to stdout; a usage error goes to
// stderr with a hint and gives 2. Run prints nothing and gives 0, so the caller must test for it
// first and go on, as 0 would look like a finished command.
int ReportOutcome(Command command, ParseOutcome outcome, const std::string& error) {
    switch (outcome) {
        case ParseOutcome::ShowHelp:
            std::fputs(HelpText(command).c_str(), stdout);
            return 0;
        case ParseOutcome::ShowVersion:
            std::fputs(VersionText(command).c_str(), stdout);
            return 0;
        case ParseOutcome::UsageError:
            std::fprintf(stderr, "%s: %s\n%s", ProgramName(command).c_str(), error.c_str(), TryHelpLine(command).c_str());
            return 2;
        case ParseOutcome::Run:
            break;
    }
    return 0;
}

std::string OverviewText() {
    std::string text =
        "Usage: dubsmith COMMAND [options]\n"
        "\n"
        "Makes the timing of a re-recorded take (the Dub) follow a reference (the Guide).\n"
        "\n"
        "Commands:\n";
    for (const CommandSpec& c : kCommands) {
        if (c.command == kEditor) continue;
        std::string name = c.name;
        // Pads the names to one width; it would also cut a name longer than 8 and leave no gap
        // after one of exactly 8.
        name.resize(8, ' ');
        text += "  " + name + c.summary + "\n";
    }
    text +=
        "\n"
        "  dubsmith COMMAND --help   options of a command\n"
        "  dubsmith --version        the program's version\n";
    return text;
}

// Builds the page from the command's row and its option rows. A roff request must start a line, so
// each piece ends with a newline, either added here or already at the end of the description and
// epilogue.
std::string ManPage(Command command) {
    const CommandSpec& c = CommandOf(command);
    std::string title = command == kEditor ? "dubsmith-editor" : std::string("dubsmith-") + c.name;
    std::string upper = title;
    // toupper is undefined for a negative char, hence the cast.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    std::string page = ".TH " + upper + " 1 \"\" \"dubsmith " DS_VERSION_STRING "\" \"User Commands\"\n";
    page += ".SH NAME\n" + Roff(title) + " \\- " + Roff(c.summary) + "\n";
    page += ".SH SYNOPSIS\n.B " + Roff(c.usage) + "\n";
    page += ".SH DESCRIPTION\n" + Roff(c.description);
    page += ".SH OPTIONS\n";
    for (const OptionSpec& o : kOptions) {
        if (!(o.commands & command)) continue;
        page += ".TP\n.B " + Roff(OptionColumn(o)) + "\n" + Roff(Joined(o.help)) + "\n";
        if (o.listColumn && command == kBatch) page += "The list's column: " + Roff(o.listColumn) + ".\n";
    }
    page += ".SH NOTES\n" + Roff(c.epilogue);
    page += ".SH SEE ALSO\n";
    std::string see;
    for (const CommandSpec& other : kCommands) {
        if (other.command == command) continue;
        // The comma goes at the end of the previous entry's line and the newline starts the next
        // .BR request; the last entry gets neither.
        if (!see.empty()) see += ",\n";
        see += ".BR " + Roff(other.command == kEditor ? std::string("dubsmith-editor") : std::string("dubsmith-") + other.name) +
               " (1)";
    }
    return page + see + "\n";
}

std::string OverviewManPage() {
    std::string page = ".TH DUBSMITH 1 \"\" \"dubsmith " DS_VERSION_STRING "\" \"User Commands\"\n";
    page += ".SH NAME\ndubsmith \\- align a re-recorded take to a reference\n";
    page += ".SH SYNOPSIS\n.B dubsmith\n.I COMMAND\n[options]\n";
    page += ".SH COMMANDS\n";
    for (const CommandSpec& c : kCommands) {
        if (c.command == kEditor) continue;
        page += ".TP\n.B " + Roff(c.usage) + "\n" + Roff(c.summary) + "; see\n.BR dubsmith-" + c.name + " (1).\n";
    }
    return page;
}

// Builds two shell functions. _dubsmith_words has one case per command, which sets the option
// words and completes the value after an option; _dubsmith, the function registered with bash,
// finds the command, calls it and falls back to options or file names when that gave no reply.
std::string BashCompletion() {
    std::string script =
        "# bash completion of dubsmith and dubsmith-editor, made from their option table.\n"
        "_dubsmith_words() {\n"
        "    case \"$1\" in\n";
    for (const CommandSpec& c : kCommands) {
        std::string words, valued, files;
        for (const OptionSpec& o : kOptions) {
            if (!(o.commands & c.command)) continue;
            words += std::string(words.empty() ? "" : " ") + Dashed(o);
            if (o.shortName) words += std::string(" -") + o.shortName;
            if (o.kind == ValueKind::Choice) {
                // compgen takes its words separated by blanks, so the table's '|' is replaced in a
                // copy.
                std::string list = o.choices;
                for (char& ch : list)
                    if (ch == '|') ch = ' ';
                valued += "        " + Dashed(o) + ") COMPREPLY=($(compgen -W '" + list + "' -- \"$cur\")); return 0 ;;\n";
            } else if (o.kind == ValueKind::File || o.kind == ValueKind::Folder) {
                // Collects a shell pattern such as "--output|-o|--path", so one case branch
                // completes file names for all of them.
                files += (files.empty() ? "" : "|") + Dashed(o);
                if (o.shortName) files += std::string("|-") + o.shortName;
            } else if (o.kind != ValueKind::None) {
                valued += "        " + Dashed(o) + ") return 0 ;;\n";
            }
        }
        script += std::string("    ") + c.name + ")\n        words='" + words + "'\n        case \"$prev\" in\n" + valued;
        // A command without file options, such as `info`, would give an empty pattern before the
        // ')', which the shell refuses.
        if (!files.empty())
            script += "        " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return 0 ;;\n";
        // When none of the branches for the previous word returned, the shell goes on to 'return
        // 1' with `words` set for the caller.
        script += "        esac ;;\n";
    }
    // `cur`, `prev` and `words` are local to _dubsmith, yet _dubsmith_words reads and sets them,
    // as bash lets a called function see its caller's locals. The first word's choices (align,
    // view, batch, info) are written out here and not taken from kCommands, so a new command must
    // be added by hand.
    script +=
        "    esac\n"
        "    return 1\n"
        "}\n"
        "_dubsmith() {\n"
        "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" words=''\n"
        "    local command=\"${COMP_WORDS[1]}\"\n"
        "    if [ \"${COMP_WORDS[0]##*/}\" = dubsmith-editor ]; then\n"
        "        command=dubsmith-editor\n"
        "    elif [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W 'align view batch info --help --version' -- \"$cur\"))\n"
        "        return 0\n"
        "    fi\n"
        "    _dubsmith_words \"$command\" && [ -n \"${COMPREPLY[*]}\" ] && return 0\n"
        "    if [[ \"$cur\" == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        "    else\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -o filenames -F _dubsmith dubsmith dubsmith-editor\n";
    return script;
}

}  // namespace ds_options
