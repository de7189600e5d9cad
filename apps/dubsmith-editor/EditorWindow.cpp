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
constexpr int kControlModifier = 0x1000;

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

using platform::SameFile;

// A short digest of the warp path, so that the window tests can tell two paths apart.
std::string PathDigest(const CPathFile* path) {
    if (path == nullptr || path->GetEntries() <= 0) return "none";
    uint64_t hash = 1469598103934665603ull;
    std::vector<int> values(4096);
    const int entries = path->GetEntries();
    for (int index = 0; index < entries;) {
        const int n = path->Read(index, int(values.size()), values.data());
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) hash = (hash ^ uint32_t(values[size_t(i)])) * 1099511628211ull;
        index += n;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%016llx/%d", (unsigned long long)hash, entries);
    return text;
}

// One signal of a preview: the average of its channels' files, at `rate`.
bool ReadSignal(const char* first, const char* second, int rate, std::vector<float>& out, std::string& error) {
    out.clear();
    int fileRate = 0;
    if (host_session::ReadFirstChannel(first, out, fileRate, error) != 0) return false;
    if (second != nullptr && second[0] != '\0') {
        std::vector<float> other;
        int otherRate = 0;
        if (host_session::ReadFirstChannel(second, other, otherRate, error) != 0) return false;
        for (size_t i = 0; i < out.size() && i < other.size(); ++i) out[i] = 0.5f * (out[i] + other[i]);
    }
    out = Resample(out, fileRate, rate);
    return true;
}

}  // namespace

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
    m_Alerts = GtkAlertSink(GTK_WINDOW(m_pWindow));
    AppProgress.SetParentWindow(m_pWindow);
    AppProgress.SetPanelFactory([] { return std::make_unique<GtkProgressPanel>(); });
    KOADSProAboutController::SetPresenter(
        [this](const std::string& label) { ShowAboutBox(GTK_WINDOW(m_pWindow), label); });

    // The plug-in window: created through the factory and laid out (which reads the settings).
    m_pSession = std::make_unique<HostSession>(true);
    DubsmithPro_View* view = m_pSession->View();
    GtkWidget* canvas = m_pCanvas;
    view->SetRedrawHandler([canvas](const CGRect* rect) {
        if (rect == nullptr)
            gtk_widget_queue_draw(canvas);
        else
            gtk_widget_queue_draw_area(canvas, int(std::floor(rect->origin.x)), int(std::floor(rect->origin.y)),
                                       int(std::ceil(rect->size.width)) + 1, int(std::ceil(rect->size.height)) + 1);
    });
    CDubsmithView* editor = m_pSession->Editor();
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

EditorWindow::~EditorWindow() {
    m_Player.Stop();
    KOADSProAboutController::SetPresenter(nullptr);
    // The window closes: the editor saves its settings and the process object deletes its files.
    m_pSession.reset();
    AppProgress.Reset();
    AppProgress.SetPanelFactory(nullptr);
    AppProgress.SetParentWindow(nullptr);
    if (m_pWindow != nullptr) gtk_widget_destroy(m_pWindow);
    if (m_pBacking != nullptr) cairo_surface_destroy(m_pBacking);
}

GtkWidget* EditorWindow::BuildTakeControls(bool guide) {
    Take& take = guide ? m_Guide : m_Dub;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkWidget* open = gtk_button_new_with_label(guide ? "Open Guide..." : "Open Dub...");
    gtk_widget_set_tooltip_text(open, guide ? "Open a WAV file as the Guide (Ctrl+O)" : "Open a WAV file as the Dub (Ctrl+D)");
    g_object_set_data(G_OBJECT(open), "editor-window", this);
    g_signal_connect(open, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer guideFlag) {
                         auto* w = static_cast<EditorWindow*>(g_object_get_data(G_OBJECT(b), "editor-window"));
                         w->ChooseTake(GPOINTER_TO_INT(guideFlag) != 0);
                     }),
                     GINT_TO_POINTER(guide ? 1 : 0));
    take.name = gtk_label_new(guide ? "no Guide" : "no Dub");
    gtk_label_set_width_chars(GTK_LABEL(take.name), 14);
    gtk_label_set_ellipsize(GTK_LABEL(take.name), PANGO_ELLIPSIZE_MIDDLE);
    take.startSpin = gtk_spin_button_new_with_range(0.0, 30000.0, 0.01);
    take.endSpin = gtk_spin_button_new_with_range(0.0, 30000.0, 0.01);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(take.startSpin), 2);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(take.endSpin), 2);
    gtk_widget_set_tooltip_text(take.startSpin, "Start of the selection, seconds of the file");
    gtk_widget_set_tooltip_text(take.endSpin, "End of the selection, seconds of the file (0: the end of the file)");
    GtkWidget* capture = gtk_button_new_with_label("Capture");
    gtk_widget_set_tooltip_text(capture, "Capture the selection again");
    g_object_set_data(G_OBJECT(capture), "editor-window", this);
    g_signal_connect(capture, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer guideFlag) {
                         auto* w = static_cast<EditorWindow*>(g_object_get_data(G_OBJECT(b), "editor-window"));
                         const bool g = GPOINTER_TO_INT(guideFlag) != 0;
                         if (!w->Busy() && (g ? w->m_Guide : w->m_Dub).loaded) {
                             w->Capture(g);
                             w->AfterUserAction();
                         }
                     }),
                     GINT_TO_POINTER(guide ? 1 : 0));
    gtk_box_pack_start(GTK_BOX(box), open, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), take.name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("from"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), take.startSpin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("to"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), take.endSpin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), capture, FALSE, FALSE, 0);
    return box;
}

void EditorWindow::BuildWidgets() {
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), "Dubsmith Pro");
    gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(OnKeyPress), this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(column), 6);
    gtk_box_pack_start(GTK_BOX(column), BuildTakeControls(true), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), BuildTakeControls(false), FALSE, FALSE, 0);

    m_pCanvas = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_pCanvas, kViewWidth, kViewHeight);
    gtk_widget_set_halign(m_pCanvas, GTK_ALIGN_START);
    gtk_widget_add_events(m_pCanvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(m_pCanvas, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_pCanvas, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(m_pCanvas, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(m_pCanvas, "motion-notify-event", G_CALLBACK(OnMotion), this);
    gtk_box_pack_start(GTK_BOX(column), m_pCanvas, FALSE, FALSE, 0);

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
    GtkWidget* about = gtk_button_new_with_label("About");
    g_signal_connect(about, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         About(nullptr);
                         (void)self;
                     }),
                     this);
    m_pStatus = gtk_label_new("");
    gtk_widget_set_halign(m_pStatus, GTK_ALIGN_START);
    gtk_label_set_ellipsize(GTK_LABEL(m_pStatus), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(row), m_pSaveButton, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_pPlayButton, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), about, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_pStatus, TRUE, TRUE, 4);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_pWindow), column);
}

void EditorWindow::Show() {
    gtk_widget_show_all(m_pWindow);
    gtk_window_present(GTK_WINDOW(m_pWindow));
}

void EditorWindow::Alert(const std::string& message) { DisplayMessageBox(ds::kProductName, message.c_str()); }

bool EditorWindow::OpenTake(bool guide, const std::string& path) {
    Take& take = guide ? m_Guide : m_Dub;
    InputAudio audio;
    std::string error;
    if (host_session::InspectInput(path, guide ? "Guide" : "Dub", audio, error) != 0) {
        Trace("open failed: " + error);
        Alert(error);
        return false;
    }
    take.audio = audio;
    take.loaded = true;
    gtk_label_set_text(GTK_LABEL(take.name), BaseName(path).c_str());
    gtk_widget_set_tooltip_text(take.name, path.c_str());
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(take.startSpin), 0.0, audio.Seconds());
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(take.endSpin), 0.0, audio.Seconds());
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(take.startSpin), 0.0);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(take.endSpin), audio.Seconds());
    const bool captured = Capture(guide);
    AfterUserAction();
    return captured;
}

// The DAW's capture: the selection copied into a temporary WAV file, the graph's capture target
// switched, 'QXAS', and the temporary file removed (the system keeps its own copy).  The Guide's
// file starts at time-line sample 0; the Dub is placed so that its selection starts where the
// Guide's does (as the command line places them).
bool EditorWindow::Capture(bool guide) {
    Take& take = guide ? m_Guide : m_Dub;
    const InputAudio& audio = take.audio;
    const double rate = audio.sampleRate;
    const double startSeconds = gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.startSpin));
    double endSeconds = gtk_spin_button_get_value(GTK_SPIN_BUTTON(take.endSpin));
    if (endSeconds <= startSeconds) endSeconds = audio.Seconds();
    take.start = std::clamp<int64_t>(std::llround(startSeconds * rate), 0, audio.frames);
    take.end = std::clamp<int64_t>(std::llround(endSeconds * rate), 0, audio.frames);
    if (take.end <= take.start) {
        Alert("The " + audio.role + " selection holds no audio.");
        return false;
    }
    int64_t timelineStart = take.start;
    if (!guide && m_Guide.loaded)
        timelineStart = std::llround(double(m_Guide.start) * rate / double(m_Guide.audio.sampleRate));
    else if (!guide)
        timelineStart = 0;

    int err = 0;
    const std::string folder = platform::TemporaryFolder();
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
    ++m_nBusy;
    m_pSession->SelectCaptureTarget(guide);
    m_pSession->PostAnalyze(capture, timelineStart, take.end - take.start, audio.sampleRate);
    --m_nBusy;
    m_Temps.Remove(capture);
    const bool analysed = guide ? m_pSession->IsGuideAnalysed() : m_pSession->IsDubAnalysed();
    Trace(std::string(guide ? "guide " : "dub ") + (analysed ? "captured " : "not analysed ") + audio.path);
    return analysed;
}

bool EditorWindow::SaveAligned(const std::string& path) {
    if (!m_Guide.loaded || !m_Dub.loaded) {
        Alert("Open a Guide and a Dub first.");
        return false;
    }
    for (const Take* take : {&m_Guide, &m_Dub}) {
        if (SameFile(path, take->audio.path)) {
            Alert("'" + path + "' is the " + take->audio.role + " file; it is never overwritten.");
            Trace("save refused " + path);
            return false;
        }
    }
    ++m_nBusy;
    const paramGetEstimatedOutput estimate = m_pSession->EstimatedOutput();
    const paramRenderSelectedRegion render = m_pSession->Render();
    --m_nBusy;
    AfterUserAction();
    if (!render.rendered) {
        Trace("save failed: not rendered");
        gtk_label_set_text(GTK_LABEL(m_pStatus), "The Aligned take was not rendered; nothing was saved.");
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
    take.alignedStart = estimate.start;
    take.editRate = m_Dub.audio.sampleRate;
    take.dubRate = m_Dub.audio.sampleRate;
    take.guideRate = m_Guide.audio.sampleRate;
    take.guideFrames = m_Guide.audio.frames;
    take.guideSelectionStart = m_Guide.start;
    take.guideSelectionEnd = m_Guide.end;
    std::string error;
    if (!host_session::ReadBroadcastInfo(m_Guide.audio.path, take.guide, error)) take.guide = {};
    const int written = host_session::WriteAlignedTake(*m_pSession, take, output.WritePath(), nullptr, error);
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
    const int rate = m_Dub.loaded ? m_Dub.audio.sampleRate : m_Guide.audio.sampleRate;
    const double guideToOut = m_Guide.loaded ? double(rate) / double(m_Guide.audio.sampleRate) : 1.0;

    std::vector<PreviewSignal> parts;
    std::string error;
    auto add = [&](const char* first, const char* second, bool guideSide) {
        if (first[0] == '\0') return;
        PreviewSignal part;
        if (!ReadSignal(first, second, rate, part.samples, error)) return;
        if (controls.playSelection) {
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
    if (controls.playGuide) add(files.guideFile, nullptr, true);
    if (controls.playDub) add(files.dubFile, files.dubFile2, false);
    if (controls.playAligned) add(files.alignedFile, files.alignedFile2, true);
    Trace("preview " + std::to_string(length.end - length.start) + " samples, " + std::to_string(parts.size()) +
          " signals");

    std::vector<float> mix = MixPreview(parts);
    if (mix.empty() ||
        !m_Player.Start(std::move(mix), rate, [this](const std::string& e) {
            auto* copy = new std::pair<EditorWindow*, std::string>(this, e);
            g_idle_add(+[](gpointer data) -> gboolean {
                auto* p = static_cast<std::pair<EditorWindow*, std::string>*>(data);
                p->first->PlaybackFinished(p->second);
                delete p;
                return G_SOURCE_REMOVE;
            }, copy);
        })) {
        m_pSession->SetPreviewing(false);
        gtk_label_set_text(GTK_LABEL(m_pStatus), "Nothing to play.");
    } else {
        gtk_label_set_text(GTK_LABEL(m_pStatus), "Playing...");
    }
}

void EditorWindow::PlaybackFinished(const std::string& error) {
    m_Player.Stop();
    m_pSession->SetPreviewing(false);
    gtk_label_set_text(GTK_LABEL(m_pStatus), error.empty() ? "" : error.c_str());
    Trace("preview ended" + (error.empty() ? std::string() : ": " + error));
}

void EditorWindow::UpdateHostControls() {
    const bool canPlay = m_Player.Output().Available();
    gtk_widget_set_sensitive(m_pPlayButton, canPlay && (m_Guide.loaded || m_Dub.loaded));
    if (canPlay)
        gtk_widget_set_tooltip_text(m_pPlayButton, "Play the preview the editor's play buttons choose (space)");
    else
        gtk_widget_set_tooltip_text(m_pPlayButton, ("Playback is not available: " + m_Player.Output().reason).c_str());
    gtk_widget_set_sensitive(m_pSaveButton, m_Guide.loaded && m_Dub.loaded);
}

// The settings are written as soon as one of them changes (closing the editor writes them too).
void EditorWindow::SyncPreferences() {
    CDubsmithView* editor = m_pSession->Editor();
    if (editor->GetPreset() != m_nSavedPreset) AppPreference.SaveSettingsPreset(m_nSavedPreset = editor->GetPreset());
    if (editor->GetEditingMethod() != m_nSavedMethod)
        AppPreference.SaveTimemodeType(m_nSavedMethod = editor->GetEditingMethod());
    if (editor->GetPlayMode() != m_nSavedPlayMode) AppPreference.SavePreview(m_nSavedPlayMode = editor->GetPlayMode());
    if (editor->GetGraph().GetTimeRange() != m_nSavedZoom)
        AppPreference.SaveGraphZoom(m_nSavedZoom = editor->GetGraph().GetTimeRange());
}

void EditorWindow::TraceState() {
    if (!TraceEnabled()) return;
    CDubsmithView* editor = m_pSession->Editor();
    if (editor->GetPreset() != m_nTracedPreset) Trace("preset " + std::to_string(m_nTracedPreset = editor->GetPreset()));
    const int state = editor->GetProcessState();
    const std::string path = PathDigest(m_pSession->WarpPath());
    if (state != m_nTracedState) Trace("state " + std::to_string(m_nTracedState = state));
    if (path != m_strTracedPath) Trace("path " + (m_strTracedPath = path));
}

void EditorWindow::AfterUserAction() {
    SyncPreferences();
    UpdateHostControls();
    TraceState();
}

void EditorWindow::ChooseTake(bool guide) {
    if (Busy()) return;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(guide ? "Open the Guide" : "Open the Dub", GTK_WINDOW(m_pWindow),
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "WAV files");
    gtk_file_filter_add_pattern(filter, "*.wav");
    gtk_file_filter_add_pattern(filter, "*.WAV");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    std::string path;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) path = name;
        g_free(name);
    }
    gtk_widget_destroy(dialog);
    if (!path.empty()) OpenTake(guide, path);
}

void EditorWindow::ChooseSaveFile() {
    if (Busy() || !m_Guide.loaded || !m_Dub.loaded) return;
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save the Aligned take", GTK_WINDOW(m_pWindow),
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "aligned.wav");
    std::string path;
    Trace("save dialog shown");
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) path = name;
        g_free(name);
    }
    gtk_widget_destroy(dialog);
    if (!path.empty()) SaveAligned(path);
}

void EditorWindow::ShowSettingsMenu(GdkEvent* event) {
    CDubsmithView* editor = m_pSession->Editor();
    CUpdateContext context(m_pSession->View());
    GtkWidget* menu = gtk_menu_new();
    for (const CDubsmithView::SettingsMenuItem& item : editor->DisplaySettingsMenu(&context)) {
        GtkWidget* entry = gtk_check_menu_item_new_with_label(item.title);
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(entry), TRUE);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.preset == editor->GetPreset());
        g_object_set_data(G_OBJECT(entry), "preset", GINT_TO_POINTER(item.preset));
        g_signal_connect(entry, "activate", G_CALLBACK(OnPresetItem), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    // The optional refinement pass: a setting of its own under the presets.
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* refine = gtk_check_menu_item_new_with_label("Refine the path");
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(refine), editor->GetRefine());
    gtk_widget_set_tooltip_text(refine, "After the preset's search, align again over the whole pair with "
                                        "level- and speaker-normalised features (any preset)");
    g_signal_connect(refine, "toggled", G_CALLBACK(OnRefineItem), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), refine);
    gtk_widget_show_all(menu);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(+[](gpointer m) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(m));
                             return G_SOURCE_REMOVE;
                         }, shell);
                     }),
                     nullptr);
    const Rect title = CDubsmithView::GetSettingsTitleRect();
    GdkRectangle at{title.left, title.top, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(m_pCanvas), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, event);
    Trace("settings menu shown");
}

void EditorWindow::OnPresetItem(GtkMenuItem* item, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (!gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) return;  // the item left unticked
    const int preset = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "preset"));
    w->m_pSession->View()->OnPresetMenuItem(preset);
    w->AfterUserAction();
}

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
    const char* path = std::getenv("DUBSMITH_EDITOR_SNAPSHOT");
    if (path == nullptr || *path == '\0') return false;
    std::string error;
    if (!KOA::WriteEditorPng(m_pSession->View(), path, &error)) {
        Trace("snapshot failed: " + error);
        return true;
    }
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(m_pCanvas), &x, &y);
    Trace("snapshot " + std::string(path) + " at " + std::to_string(x) + " " + std::to_string(y));
    return true;
}

// The editor is drawn into an image surface of its own size, the invalidated rectangle only, and
// the surface is painted into the window: the window then shows exactly the pixels the headless
// rendering makes, whatever font options the screen has.
gboolean EditorWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->m_pBacking == nullptr)
        w->m_pBacking = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kViewWidth, kViewHeight);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    x0 = std::floor(x0), y0 = std::floor(y0), x1 = std::ceil(x1), y1 = std::ceil(y1);
    KOA::RenderEditorRect(w->m_pSession->View(), w->m_pBacking, CGRectMake(x0, y0, x1 - x0, y1 - y0));
    cairo_set_source_surface(cr, w->m_pBacking, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return TRUE;
}

gboolean EditorWindow::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy() || event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
    w->m_bMouseDown = true;
    const int modifiers = (event->state & GDK_CONTROL_MASK) ? kControlModifier : 0;
    w->m_pSession->View()->mouseDown(CGPoint{event->x, event->y}, modifiers);
    if (w->m_pSession->Editor()->TakeSettingsMenuRequest()) {
        w->m_bMouseDown = false;
        w->ShowSettingsMenu(reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;
}

gboolean EditorWindow::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy() || event->button != 1 || !w->m_bMouseDown) return TRUE;
    w->m_bMouseDown = false;
    ++w->m_nBusy;  // the click may align or render, pumping events through the progress panel
    w->m_pSession->View()->mouseUp(CGPoint{event->x, event->y}, 0);
    --w->m_nBusy;
    w->AfterUserAction();
    return TRUE;
}

gboolean EditorWindow::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy()) return TRUE;
    const CGPoint point{event->x, event->y};
    if (w->m_bMouseDown && (event->state & GDK_BUTTON1_MASK))
        w->m_pSession->View()->mouseDragged(point, 0);
    else
        w->m_pSession->View()->mouseMoved(point, 0);
    return TRUE;
}

gboolean EditorWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy()) return FALSE;
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->m_pWindow));
    const bool typing = focus != nullptr && GTK_IS_EDITABLE(focus);
    switch (event->keyval) {
        case GDK_KEY_space:
            if (typing) return FALSE;
            w->TogglePlayback();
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

gboolean EditorWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<EditorWindow*>(self);
    if (w->Busy()) {
        AppProgress.RequestCancel();  // closing while work runs cancels the work first
        return TRUE;
    }
    gtk_main_quit();
    return TRUE;
}

}  // namespace editor_host
