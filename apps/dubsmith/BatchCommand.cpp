#include "BatchCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <poll.h>
#include <signal.h>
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
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AlignOptions.h"
#include "AlignCleanup.h"
#include "AlignRun.h"
#include "fileio/CFileName.h"
#include "options/CommandOptions.h"
#include "platform/ReplacingFile.h"
#include "session/RunOutputs.h"
#include "platform/FileSystem.h"
#include "RunReport.h"
#include "TempFolder.h"

namespace {

using namespace align_cli;

struct BatchOptions {
    std::string listPath;
    std::string outputDir;
    int jobs = 0;
    bool skipExisting = false;
    std::string reportPath;
    AlignOptions defaults;  // every line's options before its own columns (preset, method, layout, format)
    bool refine = false;    // the default of the refine column
    bool quiet = false;
    bool forceProgress = false;
    bool keepTail = false;
    long shardIndex = 0, shardCount = 0;  // --shard I/N; shardCount 0: the whole list
    std::string mergeOutput;              // --merge-reports OUT
    std::vector<std::string> mergeInputs; // the reports it merges
};

// One line of the list, checked and ready to run.
struct BatchLine {
    int line = 0;
    std::string guide, dub, output;  // absolute or as given; output inside OUTDIR
    AlignOptions options;            // the line's alignment, as `dubsmith align` would take it
    std::vector<std::pair<std::string, std::string>> extra;  // the list's own columns, for the report
    std::string shard;                                       // "I/N" in a sharded run
};

std::atomic<int> g_workerTerm{0};  // a worker's SIGTERM before its alignment began
extern "C" void OnWorkerTerm(int sig) { g_workerTerm.store(sig, std::memory_order_relaxed); }
// The parent sleeps in poll() on this pipe; a finished worker writes one byte (SIGCHLD), so a
// worker is reaped the moment it exits and no time is spent polling.  An interrupt ends the
// poll() too (the interrupt guard's handler interrupts the call).
int g_wakeWrite = -1;
void Wake() {
    if (g_wakeWrite >= 0) {
        const int saved = errno;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeWrite, &byte, 1);
        errno = saved;
    }
}
extern "C" void OnWorkerExit(int) { Wake(); }

void Say(const std::string& text) { std::fprintf(stderr, "dubsmith batch: %s\n", text.c_str()); }

// 0 to run, -1 when --help or --version was shown, or kExitUsage with the message shown.
int ParseBatchOptions(int argc, char** argv, BatchOptions& o) {
    ds_options::ParsedLine line;
    std::string error;
    const ds_options::ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kBatch, argc, argv, line, error);
    if (outcome != ds_options::ParseOutcome::Run) {
        const int status = ds_options::ReportOutcome(ds_options::kBatch, outcome, error);
        return status == 0 ? -1 : kExitUsage;
    }
    if (line.Has("merge-reports")) {
        // Merging takes the reports and nothing of a run.
        for (const char* name : {"output-dir", "shard", "report", "jobs", "skip-existing"})
            if (line.Has(name)) {
                Say(std::string("--merge-reports takes the reports to merge only, not --") + name);
                std::fputs(ds_options::TryHelpLine(ds_options::kBatch).c_str(), stderr);
                return kExitUsage;
            }
        if (line.arguments.empty()) {
            Say("the reports to merge are missing: give them after --merge-reports OUT");
            std::fputs(ds_options::TryHelpLine(ds_options::kBatch).c_str(), stderr);
            return kExitUsage;
        }
        o.mergeOutput = line.Last("merge-reports");
        o.mergeInputs = line.arguments;
        return kExitSuccess;
    }
    // The command checks its arguments itself: a list to run, or the reports to merge.
    if (line.arguments.empty()) {
        Say("the list is missing");
        std::fputs(ds_options::TryHelpLine(ds_options::kBatch).c_str(), stderr);
        return kExitUsage;
    }
    if (line.arguments.size() > 1) {
        Say("unexpected argument '" + line.arguments[1] + "'");
        std::fputs(ds_options::TryHelpLine(ds_options::kBatch).c_str(), stderr);
        return kExitUsage;
    }
    o.listPath = line.arguments[0];
    o.outputDir = line.Last("output-dir");
    if (line.Has("shard")) ds_options::ParseShard(line.Last("shard"), o.shardIndex, o.shardCount);
    // The table has checked every value's syntax and range.
    if (line.Has("jobs")) o.jobs = std::atoi(line.Last("jobs").c_str());
    o.skipExisting = line.Has("skip-existing");
    o.reportPath = line.Last("report");
    for (const char* name : {"preset", "method", "keep-tail", "full-length", "bits", "guide-channel", "dub-channels", "fps"})
        for (const std::string& value : line.All(name))
            if (!ApplyAlignOption(name, value, o.defaults, error)) return Say(error), kExitUsage;
    o.refine = line.Has("refine");
    o.quiet = line.Has("quiet");
    o.forceProgress = line.Has("progress");
    if (o.outputDir.empty()) {
        Say("no output folder: give -o OUTDIR");
        std::fputs(ds_options::TryHelpLine(ds_options::kBatch).c_str(), stderr);
        return kExitUsage;
    }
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
constexpr size_t kMaxFields = 64;             // the columns of a cue list, ours and its own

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
bool CheckListShape(const std::string& text, char separator, std::string& error) {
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
        } else if (c == separator) {
            fieldBytes = 0;
            started = true;
            if (++fields > kMaxFields)
                return fail("more than " + std::to_string(kMaxFields) + " fields");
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

// Every column name a list may use, for the message of a header without guide or dub.
std::string AcceptedColumns() {
    std::string text = "guide, dub, output, name";
    std::vector<std::string> seen;
    for (const ds_options::OptionSpec& spec : ds_options::Options())
        if (spec.listColumn && std::find(seen.begin(), seen.end(), spec.listColumn) == seen.end()) {
            seen.push_back(spec.listColumn);
            text += std::string(", ") + spec.listColumn;
        }
    return text;
}

// Reads and checks the whole list.  0, or kExitUsage with the message shown.
int LoadList(const BatchOptions& o, std::vector<BatchLine>& lines) {
    // Bounded reading: the list's size, lines and fields are checked before it is parsed.
    std::string text, error;
    if (!ReadListText(o.listPath, text, error)) {
        Say(error);
        return kExitUsage;
    }
    // Cue lists of other programs: ',' ';' or tab between fields, '#' comment lines.
    const char separator = DetectSeparator(text);
    if (!CheckListShape(text, separator, error)) {
        Say(o.listPath + ": " + error);
        return kExitUsage;
    }
    std::vector<std::vector<std::string>> records;
    std::vector<int> numbers;
    const bool parsed = ParseCsv(text, records, numbers, error, separator, true);
    std::string().swap(text);  // the fields hold it now
    if (!parsed) {
        Say(o.listPath + ": " + error);
        return kExitUsage;
    }
    if (records.empty()) {
        Say(o.listPath + ": the list is empty (it needs a header row with guide and dub)");
        return kExitUsage;
    }
    // The list's own columns; every other column is an option's, found in the option table.
    // Header names in any case; columns this program does not use are carried into the report.
    const std::vector<std::string> known = {"guide", "dub", "output", "name"};
    std::map<std::string, size_t> column;
    std::vector<std::pair<std::string, size_t>> extraColumns;
    for (size_t c = 0; c < records[0].size(); ++c) {
        const std::string shown = Trim(records[0][c]);
        std::string name = shown;
        for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (std::find(known.begin(), known.end(), name) == known.end() && !ds_options::FindListColumn(name)) {
            extraColumns.emplace_back(shown, c);
            continue;
        }
        if (column.count(name)) {
            Say(o.listPath + ": line " + std::to_string(numbers[0]) + ": column '" + name + "' is given twice");
            return kExitUsage;
        }
        column[name] = c;
    }
    for (const char* required : {"guide", "dub"}) {
        if (!column.count(required)) {
            Say(o.listPath + ": line " + std::to_string(numbers[0]) + ": the header has no '" + required +
                "' column (the columns this program reads: " + AcceptedColumns() + ")");
            return kExitUsage;
        }
    }
    const std::string folder = CFileName(o.listPath).GetFolder().GetPath();
    std::map<std::string, int> outputs;
    for (size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string>& f = records[r];
        const int number = numbers[r];
        auto fail = [&](const std::string& why) {
            Say(o.listPath + ": line " + std::to_string(number) + ": " + why);
            return kExitUsage;
        };
        if (f.size() > records[0].size()) return fail("more fields than the header has columns");
        auto get = [&](const char* name) {
            auto it = column.find(name);
            return it == column.end() || it->second >= f.size() ? std::string() : Trim(f[it->second]);
        };
        BatchLine line;
        line.line = number;
        line.guide = Join(folder, get("guide"));
        line.dub = Join(folder, get("dub"));
        if (get("guide").empty()) return fail("the guide is empty");
        if (get("dub").empty()) return fail("the dub is empty");
        for (const std::string* p : {&line.guide, &line.dub})
            if (::access(p->c_str(), R_OK) != 0) return fail("cannot read '" + *p + "': " + std::strerror(errno));
        for (const auto& [shown, index] : extraColumns)
            line.extra.emplace_back(shown, index < f.size() ? Trim(f[index]) : std::string());
        std::string output = get("output");
        if (output.empty() && !get("name").empty()) {
            // A cue's name names its take: NAME.wav unless it ends in .wav already.
            output = get("name");
            const bool wav = output.size() > 4 && (output.compare(output.size() - 4, 4, ".wav") == 0 ||
                                                   output.compare(output.size() - 4, 4, ".WAV") == 0);
            if (!wav) output += ".wav";
        }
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

        AlignOptions& options = line.options;
        options = o.defaults;
        options.guidePath = line.guide;
        options.dubPath = line.dub;
        options.outputPath = line.output;
        options.refine = o.refine;
        // Each column's value goes to its option, checked as the option table checks it on the
        // command line; a list of pairs is one option given once per pair.
        std::string why;
        for (const auto& [name, index] : column) {
            const ds_options::OptionSpec* spec = ds_options::FindListColumn(name);
            const std::string value = get(name.c_str());
            if (spec == nullptr || value.empty()) continue;
            if (std::string(spec->name) == "refine") {
                if (value != "yes" && value != "no" && value != "1" && value != "0")
                    return fail("refine must be yes or no, not '" + value + "'");
                options.refine = value == "yes" || value == "1";
                continue;
            }
            const std::vector<std::string> items = spec->repeatable ? SplitSpaces(value) : std::vector<std::string>{value};
            for (const std::string& item : items)
                if (!ApplyAlignOption(spec->name, item, options, why)) return fail(why);
        }
        if (!CheckAlignOptions(options, why)) return fail(why);
        lines.push_back(line);
    }
    return kExitSuccess;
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

// The last line of a worker's messages that is not blank, without the program's name.
std::string LastLine(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line))
        if (!Trim(line).empty()) last = Trim(line);
    if (last.rfind("dubsmith: ", 0) == 0) last = last.substr(10);
    return last;
}

const char kWorkLock[] = "lock";
const char kWorkPrefix[] = "dubsmith-batch.";

// Work folders that batches of earlier versions of this program left when they died (killed with
// SIGKILL, or the machine stopped; a batch keeps its workers' rows in memory now): each has the
// lock file, and a folder whose lock nobody holds is an orphan; its workers' rows and the folder
// go.  A folder without the lock file, or with other files in it, is left alone.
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

// What a line is expected to cost, for the order the lines start in: the size of its inputs,
// times what its method and refinement cost for the same audio (60 s of speech, 48 kHz mono: the
// harmonic method 9.5 times the time method's CPU, the refinement pass 1.8 times).
double ExpectedCost(const BatchLine& line) {
    double bytes = 0.0;
    struct stat g {}, d {};
    if (::stat(line.guide.c_str(), &g) == 0) bytes += double(g.st_size);
    if (::stat(line.dub.c_str(), &d) == 0) bytes += double(d.st_size);
    const double method = line.options.method == EditMethod::Harmonic ? 9.5 : 1.0;
    const double refine = line.options.refine ? 1.8 : 1.0;
    return bytes * method * refine;
}

class BatchRunner {
public:
    BatchRunner(const BatchOptions& o, std::vector<BatchLine> lines) : o(o), m_lines(std::move(lines)) {
        m_rows.resize(m_lines.size());
        m_showBar = !o.quiet && (o.forceProgress || ::isatty(STDERR_FILENO));
    }

    int Run() {
        // What batches killed outright left behind goes first; live batches keep theirs.
        RemoveOrphanedWorkFolders();
        // Every line works in the temporary folder: a folder that takes nothing is named once,
        // before any work, rather than by every line.
        std::string pattern = platform::TemporaryFolder() + "/" + kWorkPrefix + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            Say("cannot create a temporary folder in '" + platform::TemporaryFolder() + "': " + std::strerror(errno));
            return kExitFailure;
        }
        ::rmdir(name.data());

        // The one interrupt guard of the command line: Ctrl-C and SIGTERM are recorded, and
        // forwarded to the running lines below.
        InterruptGuard interrupts;
        int wake[2] = {-1, -1};
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            Say(std::string("cannot create a pipe: ") + std::strerror(errno));
            return kExitFailure;
        }
        g_wakeWrite = wake[1];
        // A worker whose output is in place and whose row is written says so on this pipe (its
        // process id), then removes its temporary files.  Its core goes to the next line at once:
        // on a disk that removal can take longer than the alignment, and it needs no processor.
        if (::pipe2(m_ready, O_CLOEXEC | O_NONBLOCK) != 0) {
            Say(std::string("cannot create a pipe: ") + std::strerror(errno));
            g_wakeWrite = -1;
            ::close(wake[0]);
            ::close(wake[1]);
            return kExitFailure;
        }
        struct sigaction child = {}, oldChild = {};
        child.sa_handler = OnWorkerExit;
        child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&child.sa_mask);
        sigaction(SIGCHLD, &child, &oldChild);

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
        // The costliest lines first, so that the last line to start is a short one and no core
        // waits long at the end; `pending` is taken from the back.
        std::vector<double> cost(m_lines.size(), 0.0);
        for (size_t i : pending) cost[i] = ExpectedCost(m_lines[i]);
        std::stable_sort(pending.begin(), pending.end(), [&](size_t a, size_t b) { return cost[a] < cost[b]; });
        std::map<pid_t, Worker> running;
        bool forwarded = false;
        // Once interrupted no line starts; the loop ends when the running ones have stopped.
        while ((!pending.empty() && !InterruptGuard::Interrupted()) || !running.empty()) {
            // The workers done aligning (read first: a worker says so before it exits), then every
            // worker that has exited.  A freed core takes its next line before the finished rows
            // are read, so that no core waits on the bookkeeping.
            TakeReadyWorkers(running);
            std::vector<std::pair<Worker, int>> exited;
            for (;;) {
                int status = 0;
                const pid_t done = ::waitpid(-1, &status, WNOHANG);
                if (done <= 0) break;
                auto it = running.find(done);
                if (it == running.end()) continue;
                exited.emplace_back(it->second, status);
                running.erase(it);
            }
            const bool interrupted = InterruptGuard::Interrupted();
            // At most --jobs lines align at once; lines that only remove their files do not count,
            // but no more than as many again are left to do so.
            auto working = [&] {
                int n = 0;
                for (const auto& r : running) n += r.second.tidying ? 0 : 1;
                return n;
            };
            while (!interrupted && !pending.empty() && working() < o.jobs && int(running.size()) < 2 * o.jobs) {
                const size_t index = pending.back();
                pending.pop_back();
                Worker worker;
                // A worker's helper threads pay only on cores that would otherwise stand idle:
                // while more lines are left than jobs, every core is busy with a line of its own
                // and the threads only add their cost (about a tenth more CPU time for the same
                // wall time).  Once every line left has a core, the workers started run theirs.
                const bool threads = pending.size() + size_t(working()) + 1 <= size_t(o.jobs);
                const pid_t pid = Start(index, wake[0], worker, threads);
                if (pid < 0) {
                    m_rows[index] = BaseRow(m_lines[index], "failed");
                    m_rows[index].message = std::string("cannot start a worker: ") + std::strerror(errno);
                    ++m_failed;
                } else {
                    running[pid] = worker;
                }
            }
            if (interrupted && !forwarded) {
                // A line whose output is in place only removes its files: it is left to finish.
                for (const auto& r : running)
                    if (!r.second.tidying) ::kill(r.first, SIGINT);
                forwarded = true;
            }
            for (auto& [worker, status] : exited) Finish(worker, status);
            // Then sleep until the next exit or interrupt (or the progress bar's clock tick).  A
            // worker that exits after the last waitpid has written its byte by then, so poll()
            // returns at once.
            if (exited.empty() && !running.empty()) {
                struct pollfd fds[2] = {{wake[0], POLLIN, 0}, {m_ready[0], POLLIN, 0}};
                // A bounded sleep: an interrupt that lands just before poll() is seen within 250 ms.
                ::poll(fds, 2, 250);
                char drain[64];
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
            Draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        const bool cancelled = InterruptGuard::Interrupted();
        for (size_t index : pending) m_rows[index] = BaseRow(m_lines[index], "cancelled");
        EndBar();
        sigaction(SIGCHLD, &oldChild, nullptr);
        g_wakeWrite = -1;
        ::close(wake[0]);
        ::close(wake[1]);
        ::close(m_ready[0]);
        ::close(m_ready[1]);
        m_ready[0] = m_ready[1] = -1;

        for (const ReportRow& r : m_rows)
            if (r.status == "failed") Say("line " + std::to_string(r.line) + ": " + r.message);
        // A shard says which one it was, so that the logs of a job array tell their lines apart.
        const std::string shard = o.shardCount > 0 ? "shard " + std::to_string(o.shardIndex) + "/" +
                                                         std::to_string(o.shardCount) + ": "
                                                   : std::string();
        std::fprintf(stderr, "dubsmith batch: %s%d aligned, %d failed, %d skipped%s (%s)\n", shard.c_str(), m_aligned, m_failed,
                     m_skipped, cancelled ? ", cancelled" : "",
                     Clock(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()).c_str());
        if (!o.reportPath.empty()) {
            std::string error;
            if (!WriteReport(m_rows, o.reportPath, error)) {
                Say(error);
                if (!cancelled) return kExitFailure;
            }
        }
        if (cancelled) return InterruptGuard::ExitStatus();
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
        r.preset = l.options.preset;
        r.method = l.options.method == EditMethod::Harmonic ? "harmonic" : "time";
        r.extra = l.extra;
        r.shard = l.shard;
        return r;
    }

    // A running line: its index, and the two files in memory its worker writes (its messages, and
    // its report row once its output is in place).  They are no files of a folder: nothing of
    // them is left on a disk, and the file system's journal never holds up the batch.
    struct Worker {
        size_t index = 0;
        int messages = -1, row = -1;
        bool tidying = false;  // its output is in place and its row written: it removes its files
    };

    // The workers that have said they are done aligning.
    void TakeReadyWorkers(std::map<pid_t, Worker>& running) {
        pid_t pids[64];
        for (;;) {
            const ssize_t n = ::read(m_ready[0], pids, sizeof pids);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (ssize_t k = 0; k < n / ssize_t(sizeof(pid_t)); ++k) {
                auto it = running.find(pids[k]);
                if (it != running.end()) it->second.tidying = true;
            }
        }
    }

    pid_t Start(size_t index, int wakeRead, Worker& worker, bool threads) {
        AlignOptions options = m_lines[index].options;
        options.quiet = true;
        worker.index = index;
        worker.messages = ::memfd_create("dubsmith-batch-messages", MFD_CLOEXEC);
        worker.row = worker.messages < 0 ? -1 : ::memfd_create("dubsmith-batch-row", MFD_CLOEXEC);
        if (worker.row < 0) {
            const int saved = errno;
            CloseWorker(worker);
            errno = saved;
            return -1;
        }
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int saved = errno;
            CloseWorker(worker);
            errno = saved;
        }
        if (pid != 0) return pid;
        signal(SIGCHLD, SIG_DFL);
        ::close(wakeRead);
        ::close(g_wakeWrite);
        g_wakeWrite = -1;
        ::close(m_ready[0]);
        // A worker ends with its batch: SIGTERM when the parent dies (even by SIGKILL), which
        // cancels its alignment cleanly.  Until the alignment takes SIGINT and SIGTERM over, a
        // SIGTERM is only noted, so that the worker still removes what is its to remove.
        struct sigaction noted = {};
        noted.sa_handler = OnWorkerTerm;
        sigemptyset(&noted.sa_mask);
        sigaction(SIGTERM, &noted, nullptr);
        signal(SIGINT, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Test-only: the worker stops here until continued, so that a test can kill the batch
        // while the worker is known to be alive and not finished.
        if (std::getenv("DUBSMITH_TEST_STOP_BATCH_WORKER") != nullptr) ::raise(SIGSTOP);
        if (g_workerTerm.load() != 0 || ::getppid() != parent) _exit(128 + SIGTERM);
        // With the batch gone a message must fail, not kill the worker before it has cleaned up.
        signal(SIGPIPE, SIG_IGN);
        // The worker: a process of its own, since the engine keeps module-level state (never two
        // alignments in one process).  Its stdout and stderr go into its file of messages; it runs
        // the line's alignment as `dubsmith align` does.
        ::dup2(worker.messages, STDOUT_FILENO);
        ::dup2(worker.messages, STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        int status = kExitFailure;
        // The row, once the output is in place; then the batch is told, before the run's files go.
        // A worker whose batch died writes none: nobody reads it.
        auto report = [&](const ReportRow& row) {
            std::fflush(nullptr);
            if (::getppid() != parent) return;
            WriteAll(worker.row, FormatReport({row}, false));
            const pid_t self = ::getpid();
            [[maybe_unused]] const ssize_t n = ::write(m_ready[1], &self, sizeof self);
        };
        // The same output with or without the helper threads.
        SetRunThreads(threads);
        try {
            status = RunAlign(options, nullptr, report);
        } catch (const std::bad_alloc&) {
            std::fputs("dubsmith: there is not enough memory to align these files\n", stderr);
        }
        std::fflush(nullptr);
        _exit(status);
    }

    static void WriteAll(int fd, const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // The whole of a worker's file in memory (it wrote it from the start).
    static std::string ReadAll(int fd) {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, size_t(n));
            at += n;
        }
        return text;
    }

    static void CloseWorker(Worker& worker) {
        if (worker.messages >= 0) ::close(worker.messages);
        if (worker.row >= 0) ::close(worker.row);
        worker.messages = worker.row = -1;
    }

    void Finish(Worker& worker, int status) {
        const size_t index = worker.index;
        std::vector<ReportRow> rows;
        ReportRow row = BaseRow(m_lines[index], "failed");
        bool reportedOk = false;
        if (ParseCsvReport(ReadAll(worker.row), rows) && rows.size() == 1) {
            row = rows[0];
            row.line = m_lines[index].line;
            row.extra = m_lines[index].extra;
            row.shard = m_lines[index].shard;
            reportedOk = row.status == "ok";
        }
        // A worker writes its row after its output is in place: an "ok" row means a whole output,
        // even when an interrupt reached the worker while it was exiting.
        const bool ok = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || reportedOk;
        if (ok) {
            row.status = "ok";
            ++m_aligned;
        } else {
            const bool interrupted = InterruptGuard::Interrupted() &&
                                     ((WIFEXITED(status) && WEXITSTATUS(status) >= 128) || WIFSIGNALED(status));
            row.status = interrupted ? "cancelled" : "failed";
            if (row.message.empty()) row.message = LastLine(ReadAll(worker.messages));
            if (row.message.empty())
                row.message = WIFSIGNALED(status) ? "the worker was killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "the worker ended with status " + std::to_string(WEXITSTATUS(status));
            if (!interrupted) ++m_failed;
        }
        CloseWorker(worker);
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

    const BatchOptions& o;
    std::vector<BatchLine> m_lines;
    std::vector<ReportRow> m_rows;
    int m_ready[2] = {-1, -1};  // the pipe of workers done aligning (read end, write end)
    int m_aligned = 0, m_failed = 0, m_skipped = 0;
    bool m_showBar = false, m_drawn = false;
    int m_drawnFinished = -1;
    double m_drawnAt = 0.0;
};

// `--merge-reports OUT REPORT...`: the rows of every report, each line once, in list order (the
// line numbers of the list), written to OUT as CSV or JSON by its name.  The merged report is the
// whole list's, as one run writes it: without the shard column.
int MergeReports(const BatchOptions& o) {
    std::map<int, std::pair<ReportRow, std::string>> byLine;  // line -> (row, the report it came from)
    std::string shardCount;  // the N of the reports' shards, when they have one
    std::string shardFrom;
    {
        host_session::RunOutputs outputs;
        for (const std::string& path : o.mergeInputs) outputs.AddInput(path);
        outputs.AddOutput(o.mergeOutput, "the merged report", "--merge-reports");
        const std::string problem = outputs.Check();
        if (!problem.empty()) return Say(problem), kExitUsage;
    }
    for (const std::string& path : o.mergeInputs) {
        std::vector<ReportRow> rows;
        std::string error;
        if (!ReadReport(path, rows, error)) return Say(error), kExitUsage;
        for (ReportRow& row : rows) {
            if (!row.shard.empty()) {
                const std::string count = row.shard.substr(row.shard.find('/') + 1);
                if (!shardCount.empty() && count != shardCount) {
                    Say("'" + path + "' holds shard " + row.shard + " and '" + shardFrom + "' a shard of " + shardCount +
                        ": they are not the reports of one list split one way");
                    return kExitUsage;
                }
                shardCount = count;
                shardFrom = path;
            }
            auto seen = byLine.find(row.line);
            if (seen != byLine.end()) {
                Say("line " + std::to_string(row.line) + " is in '" + seen->second.second + "' and in '" + path +
                    "'");
                return kExitUsage;
            }
            row.shard.clear();
            byLine.emplace(row.line, std::make_pair(row, path));
        }
    }
    std::vector<ReportRow> merged;
    for (auto& [line, entry] : byLine) merged.push_back(entry.first);
    std::string error;
    if (!WriteReport(merged, o.mergeOutput, error)) return Say(error), kExitFailure;
    return kExitSuccess;
}

}  // namespace

int RunBatchCommand(int argc, char** argv) {
    BatchOptions o;
    const int parsed = ParseBatchOptions(argc, argv, o);
    if (parsed == -1) return kExitSuccess;
    if (parsed != kExitSuccess) return parsed;
    if (!o.mergeOutput.empty()) return MergeReports(o);
    std::vector<BatchLine> lines;
    if (LoadList(o, lines) != kExitSuccess) return kExitUsage;
    // A shard keeps every line whose index in the list (0 for the first) mod N is I; the whole list
    // was checked above, so every shard refuses the same faults.
    if (o.shardCount > 0) {
        const std::string shard = std::to_string(o.shardIndex) + "/" + std::to_string(o.shardCount);
        std::vector<BatchLine> mine;
        for (size_t i = 0; i < lines.size(); ++i)
            if (long(i % size_t(o.shardCount)) == o.shardIndex) {
                mine.push_back(lines[i]);
                mine.back().shard = shard;
            }
        lines.swap(mine);
    }
    // No line's output and not the report names an input of the run (the list, any line's Guide
    // or Dub), a folder or another output, and the report's folder takes files; all of it known
    // before any work.
    {
        host_session::RunOutputs outputs;
        outputs.AddInput(o.listPath);
        for (const BatchLine& line : lines) {
            outputs.AddInput(line.guide);
            outputs.AddInput(line.dub);
        }
        for (const BatchLine& line : lines)
            outputs.AddOutput(line.output, "the output of line " + std::to_string(line.line),
                              "the output of line " + std::to_string(line.line));
        outputs.AddOutput(o.reportPath, "the report", "--report");
        std::string problem = outputs.Check();
        if (!problem.empty()) {
            Say(problem);
            return kExitUsage;
        }
        platform::ReplacingFile report(o.reportPath);
        const int err = o.reportPath.empty() ? 0 : report.Open();
        if (err != 0) {
            Say("cannot create a file in the folder of the report '" + o.reportPath + "': " + std::strerror(err));
            return kExitFailure;
        }
    }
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
    {
        std::vector<std::vector<std::string>> inputs;
        for (const BatchLine& line : lines) inputs.push_back({line.guide, line.dub});
        ChooseTemporaryFolder(inputs, std::min(o.jobs, std::max(1, int(lines.size()))));
    }
    BatchRunner runner(o, std::move(lines));
    return runner.Run();
}
