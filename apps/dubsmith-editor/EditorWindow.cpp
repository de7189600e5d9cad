/*
 * Runs a GTK window that plays the part of a host around the Dubsmith editor view, held by a
 * HostSession. Files arrive through the choosers or a drop, go through OpenTake into a Take, and
 * Capture hands the selected samples to the session for analysis. Mouse events are turned into
 * view points and passed to the view, while keys and buttons call the editor, its graph or the
 * window's own methods. Actions that may change the editor end in AfterUserAction, and zooms and
 * scrolls end in AfterView, so that settings, controls and trace output follow the editor. Work
 * that may pump events raises m_nBusy, and most input handlers turn away while Busy() holds.
 * OnDraw sets m_dScale, which the pointer handlers then rely on to map window coordinates to the
 * view.
 */
#include "EditorWindow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Progress.h"
#include "fileio/CFileName.h"
#include "gui/CDubsmithView.h"
#include "lists/AreaMarkers.h"
#include "gui/UpdateContext.h"
#include "gui/drawing/DrawingKit.h"
#include "bridge/HeadlessRender.h"
#include "gui/panels/AboutBox.h"
#include "host/CDubsmithProcess.h"
#include "bridge/DubsmithPro_View.h"
#include "platform/FileSystem.h"
#include "session/AlignedTake.h"
#include "platform/ReplacingFile.h"
#include "lists/PathFile.h"

namespace editor_host {

using host_session::HostSession;
using host_session::InputAudio;

namespace {

constexpr int kViewWidth = CDubsmithView::kDubsmithViewWidth;
constexpr int kViewHeight = CDubsmithView::kDubsmithViewHeight;
// The bit OnButtonPress passes to the view's mouseDown when Ctrl is held; drags and releases are
// passed with no modifiers at all.
constexpr int kControlModifier = 0x1000;

// Gives the part after the last slash: "/takes/a.wav" becomes "a.wav", and a path without a slash
// comes back whole. A path that ends in a slash gives an empty string.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives a folder that can be used as it stands, not an empty string: "a.wav" gives ".", "/a.wav"
// gives "/", and "/takes/a.wav" gives "/takes". ChooseTake tests for the "." result and replaces
// it by the working folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

using platform::SameFile;

// A short digest of the warp path, so that the window tests can tell two paths apart.
std::string PathDigest(const CPathFile* path) {
    // No path and a path without entries give the same word, so the trace does not tell the two
    // apart.
    if (path == nullptr || path->GetEntries() <= 0) return "none";
    uint64_t hash = 1469598103934665603ull;
    std::vector<int> values(4096);
    const int entries = path->GetEntries();
    for (int index = 0; index < entries;) {
        // The path is read in blocks of up to 4096 values, and index moves on by the number
        // actually returned. A return of zero or less ends the loop, which would otherwise never
        // finish, since index would stand still.
        const int n = path->Read(index, int(values.size()), values.data());
        if (n <= 0) break;
        // Each value is mixed in by an exclusive-or and then a multiplication, so the order of the
        // values matters as well as their content. The cast to 32 bits keeps a negative entry from
        // spreading its sign into the upper half of the 64-bit hash.
        for (int i = 0; i < n; ++i) hash = (hash ^ uint32_t(values[size_t(i)])) * 1099511628211ull;
        index += n;
    }
    char text[64];
    // The entry count is written after the hash, so paths of different lengths differ in the text
    // even if their hashes were to agree.
    std::snprintf(text, sizeof text, "%016llx/%d", (unsigned long long)hash, entries);
    return text;
}

// One signal of a preview: the average of its channels' files, at `rate`.
bool ReadSignal(const char* first, const char* second, int rate, std::vector<float>& out, std::string& error) {
    out.clear();
    int fileRate = 0;
    if (host_session::ReadFirstChannel(first, out, fileRate, error) != 0) return false;
    // The second file is optional: TogglePlayback passes null for the Guide, and an empty name
    // counts as no second channel. A second file that is named but cannot be read fails the whole
    // signal.
    if (second != nullptr && second[0] != '\0') {
        std::vector<float> other;
        int otherRate = 0;
        if (host_session::ReadFirstChannel(second, other, otherRate, error) != 0) return false;
        // Averages in place over the length both channels have: samples 1.0 and 0.5 give 0.75. If
        // the second file is shorter, the rest of the first stays as it was; if it is longer, its
        // surplus is not used, because out keeps the first file's length.
        for (size_t i = 0; i < out.size() && i < other.size(); ++i) out[i] = 0.5f * (out[i] + other[i]);
    }
    // Resampling comes after the average, so it runs once per signal, and every signal handed to
    // MixPreview is then at the one common rate.
    out = Resample(out, fileRate, rate);
    return true;
}

}  // namespace

// Builds the window in an order that matters. The preferences and their scope are set up first
// because creating the session reads the settings. The alert sink starts without a parent and is
// given one after BuildWidgets. The session comes after the canvas, which its redraw handler
// needs. The host controls are updated last, when both the player and the session can be asked.
EditorWindow::EditorWindow()
    : m_Preferences("dubsmith"),
      m_PreferenceScope(&m_Preferences),
      m_Alerts(nullptr),
      m_AlertScope(&m_Alerts),
      m_Player(AudioOutput::Probe()) {
    if (!m_Preferences.GetLoadProblem().empty())
        std::fprintf(stderr, "dubsmith-editor: warning: the preferences file '%s' is ignored (%s) and left as it is; the default settings are used\n",
                     m_Preferences.GetPath().c_str(), m_Preferences.GetLoadProblem().c_str());
    BuildWidgets();
    // m_AlertScope holds the address of m_Alerts, so assigning a new sink here changes the one
    // already in force, and message boxes from now on have the window as their parent.
    m_Alerts = GtkAlertSink(GTK_WINDOW(m_pWindow));
    AppProgress.SetParentWindow(m_pWindow);
    AppProgress.SetPanelFactory([] { return std::make_unique<GtkProgressPanel>(); });
    KOADSProAboutController::SetPresenter(
        [this](const std::string& label) { ShowAboutBox(GTK_WINDOW(m_pWindow), label); });

    // The plug-in window: created through the factory and laid out (which reads the settings).
    m_pSession = std::make_unique<HostSession>(true);
    DubsmithPro_View* view = m_pSession->View();
    GtkWidget* canvas = m_pCanvas;
    // The handler captures the canvas pointer by value, not the window object. A null rectangle
    // asks for the whole canvas to be drawn again.
    view->SetRedrawHandler([canvas](const CGRect* rect) {
        if (rect == nullptr)
            gtk_widget_queue_draw(canvas);
        else
            gtk_widget_queue_draw_area(canvas, int(std::floor(rect->origin.x)), int(std::floor(rect->origin.y)),
                                       int(std::ceil(rect->size.width)) + 1, int(std::ceil(rect->size.height)) + 1);
    });
    CDubsmithView* editor = m_pSession->Editor();
    // These copies record what the settings are now, so SyncPreferences writes nothing until the
    // user really changes one of them.
    m_nSavedPreset = editor->GetPreset();
    m_nSavedMethod = editor->GetEditingMethod();
    m_nSavedPlayMode = editor->GetPlayMode();
    m_nSavedZoom = editor->GetGraph().GetTimeRange();
    if (m_Player.Output().Available())
        Trace(std::string("playback through ") + m_Player.Output().Name());
    else
        Trace("playback unavailable: " + m_Player.Output().reason);
    UpdateHostControls();
    TraceState();
}

// Takes things down in the reverse of their dependence. Playback stops before the session whose
// files it previewed goes away. The session goes before the widgets, since its redraw handler
// still points at the canvas and its closing may ask for a redraw. The window and the backing
// surface are destroyed last.
EditorWindow::~EditorWindow() {
    m_Player.Stop();
    // The presenter captured this object, so it has to be cleared before the object is gone;
    // otherwise a later About call would reach a destroyed window.
    KOADSProAboutController::SetPresenter(nullptr);
    // The window closes: the editor saves its settings and the process object deletes its files.
    m_pSession.reset();
    // AppProgress outlives this window. Its factory and parent are cleared before the window is
    // destroyed, so that it keeps no pointer to a dead widget.
    AppProgress.Reset();
    AppProgress.SetPanelFactory(nullptr);
    AppProgress.SetParentWindow(nullptr);
    if (m_pWindow != nullptr) gtk_widget_destroy(m_pWindow);
    if (m_pBacking != nullptr) cairo_surface_destroy(m_pBacking);
}

// Builds one row of controls, for the Guide or the Dub, into the given row of the shared grid, and
// stores the widgets needed later in the matching Take. BuildWidgets calls it once for each side.
void EditorWindow::BuildTakeControls(bool guide, GtkWidget* grid, int row) {
    Take& take = guide ? m_Guide : m_Dub;
    GtkWidget* open = gtk_button_new_with_label(guide ? "Open Guide..." : "Open Dub...");
    gtk_widget_set_tooltip_text(open, guide ? "Open a WAV file as the Guide (Ctrl+O, or drop a file on this row)"
                                            : "Open a WAV file as the Dub (Ctrl+D, or drop a file on this row)");
    // A signal handler gets one user-data pointer, and here that carries the Guide flag packed as
    // an integer. The window itself therefore travels as data attached to the button and is
    // fetched from there in the handler.
    g_object_set_data(G_OBJECT(open), "editor-window", this);
    g_signal_connect(open, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer guideFlag) {
                         auto* w = static_cast<EditorWindow*>(g_object_get_data(G_OBJECT(b), "editor-window"));
                         w->ChooseTake(GPOINTER_TO_INT(guideFlag) != 0);
                     }),
                     GINT_TO_POINTER(guide ? 1 : 0));
    // A name field of a fixed width: the window's width never follows the file names.
    take.name = gtk_label_new(guide ? "no Guide" : "no Dub");
    gtk_label_set_width_chars(GTK_LABEL(take.name), 16);
    gtk_label_set_max_width_chars(GTK_LABEL(take.name), 16);
    gtk_label_set_ellipsize(GTK_LABEL(take.name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(take.name), 0.0f);
    // The upper limit of 30000 s is only a placeholder while no file is open; OpenTake narrows
    // both fields to the length of the file.
    take.startSpin = gtk_spin_button_new_with_range(0.0, 30000.0, 0.01);
    take.endSpin = gtk_spin_button_new_with_range(0.0, 30000.0, 0.01);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(take.startSpin), 2);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(take.endSpin), 2);
    gtk_entry_set_width_chars(GTK_ENTRY(take.startSpin), 6);
    gtk_entry_set_width_chars(GTK_ENTRY(take.endSpin), 6);
    gtk_widget_set_tooltip_text(take.startSpin, "Start of the selection, seconds of the file");
    gtk_widget_set_tooltip_text(take.endSpin, "End of the selection, seconds of the file (0: the end of the file)");
    take.capture = gtk_button_new_with_label("Capture");
    gtk_widget_set_tooltip_text(take.capture, "Capture the selection again");
    g_object_set_data(G_OBJECT(take.capture), "editor-window", this);
    g_signal_connect(take.capture, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer guideFlag) {
                         auto* w = static_cast<EditorWindow*>(g_object_get_data(G_OBJECT(b), "editor-window"));
                         const bool g = GPOINTER_TO_INT(guideFlag) != 0;
                         // The loaded test is repeated here although UpdateHostControls greys the
                         // button out, because Capture works on take.audio and divides by its
                         // sample rate, which means nothing before a file has been opened.
                         if (!w->Busy() && (g ? w->m_Guide : w->m_Dub).loaded) {
                             w->Capture(g);
                             w->AfterUserAction();
                         }
                     }),
                     GINT_TO_POINTER(guide ? 1 : 0));
    // The two rows share one grid, so that their fields line up.
    GtkWidget* cells[] = {open, take.name, gtk_label_new("from"), take.startSpin, gtk_label_new("to"), take.endSpin,
                          take.capture};
    for (int column = 0; column < 7; ++column) gtk_grid_attach(GTK_GRID(grid), cells[column], column, row, 1, 1);
    // A file dropped on any part of the row opens there.
    static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // Every cell of the row gets its own drop handler and its own "guide-row" mark, since OnDrop
    // receives just the widget under the pointer and has to learn from it which take the file is
    // meant for.
    for (GtkWidget* cell : cells) {
        gtk_drag_dest_set(cell, GTK_DEST_DEFAULT_ALL, kUris, 1, GDK_ACTION_COPY);
        g_object_set_data(G_OBJECT(cell), "guide-row", GINT_TO_POINTER(guide ? 1 : 0));
        g_signal_connect(cell, "drag-data-received", G_CALLBACK(OnDrop), this);
    }
}

// Creates the widgets and connects their handlers, but shows nothing; Show does that. The session
// does not exist yet while this runs, so the handlers may use m_pSession only because they fire
// later, from the main loop.
void EditorWindow::BuildWidgets() {
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), "Dubsmith Pro");
    gtk_window_set_resizable(GTK_WINDOW(m_pWindow), TRUE);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(OnKeyPress), this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(column), 6);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 4);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    BuildTakeControls(true, grid, 0);
    BuildTakeControls(false, grid, 1);
    gtk_box_pack_start(GTK_BOX(column), grid, FALSE, FALSE, 0);

    m_pCanvas = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_pCanvas, kViewWidth, kViewHeight);
    gtk_widget_set_hexpand(m_pCanvas, TRUE);
    gtk_widget_set_vexpand(m_pCanvas, TRUE);
    gtk_widget_set_can_focus(m_pCanvas, TRUE);
    // A drawing area does not ask for pointer events by itself. Without this mask the press,
    // release, motion, scroll and leave handlers connected below would not be called.
    gtk_widget_add_events(m_pCanvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                         GDK_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK);
    // This flag makes GTK emit "query-tooltip" for the canvas, so OnQueryTooltip can give a
    // different text for each place in the editor.
    gtk_widget_set_has_tooltip(m_pCanvas, TRUE);
    g_signal_connect(m_pCanvas, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_pCanvas, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(m_pCanvas, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(m_pCanvas, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_pCanvas, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(m_pCanvas, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(m_pCanvas, "query-tooltip", G_CALLBACK(OnQueryTooltip), this);
    gtk_box_pack_start(GTK_BOX(column), m_pCanvas, TRUE, TRUE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    m_pSaveButton = gtk_button_new_with_label("Save Aligned...");
    gtk_widget_set_tooltip_text(m_pSaveButton, "Render and save the Aligned take (Ctrl+S)");
    g_signal_connect(m_pSaveButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<EditorWindow*>(self)->ChooseSaveFile();
                     }),
                     this);
    m_pPlayButton = gtk_button_new_with_label("Play / Stop");
    g_signal_connect(m_pPlayButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<EditorWindow*>(self)->TogglePlayback();
                     }),
                     this);
    m_pFitButton = gtk_button_new_with_label("Zoom to fit");
    gtk_widget_set_tooltip_text(m_pFitButton, "Show both selections whole (F)");
    g_signal_connect(m_pFitButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* w = static_cast<EditorWindow*>(self);
                         CUpdateContext context(w->m_pSession->View());
                         w->m_pSession->Editor()->GetGraph().ZoomToFit(&context);
                         w->AfterView("fit");
                     }),
                     this);
    GtkWidget* about = gtk_button_new_with_label("About");
    g_signal_connect(about, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         About(nullptr);
                         (void)self;
                     }),
                     this);
    m_pStatus = gtk_label_new("");
    gtk_widget_set_halign(m_pStatus, GTK_ALIGN_START);
    gtk_label_set_ellipsize(GTK_LABEL(m_pStatus), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(m_pStatus), 10);
    m_pTime = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(m_pTime), 24);
    gtk_label_set_xalign(GTK_LABEL(m_pTime), 1.0f);
    gtk_box_pack_start(GTK_BOX(row), m_pSaveButton, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_pPlayButton, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_pFitButton, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), about, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_pStatus, TRUE, TRUE, 4);
    gtk_box_pack_end(GTK_BOX(row), m_pTime, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_pWindow), column);
}

void EditorWindow::Show() {
    gtk_widget_show_all(m_pWindow);
    gtk_window_present(GTK_WINDOW(m_pWindow));
    // Shown at its natural size (the editor at scale 1); from now on it may also be made smaller.
    gtk_widget_set_size_request(m_pCanvas, kViewWidth / 4, kViewHeight / 4);
}

void EditorWindow::Alert(const std::string& message) { DisplayMessageBox(ds::kProductName, message.c_str()); }

// What went wrong with a file, said to the user: what cannot be done, what to do instead, and
// the reason found, last.
void EditorWindow::AlertFileProblem(const std::string& role, const std::string& path, const std::string& error) {
    // The advice is chosen by looking for known phrases in the error text. An error that says
    // neither "cannot open" nor "No such file" is taken as a matter of the file's content and gets
    // the advice about formats. A change to the wording of those errors changes which advice
    // appears.
    std::string advice = "Choose a WAV, AIFF, FLAC or other audio file with at least one channel.";
    if (error.find("cannot open") != std::string::npos || error.find("No such file") != std::string::npos)
        advice = "Check that the file exists and that you may read it.";
    Alert("'" + BaseName(path) + "' cannot be used as the " + role + ". " + advice + "\n\n(" + error + ")");
}

void EditorWindow::SetStatus(const std::string& text) { gtk_label_set_text(GTK_LABEL(m_pStatus), text.c_str()); }

// Opens a file as one of the two takes and captures the whole of it at once. The file is inspected
// into a local variable first, so a file that cannot be used leaves the earlier take, its name and
// its selection as they were. The result tells whether the capture was analysed, not merely
// whether the file was readable.
bool EditorWindow::OpenTake(bool guide, const std::string& path) {
    Take& take = guide ? m_Guide : m_Dub;
    InputAudio audio;
    std::string error;
    if (host_session::InspectInput(path, guide ? "Guide" : "Dub", audio, error) != 0) {
        Trace("open failed: " + error);
        AlertFileProblem(guide ? "Guide" : "Dub", path, error);
        return false;
    }
    take.audio = audio;
    // The take counts as loaded even if the capture below fails. The user can then correct the
    // from and to fields and press Capture without opening the file again.
    take.loaded = true;
    SetStatus("");
    // A new file: its old playback range means nothing.
    CDubsmithProcess* process = m_pSession->Editor()->GetProcess();
    CPlayAreaMarkers& ranges = guide ? process->GetGuidePlayRanges() : process->GetDubPlayRanges();
    ranges.RemoveAll();
    gtk_label_set_text(GTK_LABEL(take.name), BaseName(path).c_str());
    gtk_widget_set_tooltip_text(take.name, path.c_str());
    // The ranges are set before the values, because a spin button limits its value to its range: a
    // file longer than the last one would otherwise have its end cut off at the old length.
    // Capture reads the selection back from these fields, so they must be filled before it is
    // called.
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(take.startSpin), 0.0, audio.Seconds());
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(take.endSpin), 0.0, audio.Seconds());
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(take.startSpin), 0.0);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(take.endSpin), audio.Seconds());
    const bool captured = Capture(guide);
    // A new take is shown whole, whatever zoom the last one had.
    if (captured) {
        CUpdateContext context(m_pSession->View());
        m_pSession->Editor()->GetGraph().ZoomToFit(&context);
    }
    AfterUserAction();
    return captured;
}

// The DAW's capture: the selection copied into a temporary WAV file, the graph's capture target
// switched, 'QXAS', and the temporary file removed (the system keeps its own copy).  The Guide's
// file starts at time-line sample 0; the Dub is placed so that its selection starts where the
// Guide's does (as the command line places them).
bool EditorWindow::Capture(bool guide) {
    // Takes the selection from the two spin fields, not from the graph, and returns true only if
    // the session reports the take as analysed afterwards. It is used both for a newly opened file
    // and for the Capture button.
    Take& take = guide ? m_Guide : m_Dub;
    const InputAudio& audio = take.audio;
    const double rate = audio.sampleRate;
    const double startSeconds = gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.startSpin));
    double endSeconds = gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.endSpin));
    // An end at or before the start is read as "to the end of the file". With from 5.00 and to
    // 0.00 in a file of 12 s, the selection becomes 5 to 12 s.
    if (endSeconds <= startSeconds) endSeconds = audio.Seconds();
    // Seconds are rounded to the nearest sample and limited to the file. At 48000 samples per
    // second, 2.50 s gives sample 120000. The fields are shown with two decimals, so the limit
    // also catches an end that rounds to just past the last frame.
    take.start = std::clamp<int64_t>(std::llround(startSeconds * rate), 0, audio.frames);
    take.end = std::clamp<int64_t>(std::llround(endSeconds * rate), 0, audio.frames);
    // Still possible after the correction above: a start at the very end of the file leaves
    // nothing between it and the last frame.
    if (take.end <= take.start) {
        Alert("The " + audio.role + " selection holds no audio: set its end (to) after its start (from).");
        return false;
    }
    // The editor aligns at most 300 s: a longer selection is refused now, not at Align.
    const double selectionSeconds = double(take.end - take.start) / rate;
    if (selectionSeconds > 300.0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", selectionSeconds);
        Alert(ds::StatusMessage(guide ? 2914 : 2915) + "\n\nThe " + audio.role + " selection is " + text +
              " s long: choose at most 300 s with its from and to fields, then press Capture.");
        Trace(std::string(guide ? "guide" : "dub") + " selection too long");
        return false;
    }
    // The position on the time line is counted in samples of the file being captured. The Guide
    // keeps its own start. For the Dub, the Guide's start is converted to the Dub's rate: a Guide
    // start of 96000 at 48000 is 2 s, which is 88200 for a Dub at 44100. A Dub captured with no
    // Guide open is placed at 0.
    int64_t timelineStart = take.start;
    if (!guide && m_Guide.loaded)
        timelineStart = std::llround(double(m_Guide.start) * rate / double(m_Guide.audio.sampleRate));
    else if (!guide)
        timelineStart = 0;

    int err = 0;
    const std::string folder = platform::TemporaryFolder();
    // m_Temps keeps track of the temporary file, so each way out of this method after a successful
    // Create passes through m_Temps.Remove. The empty name stands for failure, with the reason in
    // err.
    const std::string capture = m_Temps.Create(folder, guide ? "dubsmith-guide-capture." : "dubsmith-dub-capture.", err);
    if (capture.empty()) {
        Alert("Cannot create a temporary file in '" + folder + "': " + std::strerror(err));
        return false;
    }
    std::string error;
    if (host_session::CaptureSelection(audio, take.start, take.end - take.start, capture, error) != 0) {
        m_Temps.Remove(capture);
        Alert(error);
        return false;
    }
    // The analysis may run long enough for events to be handled, so the busy count is raised
    // around it. It is a count and not a flag, so that a capture inside other busy work does not
    // end the busy state too early. The target has to be selected before the analysis is posted,
    // since that is how the session knows which side the file is for.
    ++m_nBusy;
    m_pSession->SelectCaptureTarget(guide);
    m_pSession->PostAnalyze(capture, timelineStart, take.end - take.start, audio.sampleRate);
    --m_nBusy;
    m_Temps.Remove(capture);
    // Success is asked of the session after the call, because PostAnalyze is used here without a
    // result of its own.
    const bool analysed = guide ? m_pSession->IsGuideAnalysed() : m_pSession->IsDubAnalysed();
    Trace(std::string(guide ? "guide " : "dub ") + (analysed ? "captured " : "not analysed ") + audio.path);
    return analysed;
}

// Writes the Aligned take to a path, rendering it first if needed. It refuses to start without
// both takes or when the target is one of the source files, then renders, writes under a temporary
// name and commits. True is returned after the commit has succeeded and at no earlier point.
bool EditorWindow::SaveAligned(const std::string& path) {
    if (!m_Guide.loaded || !m_Dub.loaded) {
        Alert("Open a Guide and a Dub first.");
        return false;
    }
    for (const Take* take : {&m_Guide, &m_Dub}) {
        // The comparison goes through SameFile and not through the text of the paths, as one file
        // can be reached by several names. The chooser's own question about overwriting does not
        // cover this case, since the user could simply agree to it.
        if (SameFile(path, take->audio.path)) {
            Alert("'" + path + "' is the " + take->audio.role + " file; it is never overwritten.");
            Trace("save refused " + path);
            return false;
        }
    }
    // Estimate and render run with the busy count raised, so that a click or key handled meanwhile
    // does not start a second operation on the same session. The count comes down again before any
    // message about the outcome.
    ++m_nBusy;
    const paramGetEstimatedOutput estimate = m_pSession->EstimatedOutput();
    // A take that is rendered already is written as it is, not rendered again.
    const bool rendered = m_pSession->Editor()->GetProcessState() == kStateRendered;
    const bool ok = rendered || m_pSession->Render().rendered;
    --m_nBusy;
    // Called before the outcome is looked at, because a render that fails or is cancelled may also
    // have changed the editor's state, and the controls and the trace should follow in both cases.
    AfterUserAction();
    Trace(rendered ? "save without a render" : "save after a render");
    if (!ok) {
        Trace("save failed: not rendered");
        SetStatus("The Aligned take was not rendered; nothing was saved.");
        return false;
    }
    // Through the one output helper: a temporary name and a rename (a FIFO or device in place).
    platform::ReplacingFile output(path);
    if (const int err = output.Open()) {
        Alert("Cannot create a file in the folder '" + FolderOf(path) + "': " + std::strerror(err));
        return false;
    }
    // The same take as `dubsmith align` writes: over the Guide selection, with the Guide's time stamp.
    host_session::AlignedTakeRequest take;
    // Three sample rates meet in the request: the selection and the length of the Guide are in the
    // Guide's samples, while the edit rate is the Dub's. The values must not be mixed without a
    // conversion.
    take.alignedStart = estimate.start;
    take.editRate = m_Dub.audio.sampleRate;
    take.dubRate = m_Dub.audio.sampleRate;
    take.guideRate = m_Guide.audio.sampleRate;
    take.guideFrames = m_Guide.audio.frames;
    take.guideSelectionStart = m_Guide.start;
    take.guideSelectionEnd = m_Guide.end;
    std::string error;
    // Missing broadcast information is no reason to refuse the save. The field is emptied, so that
    // nothing half read gets into the output, and the writing goes on without it.
    if (!host_session::ReadBroadcastInfo(m_Guide.audio.path, take.guide, error)) take.guide = {};
    const int written = host_session::WriteAlignedTake(*m_pSession, take, output.WritePath(), nullptr, error);
    // Leaving here skips Commit, the step that puts the new file in place of the one at path.
    if (written != 0) {
        Alert(error);
        return false;
    }
    if (const int err = output.Commit()) {
        Alert("Cannot write '" + path + "': " + std::strerror(err));
        return false;
    }
    gtk_label_set_text(GTK_LABEL(m_pStatus), ("Saved " + BaseName(path)).c_str());
    Trace("saved " + path);
    return true;
}

// Stops a running preview, or builds and starts a new one. The session says which signals to play
// and over which ranges; each is read from its file, brought to one rate, cut to its range and
// mixed. The end is reported through PlaybackFinished, and PlayCursorTick moves the cursor
// meanwhile.
void EditorWindow::TogglePlayback() {
    if (!m_Player.Output().Available() || Busy()) return;
    if (m_Player.IsPlaying()) {
        m_Player.Stop();
        return;
    }
    if (!m_Guide.loaded && !m_Dub.loaded) return;
    // The DAW's preview: 'QXPv' 1, then the preview length ('QXES') and what to play ('QXPa').
    m_pSession->SetPreviewing(true);
    const paramGetEstimatedOutput length = m_pSession->EstimatedOutput();
    const paramPreviewAudioControls controls = m_pSession->PreviewControls();
    const paramGetAudioFiles files = m_pSession->AudioFiles();
    // The preview runs at the Dub's rate when there is a Dub, otherwise at the Guide's. Positions
    // given in Guide samples are multiplied by guideToOut: with a Guide at 48000 and a Dub at
    // 44100 the factor is 0.91875, so Guide sample 96000 becomes 88200.
    const int rate = m_Dub.loaded ? m_Dub.audio.sampleRate : m_Guide.audio.sampleRate;
    const double guideToOut = m_Guide.loaded ? double(rate) / double(m_Guide.audio.sampleRate) : 1.0;

    std::vector<PreviewSignal> parts;
    std::string error;
    auto add = [&](const char* first, const char* second, bool guideSide) {
        // A signal that has no file, or whose file cannot be read, is left out and the others
        // still play. If none is left, the mix is expected to be empty and the user is told that
        // there is nothing to play.
        if (first[0] == '\0') return;
        PreviewSignal part;
        if (!ReadSignal(first, second, rate, part.samples, error)) return;
        if (controls.playSelection) {
            // The Aligned signal is added with guideSide set, as it lies on the Guide's time line,
            // and so it follows the Guide's play range. The Dub has its own. Both ends must be set
            // for a range to apply; with one of them missing, the part keeps its default from and
            // to.
            const int64_t s = guideSide ? controls.guideStart : controls.dubStart;
            const int64_t e = guideSide ? controls.guideEnd : controls.dubEnd;
            if (s != kNoPlayRange && e != kNoPlayRange) {
                const double scale = guideSide ? guideToOut : 1.0;
                part.from = std::llround(double(s) * scale);
                part.to = std::llround(double(e) * scale);
            }
        }
        parts.push_back(std::move(part));
    };
    // The order Guide, Dub, Aligned matters: the cursor's base below is worked out for the signal
    // in parts.front(), and guideSide is chosen there by the same order of precedence.
    if (controls.playGuide) add(files.guideFile, nullptr, true);
    if (controls.playDub) add(files.dubFile, files.dubFile2, false);
    if (controls.playAligned) add(files.alignedFile, files.alignedFile2, true);
    // Where the cursor starts: the first signal's first sample on the graph's time line (the
    // Guide and Dub copies start at their stores' first frames, the Aligned take at the Guide's
    // selection), moved by the played range's start.
    {
        CGraphZone& graph = m_pSession->Editor()->GetGraph();
        VAudioRegion g{}, d{};
        graph.GetWaveform(kGuideTrace, &g);
        graph.GetWaveform(kDubTrace, &d);
        const bool guideSide = controls.playGuide || (!controls.playDub && controls.playAligned);
        // The base is in graph frames of 1/100 s. The Guide and the Dub begin at their offsets,
        // the Aligned take at the Guide's offset plus the start of its selection. A range start is
        // converted from samples: 88200 at a rate of 44100 adds 200 frames, which is 2 s.
        double base = guideSide ? (controls.playGuide ? g.offset : g.offset + g.start) : d.offset;
        if (!parts.empty()) base += double(parts.front().from) * 100.0 / double(rate);
        m_dPreviewBase = base;
        m_nPreviewRate = rate;
    }
    Trace("preview " + std::to_string(length.end - length.start) + " samples, " + std::to_string(parts.size()) +
          " signals");

    std::vector<float> mix = MixPreview(parts);
    // An empty mix is caught first, so Start is not called with nothing to play. Both failures end
    // in the same branch, which takes back the preview state set at the top.
    if (mix.empty() ||
        !m_Player.Start(std::move(mix), rate, [this](const std::string& e) {
            // The end of playback is not handled inside the player's callback. g_idle_add may be
            // called from any thread, and its function runs in the main loop, where widgets may be
            // touched. The pair on the heap carries the window and the error text there, and the
            // idle function owns and deletes it.
            auto* copy = new std::pair<EditorWindow*, std::string>(this, e);
            g_idle_add(+[](gpointer data) -> gboolean {
                auto* p = static_cast<std::pair<EditorWindow*, std::string>*>(data);
                p->first->PlaybackFinished(p->second);
                delete p;
                return G_SOURCE_REMOVE;
            }, copy);
        })) {
        m_pSession->SetPreviewing(false);
        SetStatus("Nothing to play.");
    } else {
        SetStatus("Playing...");
        // A timer that is still running from the last preview is kept, so that two do not move the
        // cursor at once. PlayCursorTick sets the id back to 0 when it ends the timer. The
        // interval of 40 ms gives about 25 steps a second.
        if (m_nCursorTimer == 0)
            m_nCursorTimer = g_timeout_add(40, +[](gpointer self) -> gboolean {
                return static_cast<EditorWindow*>(self)->PlayCursorTick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            }, this);
    }
}

// The play cursor follows the samples handed to the output.
bool EditorWindow::PlayCursorTick() {
    CUpdateContext context(m_pSession->View());
    CGraphZone& graph = m_pSession->Editor()->GetGraph();
    // The first tick after playback has stopped passes -1 as the cursor position and clears the
    // timer id before returning false, which removes the timer. If the id were kept, the next
    // preview would find it set and start no timer, and its cursor would stand still.
    if (!m_Player.IsPlaying() || m_nPreviewRate <= 0) {
        graph.SetPlayCursor(&context, -1);
        m_nCursorTimer = 0;
        return false;
    }
    // Output samples are turned into graph frames of 1/100 s and added to the base. With a base of
    // 200 at a rate of 44100, position 22050 gives frame 250.
    const double frame = m_dPreviewBase + double(m_Player.Position()) * 100.0 / double(m_nPreviewRate);
    graph.SetPlayCursor(&context, frame);
    char text[64];
    std::snprintf(text, sizeof text, "play cursor %.2f", frame);
    Trace(text);
    return true;
}

// Runs in the main loop, through the idle queued by the player's callback. It brings player,
// session and cursor back to rest, and it puts the error in the status line; an empty error, the
// normal end, clears "Playing..." from it.
void EditorWindow::PlaybackFinished(const std::string& error) {
    m_Player.Stop();
    m_pSession->SetPreviewing(false);
    CUpdateContext context(m_pSession->View());
    m_pSession->Editor()->GetGraph().SetPlayCursor(&context, -1);
    SetStatus(error);
    Trace("preview ended" + (error.empty() ? std::string() : ": " + error));
}

// Sets which buttons can be pressed, from the loaded flags and the audio output. One take is
// enough for playing and for fitting the zoom, while saving needs both. It has to be called after
// each change of the loaded flags, which AfterUserAction does.
void EditorWindow::UpdateHostControls() {
    const bool canPlay = m_Player.Output().Available();
    gtk_widget_set_sensitive(m_pPlayButton, canPlay && (m_Guide.loaded || m_Dub.loaded));
    if (canPlay)
        gtk_widget_set_tooltip_text(m_pPlayButton, "Play the preview the editor's play buttons choose (space)");
    else
        gtk_widget_set_tooltip_text(m_pPlayButton, ("Playback is not available: " + m_Player.Output().reason).c_str());
    gtk_widget_set_sensitive(m_pSaveButton, m_Guide.loaded && m_Dub.loaded);
    // Capture only re-captures a file that is open.
    gtk_widget_set_sensitive(m_Guide.capture, m_Guide.loaded);
    gtk_widget_set_sensitive(m_Dub.capture, m_Dub.loaded);
    gtk_widget_set_sensitive(m_pFitButton, m_Guide.loaded || m_Dub.loaded);
}

// Copies the selections back from the graph into the from and to fields, so that a selection
// dragged in the editor is what the next Capture reads. A side without a file or without a
// waveform is passed over and keeps its fields.
void EditorWindow::ShowSelections() {
    CGraphZone& graph = m_pSession->Editor()->GetGraph();
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        Take& take = t == kGuideTrace ? m_Guide : m_Dub;
        if (!take.loaded || !graph.HasWaveform(t) || take.audio.sampleRate <= 0) continue;
        VAudioRegion r{};
        graph.GetWaveform(t, &r);
        // The store's frame 0 is the capture's first sample; a frame is 1/100 s.
        const double first = double(take.start) / double(take.audio.sampleRate);
        // The graph's start and end count from the first captured sample, so the capture's own
        // start in the file is added. A take captured from 2.00 s, with r.start 150 and r.end 900,
        // shows 3.50 and 11.00.
        const double from = first + r.start / 100.0, to = first + r.end / 100.0;
        bool changed = false;
        // The tolerance is less than half of the field's 0.01 s step. It keeps rounding
        // differences from rewriting the field and filling the trace, while a real move of one
        // step gets through.
        if (std::fabs(gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.startSpin)) - from) > 0.004)
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(take.startSpin), from), changed = true;
        if (std::fabs(gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.endSpin)) - to) > 0.004)
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(take.endSpin), to), changed = true;
        if (changed && TraceEnabled()) {
            char text[96];
            std::snprintf(text, sizeof text, "selection %s %.2f %.2f", t == kGuideTrace ? "guide" : "dub",
                          gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.startSpin)),
                          gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.endSpin)));
            Trace(text);
        }
    }
}

// The settings are written as soon as one of them changes (closing the editor writes them too).
void EditorWindow::SyncPreferences() {
    CDubsmithView* editor = m_pSession->Editor();
    // Each setting is compared with the value last written, and the assignment inside the call
    // remembers the new one in the same step. The refinement setting is not among them:
    // OnRefineItem saves it directly.
    if (editor->GetPreset() != m_nSavedPreset) AppPreference.SaveSettingsPreset(m_nSavedPreset = editor->GetPreset());
    if (editor->GetEditingMethod() != m_nSavedMethod)
        AppPreference.SaveTimemodeType(m_nSavedMethod = editor->GetEditingMethod());
    if (editor->GetPlayMode() != m_nSavedPlayMode) AppPreference.SavePreview(m_nSavedPlayMode = editor->GetPlayMode());
    if (editor->GetGraph().GetTimeRange() != m_nSavedZoom)
        AppPreference.SaveGraphZoom(m_nSavedZoom = editor->GetGraph().GetTimeRange());
}

// Writes a trace line for each of preset, state, path and marks that has changed since the last
// call, so that it can be called after any action without repeating itself. The test at the top
// also avoids reading the whole path for its digest when tracing is off.
void EditorWindow::TraceState() {
    if (!TraceEnabled()) return;
    CDubsmithView* editor = m_pSession->Editor();
    if (editor->GetPreset() != m_nTracedPreset) Trace("preset " + std::to_string(m_nTracedPreset = editor->GetPreset()));
    const int state = editor->GetProcessState();
    const std::string path = PathDigest(m_pSession->WarpPath());
    if (state != m_nTracedState) Trace("state " + std::to_string(m_nTracedState = state));
    if (path != m_strTracedPath) Trace("path " + (m_strTracedPath = path));
    CDubsmithProcess* process = m_pSession->Editor()->GetProcess();
    const std::string marks = std::to_string(process->GetWaypoints().GetCount()) + " " +
                              std::to_string(process->GetProtectedBlocks().GetCount());
    if (marks != m_strTracedMarks) Trace("marks " + (m_strTracedMarks = marks));
}

// The common end of an action that may have changed the editor. The controls are updated from the
// loaded flags, and the selections are shown before the state is traced, so a selection line comes
// ahead of a state line from the same action.
void EditorWindow::AfterUserAction() {
    SyncPreferences();
    UpdateHostControls();
    ShowSelections();
    TraceState();
}

// Uses the scale that OnDraw chose last, so that a click is mapped with the same scale as the
// picture the user is looking at.
CGPoint EditorWindow::ViewPoint(double x, double y) const { return KOA::ToViewPoint(CGPoint{x, y}, m_dScale); }

// Multiplies the visible span, so a factor below 1 zooms in: 10 s times 0.8 leaves 8 s in view.
// anchorX is the view position handed to ZoomAt as the point to zoom about.
void EditorWindow::ZoomBy(double factor, double anchorX) {
    CUpdateContext context(m_pSession->View());
    CGraphZone& graph = m_pSession->Editor()->GetGraph();
    graph.ZoomAt(&context, graph.GetSpanSeconds() * factor, anchorX);
    AfterView("zoom");
}

// After a zoom or a scroll: the settings follow, and the trace says where the view is and what
// time lies under the pointer now.
void EditorWindow::AfterView(const char* what) {
    SyncPreferences();
    // A negative x is the mark OnLeave sets when the pointer is outside the canvas. The view has
    // moved under a pointer that stood still, so no motion event will come to correct the time
    // shown.
    if (m_LastPointer.x >= 0) ShowHoverTime(m_LastPointer);
    TracePointerTime(what);
}

void EditorWindow::TracePointerTime(const char* what) {
    if (!TraceEnabled()) return;
    CGraphZone& graph = m_pSession->Editor()->GetGraph();
    char text[160];
    std::snprintf(text, sizeof text, "%s span %.3f start %.2f pointer %.2f", what, graph.GetSpanSeconds(),
                  graph.GetTraceStart(), m_LastPointer.x >= 0 ? graph.TimelineAt(m_LastPointer.x) : -1.0);
    Trace(text);
}

// The time under the pointer in the graph, as time code (25 frames per second) and seconds of the
// file of the panel it is over.
void EditorWindow::ShowHoverTime(CGPoint point) {
    CGraphZone& graph = m_pSession->Editor()->GetGraph();
    std::string text;
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        const CGRect& panel = graph.GetPanelRect(t);
        const Take& take = t == kGuideTrace ? m_Guide : m_Dub;
        // A panel also answers for 14 points above and below its rectangle. To the sides it ends
        // exactly at its edges, with the right edge itself outside. Where the margins of both
        // panels overlap, the Dub's text is the one that stays, since its turn comes last.
        if (!take.loaded || !graph.HasWaveform(t) || point.x < panel.origin.x ||
            point.x >= panel.origin.x + panel.size.width || point.y < panel.origin.y - 14 ||
            point.y >= panel.origin.y + panel.size.height + 14)
            continue;
        VAudioRegion r{};
        graph.GetWaveform(t, &r);
        // The distance from the waveform's offset is added to the capture's start in the file.
        // With a capture from 2 s, an offset of 200 and the pointer at frame 350, this gives 2 +
        // 1.5 = 3.5 s.
        const double seconds = double(take.start) / double(take.audio.sampleRate) + (graph.TimelineAt(point.x) - r.offset) / 100.0;
        if (seconds < 0) continue;
        const int whole = int(seconds);
        char line[96];
        // The last field of the time code is the fraction of a second in 25ths, rounded down: 3.5
        // s is written as 0:00:03:12, followed by 3.50 s.
        std::snprintf(line, sizeof line, "%s %d:%02d:%02d:%02d  %.2f s", t == kGuideTrace ? "Guide" : "Dub", whole / 3600,
                      whole / 60 % 60, whole % 60, int((seconds - whole) * 25.0), seconds);
        text = line;
    }
    // The label is touched only when its text changes, which keeps small pointer movements from
    // repeating the same trace line. Outside both panels the text is empty, and that clears the
    // label.
    if (text != gtk_label_get_text(GTK_LABEL(m_pTime))) {
        gtk_label_set_text(GTK_LABEL(m_pTime), text.c_str());
        if (!text.empty()) Trace("time " + text);
    }
}

// Asks for a file and passes it to OpenTake. The dialog runs a main loop of its own, so Busy() is
// tested before it opens. A cancelled dialog leaves the path empty, and nothing changes.
void EditorWindow::ChooseTake(bool guide) {
    if (Busy()) return;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(guide ? "Open the Guide" : "Open the Dub", GTK_WINDOW(m_pWindow),
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    // The chooser opens in the folder of the take (or of the other take, or the working folder),
    // not on the recent files.
    const Take& take = guide ? m_Guide : m_Dub;
    const Take& other = guide ? m_Dub : m_Guide;
    std::string folder = take.loaded ? FolderOf(take.audio.path) : other.loaded ? FolderOf(other.audio.path) : "";
    // "." comes from a take opened by a bare file name. It is replaced by the full name of the
    // working folder, as is the empty string used when no take is loaded.
    if (folder.empty() || folder == ".") {
        gchar* cwd = g_get_current_dir();
        folder = cwd;
        g_free(cwd);
    }
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "WAV files");
    // The pattern lists are an aid for browsing and not a check: whether a file can be used is
    // decided by InspectInput in OpenTake, which also serves dropped files.
    gtk_file_filter_add_pattern(filter, "*.wav");
    gtk_file_filter_add_pattern(filter, "*.WAV");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    std::string path;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) path = name;
        g_free(name);
    }
    // The chooser is gone before OpenTake runs, so a message about the file does not appear behind
    // or on top of it.
    gtk_widget_destroy(dialog);
    if (!path.empty()) OpenTake(guide, path);
}

// Asks where to save and passes the answer to SaveAligned. The chooser confirms the overwriting of
// an existing file; SaveAligned still refuses the Guide's and the Dub's own files, whatever was
// confirmed.
void EditorWindow::ChooseSaveFile() {
    if (Busy() || !m_Guide.loaded || !m_Dub.loaded) return;
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save the Aligned take", GTK_WINDOW(m_pWindow),
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "aligned.wav");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), FolderOf(m_Dub.audio.path).c_str());
    std::string path;
    Trace("save dialog shown");
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) path = name;
        g_free(name);
    }
    gtk_widget_destroy(dialog);
    // A cancelled dialog saved nothing: an earlier "Saved ..." no longer stands.
    if (path.empty()) SetStatus("");
    else SaveAligned(path);
}

// Builds the settings menu anew each time it is opened, so that its ticks show the editor's
// present preset and refinement. OnButtonPress calls it when the view reports that the settings
// field was pressed.
void EditorWindow::ShowSettingsMenu(GdkEvent* event) {
    CDubsmithView* editor = m_pSession->Editor();
    CUpdateContext context(m_pSession->View());
    GtkWidget* menu = gtk_menu_new();
    for (const CDubsmithView::SettingsMenuItem& item : editor->DisplaySettingsMenu(&context)) {
        GtkWidget* entry = gtk_check_menu_item_new_with_label(item.title);
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(entry), TRUE);
        // The tick is set before the handler is connected. Setting it makes GTK emit "activate",
        // so in the other order merely opening the menu would run OnPresetItem for the current
        // preset.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.preset == editor->GetPreset());
        g_object_set_data(G_OBJECT(entry), "preset", GINT_TO_POINTER(item.preset));
        g_signal_connect(entry, "activate", G_CALLBACK(OnPresetItem), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    // The optional refinement pass: a setting of its own under the presets.
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* refine = gtk_check_menu_item_new_with_label("Refine the path");
    // Set before "toggled" is connected, for the same reason as the preset ticks: opening the menu
    // must not save the setting or change the editor.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(refine), editor->GetRefine());
    gtk_widget_set_tooltip_text(refine, "After the preset's search, align again over the whole pair with "
                                        "level- and speaker-normalised features (any preset)");
    g_signal_connect(refine, "toggled", G_CALLBACK(OnRefineItem), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), refine);
    gtk_widget_show_all(menu);
    // The menu is destroyed from an idle and not in this handler. GTK is still using the menu
    // while it emits "deactivate", and it activates the chosen item after that, so destroying it
    // at once would lose the choice.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(+[](gpointer m) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(m));
                             return G_SOURCE_REMOVE;
                         }, shell);
                     }),
                     nullptr);
    // The menu opens below the settings field, with no item under the pointer: a press held and
    // released where it was chooses nothing.
    const Rect field = CDubsmithView::GetSettingsRect();
    // The field is given in view points, and the menu is placed in canvas coordinates, so position
    // and size are multiplied by the scale in use. At scale 1.5 a field starting at 100 starts at
    // 150 on the canvas.
    GdkRectangle at{int(field.left * m_dScale), int(field.top * m_dScale), int((field.right - field.left) * m_dScale),
                    int((field.bottom - field.top) * m_dScale)};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(m_pCanvas), &at, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, event);
    Trace("settings menu shown");
}

void EditorWindow::OnPresetItem(GtkMenuItem* item, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    // Choosing the preset that is already ticked takes its tick away, so it arrives here as
    // inactive and the editor keeps its preset without being told again.
    if (!gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) return;  // the item left unticked
    const int preset = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "preset"));
    w->m_pSession->View()->OnPresetMenuItem(preset);
    w->AfterUserAction();
}

// Applies the new tick to the editor and saves it at once, since SyncPreferences does not look at
// this setting.
void EditorWindow::OnRefineItem(GtkCheckMenuItem* item, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    const bool on = gtk_check_menu_item_get_active(item) != 0;
    CUpdateContext context(w->m_pSession->View());
    w->m_pSession->Editor()->SetRefine(&context, on);
    AppPreference.SaveRefine(on);
    w->AfterUserAction();
}

// The headless rendering of the editor's current state, for the window tests to compare with
// what the window shows ($DUBSMITH_EDITOR_SNAPSHOT names the PNG file; F12 writes it).
bool EditorWindow::WriteSnapshot() {
    // Returns false only when no file is named in the environment; OnKeyPress then treats F12 as
    // an unused key. A picture that could not be written still returns true, because the key did
    // have its meaning, and the trace says what went wrong.
    const char* path = std::getenv("DUBSMITH_EDITOR_SNAPSHOT");
    if (path == nullptr || *path == '\0') return false;
    std::string error;
    if (!KOA::WriteEditorPng(m_pSession->View(), path, &error)) {
        Trace("snapshot failed: " + error);
        return true;
    }
    // Said once the window has drawn what is pending (an idle below the redraw's priority), so
    // that a test grabbing the screen then sees the window's own redraw, not a later one.
    g_idle_add_full(G_PRIORITY_LOW, +[](gpointer self) -> gboolean {
        auto* w = static_cast<EditorWindow*>(self);
        int x = 0, y = 0;
        // The origin of the canvas on the screen is part of the trace line, so that a test can
        // find the same area in a grab of the screen.
        gdk_window_get_origin(gtk_widget_get_window(w->m_pCanvas), &x, &y);
        Trace("snapshot " + std::string(std::getenv("DUBSMITH_EDITOR_SNAPSHOT")) + " at " + std::to_string(x) + " " +
              std::to_string(y));
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    return true;
}

// The editor is drawn into an image surface of its own size, the invalidated rectangle only, and
// the surface is painted into the window: the window then shows exactly the pixels the headless
// rendering makes, whatever font options the screen has.
gboolean EditorWindow::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    const double scale = KOA::FitScale(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    // Within a hair of 1 the editor is drawn at 1, pixel for pixel.
    const double use = std::fabs(scale - 1.0) < 0.01 ? 1.0 : scale;
    // The surface is kept from one draw to the next, which is why redrawing the invalid part alone
    // is enough. A new scale, or the first draw, makes a new surface that holds nothing yet, so
    // all of it is rendered.
    if (use != w->m_dScale || w->m_pBacking == nullptr) {
        if (w->m_pBacking != nullptr) cairo_surface_destroy(w->m_pBacking);
        w->m_dScale = use;
        w->m_pBacking = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(kViewWidth * use)),
                                                   int(std::ceil(kViewHeight * use)));
        // A new scale: the whole editor is drawn again.
        KOA::RenderEditorScaled(w->m_pSession->View(), w->m_pBacking, use, CGRectMake(0, 0, kViewWidth, kViewHeight));
        Trace("scale " + std::to_string(use));
    }
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    // The invalidated area in view points, widened to whole points.
    const double vx0 = std::floor(x0 / use), vy0 = std::floor(y0 / use), vx1 = std::ceil(x1 / use), vy1 = std::ceil(y1 / use);
    if (vx1 > vx0 && vy1 > vy0)
        KOA::RenderEditorScaled(w->m_pSession->View(), w->m_pBacking, use, CGRectMake(vx0, vy0, vx1 - vx0, vy1 - vy0));
    // Around the editor: the background colour.
    cairo_set_source_rgb(cr, 0.09, 0.09, 0.10);
    cairo_paint(cr);
    cairo_set_source_surface(cr, w->m_pBacking, 0, 0);
    // The source operator replaces what lies under the editor instead of blending with it, so the
    // background just painted cannot show through pixels that are not opaque. It is set after the
    // background, and the fill is limited to the surface's own rectangle.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(w->m_pBacking), cairo_image_surface_get_height(w->m_pBacking));
    cairo_fill(cr);
    return TRUE;
}

gboolean EditorWindow::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    // A double click sends an extra event of another type besides its two plain presses. Taking
    // the plain type alone gives the view one mouseDown for each press.
    if (w->Busy() || event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
    gtk_widget_grab_focus(w->m_pCanvas);
    w->m_bMouseDown = true;
    const int modifiers = (event->state & GDK_CONTROL_MASK) ? kControlModifier : 0;
    w->m_pSession->View()->mouseDown(w->ViewPoint(event->x, event->y), modifiers);
    // The press is passed to the view first, which then says whether it hit the settings field. As
    // the menu takes over the pointer, m_bMouseDown is cleared here, so that a release arriving
    // later is not passed on as the end of a click.
    if (w->m_pSession->Editor()->TakeSettingsMenuRequest()) {
        w->m_bMouseDown = false;
        w->ShowSettingsMenu(reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;
}

gboolean EditorWindow::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    // A release is accepted only after a press that this window passed on, so the view gets its
    // mouseUp in pairs with mouseDown.
    if (w->Busy() || event->button != 1 || !w->m_bMouseDown) return TRUE;
    w->m_bMouseDown = false;
    ++w->m_nBusy;  // the click may align or render, pumping events through the progress panel
    w->m_pSession->View()->mouseUp(w->ViewPoint(event->x, event->y), 0);
    --w->m_nBusy;
    w->AfterUserAction();
    return TRUE;
}

gboolean EditorWindow::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy()) return TRUE;
    const CGPoint point = w->ViewPoint(event->x, event->y);
    // Remembered for the keyboard zoom, which uses it as its anchor, and for the time display
    // after a zoom or scroll.
    w->m_LastPointer = point;
    // Both tests are needed for a drag: the flag says that the press went to the view, and the
    // event's state says that the button is still held. Otherwise the movement is passed on as a
    // plain move.
    if (w->m_bMouseDown && (event->state & GDK_BUTTON1_MASK))
        w->m_pSession->View()->mouseDragged(point, 0);
    else
        w->m_pSession->View()->mouseMoved(point, 0);
    w->ShowHoverTime(point);
    // A hand over a button that can be pressed.
    CDubsmithView* editor = w->m_pSession->Editor();
    const EditorControl control = editor->ControlAt(point);
    const bool hand = control != EditorControl::Count && editor->IsControlEnabled(control);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window != nullptr) {
        // A null cursor makes the window take its parent's cursor again. The window holds its own
        // reference to a cursor it was given, so the one from the creating call is released here.
        GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
        gdk_window_set_cursor(window, cursor);
        if (cursor != nullptr) g_object_unref(cursor);
    }
    return TRUE;
}

// The pointer left the editor: nothing stays highlighted under it.
gboolean EditorWindow::OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    // Crossings of another mode come from pointer grabs, as when a menu opens, and do not mean
    // that the pointer moved away. During a drag the highlight belongs to the drag and is left
    // alone.
    if (w->Busy() || w->m_bMouseDown || event->mode != GDK_CROSSING_NORMAL) return FALSE;
    w->m_LastPointer = CGPoint{-1, -1};
    w->m_pSession->View()->mouseMoved(CGPoint{-1, -1}, 0);
    gtk_label_set_text(GTK_LABEL(w->m_pTime), "");
    return FALSE;
}

gboolean EditorWindow::OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    const std::string text = w->m_pSession->Editor()->DescribeAt(w->ViewPoint(x, y));
    // FALSE tells GTK to show no tooltip here, so places the editor has no description for stay
    // without one.
    if (text.empty()) return FALSE;
    gtk_tooltip_set_text(tooltip, text.c_str());
    return TRUE;
}

// The wheel scrolls a tenth of the view; with Ctrl it zooms at the pointer.
gboolean EditorWindow::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy() || w->m_bMouseDown) return TRUE;
    const CGPoint point = w->ViewPoint(event->x, event->y);
    w->m_LastPointer = point;
    double steps = 0;
    // Up and left count as backwards and down and right as forwards, one step for each event. A
    // smooth event gives its own amount, and of its two axes the larger one counts. An event that
    // adds up to zero does nothing.
    if (event->direction == GDK_SCROLL_UP || event->direction == GDK_SCROLL_LEFT) steps = -1;
    else if (event->direction == GDK_SCROLL_DOWN || event->direction == GDK_SCROLL_RIGHT) steps = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH) steps = std::fabs(event->delta_y) > std::fabs(event->delta_x) ? event->delta_y : event->delta_x;
    if (steps == 0) return TRUE;
    if (event->state & GDK_CONTROL_MASK) {
        // Each step is a factor of 1.25, and the sign of the steps sets the direction: one step up
        // gives 1.25 to the power of -1, which is 0.8, the same as the plus key. Two steps down
        // give 1.5625.
        w->ZoomBy(std::pow(1.25, steps), point.x);
    } else {
        CUpdateContext context(w->m_pSession->View());
        CGraphZone& graph = w->m_pSession->Editor()->GetGraph();
        graph.ScrollBy(&context, steps * graph.GetVisibleSpan() / 10.0);
        w->AfterView("scroll");
    }
    return TRUE;
}

// The rows are drop targets with the default behaviour: GTK asks for the data and finishes the
// drop itself.
void EditorWindow::OnDrop(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                          gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    const bool guide = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "guide-row")) != 0;
    gchar** uris = gtk_selection_data_get_uris(data);
    std::string path;
    // Only the first of several dropped files is used. g_filename_from_uri gives null for an
    // address that is no local file; the path then stays empty and the drop is ignored.
    if (uris != nullptr && uris[0] != nullptr) {
        gchar* name = g_filename_from_uri(uris[0], nullptr, nullptr);
        if (name != nullptr) path = name;
        g_free(name);
    }
    g_strfreev(uris);
    if (path.empty() || w->Busy()) return;
    Trace(std::string("dropped on the ") + (guide ? "Guide" : "Dub") + " row: " + path);
    w->OpenTake(guide, path);
}

// Sees the keys before the focused widget does, as it is connected to the window itself. Returning
// FALSE lets the key go on to that widget, and TRUE ends its way here.
gboolean EditorWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy()) return FALSE;
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->m_pWindow));
    // True while a text field such as a from or to field has the focus. Space, the arrows, Home,
    // End, plus, minus, F and undo then belong to the field. The Ctrl keys for opening, saving and
    // quitting do not test it and work from there too.
    const bool typing = focus != nullptr && GTK_IS_EDITABLE(focus);
    CUpdateContext context(w->m_pSession->View());
    CDubsmithView* editor = w->m_pSession->Editor();
    CGraphZone& graph = editor->GetGraph();
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    const double anchor = w->m_LastPointer.x;
    switch (event->keyval) {
        case GDK_KEY_space:
            if (typing) return FALSE;
            w->TogglePlayback();
            return TRUE;
        case GDK_KEY_z:
        case GDK_KEY_Z:
        case GDK_KEY_y:
        case GDK_KEY_Y: {
            if (!control || typing) return FALSE;
            // Ctrl+Y and Ctrl+Shift+Z both redo; Ctrl+Z alone undoes. The capital key values are
            // listed as cases because Shift or Caps Lock delivers them.
            const bool redo = event->keyval == GDK_KEY_y || event->keyval == GDK_KEY_Y || shift;
            const bool done = redo ? editor->Redo(&context) : editor->Undo(&context);
            Trace(std::string(redo ? "redo" : "undo") + (done ? "" : " (nothing to do)"));
            w->AfterUserAction();
            return TRUE;
        }
        case GDK_KEY_Left:
        case GDK_KEY_Right:
            if (typing) return FALSE;
            graph.ScrollBy(&context, (event->keyval == GDK_KEY_Left ? -1 : 1) * graph.GetVisibleSpan() / 10.0);
            w->AfterView("scroll");
            return TRUE;
        case GDK_KEY_Home:
        case GDK_KEY_End:
            if (typing) return FALSE;
            graph.ShowFrom(&context, event->keyval == GDK_KEY_Home ? graph.GetTimelineStart() : graph.GetTimelineEnd());
            w->AfterView("scroll");
            return TRUE;
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract: {
            if (typing) return FALSE;
            const bool in = event->keyval == GDK_KEY_plus || event->keyval == GDK_KEY_equal || event->keyval == GDK_KEY_KP_Add;
            // 0.8 and 1.25 are each other's inverse, so zooming in and then out brings back the
            // span, as long as the graph applies both in full. The equal sign is accepted with the
            // plus, since the two share a key on many keyboards.
            w->ZoomBy(in ? 0.8 : 1.25, anchor);
            return TRUE;
        }
        case GDK_KEY_f:
        case GDK_KEY_F:
            if (typing || control) return FALSE;
            graph.ZoomToFit(&context);
            w->AfterView("fit");
            return TRUE;
        case GDK_KEY_F12:
            return w->WriteSnapshot() ? TRUE : FALSE;
        case GDK_KEY_o:
        case GDK_KEY_O:
            if (!control) return FALSE;
            w->ChooseTake(true);
            return TRUE;
        case GDK_KEY_d:
        case GDK_KEY_D:
            if (!control) return FALSE;
            w->ChooseTake(false);
            return TRUE;
        case GDK_KEY_s:
        case GDK_KEY_S:
            if (!control) return FALSE;
            w->ChooseSaveFile();
            return TRUE;
        case GDK_KEY_q:
        case GDK_KEY_Q:
            if (!control) return FALSE;
            gtk_main_quit();
            return TRUE;
        default:
            return FALSE;
    }
}

// Returns TRUE in both cases, which keeps GTK from destroying the window itself. The destructor
// still needs the widgets and destroys the window after the session has closed.
gboolean EditorWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy()) {
        // The window stays open after this request. Once the work has ended, the user has to close
        // it again.
        AppProgress.RequestCancel();  // closing while work runs cancels the work first
        return TRUE;
    }
    gtk_main_quit();
    return TRUE;
}

}  // namespace editor_host
