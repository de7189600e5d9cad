#include "AlignRun.h"
#include "TempSpace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AlignAudio.h"
#include "AlignCleanup.h"
#include "AlignSession.h"
#include "DrawingLibraries.h"
#include "EditorPicture.h"
#include "RunReport.h"
#include "session/AlignedTake.h"
#include "session/BroadcastChunks.h"
#include "session/LibraryAudio.h"
#include "session/RunOutputs.h"
#include "core/Progress.h"
#include "gui/panels/TerminalProgressPanel.h"
#include "lists/Waypoints.h"
#include "host/CDubsmithProcess.h"
#include "core/ErrorReporting.h"
#include "platform/FileSystem.h"
#include "fileio/CFileName.h"
#include "lists/PathFile.h"
#include "timemod/TimeMod.h"
#include "timemod/HarmonicTimeMod.h"
#include "timemod/OutputPlacement.h"
#include "align/Tas.h"
#include "core/Units.h"

namespace align_cli {

namespace {

constexpr double kFramesPerSecond = ds::kFramesPerSecond;

// The last thing said to the user: a failed run's report gives it as the reason.
std::string g_lastMessage;

void Message(const std::string& text) {
    g_lastMessage = text;
    std::fprintf(stderr, "dubsmith: %s\n", text.c_str());
}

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
        g_lastMessage = message;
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

using platform::SameFile;

using platform::IsFolder;

// A selection of a file in samples.
struct Selection {
    int64_t start = 0;
    int64_t end = 0;
    int64_t Length() const { return end - start; }
};

bool ResolveRange(const SecondsRange& range, const InputAudio& audio, const char* option, Selection& out,
                  std::string& error) {
    if (!range.set) {
        out.start = 0;
        out.end = audio.frames;
        return true;
    }
    const RangeFit fit = SecondsRangeToSamples(range, audio.sampleRate, audio.frames, out.start, out.end);
    if (fit == RangeFit::StartsAfterEnd) {
        error = std::string(option) + " starts at " + Seconds(range.start) + " s, after the end of the " + audio.role +
                " file (" + Seconds(audio.Seconds()) + " s)";
        return false;
    }
    if (fit == RangeFit::Empty) {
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

// Writes every waypoint as "GUIDE_SECONDS DUB_SECONDS", seconds of each input file, in the form
// --waypoint reads back (the waypoints' frames count from each selection's start).
bool WriteWaypointListing(const CWaypoints& waypoints, double guideFirst, double dubFirst, const std::string& file,
                          std::string& error) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the waypoints to '" + file + "': " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < waypoints.GetCount() && ok; ++i) {
        const double g = guideFirst + double(waypoints[i].GetSample(Guide)) / kFramesPerSecond;
        const double d = dubFirst + double(waypoints[i].GetSample(Dub)) / kFramesPerSecond;
        ok = std::fprintf(f, "%.6f %.6f\n", g, d) > 0;
    }
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) error = "cannot write the waypoints to '" + file + "': " + std::strerror(errno);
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

int Cancelled() {
    Message("cancelled");
    return InterruptGuard::ExitStatus();
}

std::string SupportedRatesText() {
    std::string text;
    for (size_t i = 0; i < std::size(kTimeDomainRates); ++i) {
        if (i > 0) text += i + 1 == std::size(kTimeDomainRates) ? " and " : ", ";
        text += std::to_string(kTimeDomainRates[i]);
    }
    return text + " Hz";
}

// One run, step by step.  Each step returns kExitSuccess to go on, or the exit status to stop with
// (its message already shown).  The temporary files are removed when the job ends.
class AlignJob {
public:
    AlignJob(const AlignOptions& options, RunObserver* observer)
        : o(options),
          m_alertScope(&m_alerts),
          m_progressBar(!options.quiet),
          m_clock(observer),
          m_session(!options.editorPngPath.empty()) {}

    int Run() {
        for (int (AlignJob::*step)() : {&AlignJob::CheckTargets, &AlignJob::InspectInputs, &AlignJob::ResolveSelections,
                                        &AlignJob::CreateOutputNames, &AlignJob::OpenSession, &AlignJob::CaptureBoth,
                                        &AlignJob::ApplyMarks, &AlignJob::Render, &AlignJob::WriteOutputs,
                                        &AlignJob::DrawEditor, &AlignJob::HandOver}) {
            const int status = (this->*step)();
            if (status != kExitSuccess) return status;
            // Once the files are handed over the run is done: an interrupt now changes nothing.
            if (step == &AlignJob::HandOver) break;
            if (Interrupted()) return Cancelled();
        }
        return kExitSuccess;
    }

private:
    int Fail(int status, const std::string& message) {
        Message(message);
        return status;
    }

    // No output names an input, a folder or another output of the run.  The report is checked
    // with the others; it is written after the run, whatever its outcome, unless it is the one
    // refused.
    int CheckTargets() {
        m_outputs.AddInput(o.guidePath);
        m_outputs.AddInput(o.dubPath);
        m_output = m_outputs.AddOutput(o.outputPath, "the output", "-o");
        m_pathOut = m_outputs.AddOutput(o.pathOutPath, "the warp-path file", "--path-out");
        m_waypointsOut = m_outputs.AddOutput(o.waypointsOutPath, "the waypoint file", "--waypoints-out");
        m_editorPng = m_outputs.AddOutput(o.editorPngPath, "the editor picture", "--editor-png");
        m_report = m_outputs.AddOutput(o.reportPath, "the report", "--report");
        int offender = -1;
        const std::string problem = m_outputs.Check(&offender);
        if (problem.empty()) {
            std::string error;
            if (m_editorPng >= 0 && !LoadDrawingLibraries(&error)) return Fail(kExitFailure, error);
            return kExitSuccess;
        }
        if (offender >= 0 && offender == m_report) m_reportRefused = true;
        return Fail(kExitUsage, problem);
    }

    // Both inputs are readable WAV files the chosen method can render.
    int InspectInputs() {
        if (InspectInput(o.guidePath, "Guide", m_guide, m_error) != 0 ||
            InspectInput(o.dubPath, "Dub", m_dub, m_error) != 0)
            return Fail(kExitFailure, m_error);
        // Below the rates the analysis and the editor work at, a selection is captured through a
        // resampled copy, and the output is resampled back to the Dub's own rate.
        m_guideWork = host_session::WorkingRateFor(m_guide.sampleRate);
        m_dubWork = host_session::WorkingRateFor(m_dub.sampleRate);
        if (m_guideWork != m_guide.sampleRate)
            Message("the Guide is at " + std::to_string(m_guide.sampleRate) + " Hz; it is analysed at " +
                    std::to_string(m_guideWork) + " Hz");
        if (m_dubWork != m_dub.sampleRate)
            Message("the Dub is at " + std::to_string(m_dub.sampleRate) + " Hz; it is aligned and edited at " +
                    std::to_string(m_dubWork) + " Hz and the output resampled back to " +
                    std::to_string(m_dub.sampleRate) + " Hz");
        // Said before any analysis: nothing else would go wrong first, and nothing is written.
        if (!IsTimeDomainRate(m_dubWork))
            return Fail(kExitFailure, "the Dub's sample rate, " + std::to_string(m_dub.sampleRate) +
                                          " Hz, is not supported by the " +
                                          (o.method == EditMethod::Time ? "time-domain" : "harmonic") +
                                          " editing method; it works at " + SupportedRatesText());
        if (o.guideChannel > m_guide.channels)
            return Fail(kExitUsage, "--guide-channel " + std::to_string(o.guideChannel) + ": the Guide has " +
                                        std::to_string(m_guide.channels) + " channel" +
                                        (m_guide.channels == 1 ? "" : "s"));
        for (int c : o.dubChannels)
            if (c > m_dub.channels)
                return Fail(kExitUsage, "--dub-channels: the Dub has " + std::to_string(m_dub.channels) + " channel" +
                                            (m_dub.channels == 1 ? "" : "s") + ", not " + std::to_string(c));
        if (!host_session::ReadBroadcastInfo(o.guidePath, m_guideInfo, m_error) ||
            !host_session::ReadBroadcastInfo(o.dubPath, m_dubInfo, m_error))
            return Fail(kExitFailure, m_error);
        if (m_dub.channels > 2 && o.dubChannels.empty())
            Message("the Dub has " + std::to_string(m_dub.channels) +
                    " channels; only the first two are aligned (the output has two channels)");
        return kExitSuccess;
    }

    int ResolveSelections() {
        if (HasTimeCodes(o) && !ResolveTimeCodes(o, double(m_guideInfo.timeReference) / m_guide.sampleRate,
                                                 double(m_dubInfo.timeReference) / m_dub.sampleRate, m_error))
            return Fail(kExitUsage, m_error);
        if (!ResolveRange(o.guideRange, m_guide, "--guide-range", m_gsel, m_error) ||
            !ResolveRange(o.dubRange, m_dub, "--dub-range", m_dsel, m_error) ||
            !ResolveMarks(o, m_guide, m_gsel, m_dub, m_dsel, m_blocks, m_waypoints, m_error))
            return Fail(kExitUsage, m_error);
        // The alignment takes selections shorter than 30000 frames (300 s); said before any work,
        // with the way to take a part of a longer file.
        for (const bool guide : {true, false}) {
            const Selection& sel = guide ? m_gsel : m_dsel;
            const int work = guide ? m_guideWork : m_dubWork;
            const int rate = guide ? m_guide.sampleRate : m_dub.sampleRate;
            const int64_t frames = host_session::SamplesAtRate(sel.Length(), rate, work) / std::max(1, work / 100);
            if (frames >= 30000) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f", double(sel.Length()) / rate);
                return Fail(kExitFailure, std::string("the ") + (guide ? "Guide" : "Dub") + " selection is " + seconds +
                                              " s long; a selection must be shorter than 300 seconds (30000 "
                                              "frames): choose a part of it with " +
                                              (guide ? "--guide-range" : "--dub-range") + " S:E");
            }
        }
        return CheckDubOvers();
    }

    // A float Dub may go beyond full scale; the system's copies are 24-bit.  Said before the
    // work; with a float output the Dub is captured with headroom and given its level back.
    int CheckDubOvers() {
        if (m_dub.formatTag != 3) return kExitSuccess;
        std::vector<int> channels;
        for (int c : o.dubChannels) channels.push_back(c - 1);
        if (channels.empty())
            for (int c = 0; c < std::min(2, m_dub.channels); ++c) channels.push_back(c);
        int64_t overs = 0;
        double peak = 0.0;
        if (!host_session::MeasureOvers(m_dub, m_dsel.start, m_dsel.Length(), channels, overs, peak, m_error))
            return Fail(kExitFailure, m_error);
        if (overs == 0) return kExitSuccess;
        char level[32];
        std::snprintf(level, sizeof level, "%+.1f dBFS", 20.0 * std::log10(peak));
        if (o.bits == "32f") {
            m_dubGain = 1.0 / peak;
            Message("the Dub has " + std::to_string(overs) + " samples above full scale (peak " + level +
                    "); they are kept in the float output");
        } else {
            Message("warning: the Dub has " + std::to_string(overs) + " samples above full scale (peak " + level +
                    "); the " + o.bits + "-bit output clips them (--bits 32f keeps them)");
        }
        return kExitSuccess;
    }

    // Every output is written under a temporary name and put in place at the end; making the names
    // now shows at once whether their folders can take them.
    int CreateOutputNames() {
        const std::string problem = m_outputs.Open();
        if (!problem.empty()) return Fail(kExitFailure, problem);
        return kExitSuccess;
    }

    // The plug-in window, with the settings of the command line.
    int OpenSession() {
        if (!m_session.ChoosePreset(o.preset) || !m_session.ChooseEditingMethod(int(o.method)))
            return Fail(kExitFailure, "the editor did not accept the settings");
        m_session.SetRefine(o.refine);
        m_session.SetRefineSlopeLimit(o.refineSlopeLimit);
        // 'QXSR' renders after the marks; a render started by the Dub's capture would be done
        // twice (or thrown away by the marks).
        m_session.SetRenderOnDubCapture(false);
        return kExitSuccess;
    }

    // Each selection is captured into a temporary WAV file, as the DAW does, and handed over with
    // 'QXAS'.  The Guide's file starts at time-line sample 0, so that sample n of the output, which
    // lies on the Guide's time line, plays with sample n of the Guide; the Dub is placed so that its
    // selection starts where the Guide's does.
    int CaptureBoth() {
        m_rateRatio = double(m_dubWork) / double(m_guideWork);
        const int64_t guideTimelineStart = host_session::SamplesAtRate(m_gsel.start, m_guide.sampleRate, m_guideWork);
        const int64_t dubTimelineStart = std::llround(double(guideTimelineStart) * m_rateRatio);
        // Both captures are made first, and the Dub's is announced, so that the process analyses
        // the Dub while the Guide's 'QXAS' analyses the Guide.
        CaptureFile guide, dub;
        int status = MakeCapture(m_guide, m_gsel, true, guide);
        if (status != kExitSuccess || Interrupted()) return status;
        status = MakeCapture(m_dub, m_dsel, false, dub);
        if (status != kExitSuccess || Interrupted()) return status;
        m_session.AnnounceDubCapture(dub.path, m_dubWork);
        status = Analyse(m_guide, m_gsel, true, guideTimelineStart, guide);
        if (status != kExitSuccess || Interrupted()) return status;
        return Analyse(m_dub, m_dsel, false, dubTimelineStart, dub);
    }

    // How a capture differs from the user's file: the chosen channels, the working rate, headroom.
    host_session::CaptureShape ShapeOf(bool guide) const {
        host_session::CaptureShape shape;
        if (guide) {
            if (o.guideChannel > 0) shape.channels = {o.guideChannel - 1};
            if (m_guideWork != m_guide.sampleRate) shape.sampleRate = m_guideWork;
        } else {
            for (int c : o.dubChannels) shape.channels.push_back(c - 1);
            if (m_dubWork != m_dub.sampleRate) shape.sampleRate = m_dubWork;
            shape.gain = m_dubGain;
        }
        return shape;
    }

    // A capture file for 'QXAS': the input itself when it is its own capture, else a temporary copy.
    struct CaptureFile {
        std::string path;
        bool own = false;
        std::string tempFolder;
    };

    int MakeCapture(const InputAudio& audio, const Selection& sel, bool guide, CaptureFile& file) {
        const host_session::CaptureShape shape = ShapeOf(guide);
        // A plain WAV file selected whole is its own capture: no copy of it is made.
        file.own = shape.Plain() && host_session::InputIsItsOwnCapture(audio, sel.start, sel.Length());
        // The temporary folder is tried first all the same: its fault is named before any work.
        int err = 0;
        file.tempFolder = platform::TemporaryFolder();
        file.path = m_temps.Create(file.tempFolder, guide ? "dubsmith-guide-capture." : "dubsmith-dub-capture.", err);
        if (file.path.empty())
            return Fail(kExitFailure,
                        "cannot create a temporary file in '" + file.tempFolder + "': " + std::strerror(err));
        if (file.own) {
            m_temps.Remove(file.path);
            file.path = audio.path;
        } else {
            const int captured =
                shape.Plain() ? CaptureSelection(audio, sel.start, sel.Length(), file.path, m_error)
                              : host_session::CaptureThroughLibrary(audio, sel.start, sel.Length(), shape, file.path,
                                                                    m_error);
            if (captured != 0) return Fail(kExitFailure, m_error);
        }
        m_clock.Lap(guide ? "capture guide" : "capture dub");
        if (Interrupted()) return Cancelled();
        return kExitSuccess;
    }

    int Analyse(const InputAudio& audio, const Selection& sel, bool guide, int64_t timelineStart,
                const CaptureFile& file) {
        const int captureRate = guide ? m_guideWork : m_dubWork;
        const int64_t captureLength = host_session::SamplesAtRate(sel.Length(), audio.sampleRate, captureRate);
        m_session.SelectCaptureTarget(guide);
        m_session.PostAnalyze(file.path, timelineStart, captureLength, captureRate);
        const bool analysed = guide ? m_session.IsGuideAnalysed() : m_session.IsDubAnalysed();
        // The system's copies (24-bit mono, one per channel, two at most) go beside the capture:
        // a folder without room for them is the reason, said as such.
        std::string full;
        const long long copyBytes = captureLength * 3LL * (audio.channels >= 2 && !guide ? 2 : 1) + 65536;
        const bool noRoom = !analysed && !Interrupted() && FolderLacksRoom(file.tempFolder, copyBytes, full);
        if (!file.own) m_temps.Remove(file.path);  // the system keeps its own copy
        if (file.own) {
            const std::string changed = host_session::ChangedSinceInspected(audio);
            if (!changed.empty()) return Fail(kExitFailure, changed);
        }
        m_clock.Lap(guide ? "QXAS guide" : "QXAS dub");
        if (Interrupted()) return Cancelled();
        if (noRoom)
            return Fail(kExitFailure, "the " + audio.role + " file '" + audio.path +
                                          "' could not be analysed: the temporary folder '" + file.tempFolder +
                                          "' is full (" + full + ")");
        if (!analysed)
            return Fail(kExitFailure, "the " + audio.role + " file '" + audio.path + "' could not be analysed");
        return kExitSuccess;
    }

    // The user's marks: captures remove them, so they come after the Dub.  The user's waypoints
    // come before the automatic ones, which keep them and never cross them.
    int ApplyMarks() {
        for (const FrameSpan& b : m_blocks)
            if (!m_session.AddProtectedBlock(b.start, b.end))
                return Fail(kExitFailure, "the editor did not accept a protected block");
        for (const FramePair& w : m_waypoints)
            if (!m_session.AddWaypoint(w.guide, w.dub)) return Fail(kExitFailure, "the editor did not accept a waypoint");
        if (o.autoWaypoints) {
            if (!m_session.PressAutoWaypoints())
                return Fail(kExitFailure, "the editor did not accept the automatic waypoints");
            if (Interrupted()) return Cancelled();
            // Say so when nothing was proposed, rather than let the user think the marks steered the path.
            const int proposed = m_session.AutomaticWaypointCount();
            if (proposed == 0)
                Message("no waypoints were proposed automatically; aligning without them");
            else
                Message(std::to_string(proposed) + (proposed == 1 ? " waypoint was" : " waypoints were") +
                        " proposed automatically");
        }
        m_clock.Lap("marks");
        return kExitSuccess;
    }

    // The host's questions and the render: 'QXES', 'QXSR', 'QXEP'.
    int Render() {
        m_estimate = m_session.EstimatedOutput();
        m_clock.Lap("QXES");
        const int alertsBefore = m_alerts.Shown();
        // The output is written while the render makes the Aligned audio; WriteOutputs completes it.
        m_streamed = host_session::StreamAlignedTake(TakeRequest(), m_outputs.WritePath(m_output));
        paramRenderSelectedRegion render{};
        {
            const ScopedAlignedSampleSink sink(m_streamed.get());
            render = m_session.Render();
        }
        m_clock.Lap("QXSR");
        if (Interrupted()) return Cancelled();
        if (o.verbose && o.refine && !m_session.RefineNote().empty())
            Message("refinement: " + m_session.RefineNote());
        if (!render.rendered) {
            // The Aligned files (24-bit, one per Dub channel) are made in the temporary folder: a
            // folder without room for them is the reason, said as such.
            const std::string tempFolder = platform::TemporaryFolder();
            const long long samples = std::max<long long>(0, m_estimate.end - m_estimate.start);
            const long long bytes = samples * 3LL * (m_dub.channels >= 2 ? 2 : 1) + 65536;
            std::string full;
            if (FolderLacksRoom(tempFolder, bytes, full))
                Message("the Aligned audio could not be rendered: the temporary folder '" + tempFolder + "' is full (" +
                        full + ")");
            else if (m_alerts.Shown() == alertsBefore)
                Message("the Aligned audio could not be rendered");
            return kExitFailure;
        }
        const paramGetAudioFiles files = m_session.AudioFiles();
        m_clock.Lap("QXEP");
        for (const char* field : {files.alignedFile, files.alignedFile2})
            if (field[0] != '\0') m_aligned.emplace_back(field);
        return kExitSuccess;
    }

    // The output on the Guide's time line (the Guide file's first sample is time-line sample 0),
    // and the warp-path listing, both under their temporary names.
    // The Aligned take starts at 'QXES' start on the time line (samples at the rate the Dub was
    // edited at); the output is at the Dub's own rate.
    host_session::AlignedTakeRequest TakeRequest() const {
        host_session::AlignedTakeRequest take;
        take.alignedStart = m_estimate.start;
        take.editRate = m_dubWork;
        take.dubRate = m_dub.sampleRate;
        take.guideRate = m_guide.sampleRate;
        take.guideFrames = m_guide.frames;
        take.guideSelectionStart = m_gsel.start;
        take.guideSelectionEnd = m_gsel.end;
        take.fullLength = o.fullLength;
        take.keepTail = o.keepTail;
        take.isFloat = o.bits == "32f";
        take.bits = take.isFloat ? 32 : std::atoi(o.bits.c_str());
        take.gain = m_dubGain != 1.0 ? 1.0 / m_dubGain : 1.0;
        take.guide = m_guideInfo;
        return take;
    }

    int WriteOutputs() {
        OutputReport written{};
        const int status = host_session::WriteAlignedTake(m_session, TakeRequest(), m_outputs.WritePath(m_output),
                                                          &Interrupted, m_error, &written, m_streamed.get());
        m_streamed.reset();
        if (status == 2 || Interrupted()) return Cancelled();
        if (status != 0) return Fail(kExitFailure, m_error);
        if (written.clipped > 0)
            Message("warning: " + std::to_string(written.clipped) + " samples were clipped in the " + o.bits +
                    "-bit output");
        if (m_pathOut >= 0 &&
            !WritePathListing(m_session.WarpPath(), m_outputs.WritePath(m_pathOut), m_error))
            return Fail(kExitFailure, m_error);
        if (m_waypointsOut >= 0 &&
            !WriteWaypointListing(m_session.AlignedWaypoints(), double(m_gsel.start) / m_guide.sampleRate,
                                  double(m_dsel.start) / m_dub.sampleRate, m_outputs.WritePath(m_waypointsOut), m_error))
            return Fail(kExitFailure, m_error);
        m_clock.Lap("write output");
        return kExitSuccess;
    }

    // The editor as it appears after the render, with the zoom that shows both selections.
    int DrawEditor() {
        if (m_editorPng < 0) return kExitSuccess;
        if (!WriteEditorPicture(m_session, m_outputs.WritePath(m_editorPng), PictureOptions{}, m_error))
            return Fail(kExitFailure, m_error);
        m_clock.Lap("editor picture");
        return kExitSuccess;
    }

    // Puts the finished files in place; a failure leaves none of them behind.  The report follows
    // after the run (WriteReportRow).
    int HandOver() {
        // From here on the run's files are removed side by side (the replaced output, the working
        // copies as the window closes); the job's end waits for them all.
        m_removals.emplace();
        const std::string problem = m_outputs.CommitAll(m_report);
        if (!problem.empty()) return Fail(kExitFailure, problem);
        return kExitSuccess;
    }

public:
    // The report row of the run, whatever its outcome.
    ReportRow Report(int exitStatus, double seconds) const {
        ReportRow r;
        r.status = exitStatus == kExitSuccess ? "ok" : Interrupted() ? "cancelled" : "failed";
        if (exitStatus != kExitSuccess) r.message = g_lastMessage;
        r.guide = o.guidePath;
        r.dub = o.dubPath;
        r.output = o.outputPath;
        if (m_guide.sampleRate > 0) r.guideSeconds = double(m_gsel.Length()) / m_guide.sampleRate;
        if (m_dub.sampleRate > 0) r.dubSeconds = double(m_dsel.Length()) / m_dub.sampleRate;
        r.preset = o.preset;
        r.method = o.method == EditMethod::Harmonic ? "harmonic" : "time";
        r.seconds = seconds;
        if (exitStatus == kExitSuccess) {
            InputAudio out;
            std::string error;
            if (InspectInput(o.outputPath, "output", out, error) == 0) r.outputSeconds = out.Seconds();
            // The path over the Guide selection's frames (the Dub's tail follows them).
            const CPathFile* path = m_session.WarpPath();
            const int guideFrames =
                m_guide.sampleRate > 0 ? int(std::llround(double(m_gsel.Length()) * kFramesPerSecond / m_guide.sampleRate)) : 0;
            std::vector<int> entries(size_t(std::max(0, std::min(guideFrames, path ? path->GetEntries() : 0))));
            if (!entries.empty()) entries.resize(size_t(std::max(0, path->Read(0, int(entries.size()), entries.data()))));
            PathStretchAndSqueeze(entries, 50, r.maxStretch, r.maxSqueeze);
        }
        return r;
    }

    // Writes the report row through its own temporary file, unless the report was the output refused.
    bool WriteReportRow(const ReportRow& row, std::string& error) {
        if (m_reportRefused || o.reportPath.empty()) return true;
        return WriteReport({row}, o.reportPath, error);
    }

private:
    std::optional<platform::RemovalsAside> m_removals;  // first: ends last, once the window's files are gone
    AlignOptions o;  // a copy: its time codes become seconds once the files' time stamps are known
    InterruptGuard m_interrupts;
    TempFiles m_temps;  // declared before the session: the window closes first, then these go
    CommandLineAlertSink m_alerts;
    ds::ScopedAlertSink m_alertScope;
    ProgressBarScope m_progressBar;
    StepClock m_clock;
    HostSession m_session;
    std::string m_error;

    InputAudio m_guide, m_dub;
    Selection m_gsel, m_dsel;
    std::vector<FrameSpan> m_blocks;
    std::vector<FramePair> m_waypoints;
    host_session::RunOutputs m_outputs;  // every output of the run, under its temporary name until handed over
    int m_output = -1, m_pathOut = -1, m_waypointsOut = -1, m_editorPng = -1, m_report = -1;
    bool m_reportRefused = false;
    double m_rateRatio = 1.0;
    int m_guideWork = 0, m_dubWork = 0;  // the rates the captures are analysed and edited at
    double m_dubGain = 1.0;              // headroom of a float Dub's capture for its overs
    host_session::BroadcastInfo m_guideInfo, m_dubInfo;
    paramGetEstimatedOutput m_estimate{};
    std::vector<std::string> m_aligned;
    std::unique_ptr<StreamedAlignedOutput> m_streamed;  // the output as the render writes it
};

}  // namespace

namespace {

int RunAlignJob(const AlignOptions& o, RunObserver* observer, const std::function<void(const ReportRow&)>* onReport) {
    const auto started = std::chrono::steady_clock::now();
    g_lastMessage.clear();
    AlignJob job(o, observer);
    const int status = job.Run();
    if (o.reportPath.empty() && onReport == nullptr) return status;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const ReportRow row = job.Report(status, seconds);
    if (onReport != nullptr) (*onReport)(row);
    std::string error;
    if (!job.WriteReportRow(row, error)) {
        Message(error);
        return status == kExitSuccess ? kExitFailure : status;
    }
    return status;
}

}  // namespace

int RunAlign(const AlignOptions& o, RunObserver* observer) { return RunAlignJob(o, observer, nullptr); }

int RunAlign(const AlignOptions& o, RunObserver* observer, const std::function<void(const ReportRow&)>& onReport) {
    return RunAlignJob(o, observer, &onReport);
}

void SetRunThreads(bool on) {
    CDubsmithProcess::SetThreads(on);
    SetRodaLevelThreads(on);
    SetTimeModThreads(on);
    SetOutputThreads(on);
    CHarmonicTimeMod::SetThreads(on);
}

}  // namespace align_cli
