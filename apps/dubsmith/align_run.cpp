#include "align_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "align_audio.h"
#include "align_cleanup.h"
#include "align_session.h"
#include "core/Progress.h"
#include "gui/panels/TerminalProgressPanel.h"
#include "host/CDubsmithProcess.h"
#include "core/ErrorReporting.h"
#include "platform/FileSystem.h"
#include "timemod/PathFile.h"

namespace align_cli {

namespace {

constexpr double kFramesPerSecond = 100.0;

// The rates the time-domain editor works at; used only to explain a failed render.
constexpr int kTimeDomainRates[] = {22050, 24000, 32000, 44000, 44100, 48000, 88200, 96000, 176400, 192000};

void Message(const std::string& text) { std::fprintf(stderr, "dubsmith: %s\n", text.c_str()); }

std::string Seconds(double s) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", s);
    std::string t = buffer;
    while (t.size() > 1 && t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
    return t;
}

// The system's alerts: its own texts on stderr, each distinct alert once (a render the Dub
// capture starts and the host's render can fail for the same reason twice).
class CommandLineAlertSink : public ds::AlertSink {
public:
    void ShowAlert(const std::string& header, const std::string& message) override {
        ++m_nShown;
        for (const auto& seen : m_seen)
            if (seen.first == header && seen.second == message) return;
        m_seen.emplace_back(header, message);
        if (isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n%s\n", header.c_str(), message.c_str());
        std::fflush(stderr);
    }
    int Shown() const { return m_nShown; }

private:
    int m_nShown = 0;
    std::vector<std::pair<std::string, std::string>> m_seen;
};

bool Interrupted() { return InterruptGuard::Interrupted(); }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A selection of a file in samples.
struct Selection {
    int64_t start = 0;
    int64_t end = 0;
    int64_t Length() const { return end - start; }
};

bool ResolveRange(const SecondsRange& range, const InputAudio& audio, const char* option, Selection& out,
                  std::string& error) {
    out.start = 0;
    out.end = audio.frames;
    if (!range.set) return true;
    const double rate = audio.sampleRate;
    out.start = std::llround(range.start * rate);
    if (range.end >= 0.0) out.end = std::min<int64_t>(audio.frames, std::llround(range.end * rate));
    if (out.start >= audio.frames) {
        error = std::string(option) + " starts at " + Seconds(range.start) + " s, after the end of the " + audio.role +
                " file (" + Seconds(audio.Seconds()) + " s)";
        return false;
    }
    if (out.end <= out.start) {
        error = std::string(option) + " selects no audio";
        return false;
    }
    return true;
}

// Seconds of a file to a feature frame of its capture (frame 0 = the selection's first frame).
bool ToFrame(double seconds, const Selection& sel, int rate, uint64_t& frame) {
    const double first = double(sel.start) / rate;
    const double last = double(sel.end) / rate;
    const double slack = 0.5 / kFramesPerSecond;
    if (seconds < first - slack || seconds > last + slack) return false;
    const double f = std::max(0.0, std::round((seconds - first) * kFramesPerSecond));
    frame = uint64_t(f);
    return true;
}

struct FrameSpan {
    uint64_t start;
    uint64_t end;
};

struct FramePair {
    uint64_t guide;
    uint64_t dub;
};

// Turns the marks of the command line into frames of the two captures, in the order and shape the
// editor keeps them: protected blocks sorted and merged, waypoints sorted, not crossing, and
// outside the protected blocks (the editor's waypoint zone keeps them out).
bool ResolveMarks(const AlignOptions& o, const InputAudio& guide, const Selection& gsel, const InputAudio& dub,
                  const Selection& dsel, std::vector<FrameSpan>& blocks, std::vector<FramePair>& waypoints,
                  std::string& error) {
    const double dubFirst = double(dsel.start) / dub.sampleRate;
    const double dubLast = double(dsel.end) / dub.sampleRate;
    for (const SecondsPair& p : o.protect) {
        const double s = std::max(p.first, dubFirst);
        const double e = std::min(p.second, dubLast);
        if (e <= s) {
            error = "--protect " + Seconds(p.first) + ":" + Seconds(p.second) + " lies outside the Dub selection (" +
                    Seconds(dubFirst) + " to " + Seconds(dubLast) + " s)";
            return false;
        }
        FrameSpan span;
        span.start = uint64_t(std::llround((s - dubFirst) * kFramesPerSecond));
        span.end = uint64_t(std::llround((e - dubFirst) * kFramesPerSecond));
        if (span.end <= span.start) span.end = span.start + 1;
        blocks.push_back(span);
    }
    std::sort(blocks.begin(), blocks.end(), [](const FrameSpan& a, const FrameSpan& b) { return a.start < b.start; });
    std::vector<FrameSpan> merged;
    for (const FrameSpan& b : blocks) {
        if (!merged.empty() && b.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, b.end);
        else
            merged.push_back(b);
    }
    blocks = merged;

    std::vector<std::pair<SecondsPair, FramePair>> list;
    for (const SecondsPair& p : o.waypoints) {
        const std::string name = "--waypoint " + Seconds(p.first) + ":" + Seconds(p.second);
        FramePair f{};
        if (!ToFrame(p.first, gsel, guide.sampleRate, f.guide)) {
            error = name + ": the Guide time lies outside the Guide selection (" +
                    Seconds(double(gsel.start) / guide.sampleRate) + " to " +
                    Seconds(double(gsel.end) / guide.sampleRate) + " s)";
            return false;
        }
        if (!ToFrame(p.second, dsel, dub.sampleRate, f.dub)) {
            error = name + ": the Dub time lies outside the Dub selection (" + Seconds(dubFirst) + " to " +
                    Seconds(dubLast) + " s)";
            return false;
        }
        for (const FrameSpan& b : blocks) {
            if (f.dub >= b.start && f.dub < b.end) {
                error = name + ": the Dub time lies in a protected block";
                return false;
            }
        }
        list.emplace_back(p, f);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second.guide < b.second.guide; });
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].second.dub < list[i - 1].second.dub) {
            error = "waypoints " + Seconds(list[i - 1].first.first) + ":" + Seconds(list[i - 1].first.second) +
                    " and " + Seconds(list[i].first.first) + ":" + Seconds(list[i].first.second) +
                    " cross: a later Guide time needs a later Dub time";
            return false;
        }
    }
    for (const auto& entry : list) waypoints.push_back(entry.second);
    return true;
}

// Writes the warp path, one signed entry per line.
bool WritePathListing(const CPathFile* path, const std::string& file, std::string& error) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the warp path to '" + file + "': " + std::strerror(errno);
        return false;
    }
    const int entries = path->GetEntries();
    std::vector<int> values(4096);
    bool ok = true;
    for (int index = 0; index < entries && ok;) {
        const int n = path->Read(index, int(values.size()), values.data());
        if (n <= 0) break;
        for (int i = 0; i < n && ok; ++i) ok = std::fprintf(f, "%d\n", values[size_t(i)]) > 0;
        index += n;
    }
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) error = "cannot write the warp path to '" + file + "': " + std::strerror(errno);
    return ok;
}

class StepClock {
public:
    explicit StepClock(RunObserver* observer) : m_pObserver(observer), m_start(Now()) {}
    void Lap(const char* step) {
        const double now = Now();
        if (m_pObserver) m_pObserver->OnStep(step, now - m_start);
        m_start = now;
    }

private:
    static double Now() {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    RunObserver* m_pObserver;
    double m_start;
};

// Shows the progress bar for the life of the object (none with --quiet or off a terminal).
class ProgressBarScope {
public:
    explicit ProgressBarScope(bool show) {
        if (show) AppProgress.SetPanelFactory([] { return std::make_unique<TerminalProgressPanel>(); });
    }
    ~ProgressBarScope() {
        AppProgress.Reset();
        AppProgress.SetPanelFactory(nullptr);
    }
};

// Temporary files are created for the owner only; a finished output gets the permissions of any
// new file (0666 less the umask).
void GiveOrdinaryPermissions(const std::string& path) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(path.c_str(), 0666 & ~mask);
}

int Cancelled() {
    Message("cancelled");
    return InterruptGuard::ExitStatus();
}

}  // namespace

int RunAlign(const AlignOptions& o, RunObserver* observer) {
    InterruptGuard interrupts;
    TempFiles temps;  // declared before the session: the window closes first, then these go
    CommandLineAlertSink alerts;
    ds::ScopedAlertSink alertScope(&alerts);
    ProgressBarScope progressBar(!o.quiet);
    StepClock clock(observer);
    std::string error;

    // ---- the files named on the command line ----
    for (const std::string* target : {&o.outputPath, &o.pathOutPath}) {
        if (target->empty()) continue;
        const char* what = target == &o.outputPath ? "the output" : "the warp-path file";
        if (SameFile(*target, o.guidePath) || SameFile(*target, o.dubPath)) {
            Message(std::string(what) + " '" + *target + "' is one of the input files; it is never overwritten");
            return kExitUsage;
        }
        if (IsFolder(*target)) {
            Message(std::string(what) + " '" + *target + "' is a folder");
            return kExitUsage;
        }
    }
    if (!o.pathOutPath.empty() && (o.pathOutPath == o.outputPath || SameFile(o.pathOutPath, o.outputPath))) {
        Message("--path-out and -o name the same file");
        return kExitUsage;
    }

    InputAudio guide, dub;
    if (InspectInput(o.guidePath, "Guide", guide, error) != 0 || InspectInput(o.dubPath, "Dub", dub, error) != 0) {
        Message(error);
        return kExitFailure;
    }
    Selection gsel, dsel;
    if (!ResolveRange(o.guideRange, guide, "--guide-range", gsel, error) ||
        !ResolveRange(o.dubRange, dub, "--dub-range", dsel, error)) {
        Message(error);
        return kExitUsage;
    }
    std::vector<FrameSpan> blocks;
    std::vector<FramePair> waypoints;
    if (!ResolveMarks(o, guide, gsel, dub, dsel, blocks, waypoints, error)) {
        Message(error);
        return kExitUsage;
    }

    // The output files are written under temporary names in their own folders and renamed at the
    // end; making the names now shows at once whether those folders can take them.
    int err = 0;
    const std::string outputTemp = temps.Create(FolderOf(o.outputPath), "." + BaseNameOf(o.outputPath) + ".", err);
    if (outputTemp.empty()) {
        Message("cannot create a file in the output's folder '" + FolderOf(o.outputPath) + "': " + std::strerror(err));
        return kExitFailure;
    }
    std::string pathTemp;
    if (!o.pathOutPath.empty()) {
        pathTemp = temps.Create(FolderOf(o.pathOutPath), "." + BaseNameOf(o.pathOutPath) + ".", err);
        if (pathTemp.empty()) {
            Message("cannot create a file in the folder of '" + o.pathOutPath + "': " + std::strerror(err));
            return kExitFailure;
        }
    }
    if (Interrupted()) return Cancelled();

    // ---- the plug-in window ----
    HostSession session;
    if (!session.ChoosePreset(o.preset) || !session.ChooseEditingMethod(int(o.method))) {
        Message("the editor did not accept the settings");
        return kExitFailure;
    }

    // The Guide's file starts at time-line sample 0, so that sample n of the output, which lies on
    // the Guide's time line, plays with sample n of the Guide.  The Dub is placed so that its
    // selection starts where the Guide's does.
    const double rateRatio = double(dub.sampleRate) / double(guide.sampleRate);
    const int64_t guideTimelineStart = gsel.start;
    const int64_t dubTimelineStart = std::llround(double(gsel.start) * rateRatio);
    const std::string tempFolder = platform::TemporaryFolder();

    struct CaptureStep {
        const InputAudio* audio;
        const Selection* sel;
        bool guide;
        int64_t timelineStart;
    };
    const CaptureStep steps[2] = {{&guide, &gsel, true, guideTimelineStart}, {&dub, &dsel, false, dubTimelineStart}};
    for (const CaptureStep& step : steps) {
        const std::string capture =
            temps.Create(tempFolder, step.guide ? "dubsmith-guide-capture." : "dubsmith-dub-capture.", err);
        if (capture.empty()) {
            Message("cannot create a temporary file in '" + tempFolder + "': " + std::strerror(err));
            return kExitFailure;
        }
        if (CaptureSelection(*step.audio, step.sel->start, step.sel->Length(), capture, error) != 0) {
            Message(error);
            return kExitFailure;
        }
        clock.Lap(step.guide ? "capture guide" : "capture dub");
        if (Interrupted()) return Cancelled();

        session.SelectCaptureTarget(step.guide);
        session.PostAnalyze(capture, step.timelineStart, step.sel->Length(), step.audio->sampleRate);
        temps.Remove(capture);  // the system keeps its own copy
        clock.Lap(step.guide ? "QXAS guide" : "QXAS dub");
        if (Interrupted()) return Cancelled();
        const bool analysed = step.guide ? session.IsGuideAnalysed() : session.IsDubAnalysed();
        if (!analysed) {
            Message("the " + step.audio->role + " file '" + step.audio->path + "' could not be analysed");
            return kExitFailure;
        }
    }

    // ---- the user's marks: captures remove them, so they come after the Dub ----
    for (const FrameSpan& b : blocks) {
        if (!session.AddProtectedBlock(b.start, b.end)) {
            Message("the editor did not accept a protected block");
            return kExitFailure;
        }
    }
    if (o.autoWaypoints) {
        const int before = session.Process()->GetWaypoints().GetCount();
        if (!session.PressAutoWaypoints()) {
            Message("the editor did not accept the automatic waypoints");
            return kExitFailure;
        }
        if (Interrupted()) return Cancelled();
        // Say so when nothing was proposed, rather than let the user think the marks steered the path.
        if (session.Process()->GetWaypoints().GetCount() == before)
            Message("no waypoints were proposed automatically; aligning without them");
    }
    for (const FramePair& w : waypoints) {
        if (!session.AddWaypoint(w.guide, w.dub)) {
            Message("the editor did not accept a waypoint");
            return kExitFailure;
        }
    }
    clock.Lap("marks");

    // ---- the host's questions and the render ----
    const paramGetEstimatedOutput estimate = session.EstimatedOutput();
    clock.Lap("QXES");
    const int alertsBefore = alerts.Shown();
    const paramRenderSelectedRegion render = session.Render();
    clock.Lap("QXSR");
    if (Interrupted()) return Cancelled();
    if (!render.rendered) {
        if (alerts.Shown() == alertsBefore) Message("the Aligned audio could not be rendered");
        // The system's message lists the rates the time-domain method supports; name the Dub's.
        const bool knownRate = std::find(std::begin(kTimeDomainRates), std::end(kTimeDomainRates), dub.sampleRate) !=
                               std::end(kTimeDomainRates);
        if (o.method == EditMethod::Time && !knownRate)
            Message("the Dub's sample rate is " + std::to_string(dub.sampleRate) + " Hz");
        return kExitFailure;
    }
    const paramGetAudioFiles files = session.AudioFiles();
    clock.Lap("QXEP");
    std::vector<std::string> aligned;
    for (const char* field : {files.alignedFile, files.alignedFile2})
        if (field[0] != '\0') aligned.emplace_back(field);

    // Where the output lies on the Guide's time line.  The system's answer went through feature
    // frames and was truncated; within a sample of the Guide selection's own start it is that start.
    OutputPlacement placement;
    const int64_t selectionStart = std::llround(double(gsel.start) * rateRatio);
    placement.lead = estimate.start;  // the Guide file's first sample is time-line sample 0
    if (std::llabs(placement.lead - selectionStart) <= 1) placement.lead = selectionStart;
    placement.minimumLength = std::llround(double(guide.frames) * rateRatio);

    const int written = WriteAlignedOutput(aligned, placement, dub.sampleRate, outputTemp, &Interrupted, error);
    if (written == 2 || Interrupted()) return Cancelled();
    if (written != 0) {
        Message(error);
        return kExitFailure;
    }
    if (!pathTemp.empty() && !WritePathListing(session.Process()->GetPath(), pathTemp, error)) {
        Message(error);
        return kExitFailure;
    }
    clock.Lap("write output");
    if (Interrupted()) return Cancelled();

    // ---- hand the files over ----
    if (!pathTemp.empty()) {
        if (std::rename(pathTemp.c_str(), o.pathOutPath.c_str()) != 0) {
            Message("cannot write '" + o.pathOutPath + "': " + std::strerror(errno));
            return kExitFailure;
        }
        temps.Release(pathTemp);
    }
    if (std::rename(outputTemp.c_str(), o.outputPath.c_str()) != 0) {
        Message("cannot write '" + o.outputPath + "': " + std::strerror(errno));
        if (!pathTemp.empty()) platform::RemoveFile(o.pathOutPath);
        return kExitFailure;
    }
    temps.Release(outputTemp);
    GiveOrdinaryPermissions(o.outputPath);
    if (!o.pathOutPath.empty()) GiveOrdinaryPermissions(o.pathOutPath);
    return kExitSuccess;
}

}  // namespace align_cli
