// The editor window: the 625 x 350 editor drawn by the library in a GtkDrawingArea, with the
// host's own controls around it (open the Guide and the Dub with their selections, save the
// Aligned take, play a preview, about).  It is the DAW side of the plug-in boundary: captures,
// renders and the write-back go through the shared host session's notifications, exactly as the
// command line does.
//
// Keyboard: space plays or stops the preview, Ctrl+O opens the Guide, Ctrl+D the Dub, Ctrl+S
// saves the Aligned take, Ctrl+Q closes the window; Ctrl+Z undoes an edit, Ctrl+Shift+Z (or
// Ctrl+Y) redoes it; Left and Right scroll, + and - zoom at the pointer, Home and End go to the
// ends of the time line, F zooms to fit both selections.  The mouse wheel scrolls, Ctrl+wheel
// zooms at the pointer.  Files dropped on the Guide or the Dub row open there.
//
// The window resizes: the editor is drawn at the largest scale that fits (scale 1 draws exactly
// the 625 x 350 pixels of the headless rendering) and the mouse is mapped back to view points.
//
// The four editor settings (preset, editing method, play mode, zoom) are kept in
// $XDG_CONFIG_HOME/dubsmith/preferences (else ~/.config/dubsmith/preferences): read when the
// editor is first laid out and written whenever one of them changes.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

#include "GtkPanels.h"
#include "Playback.h"
#include "gui/CoreGraphics.h"
#include "host/Preferences.h"
#include "session/HostAudio.h"
#include "session/HostSession.h"
#include "session/TempFiles.h"

namespace editor_host {

class EditorWindow {
public:
    EditorWindow();
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    GtkWidget* Window() const { return m_pWindow; }
    void Show();

    // Opens a WAV file as the Guide or the Dub and captures its selection (seconds of the file;
    // end <= start: to the end of the file).  False (with an alert) when the file cannot be used.
    bool OpenTake(bool guide, const std::string& path);
    // Renders (if needed) and writes the Aligned take to `path` through a temporary name in the
    // same folder.  False (with an alert) when nothing was written.
    bool SaveAligned(const std::string& path);
    void TogglePlayback();

private:
    struct Take {
        bool loaded = false;
        host_session::InputAudio audio;
        int64_t start = 0;  // the captured selection, sample frames of the file
        int64_t end = 0;
        GtkWidget* name = nullptr;
        GtkWidget* startSpin = nullptr;
        GtkWidget* endSpin = nullptr;
        GtkWidget* capture = nullptr;
    };

    void BuildWidgets();
    void BuildTakeControls(bool guide, GtkWidget* grid, int row);
    void AlertFileProblem(const std::string& role, const std::string& path, const std::string& error);
    void SetStatus(const std::string& text);
    // The graph's selections shown in the from/to fields (the fields and the graph never disagree).
    void ShowSelections();
    CGPoint ViewPoint(double x, double y) const;
    void ZoomBy(double factor, double anchorX);
    void AfterView(const char* what);
    void ShowHoverTime(CGPoint viewPoint);
    void TracePointerTime(const char* what);
    bool PlayCursorTick();
    bool Capture(bool guide);
    void Alert(const std::string& message);
    void AfterUserAction();
    void SyncPreferences();
    void UpdateHostControls();
    void TraceState();
    void ChooseTake(bool guide);
    void ChooseSaveFile();
    void ShowSettingsMenu(GdkEvent* event);
    void PlaybackFinished(const std::string& error);
    bool WriteSnapshot();
    bool Busy() const { return m_nBusy > 0; }

    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self);
    static gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip, gpointer self);
    static void OnDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                       guint time, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void OnPresetItem(GtkMenuItem* item, gpointer self);
    static void OnRefineItem(GtkCheckMenuItem* item, gpointer self);

    // Declared in this order: the preference store outlives the session (closing the editor saves
    // the settings), the temporary files are removed after the session has closed its files.
    FilePreferenceStore m_Preferences;
    ScopedPreferenceStore m_PreferenceScope;
    GtkAlertSink m_Alerts;
    ds::ScopedAlertSink m_AlertScope;
    host_session::TempFiles m_Temps;
    std::unique_ptr<host_session::HostSession> m_pSession;
    PreviewPlayer m_Player;

    GtkWidget* m_pWindow = nullptr;
    GtkWidget* m_pCanvas = nullptr;
    cairo_surface_t* m_pBacking = nullptr;  // the editor's pixels
    GtkWidget* m_pSaveButton = nullptr;
    GtkWidget* m_pPlayButton = nullptr;
    GtkWidget* m_pStatus = nullptr;
    GtkWidget* m_pTime = nullptr;      // the pointer's time in the graph
    GtkWidget* m_pFitButton = nullptr;
    double m_dScale = 1.0;             // the editor's drawing scale in the canvas
    CGPoint m_LastPointer{-1, -1};     // the pointer's last view point over the canvas
    guint m_nCursorTimer = 0;
    double m_dPreviewBase = -1.0;      // the time-line frame the preview starts at
    int m_nPreviewRate = 0;
    Take m_Guide, m_Dub;
    int m_nBusy = 0;
    bool m_bMouseDown = false;
    int m_nTracedState = -1;
    int m_nTracedPreset = -1;
    std::string m_strTracedPath;
    std::string m_strTracedMarks;
    int m_nSavedPreset = -1, m_nSavedMethod = -1, m_nSavedPlayMode = -1, m_nSavedZoom = -1;
};

}  // namespace editor_host
