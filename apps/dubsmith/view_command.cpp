#include "view_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "align_audio.h"
#include "align_cleanup.h"
#include "align_options.h"
#include "align_run.h"
#include "align_session.h"
#include "editor_picture.h"
#include "core/ErrorReporting.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "host/DubsmithPro_ViewController.h"
#include "platform/FileSystem.h"

namespace align_cli {

namespace {

void Message(const std::string& text) { std::fprintf(stderr, "dubsmith: %s\n", text.c_str()); }

using platform::SameFile;

using platform::IsFolder;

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
    return "Usage: dubsmith view GUIDE.wav DUB.wav [--path PATH] [--waypoint G:D] [--protect S:E] -o FILE.png\n"
           "                     [--zoom N] [--scroll S]\n"
           "\n"
           "Draws the editor (625 x 350 pixels) with the Guide and the Dub captured and, with --path,\n"
           "aligned along a stored warp path (the file 'dubsmith align --path-out' writes) without\n"
           "aligning again.  For the same pair, marks and path it is the picture 'align --editor-png'\n"
           "draws.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE   the PNG file to write (required)\n"
           "  --path PATH         the warp path, one signed entry per line\n"
           "  --waypoint G:D      a waypoint, Guide time G to Dub time D, seconds; repeatable\n"
           "  --protect S:E       a protected block of the Dub, seconds; repeatable\n"
           "  --zoom N            time range 0..10 (0: 0.05 s across the graph, 7: 10 s, 10: 100 s);\n"
           "                      default: the smallest that shows both selections\n"
           "  --scroll S          the time, in seconds of the Guide file, at the graph's left edge\n"
           "                      (past the end: the graph shows its end, and says so)\n"
           "  --quiet             no progress bar (the view never shows one)\n"
           "  -h, --help          show this text\n"
           "\n"
           "Exit status: 0 success, 1 processing failure, 2 usage error, 130 cancelled.\n";
}

bool ParseViewOptions(int argc, char** argv, ViewOptions& options, bool* help, std::string& error) {
    ViewOptions o;
    std::vector<std::string> positional;
    *help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool inline_ = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            name = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
            inline_ = true;
        }
        auto take = [&](std::string& out) {
            if (inline_) {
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
        std::string v;
        if (name == "-h" || name == "--help") {
            *help = true;
            return true;
        } else if (name == "-o" || name == "--output") {
            if (!take(v)) return false;
            if (v.empty()) return error = "option " + name + " needs a file name", false;
            o.outputPath = v;
        } else if (name == "--path") {
            if (!take(v)) return false;
            if (v.empty()) return error = "option --path needs a file name", false;
            o.pathFile = v;
        } else if (name == "--zoom") {
            if (!take(v)) return false;
            long z = 0;
            if (!ParseWhole(v, 0, 10, z)) return error = "--zoom must be a whole number from 0 to 10, not '" + v + "'", false;
            o.zoom = (int)z;
        } else if (name == "--scroll") {
            if (!take(v)) return false;
            char* end = nullptr;
            errno = 0;
            const double s = std::strtod(v.c_str(), &end);
            if (v.empty() || errno != 0 || *end != '\0' || !std::isfinite(s) || s < 0)
                return error = "--scroll must be a time in seconds, 0 or more, not '" + v + "'", false;
            o.scroll = s;
        } else if (name == "--waypoint" || name == "--protect") {
            if (!take(v)) return false;
            SecondsPair p;
            const bool block = name == "--protect";
            if (!ParseSecondsPair(v, p) || (block && p.second <= p.first))
                return error = block ? "--protect must be S:E in seconds with S < E, not '" + v + "'"
                                     : "--waypoint must be G:D in seconds, not '" + v + "'",
                       false;
            (block ? o.protect : o.waypoints).emplace_back(p.first, p.second);
        } else if (name == "--quiet" || name == "-q") {
            o.quiet = true;
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (positional.size() < 2)
        return error = positional.empty() ? "the Guide and Dub files are missing" : "the Dub file is missing", false;
    if (positional.size() > 2) return error = "unexpected argument '" + positional[2] + "'", false;
    o.guidePath = positional[0];
    o.dubPath = positional[1];
    if (o.outputPath.empty()) return error = "no output file: give -o FILE.png", false;
    options = o;
    return true;
}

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

    for (const std::string& input : {o.guidePath, o.dubPath, o.pathFile}) {
        if (!input.empty() && SameFile(o.outputPath, input)) {
            Message("the picture '" + o.outputPath + "' is one of the input files; it is never overwritten");
            return kExitUsage;
        }
    }
    if (IsFolder(o.outputPath)) {
        Message("the picture '" + o.outputPath + "' is a folder");
        return kExitUsage;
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
    // not render: the path comes from the file.
    HostSession session(true);
    session.Process()->SetRenderOnDubCapture(false);
    if (!session.ChoosePreset(8) || !session.ChooseEditingMethod(0)) {
        Message("the editor did not accept the settings");
        return kExitFailure;
    }
    const std::string tempFolder = platform::TemporaryFolder();
    int err = 0;
    for (bool isGuide : {true, false}) {
        const InputAudio& audio = isGuide ? guide : dub;
        const std::string capture =
            temps.Create(tempFolder, isGuide ? "dubsmith-guide-capture." : "dubsmith-dub-capture.", err);
        if (capture.empty()) {
            Message("cannot create a temporary file in '" + tempFolder + "': " + std::strerror(err));
            return kExitFailure;
        }
        if (CaptureSelection(audio, 0, audio.frames, capture, error) != 0) {
            Message(error);
            return kExitFailure;
        }
        session.SelectCaptureTarget(isGuide);
        session.PostAnalyze(capture, 0, audio.frames, audio.sampleRate);
        temps.Remove(capture);
        if (InterruptGuard::Interrupted()) return InterruptGuard::ExitStatus();
        if (!(isGuide ? session.IsGuideAnalysed() : session.IsDubAnalysed())) {
            Message("the " + audio.role + " file '" + audio.path + "' could not be analysed");
            return kExitFailure;
        }
    }

    // The marks, in frames of the captures (the whole files), before the path they belong to.
    const double framesPerSecond = 100.0;
    auto frame = [&](double seconds, const InputAudio& audio, uint64_t& out) {
        if (seconds < 0 || seconds > audio.Seconds()) return false;
        out = uint64_t(std::llround(seconds * framesPerSecond));
        return true;
    };
    for (const auto& b : o.protect) {
        uint64_t s = 0, e = 0;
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
    std::stable_sort(waypoints.begin(), waypoints.end());
    for (size_t k = 0; k < waypoints.size(); ++k) {
        const auto& w = waypoints[k];
        uint64_t g = 0, d = 0;
        if (!frame(w.first, guide, g) || !frame(w.second, dub, d)) {
            Message("--waypoint " + std::to_string(w.first) + ":" + std::to_string(w.second) +
                    " lies outside the Guide or the Dub");
            return kExitFailure;
        }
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
        const VAudioRegion& d = session.Process()->GetDubFilterRegion();
        const long dubFrames = long(d.end - d.start);
        for (size_t k = 0; k < path.size(); ++k) {
            const long frame = std::labs((long)path[k]);
            if (frame > dubFrames) {
                Message("the warp path '" + o.pathFile + "' does not fit the Dub: entry " + std::to_string(k + 1) +
                        " names Dub frame " + std::to_string(frame) + " of " + std::to_string(dubFrames));
                return kExitFailure;
            }
        }
        CUpdateContext context(session.Controller()->view());
        if (session.Process()->InstallWarpPath(path.data(), (int)path.size(), &context) != 0) {
            Message("the warp path could not be used");
            return kExitFailure;
        }
        // The render the host would ask for; it edits along the stored path (no new alignment).
        const paramRenderSelectedRegion render = session.Render();
        if (!render.rendered) Message("the Aligned audio could not be rendered; the editor is drawn with the path only");
        if (InterruptGuard::Interrupted()) return InterruptGuard::ExitStatus();
    }

    PictureOptions picture;
    picture.zoom = o.zoom;
    picture.scrollSeconds = o.scroll;
    if (!WriteEditorPicture(session, o.outputPath, picture, error)) {
        Message(error);
        return kExitFailure;
    }
    // A --scroll past the last place the graph can start at shows the end instead: say so.
    const CGraphZone& graph = session.Editor()->GetGraph();
    const double rate = double(graph.GetSampleRate());
    if (o.scroll >= 0 && rate > 0 &&
        o.scroll * rate > std::max(graph.GetTimelineStart(), graph.GetTimelineEnd() - graph.GetVisibleSpan()) + graph.GetZoom()) {
        char text[200];
        std::snprintf(text, sizeof text, "--scroll %.2f lies past the end of the time line; the graph shows its end (from %.2f s)",
                      o.scroll, graph.GetTraceStart() / rate);
        Message(text);
    }
    return kExitSuccess;
}

}  // namespace align_cli

int RunViewCommand(int argc, char** argv) {
    using namespace align_cli;
    ViewOptions options;
    bool help = false;
    std::string error;
    if (!ParseViewOptions(argc, argv, options, &help, error)) {
        std::fprintf(stderr, "dubsmith view: %s\nTry 'dubsmith view --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (help) {
        std::fputs(ViewUsageText(), stdout);
        return kExitSuccess;
    }
    return RunView(options);
}
