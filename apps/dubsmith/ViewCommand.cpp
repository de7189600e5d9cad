/*
 * Draws a Guide and Dub pair, with marks and an optional stored warp path, as an editor picture in
 * a file. RunViewCommand parses the options, settles the temporary folder, clears leftovers and
 * opens the journal, then hands over to RunView. That checks and opens the output before the audio
 * is analysed, feeds both files through one session, adds the protected blocks, the waypoints and
 * the path in that order, and commits the output after the picture is drawn. A failed step prints
 * a message and ends the run with its exit status.
 */
#include "ViewCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "AlignAudio.h"
#include "AlignCleanup.h"
#include "AlignOptions.h"
#include "AlignRun.h"
#include "AlignSession.h"
#include "DrawingLibraries.h"
#include "EditorPicture.h"
#include "TempFolder.h"
#include "session/LibraryAudio.h"
#include "options/CommandOptions.h"
#include "session/RunOutputs.h"
#include "core/ErrorReporting.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "bridge/DubsmithPro_ViewController.h"
#include "platform/FileSystem.h"
#include "core/Units.h"
#include "platform/RunJournal.h"

namespace align_cli {

namespace {

void Message(const std::string& text) { std::fprintf(stderr, "dubsmith: %s\n", text.c_str()); }

// The system's alerts on stderr, each distinct one once.
class ViewAlertSink : public ds::AlertSink {
public:
    void ShowAlert(const std::string& header, const std::string& message) override {
        for (const auto& seen : m_seen)
            if (seen == header + message) return;
        m_seen.push_back(header + message);
        std::fprintf(stderr, "%s\n%s\n", header.c_str(), message.c_str());
    }

private:
    std::vector<std::string> m_seen;
};

// `value` is written only on success. errno is cleared first because strtol reports overflow
// through it, and the test of *end refuses trailing characters such as the x of "12x".
bool ParseWhole(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

}  // namespace

const char* ViewUsageText() {
    // Static, so that the pointer returned stays valid after the call.
    static const std::string text = ds_options::HelpText(ds_options::kView);
    return text.c_str();
}

ds_options::ParseOutcome ParseViewOptions(int argc, char** argv, ViewOptions& options, std::string& error) {
    ds_options::ParsedLine line;
    const ds_options::ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kView, argc, argv, line, error);
    if (outcome != ds_options::ParseOutcome::Run) return outcome;
    // Filled apart and copied at the end, so `options` stays untouched when a mark or a missing
    // output name is refused.
    ViewOptions o;
    o.guidePath = line.arguments[0];
    o.dubPath = line.arguments[1];
    o.outputPath = line.Last("output");
    o.pathFile = line.Last("path");
    // The table has checked the numbers' syntax and range.
    if (line.Has("zoom")) o.zoom = std::atoi(line.Last("zoom").c_str());
    if (line.Has("scroll")) o.scroll = std::strtod(line.Last("scroll").c_str(), nullptr);
    o.quiet = line.Has("quiet");
    // Marks as align takes them, in seconds of the files.
    for (const char* name : {"waypoint", "protect"}) {
        // The first letter of the name tells the two options apart: a waypoint is a Guide and a
        // Dub time, a protected block a start and an end in the Dub.
        for (const std::string& value : line.All(name)) {
            SecondsPair p;
            if (!ParseSecondsPair(value, p)) {
                error = std::string("--") + name + " must be " + (name[0] == 'w' ? "G:D" : "S:E") + " in seconds, not '" +
                        value + "'";
                return ds_options::ParseOutcome::UsageError;
            }
            (name[0] == 'w' ? o.waypoints : o.protect).emplace_back(p.first, p.second);
        }
    }
    if (o.outputPath.empty()) {
        error = "no output file: give -o FILE.png";
        return ds_options::ParseOutcome::UsageError;
    }
    options = o;
    return ds_options::ParseOutcome::Run;
}

// One whole number a line; an empty line counts as a fault, not as a gap. `entries` may be partly
// filled after false.
bool ReadPathListing(const std::string& file, std::vector<int>& entries, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read the warp path '" + file + "': " + std::strerror(errno);
        return false;
    }
    entries.clear();
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline leaves the CR of a CRLF file at the end, which ParseWhole would refuse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        long v = 0;
        // -2147483648 is left out, so that an entry and its magnitude both fit an int.
        if (!ParseWhole(line, -2147483647L, 2147483647L, v)) {
            error = "the warp path '" + file + "' is not a path listing: line " + std::to_string(number) +
                    " is not a whole number";
            return false;
        }
        entries.push_back((int)v);
    }
    if (entries.empty()) {
        error = "the warp path '" + file + "' holds no entries";
        return false;
    }
    return true;
}

int RunView(const ViewOptions& o) {
    InterruptGuard interrupts;
    TempFiles temps;
    ViewAlertSink alerts;
    ds::ScopedAlertSink alertScope(&alerts);
    std::string error;

    host_session::RunOutputs outputs;
    for (const std::string& input : {o.guidePath, o.dubPath, o.pathFile}) outputs.AddInput(input);
    const int picture = outputs.AddOutput(o.outputPath, "the picture", "-o");
    // The one check in this function that ends in the usage status; the later ones return the
    // failure status.
    error = outputs.Check();
    if (!error.empty()) {
        Message(error);
        return kExitUsage;
    }
    if (!LoadDrawingLibraries(&error)) {
        Message(error);
        return kExitFailure;
    }
    error = outputs.Open();
    if (!error.empty()) {
        Message(error);
        return kExitFailure;
    }
    std::vector<int> path;
    // Read before the audio, so a broken listing is reported without the cost of an analysis.
    if (!o.pathFile.empty() && !ReadPathListing(o.pathFile, path, error)) {
        Message(error);
        return kExitFailure;
    }
    InputAudio guide, dub;
    if (InspectInput(o.guidePath, "Guide", guide, error) != 0 || InspectInput(o.dubPath, "Dub", dub, error) != 0) {
        Message(error);
        return kExitFailure;
    }

    // The window, as `align` makes it (its default preset and method), but a Dub capture does
    // not render: the path comes from the file.
    HostSession session(true);
    session.SetRenderOnDubCapture(false);
    if (!session.ChoosePreset(ds::kDefaultPreset) || !session.ChooseEditingMethod(0)) {
        Message("the editor did not accept the settings");
        return kExitFailure;
    }
    const std::string tempFolder = platform::TemporaryFolder();
    int err = 0;
    for (bool isGuide : {true, false}) {
        const InputAudio& audio = isGuide ? guide : dub;
        // As in align: a take below the rates the analysis works at is captured resampled.
        const int work = host_session::WorkingRateFor(audio.sampleRate);
        host_session::CaptureShape shape;
        // The rate is set only when it differs, because a shape that is not plain rules out using
        // the file itself as the capture.
        if (work != audio.sampleRate) shape.sampleRate = work;
        // PostAnalyze gets the length in samples at the working rate, not at the file's own.
        const int64_t captureLength = host_session::SamplesAtRate(audio.frames, audio.sampleRate, work);
        // A plain WAV file is its own capture (the whole file is drawn): no copy of it is made.
        const bool own = shape.Plain() && host_session::InputIsItsOwnCapture(audio, 0, audio.frames);
        // The temporary folder is tried first all the same: its fault is named before any work.
        std::string capture = temps.Create(tempFolder, isGuide ? "dubsmith-guide-capture." : "dubsmith-dub-capture.", err);
        if (capture.empty()) {
            Message("cannot create a temporary file in '" + tempFolder + "': " + std::strerror(err));
            return kExitFailure;
        }
        if (own) {
            // The name was needed only to test the folder. From here `capture` is the user's own
            // file, so the removal after the analysis must stay behind `!own`.
            temps.Remove(capture);
            capture = audio.path;
        } else {
            const int captured =
                shape.Plain() ? CaptureSelection(audio, 0, audio.frames, capture, error)
                              : host_session::CaptureThroughLibrary(audio, 0, audio.frames, shape, capture, error);
            if (captured != 0) {
                Message(error);
                return kExitFailure;
            }
        }
        session.SelectCaptureTarget(isGuide);
        session.PostAnalyze(capture, 0, captureLength, work);
        if (!own) temps.Remove(capture);
        // The input was read in place, so a change since its inspection could leave the analysis
        // and the recorded length out of step.
        if (own) {
            const std::string changed = host_session::ChangedSinceInspected(audio);
            if (!changed.empty()) {
                Message(changed);
                return kExitFailure;
            }
        }
        // Tested before the analysis result, so that a stopped run gives the interrupt status and
        // not a message that the file could not be analysed.
        if (InterruptGuard::Interrupted()) return InterruptGuard::ExitStatus();
        if (!(isGuide ? session.IsGuideAnalysed() : session.IsDubAnalysed())) {
            Message("the " + audio.role + " file '" + audio.path + "' could not be analysed");
            return kExitFailure;
        }
    }

    // The marks, in frames of the captures (the whole files), before the path they belong to.
    const double framesPerSecond = 100.0;
    // False outside the file, with `out` left alone. At 100 frames a second, 1.234 s is 123.4 and
    // rounds to frame 123.
    auto frame = [&](double seconds, const InputAudio& audio, uint64_t& out) {
        if (seconds < 0 || seconds > audio.Seconds()) return false;
        out = uint64_t(std::llround(seconds * framesPerSecond));
        return true;
    };
    for (const auto& b : o.protect) {
        uint64_t s = 0, e = 0;
        // The end is cut to the Dub's length, the start is not: in a 10 s Dub, 9:12 becomes frames
        // 900 to 1000, while 11:12 is refused. A block that rounds to nothing is refused too:
        // 2:2.004 gives 200 and 200.
        if (!frame(b.first, dub, s) || !frame(std::min(b.second, dub.Seconds()), dub, e) || e <= s) {
            Message("--protect " + std::to_string(b.first) + ":" + std::to_string(b.second) + " lies outside the Dub");
            return kExitFailure;
        }
        if (!session.AddProtectedBlock(s, e)) {
            Message("the editor did not accept a protected block");
            return kExitFailure;
        }
    }
    std::vector<std::pair<double, double>> waypoints = o.waypoints;
    // Sorted by Guide time, then Dub time, so the options may come in any order and each waypoint
    // need only be compared with the one before it.
    std::stable_sort(waypoints.begin(), waypoints.end());
    for (size_t k = 0; k < waypoints.size(); ++k) {
        const auto& w = waypoints[k];
        uint64_t g = 0, d = 0;
        if (!frame(w.first, guide, g) || !frame(w.second, dub, d)) {
            Message("--waypoint " + std::to_string(w.first) + ":" + std::to_string(w.second) +
                    " lies outside the Guide or the Dub");
            return kExitFailure;
        }
        // Equal Dub times pass. 1:2 with 3:1.5 is refused, as 1.5 lies before 2.
        if (k > 0 && w.second < waypoints[k - 1].second) {
            Message("the waypoints cross: a later Guide time needs a later Dub time");
            return kExitFailure;
        }
        if (!session.AddWaypoint(g, d)) {
            Message("the editor did not accept a waypoint");
            return kExitFailure;
        }
    }

    if (!path.empty()) {
        // Every entry must name a frame of the Dub's selection (0 maps to none).
        const long dubFrames = long(session.DubSelectionFrames());
        for (size_t k = 0; k < path.size(); ++k) {
            const long frame = std::labs((long)path[k]);
            // dubFrames itself is allowed, because entries count from 1 and 0 stands for no frame.
            if (frame > dubFrames) {
                Message("the warp path '" + o.pathFile + "' does not fit the Dub: entry " + std::to_string(k + 1) +
                        " names Dub frame " + std::to_string(frame) + " of " + std::to_string(dubFrames));
                return kExitFailure;
            }
        }
        if (!session.InstallWarpPath(path)) {
            Message("the warp path could not be used");
            return kExitFailure;
        }
        // No render: the Aligned trace is the Dub's band values read through the path, so the
        // picture needs no Aligned audio.  The editor's buttons and help show the state a render
        // leaves, as `align --editor-png` draws them after its render.
        ShowRenderedState(session);
    }

    PictureOptions view;
    view.zoom = o.zoom;
    view.scrollSeconds = o.scroll;
    if (!WriteEditorPicture(session, outputs.WritePath(picture), view, error)) {
        Message(error);
        return kExitFailure;
    }
    // Reached only once the picture is written, so a failed drawing is not committed.
    error = outputs.CommitAll();
    if (!error.empty()) {
        Message(error);
        return kExitFailure;
    }
    // A --scroll past the last place the graph can start at shows the end instead: say so.
    const CGraphZone& graph = session.Editor()->GetGraph();
    const double rate = double(graph.GetSampleRate());
    // Compared in samples. At a rate of 48000, with a time line from 0 to 480000 and 96000
    // visible, the last start is 384000, or 8 s. The max covers a time line shorter than the view,
    // and GetZoom() is added as slack, so a scroll just past the last start gives no message.
    if (o.scroll >= 0 && rate > 0 &&
        o.scroll * rate > std::max(graph.GetTimelineStart(), graph.GetTimelineEnd() - graph.GetVisibleSpan()) + graph.GetZoom()) {
        char text[200];
        std::snprintf(text, sizeof text, "--scroll %.2f lies past the end of the time line; the graph shows its end (from %.2f s)",
                      o.scroll, graph.GetTraceStart() / rate);
        // Only a notice: the picture is already committed and the run still succeeds.
        Message(text);
    }
    return kExitSuccess;
}

}  // namespace align_cli

int RunViewCommand(int argc, char** argv) {
    using namespace align_cli;
    ViewOptions options;
    std::string error;
    const ds_options::ParseOutcome outcome = ParseViewOptions(argc, argv, options, error);
    if (outcome != ds_options::ParseOutcome::Run) return ds_options::ReportOutcome(ds_options::kView, outcome, error);
    // Must come before the calls below: the cleaning, the journal and the captures of RunView each
    // ask for the temporary folder and have to get the same one. Only the two audio files count
    // towards the room needed.
    ChooseTemporaryFolder({{options.guidePath, options.dubPath}}, 1);
    // As for align: killed runs' leftovers go, and this run's files are journalled.
    platform::RemoveOrphanedRunFiles(platform::TemporaryFolder());
    // Kept in this scope so that it outlasts RunView.
    platform::RunJournal journal;
    journal.Open(platform::TemporaryFolder());
    return RunView(options);
}
