#include "batch_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AlignCommand.h"
#include "align_options.h"
#include "align_run.h"
#include "fileio/CFileName.h"
#include "platform/FileSystem.h"
#include "run_report.h"

#ifndef DS_VERSION_STRING
#define DS_VERSION_STRING "unknown"
#endif

namespace {

using namespace align_cli;

const char kBatchUsage[] =
    "Usage: dubsmith batch LIST.csv -o OUTDIR [options]\n"
    "\n"
    "Aligns every line of LIST.csv, each Dub to its Guide, into OUTDIR, on every core.\n"
    "LIST.csv has a header row with the columns guide and dub (paths relative to the list's folder\n"
    "or absolute) and, optionally, output (a file name in OUTDIR; default DUB.aligned.wav), preset,\n"
    "method, guide_range, dub_range (S:E seconds), waypoints (G:D pairs separated by spaces),\n"
    "protect (S:E pairs) and refine (yes or no).  An empty field takes the default below.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR    the folder of the outputs (made when missing)\n"
    "  --jobs N                lines aligned at once; default: one per core\n"
    "  --skip-existing         skip a line whose output is newer than its inputs and the list\n"
    "  --report FILE           one row per line (status, message, durations, time, stretch):\n"
    "                          CSV, or JSON when FILE ends in .json\n"
    "  --preset N              default flexibility preset 1..10; default 8\n"
    "  --method time|harmonic  default editing method\n"
    "  --keep-tail             keep each Dub's tail past its Guide selection's end\n"
    "  --refine                refine every line's warp path unless its refine field says no\n"
    "  --quiet                 no progress bar\n"
    "  --progress              a progress bar even when stderr is not a terminal\n"
    "  -h, --help              show this text\n"
    "  -V, --version           show the version\n"
    "\n"
    "The list is checked before any work starts; an error names its line.  A list is at most 64 MiB\n"
    "and 100000 lines, a field at most 64 KiB; no output may replace an input or the list.\n"
    "A failing line does not stop the others and writes nothing.  Ctrl-C stops every line, leaves\n"
    "no partial file and writes the report of what finished.\n"
    "Exit status: 0 every line aligned, 1 some line failed, 2 usage or list error, 130 cancelled.\n";

struct BatchOptions {
    std::string listPath;
    std::string outputDir;
    int jobs = 0;
    bool skipExisting = false;
    std::string reportPath;
    std::string preset;  // defaults, as the command line gave them ("" = align's own)
    std::string method;
    bool refine = false;  // the default of the refine column
    bool quiet = false;
    bool forceProgress = false;
    bool keepTail = false;
};

// One line of the list, checked and ready to run.
struct BatchLine {
    int line = 0;
    std::string guide, dub, output;  // absolute or as given; output inside OUTDIR
    std::map<std::string, std::string> fields;  // the line's trimmed fields, by column
    int preset = 8;
    std::string method = "time";
};

std::atomic<int> g_interrupt{0};
extern "C" void OnBatchInterrupt(int sig) { g_interrupt.store(sig, std::memory_order_relaxed); }
std::atomic<int> g_workerTerm{0};  // a worker's SIGTERM before its alignment began
extern "C" void OnWorkerTerm(int sig) { g_workerTerm.store(sig, std::memory_order_relaxed); }

void Say(const std::string& text) { std::fprintf(stderr, "dubsmith batch: %s\n", text.c_str()); }

bool ParseCount(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

int ParseBatchOptions(int argc, char** argv, BatchOptions& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg, value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            name = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
            inlineValue = true;
        }
        auto take = [&](std::string& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) {
                Say("option " + name + " needs a value");
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (name == "-h" || name == "--help") {
            std::fputs(kBatchUsage, stdout);
            return -1;
        } else if (name == "-V" || name == "--version") {
            std::printf("dubsmith %s\n", DS_VERSION_STRING);
            return -1;
        } else if (name == "-o" || name == "--output-dir") {
            if (!take(o.outputDir) || o.outputDir.empty()) return kExitUsage;
        } else if (name == "--jobs" || name == "-j") {
            if (!take(v)) return kExitUsage;
            if (!ParseCount(v, o.jobs) || o.jobs < 1) {
                Say("--jobs must be a whole number of at least 1, not '" + v + "'");
                return kExitUsage;
            }
        } else if (name == "--skip-existing") {
            o.skipExisting = true;
        } else if (name == "--report") {
            if (!take(o.reportPath) || o.reportPath.empty()) return kExitUsage;
        } else if (name == "--preset") {
            if (!take(o.preset)) return kExitUsage;
        } else if (name == "--method") {
            if (!take(o.method)) return kExitUsage;
        } else if (name == "--keep-tail") {
            o.keepTail = true;
        } else if (name == "--refine") {
            o.refine = true;
        } else if (name == "--quiet" || name == "-q") {
            o.quiet = true;
        } else if (name == "--progress") {
            o.forceProgress = true;
        } else if (!arg.empty() && arg[0] == '-') {
            Say("unknown option '" + arg + "'");
            return kExitUsage;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) {
        Say(positional.empty() ? "the list is missing" : "unexpected argument '" + positional[1] + "'");
        return kExitUsage;
    }
    if (o.outputDir.empty()) {
        Say("no output folder: give -o OUTDIR");
        return kExitUsage;
    }
    o.listPath = positional[0];
    if (o.jobs == 0) o.jobs = std::max(1, int(::sysconf(_SC_NPROCESSORS_ONLN)));
    return kExitSuccess;
}

std::vector<std::string> SplitSpaces(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; in >> item;) out.push_back(item);
    return out;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string Join(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/' || folder.empty() || folder == ".") return path;
    return folder + "/" + path;
}

// Bounds of a list.  A list is read whole before any work starts, so its size bounds the
// command's memory: the text, its fields, and one line's align arguments at a time.
constexpr size_t kMaxListBytes = size_t(64) << 20;
constexpr size_t kMaxListLines = 100000;     // lines of work, after the header
constexpr size_t kMaxFieldBytes = 64 * 1024;  // one field (a path, a list of waypoints)
constexpr size_t kMaxFields = 10;             // the known columns

// Reads the list, at most kMaxListBytes of it.  A NUL byte ends the reading at once: a C string
// would cut the field there, so the list is no text.  False with `error` set.
bool ReadListText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the list '" + path + "': " + std::strerror(errno);
        return false;
    }
    text.clear();
    int line = 1;
    std::vector<char> chunk(size_t(1) << 16);
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const size_t got = size_t(in.gcount());
        if (got == 0) break;
        const char* nul = static_cast<const char*>(std::memchr(chunk.data(), '\0', got));
        const size_t keep = nul != nullptr ? size_t(nul - chunk.data()) : got;
        line += int(std::count(chunk.data(), chunk.data() + keep, '\n'));
        if (nul != nullptr) {
            error = path + ": line " + std::to_string(line) + ": a NUL byte (the list must be text)";
            return false;
        }
        if (text.size() + got > kMaxListBytes) {
            error = path + ": the list is larger than " + std::to_string(kMaxListBytes >> 20) + " MiB";
            return false;
        }
        text.append(chunk.data(), got);
    }
    if (in.bad()) {
        error = "cannot read the list '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// Walks the list as ParseCsv does, without keeping anything, and refuses one with too many lines,
// a line with more fields than a list has columns, or a field longer than kMaxFieldBytes, so that
// the parse that follows keeps only a bounded number of bounded fields.
bool CheckListShape(const std::string& text, std::string& error) {
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int line = 1, recordLine = 1;
    size_t records = 0, fields = 1, fieldBytes = 0;
    bool quoted = false, started = false;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(recordLine) + ": " + why;
        return false;
    };
    auto endRecord = [&]() {
        if (fields > 1 || fieldBytes > 0 || started) ++records;
        fields = 1;
        fieldBytes = 0;
        started = false;
    };
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') ++i;
                else quoted = false;
            } else if (c == '\n') {
                ++line;
            }
            if (quoted && ++fieldBytes > kMaxFieldBytes)
                return fail("a field is longer than " + std::to_string(kMaxFieldBytes) + " bytes");
            continue;
        }
        if (c == '"') {
            quoted = started = true;
        } else if (c == ',') {
            fieldBytes = 0;
            started = true;
            if (++fields > kMaxFields)
                return fail("more than " + std::to_string(kMaxFields) + " fields (the columns a list can have)");
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            endRecord();
            if (records > kMaxListLines + 1)
                return fail("the list has more than " + std::to_string(kMaxListLines) + " lines of work");
            ++line;
            recordLine = line;
        } else {
            started = true;
            if (++fieldBytes > kMaxFieldBytes)
                return fail("a field is longer than " + std::to_string(kMaxFieldBytes) + " bytes");
        }
    }
    endRecord();
    if (records > kMaxListLines + 1)
        return fail("the list has more than " + std::to_string(kMaxListLines) + " lines of work");
    return true;
}

// The align arguments of a line (after "align"), appended to `args`, without the ones the batch
// adds for its workers.  False with `error` set when a field has no meaning.
bool AlignArgs(const BatchOptions& o, const BatchLine& line, std::vector<std::string>& args, std::string& error) {
    auto get = [&](const char* name) {
        auto it = line.fields.find(name);
        return it == line.fields.end() ? std::string() : it->second;
    };
    args.insert(args.end(), {line.guide, line.dub, "-o", line.output});
    const std::string preset = get("preset").empty() ? o.preset : get("preset");
    const std::string method = get("method").empty() ? o.method : get("method");
    if (!preset.empty()) args.insert(args.end(), {"--preset", preset});
    if (!method.empty()) args.insert(args.end(), {"--method", method});
    if (!get("guide_range").empty()) args.insert(args.end(), {"--guide-range", get("guide_range")});
    if (!get("dub_range").empty()) args.insert(args.end(), {"--dub-range", get("dub_range")});
    for (const std::string& w : SplitSpaces(get("waypoints"))) args.insert(args.end(), {"--waypoint", w});
    for (const std::string& p : SplitSpaces(get("protect"))) args.insert(args.end(), {"--protect", p});
    if (o.keepTail) args.push_back("--keep-tail");
    bool refine = o.refine;
    if (!get("refine").empty()) {
        const std::string v = get("refine");
        if (v == "yes" || v == "1") refine = true;
        else if (v == "no" || v == "0") refine = false;
        else {
            error = "refine must be yes or no, not '" + v + "'";
            return false;
        }
    }
    if (refine) args.push_back("--refine");
    return true;
}

// No line may write over a file that the batch reads: another line's (or its own) Guide or Dub,
// or the list.  Files are compared by identity (device and inode), however their paths are spelt;
// an output that does not exist yet is no input.  0, or kExitUsage with the message shown.
int RefuseOutputsThatAreInputs(const BatchOptions& o, const std::vector<BatchLine>& lines) {
    std::map<std::pair<dev_t, ino_t>, std::pair<int, std::string>> inputs;  // identity -> line, role
    auto add = [&](const std::string& path, int line, const char* role) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            inputs.emplace(std::make_pair(st.st_dev, st.st_ino), std::make_pair(line, role));
    };
    add(o.listPath, 0, "list");
    for (const BatchLine& l : lines) {
        add(l.guide, l.line, "guide");
        add(l.dub, l.line, "dub");
    }
    for (const BatchLine& l : lines) {
        struct stat st {};
        if (::stat(l.output.c_str(), &st) != 0) continue;
        auto it = inputs.find(std::make_pair(st.st_dev, st.st_ino));
        if (it == inputs.end()) continue;
        const std::string what = it->second.first == 0 ? std::string("the list itself")
                                                        : "the " + it->second.second + " of line " +
                                                              std::to_string(it->second.first);
        Say(o.listPath + ": line " + std::to_string(l.line) + ": the output '" + l.output + "' is " + what);
        return kExitUsage;
    }
    return kExitSuccess;
}

// Reads and checks the whole list.  0, or kExitUsage with the message shown.
int LoadList(const BatchOptions& o, std::vector<BatchLine>& lines) {
    std::string text, error;
    if (!ReadListText(o.listPath, text, error)) {
        Say(error);
        return kExitUsage;
    }
    if (!CheckListShape(text, error)) {
        Say(o.listPath + ": " + error);
        return kExitUsage;
    }
    std::vector<std::vector<std::string>> records;
    std::vector<int> numbers;
    const bool parsed = ParseCsv(text, records, numbers, error);
    std::string().swap(text);  // the fields hold it now
    if (!parsed) {
        Say(o.listPath + ": " + error);
        return kExitUsage;
    }
    if (records.empty()) {
        Say(o.listPath + ": the list is empty (it needs a header row with guide and dub)");
        return kExitUsage;
    }
    const std::vector<std::string> known = {"guide",       "dub",       "output",    "preset",  "method",
                                            "guide_range", "dub_range", "waypoints", "protect", "refine"};
    std::map<std::string, size_t> column;
    for (size_t c = 0; c < records[0].size(); ++c) {
        const std::string name = Trim(records[0][c]);
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            Say(o.listPath + ": line " + std::to_string(numbers[0]) + ": unknown column '" + name + "'");
            return kExitUsage;
        }
        if (column.count(name)) {
            Say(o.listPath + ": line " + std::to_string(numbers[0]) + ": column '" + name + "' is given twice");
            return kExitUsage;
        }
        column[name] = c;
    }
    for (const char* required : {"guide", "dub"}) {
        if (!column.count(required)) {
            Say(o.listPath + ": line " + std::to_string(numbers[0]) + ": the header has no '" + required + "' column");
            return kExitUsage;
        }
    }
    const std::string folder = CFileName(o.listPath).GetFolder().GetPath();
    std::map<std::string, int> outputs;
    for (size_t r = 1; r < records.size(); ++r) {
        std::vector<std::string>& f = records[r];
        const int number = numbers[r];
        auto fail = [&](const std::string& why) {
            Say(o.listPath + ": line " + std::to_string(number) + ": " + why);
            return kExitUsage;
        };
        if (f.size() > records[0].size()) return fail("more fields than the header has columns");
        BatchLine line;
        for (const auto& [name, c] : column)
            if (c < f.size()) line.fields[name] = Trim(f[c]);
        std::vector<std::string>().swap(f);  // one copy of the fields at a time
        auto get = [&](const char* name) {
            auto it = line.fields.find(name);
            return it == line.fields.end() ? std::string() : it->second;
        };
        line.line = number;
        line.guide = Join(folder, get("guide"));
        line.dub = Join(folder, get("dub"));
        if (get("guide").empty()) return fail("the guide is empty");
        if (get("dub").empty()) return fail("the dub is empty");
        for (const std::string* p : {&line.guide, &line.dub})
            if (::access(p->c_str(), R_OK) != 0) return fail("cannot read '" + *p + "': " + std::strerror(errno));
        std::string output = get("output");
        if (output.empty()) {
            std::string base = CFileName(line.dub).GetName();
            const size_t dot = base.rfind('.');
            if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
            output = base + ".aligned.wav";
        }
        // A name, not a path: every output stays inside the output folder.
        if (output.find('/') != std::string::npos || output == "." || output == "..")
            return fail("the output '" + output + "' must be a file name inside the output folder");
        if (outputs.count(output))
            return fail("the output '" + output + "' is also the output of line " + std::to_string(outputs[output]));
        outputs[output] = number;
        line.output = o.outputDir + "/" + output;

        // The values are checked exactly as `dubsmith align` checks them; the arguments are made
        // again when the line starts, so that only one line's are held at a time.
        std::vector<std::string> argvText = {"align"};
        std::string why;
        if (!AlignArgs(o, line, argvText, why)) return fail(why);
        std::vector<char*> argvPointers;
        for (std::string& a : argvText) argvPointers.push_back(a.data());
        AlignOptions parsed;
        if (ParseAlignOptions(int(argvPointers.size()), argvPointers.data(), parsed, why) != ParseOutcome::Run)
            return fail(why);
        line.preset = parsed.preset;
        line.method = parsed.method == EditMethod::Harmonic ? "harmonic" : "time";
        lines.push_back(std::move(line));
    }
    return RefuseOutputsThatAreInputs(o, lines);
}

bool NewerThan(const std::string& path, const std::vector<std::string>& others) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    for (const std::string& other : others) {
        struct stat so {};
        if (::stat(other.c_str(), &so) != 0) return false;
        if (st.st_mtim.tv_sec < so.st_mtim.tv_sec ||
            (st.st_mtim.tv_sec == so.st_mtim.tv_sec && st.st_mtim.tv_nsec <= so.st_mtim.tv_nsec))
            return false;
    }
    return true;
}

std::string Clock(double seconds) {
    const long s = long(seconds + 0.5);
    char buffer[32];
    if (s >= 3600) std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

// The last line of a worker's output that is not blank, without the program's prefix.
std::string LastLine(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line))
        if (!Trim(line).empty()) last = Trim(line);
    if (last.rfind("dubsmith: ", 0) == 0) last = last.substr(10);
    return last;
}

// What a running worker has written (the read end of its pipe, and the last of its text).
struct WorkerOutput {
    int fd = -1;
    std::string tail;
};
constexpr size_t kTailBytes = 16 * 1024;

// The file in a batch's work folder that the batch and its workers hold locked while any of them
// lives: a later batch removes a work folder only once it can take that lock.
const char kWorkLock[] = "lock";
const char kWorkPrefix[] = "dubsmith-batch.";

// Work folders of batches that died (killed with SIGKILL, or the machine stopped): each of ours
// has the lock file, and a folder whose lock nobody holds is an orphan; its workers' rows and the
// folder go.  A folder without the lock file, or with other files in it, is left alone.
void RemoveOrphanedWorkFolders() {
    const std::string tmp = platform::TemporaryFolder();
    DIR* dir = ::opendir(tmp.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> orphans;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, kWorkPrefix, sizeof kWorkPrefix - 1) != 0) continue;
        const std::string folder = tmp + "/" + e->d_name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        const int fd = ::open((folder + "/" + kWorkLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) orphans.push_back(folder);
        ::close(fd);
    }
    ::closedir(dir);
    for (const std::string& folder : orphans) {
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr) continue;
        std::vector<std::string> rows;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const bool row = name.rfind("line-", 0) == 0 &&
                             (name.size() > 4 && (name.compare(name.size() - 4, 4, ".csv") == 0 ||
                                                  name.compare(name.size() - 4, 4, ".err") == 0));
            if (row) rows.push_back(folder + "/" + name);
        }
        ::closedir(d);
        for (const std::string& r : rows) platform::RemoveFile(r);
        platform::RemoveFile(folder + "/" + kWorkLock);
        ::rmdir(folder.c_str());
    }
}

class BatchRunner {
public:
    BatchRunner(const BatchOptions& o, std::vector<BatchLine> lines) : o(o), m_lines(std::move(lines)) {
        m_rows.resize(m_lines.size());
        m_showBar = !o.quiet && (o.forceProgress || ::isatty(STDERR_FILENO));
    }

    int Run() {
        RemoveOrphanedWorkFolders();
        std::string pattern = platform::TemporaryFolder() + "/" + kWorkPrefix + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            Say("cannot create a temporary folder in '" + platform::TemporaryFolder() + "': " + std::strerror(errno));
            return kExitFailure;
        }
        m_work = name.data();
        // Held by this process and, through the inherited descriptor, by its workers.
        m_lockFd = ::open((m_work + "/" + kWorkLock).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (m_lockFd >= 0) ::flock(m_lockFd, LOCK_EX);

        struct sigaction action = {}, oldInt = {}, oldTerm = {};
        action.sa_handler = OnBatchInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt);
        sigaction(SIGTERM, &action, &oldTerm);
        g_interrupt.store(0);

        const auto started = std::chrono::steady_clock::now();
        std::vector<size_t> pending;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const BatchLine& l = m_lines[i];
            if (o.skipExisting && NewerThan(l.output, {l.guide, l.dub, o.listPath})) {
                m_rows[i] = BaseRow(l, "skipped");
                ++m_skipped;
            } else {
                pending.push_back(i);
            }
        }
        // The longest lines first (by the size of their inputs), so that the last line to start is a
        // short one and no core waits long at the end; `pending` is taken from the back.
        std::vector<long long> size(m_lines.size(), 0);
        for (size_t i : pending) {
            struct stat g {}, d {};
            if (::stat(m_lines[i].guide.c_str(), &g) == 0) size[i] += g.st_size;
            if (::stat(m_lines[i].dub.c_str(), &d) == 0) size[i] += d.st_size;
        }
        std::stable_sort(pending.begin(), pending.end(), [&](size_t a, size_t b) { return size[a] < size[b]; });
        std::map<pid_t, size_t> running;
        bool forwarded = false;
        // Once interrupted no line starts; the loop ends when the running ones have stopped.
        while ((!pending.empty() && g_interrupt.load() == 0) || !running.empty()) {
            const bool interrupted = g_interrupt.load() != 0;
            while (!interrupted && !pending.empty() && int(running.size()) < o.jobs) {
                const size_t index = pending.back();
                pending.pop_back();
                const pid_t pid = Start(index);
                if (pid < 0) {
                    m_rows[index] = BaseRow(m_lines[index], "failed");
                    m_rows[index].message = std::string("cannot start a worker: ") + std::strerror(errno);
                    ++m_failed;
                } else {
                    running[pid] = index;
                }
            }
            if (interrupted && !forwarded) {
                for (const auto& r : running) ::kill(r.first, SIGINT);
                forwarded = true;
            }
            int status = 0;
            const pid_t done = ::waitpid(-1, &status, WNOHANG);
            if (done > 0 && running.count(done)) {
                Finish(running[done], status, TakeOutput(done));
                running.erase(done);
            } else if (done <= 0) {
                PumpOutput();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            Draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        const bool cancelled = g_interrupt.load() != 0;
        for (size_t index : pending) m_rows[index] = BaseRow(m_lines[index], "cancelled");
        EndBar();
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        RemoveWork();

        for (const ReportRow& r : m_rows)
            if (r.status == "failed") Say("line " + std::to_string(r.line) + ": " + r.message);
        std::fprintf(stderr, "dubsmith batch: %d aligned, %d failed, %d skipped%s (%s)\n", m_aligned, m_failed,
                     m_skipped, cancelled ? ", cancelled" : "",
                     Clock(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()).c_str());
        if (!o.reportPath.empty()) {
            std::string error;
            if (!WriteReport(m_rows, o.reportPath, error)) {
                Say(error);
                if (!cancelled) return kExitFailure;
            }
        }
        if (cancelled) return 128 + g_interrupt.load();
        return m_failed ? kExitFailure : kExitSuccess;
    }

private:
    ReportRow BaseRow(const BatchLine& l, const char* status) const {
        ReportRow r;
        r.line = l.line;
        r.status = status;
        r.guide = l.guide;
        r.dub = l.dub;
        r.output = l.output;
        r.preset = l.preset;
        r.method = l.method;
        return r;
    }

    std::string WorkFile(size_t index, const char* what) const {
        return m_work + "/line-" + std::to_string(m_lines[index].line) + "." + what;
    }

    // A worker is a fork of this process that runs the line's `align` in itself: its arguments
    // never pass through exec, so no length of theirs meets the kernel's argument limit, and the
    // engine's module-level state is the worker's own.  Its stdout and stderr come back through a
    // pipe (kept in memory, the last kTailBytes of it), so its reason survives a full TMPDIR.  It
    // ends with the batch: SIGTERM when the parent dies, which cancels its alignment cleanly.
    pid_t Start(size_t index) {
        std::vector<std::string> args = {"align"};
        std::string error;
        AlignArgs(o, m_lines[index], args, error);  // checked when the list was read
        args.insert(args.end(), {"--quiet", "--report", WorkFile(index, "csv")});
        int out[2];
        if (::pipe(out) != 0) return -1;
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int err = errno;
            ::close(out[0]);
            ::close(out[1]);
            errno = err;
            return -1;
        }
        if (pid != 0) {
            ::close(out[1]);
            ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
            m_output[pid] = WorkerOutput{out[0], std::string()};
            return pid;
        }
        RunWorker(parent, out, args, WorkFile(index, "csv"));
    }

    [[noreturn]] void RunWorker(pid_t parent, const int out[2], std::vector<std::string>& args,
                                const std::string& reportPath) {
        // Until the alignment takes SIGINT and SIGTERM over, a SIGTERM (the parent's death) is
        // only noted, so that the worker still removes what is its to remove.
        struct sigaction noted = {};
        noted.sa_handler = OnWorkerTerm;
        sigemptyset(&noted.sa_mask);
        sigaction(SIGTERM, &noted, nullptr);
        signal(SIGINT, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Test-only: the worker stops here until continued, so that a test can kill the batch
        // while the worker is known to be alive and not finished.
        if (std::getenv("DUBSMITH_TEST_STOP_BATCH_WORKER") != nullptr) ::raise(SIGSTOP);
        if (g_workerTerm.load() != 0 || ::getppid() != parent) LeaveAsOrphan(reportPath, 128 + SIGTERM);
        // With the batch gone its pipe has no reader: a message must fail, not kill the worker
        // before it has removed its files.
        signal(SIGPIPE, SIG_IGN);
        ::close(out[0]);
        for (const auto& other : m_output) ::close(other.second.fd);  // the other workers' pipes
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[1]);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int status = kExitFailure;
        try {
            status = RunAlignCommand(int(argv.size()) - 1, argv.data());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "dubsmith: %s\n", e.what());
        }
        std::fflush(nullptr);
        if (::getppid() != parent) LeaveAsOrphan(reportPath, status);
        _exit(status);
    }

    // A worker whose batch died: nobody reads its row, and the last worker out removes the work
    // folder (the lock is free once no other process of the batch holds it).
    [[noreturn]] void LeaveAsOrphan(const std::string& reportPath, int status) {
        platform::RemoveFile(reportPath);
        if (m_lockFd >= 0) ::close(m_lockFd);
        const std::string lock = m_work + "/" + kWorkLock;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            platform::RemoveFile(lock);
            ::rmdir(m_work.c_str());
        }
        if (fd >= 0) ::close(fd);
        _exit(status);
    }

    // Reads what the workers wrote so far, keeping the last kTailBytes of each.
    void PumpOutput() {
        for (auto& entry : m_output) Drain(entry.second);
    }

    // Reads what has come; `w.fd` is non-blocking.  Stops at the end of the pipe or when nothing
    // more is there yet.
    static void Drain(WorkerOutput& w) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            w.tail.append(buffer, size_t(n));
            if (w.tail.size() > 2 * kTailBytes) w.tail.erase(0, w.tail.size() - kTailBytes);
        }
    }

    // The worker's output, once it has ended; the pipe is closed.
    std::string TakeOutput(pid_t pid) {
        auto it = m_output.find(pid);
        if (it == m_output.end()) return std::string();
        Drain(it->second);
        ::close(it->second.fd);
        std::string tail = std::move(it->second.tail);
        m_output.erase(it);
        return tail;
    }

    void Finish(size_t index, int status, const std::string& output) {
        std::vector<ReportRow> rows;
        ReportRow row = BaseRow(m_lines[index], "failed");
        bool reportedOk = false;
        if (ReadCsvReport(WorkFile(index, "csv"), rows) && rows.size() == 1) {
            row = rows[0];
            row.line = m_lines[index].line;
            reportedOk = row.status == "ok";
        }
        // A worker writes its row after its output is in place: an "ok" row means a whole output,
        // even when an interrupt reached the worker while it was exiting.
        const bool ok = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || reportedOk;
        if (ok) {
            row.status = "ok";
            ++m_aligned;
        } else {
            const bool interrupted = g_interrupt.load() != 0 &&
                                     ((WIFEXITED(status) && WEXITSTATUS(status) >= 128) || WIFSIGNALED(status));
            row.status = interrupted ? "cancelled" : "failed";
            if (row.message.empty()) row.message = LastLine(output);
            if (row.message.empty())
                row.message = WIFSIGNALED(status) ? "the worker was killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "the worker ended with status " + std::to_string(WEXITSTATUS(status));
            if (!interrupted) ++m_failed;
        }
        platform::RemoveFile(WorkFile(index, "csv"));
        m_rows[index] = row;
    }

    void Draw(double elapsed) {
        if (!m_showBar) return;
        // Redrawn when a line finishes and a few times a second for the clock.
        const int finished = m_aligned + m_failed + m_skipped;
        if (finished == m_drawnFinished && elapsed - m_drawnAt < 0.25) return;
        m_drawnFinished = finished;
        m_drawnAt = elapsed;
        const int total = int(m_lines.size());
        const int done = m_aligned + m_failed + m_skipped;
        const int width = 24;
        const int filled = total ? done * width / total : width;
        std::string bar(size_t(filled), '=');
        bar.append(size_t(width - filled), ' ');
        const int worked = m_aligned + m_failed;
        const int remaining = total - done;
        // The lines finished so far give the pace, with every worker busy.
        const std::string left = worked > 0 ? Clock(elapsed * remaining / worked) : "--:--";
        std::fprintf(stderr, "\r\033[Kbatch [%s] %d/%d done, %d failed, %s elapsed, %s left", bar.c_str(), done, total,
                     m_failed, Clock(elapsed).c_str(), left.c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

    void EndBar() {
        if (m_drawn) std::fputs("\r\033[K", stderr);
    }

    void RemoveWork() {
        for (size_t i = 0; i < m_lines.size(); ++i) platform::RemoveFile(WorkFile(i, "csv"));
        platform::RemoveFile(m_work + "/" + kWorkLock);
        if (m_lockFd >= 0) ::close(m_lockFd);
        m_lockFd = -1;
        ::rmdir(m_work.c_str());
    }

    const BatchOptions& o;
    std::map<pid_t, WorkerOutput> m_output;
    int m_lockFd = -1;
    std::vector<BatchLine> m_lines;
    std::vector<ReportRow> m_rows;
    std::string m_work;
    int m_aligned = 0, m_failed = 0, m_skipped = 0;
    bool m_showBar = false, m_drawn = false;
    int m_drawnFinished = -1;
    double m_drawnAt = 0.0;
};

}  // namespace

int RunBatchCommand(int argc, char** argv) {
    BatchOptions o;
    const int parsed = ParseBatchOptions(argc, argv, o);
    if (parsed == -1) return kExitSuccess;
    if (parsed != kExitSuccess) {
        std::fputs("Try 'dubsmith batch --help'.\n", stderr);
        return parsed;
    }
    std::vector<BatchLine> lines;
    if (LoadList(o, lines) != kExitSuccess) return kExitUsage;
    struct stat st {};
    if (::stat(o.outputDir.c_str(), &st) != 0) {
        if (::mkdir(o.outputDir.c_str(), 0777) != 0) {
            Say("cannot create the output folder '" + o.outputDir + "': " + std::strerror(errno));
            return kExitFailure;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        Say("the output folder '" + o.outputDir + "' is not a folder");
        return kExitUsage;
    }
    BatchRunner runner(o, std::move(lines));
    return runner.Run();
}
