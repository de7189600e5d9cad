/*
 * Draws the editor picture for a Guide, a Dub and an optional stored warp path, without aligning.
 * RunViewCommand turns the command line into ViewOptions and picks the temporary folder; RunView
 * then checks the output, reads the path, captures both files in a HostSession, installs the path
 * and has the picture written. A step that fails reports its fault through Message and returns an
 * exit status at once. The output is committed last, so those early returns come before any commit
 * has succeeded.
 */
#include "view_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "align_audio.h"
#include "align_cleanup.h"
#include "align_run.h"
#include "align_session.h"
#include "editor_picture.h"
#include "temp_folder.h"
#include "options/CommandOptions.h"
#include "session/RunOutputs.h"
#include "core/ErrorReporting.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "host/DubsmithPro_ViewController.h"
#include "platform/FileSystem.h"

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
    // Header and message joined, for each alert shown so far; the list lasts for one RunView,
    // where the sink is a local.
    std::vector<std::string> m_seen;
};

// `value` changes only on success, and both limits are allowed. errno is cleared first because
// strtol sets it on overflow but never resets it; the test of `*end` refuses "12x".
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
    // Static, because the returned pointer refers to its characters after the function has ended.
    static const std::string text = ds_options::HelpText(ds_options::kView);
    return text.c_str();
}

// `options` is assigned only when the outcome is Run. Both arguments can be read by index because
// the table asks for exactly two for `view` and ParseCommandLine refuses other counts.
ds_options::ParseOutcome ParseViewOptions(int argc, char** argv, ViewOptions& options, std::string& error) {
    ds_options::ParsedLine line;
    const ds_options::ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kView, argc, argv, line, error);
    if (outcome != ds_options::ParseOutcome::Run) return outcome;
    ViewOptions o;
    o.guidePath = line.arguments[0];
    o.dubPath = line.arguments[1];
    o.outputPath = line.Last("output");
    o.pathFile = line.Last("path");
    // The table has checked the numbers' syntax and range.
    if (line.Has("zoom")) o.zoom = std::atoi(line.Last("zoom").c_str());
    if (line.Has("scroll")) o.scroll = std::strtod(line.Last("scroll").c_str(), nullptr);
    o.quiet = line.Has("quiet");
    // The parser checks only options that were given, so the required -o is checked here.
    if (o.outputPath.empty()) {
        error = "no output file: give -o FILE.png";
        return ds_options::ParseOutcome::UsageError;
    }
    options = o;
    return ds_options::ParseOutcome::Run;
}

// One entry per line: "-12" gives -12. An empty line counts as a fault, also at the end, while the
// newline that ends the last entry adds no line. On failure `entries` may hold the lines read so
// far.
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
        if (!line.empty() && line.back() == '\r') line.pop_back();
        long v = 0;
        // The limits are symmetric: they leave out -2147483648, so the cast to int loses nothing
        // and every entry's sign can be turned.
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
    // Declared after the sink and thus destroyed before it, so the sink is still there when the
    // scope ends.
    ds::ScopedAlertSink alertScope(&alerts);
    std::string error;

    host_session::RunOutputs outputs;
    for (const std::string& input : {o.guidePath, o.dubPath, o.pathFile}) outputs.AddInput(input);
    const int picture = outputs.AddOutput(o.outputPath, "the picture", "-o");
    error = outputs.Check();
    if (!error.empty()) {
        Message(error);
        return kExitUsage;
    }
    error = outputs.Open();
    if (!error.empty()) {
        Message(error);
        return kExitFailure;
    }
    std::vector<int> path;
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
    // not render: the path comes from the file, and the Aligned audio is never made.
    HostSession session(true);
    session.SetRenderOnDubCapture(false);
    if (!session.ChoosePreset(8) || !session.ChooseEditingMethod(0)) {
        Message("the editor did not accept the settings");
        return kExitFailure;
    }
    const std::string tempFolder = platform::TemporaryFolder();
    int err = 0;
    for (bool isGuide : {true, false}) {
        const InputAudio& audio = isGuide ? guide : dub;
        // A plain WAV file is its own capture (the whole file is drawn): no copy of it is made.
        const bool own = host_session::InputIsItsOwnCapture(audio, 0, audio.frames);
        // The temporary folder is tried first all the same: its fault is named before any work.
        std::string capture = temps.Create(tempFolder, isGuide ? "dubsmith-guide-capture." : "dubsmith-dub-capture.", err);
        if (capture.empty()) {
            Message("cannot create a temporary file in '" + tempFolder + "': " + std::strerror(err));
            return kExitFailure;
        }
        if (own) {
            temps.Remove(capture);
            capture = audio.path;
        } else {
            if (CaptureSelection(audio, 0, audio.frames, capture, error) != 0) {
                Message(error);
                return kExitFailure;
            }
        }
        session.SelectCaptureTarget(isGuide);
        session.PostAnalyze(capture, 0, audio.frames, audio.sampleRate);
        // When `own` is set `capture` names the user's input file, which must stay.
        if (!own) temps.Remove(capture);
        // Without a copy the file could be changed after InspectInput measured it, so frame count
        // and rate might no longer fit what was analysed.
        if (own) {
            const std::string changed = host_session::ChangedSinceInspected(audio);
            if (!changed.empty()) {
                Message(changed);
                return kExitFailure;
            }
        }
        // Tested before the analysis result, so a cancelled run ends with the interrupt's status
        // and not as a file that could not be analysed.
        if (InterruptGuard::Interrupted()) return InterruptGuard::ExitStatus();
        if (!(isGuide ? session.IsGuideAnalysed() : session.IsDubAnalysed())) {
            Message("the " + audio.role + " file '" + audio.path + "' could not be analysed");
            return kExitFailure;
        }
    }

    if (!path.empty()) {
        // Every entry must name a frame of the Dub's selection (0 maps to none).
        const long dubFrames = long(session.DubSelectionFrames());
        // With 3 Dub frames the path 3, -4 fails at k = 1: entry 2 names Dub frame 4 of 3. The
        // sign does not count, and k + 1 is also the line in the file, as each line gives one
        // entry.
        for (size_t k = 0; k < path.size(); ++k) {
            const long frame = std::labs((long)path[k]);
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
        // picture needs no Aligned audio (it is the one `align --editor-png` draws after its render).
    }

    PictureOptions view;
    view.zoom = o.zoom;
    view.scrollSeconds = o.scroll;
    if (!WriteEditorPicture(session, outputs.WritePath(picture), view, error)) {
        Message(error);
        return kExitFailure;
    }
    error = outputs.CommitAll();
    if (!error.empty()) {
        Message(error);
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace align_cli

int RunViewCommand(int argc, char** argv) {
    using namespace align_cli;
    ViewOptions options;
    std::string error;
    const ds_options::ParseOutcome outcome = ParseViewOptions(argc, argv, options, error);
    // Help and version end with status 0, a usage error with 2.
    if (outcome != ds_options::ParseOutcome::Run) return ds_options::ReportOutcome(ds_options::kView, outcome, error);
    ChooseTemporaryFolder({{options.guidePath, options.dubPath}}, 1);
    return RunView(options);
}
