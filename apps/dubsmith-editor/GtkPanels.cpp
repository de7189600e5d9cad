/*
 * Puts up the modal GTK windows the editor needs while it works or has something to say, and
 * traces them to stderr. The progress panel is built by initAtPosition and then fed through
 * SetTitle and SetStepsPercent, while RunModalPass pumps the events that let a press on Cancel or
 * the close box be noticed. Both set m_bAborted, which the next pass reports as false. Close
 * destroys the panel and clears the widget pointers, and the setters leave the widgets alone while
 * these are null. Alerts and the about box instead block in gtk_dialog_run until answered.
 */
#include "GtkPanels.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace editor_host {

// The environment is read once, at the first call, so changing the variable later in the process
// has no effect.
bool TraceEnabled() {
    static const bool enabled = std::getenv("DUBSMITH_EDITOR_TRACE") != nullptr;
    return enabled;
}

void Trace(const std::string& line) {
    if (!TraceEnabled()) return;
    // Set by the first line traced, so times count from there and not from program start. The
    // clock is in microseconds: a difference of 2500000 prints as 2.500 s.
    static const gint64 start = g_get_monotonic_time();
    std::fprintf(stderr, "dubsmith-editor: %s\n", line.c_str());
    if (std::getenv("DUBSMITH_EDITOR_TRACE_TIMES") != nullptr)
        std::fprintf(stderr, "  at %.3f s\n", double(g_get_monotonic_time() - start) / 1e6);
    std::fflush(stderr);
}

// The signal handlers hold a raw pointer to this object, so the widgets must go before it does.
GtkProgressPanel::~GtkProgressPanel() { Close(); }

void GtkProgressPanel::initAtPosition(void* window) {
    GtkWindow* parent = static_cast<GtkWindow*>(window);
    m_pPanel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_pPanel), "Progress");
    gtk_window_set_modal(GTK_WINDOW(m_pPanel), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(m_pPanel), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(m_pPanel), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(m_pPanel), parent);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    m_strProgress = gtk_label_new("");
    // Equal minimum and maximum widths plus the ellipsis keep the panel the same size whatever the
    // title; a long one is cut at its end.
    gtk_label_set_width_chars(GTK_LABEL(m_strProgress), 36);
    gtk_label_set_max_width_chars(GTK_LABEL(m_strProgress), 36);
    gtk_label_set_ellipsize(GTK_LABEL(m_strProgress), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(m_strProgress, GTK_ALIGN_START);
    m_ProgressBar = gtk_progress_bar_new();
    gtk_widget_set_size_request(m_ProgressBar, 320, -1);
    GtkWidget* cancel = gtk_button_new_with_label("Cancel");
    gtk_widget_set_halign(cancel, GTK_ALIGN_END);
    g_signal_connect(cancel, "clicked", G_CALLBACK(OnCancel), this);
    g_signal_connect(m_pPanel, "delete-event", G_CALLBACK(OnDelete), this);
    gtk_box_pack_start(GTK_BOX(box), m_strProgress, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_ProgressBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), cancel, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_pPanel), box);

    if (parent != nullptr) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(parent, &x, &y);
        gtk_window_get_size(parent, &width, &height);
        // The contents must be visible before measuring, because GTK counts hidden children as
        // taking no space. A 345 wide panel over a 625 wide window at x = 100 goes to 100 + 280 /
        // 2 = 240.
        gtk_widget_show_all(box);
        GtkRequisition natural{};
        gtk_widget_get_preferred_size(m_pPanel, nullptr, &natural);
        gtk_window_move(GTK_WINDOW(m_pPanel), x + (width - natural.width) / 2, y + 40);
    }
    bool mapped = false;
    g_signal_connect(m_pPanel, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
                         *static_cast<bool*>(flag) = true;
                         return FALSE;
                     }),
                     &mapped);
    gtk_widget_show_all(m_pPanel);
    // Handles the events already queued, so the panel has a chance to appear before the work takes
    // over the thread.
    RunModalPass();
    const bool hold = HoldAtFirstCancelCheck();
    if (TraceEnabled()) {
        // Where the Cancel button is, for the window tests to press it: read once the panel is
        // mapped (a window manager places it only then), on the screen and within the panel.
        if (hold)
            while (!mapped && m_pPanel != nullptr) gtk_main_iteration_do(TRUE);
        // With the panel at 400,300 and an 80 x 30 button at 250,80 inside it, the trace gives 690
        // 395 on the screen and 290 95 in the panel.
        int x = 0, y = 0, bx = 0, by = 0;
        gdk_window_get_origin(gtk_widget_get_window(m_pPanel), &x, &y);
        gtk_widget_translate_coordinates(cancel, m_pPanel, 0, 0, &bx, &by);
        GtkAllocation a{};
        gtk_widget_get_allocation(cancel, &a);
        Trace("progress shown, cancel at " + std::to_string(x + bx + a.width / 2) + " " +
              std::to_string(y + by + a.height / 2) + " in panel " + std::to_string(bx + a.width / 2) + " " +
              std::to_string(by + a.height / 2));
    }
    // The handler writes through the address of a local variable, so it must be gone before this
    // function returns; it is found by that address.
    g_signal_handlers_disconnect_matched(m_pPanel, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &mapped);
    // The test switch: the work waits at this, its first cancel check, with the panel up and its
    // events pumped, until Cancel is pressed; the test then presses it once, without a race.
    if (hold) {
        Trace("progress held until cancel");
        while (!m_bAborted && m_pPanel != nullptr) gtk_main_iteration_do(TRUE);
    }
}

bool GtkProgressPanel::HoldAtFirstCancelCheck() {
    const char* hold = std::getenv("DUBSMITH_EDITOR_HOLD_PROGRESS");
    // Unset, empty or starting with 0 means off; "1" or "yes" holds the work.
    return hold != nullptr && *hold != '\0' && *hold != '0';
}

void GtkProgressPanel::SetTitle(const std::string& title) {
    if (m_strProgress != nullptr) gtk_label_set_text(GTK_LABEL(m_strProgress), title.c_str());
    if (!title.empty()) Trace("progress title " + title);
}

// Takes 0 to 100, while GTK wants 0 to 1: 25 becomes 0.25.
void GtkProgressPanel::SetStepsPercent(double percent) {
    if (m_ProgressBar != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_ProgressBar), percent / 100.0);
}

// May be called repeatedly: the null check makes later calls, including the destructor's, do
// nothing. Destroying the window also destroys the label and bar inside it, so all three pointers
// are cleared together.
void GtkProgressPanel::Close() {
    if (m_pPanel == nullptr) return;
    gtk_widget_destroy(m_pPanel);
    m_pPanel = nullptr;
    m_strProgress = nullptr;
    m_ProgressBar = nullptr;
    Trace(Cancelled() ? "progress closed cancelled" : "progress closed");
}

// Drains the queued events without waiting for new ones, and returns true while the work may go
// on. OnCancel and OnDelete can run inside this loop; once either has set the flag, nothing in
// this class clears it.
bool GtkProgressPanel::RunModalPass() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return !m_bAborted;
}

// Leaves the panel standing; the flag also ends the hold loop in initAtPosition.
void GtkProgressPanel::OnCancel(GtkWidget*, gpointer self) {
    auto* panel = static_cast<GtkProgressPanel*>(self);
    panel->Cancel();
    panel->m_bAborted = true;
    Trace("progress cancel pressed");
}

gboolean GtkProgressPanel::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkProgressPanel*>(self)->m_bAborted = true;
    // TRUE stops GTK's default handling, which would destroy the window and leave m_pPanel
    // dangling.
    return TRUE;  // the panel closes when the work has stopped
}

// Traced before the dialog runs, since gtk_dialog_run does not return until it is answered. Both
// texts go through "%s", so a percent sign in a file name is shown as it is.
void GtkAlertSink::ShowAlert(const std::string& header, const std::string& message) {
    Trace("alert " + header + " | " + message);
    GtkWidget* dialog = gtk_message_dialog_new(m_pParent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", header.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), ds::kProductName);
    // Once it is on the screen, the trace names its X window, for the window tests to answer it.
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         GdkWindow* window = gtk_widget_get_window(widget);
#ifdef GDK_WINDOWING_X11
                         // Checked at run time too, because a GTK built with X11 support may be
                         // running on another display system, where there is no X window to name.
                         if (window != nullptr && GDK_IS_X11_WINDOW(window))
                             Trace("alert shown, window " + std::to_string((unsigned long)gdk_x11_window_get_xid(window)));
#endif
                         (void)window;
                         return FALSE;
                     }),
                     nullptr);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void ShowAboutBox(GtkWindow* parent, const std::string& label) {
    Trace("about " + label);
    GtkWidget* dialog = gtk_dialog_new_with_buttons("About", parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    "OK", GTK_RESPONSE_OK, nullptr);
    GtkWidget* text = gtk_label_new(label.c_str());
    gtk_widget_set_margin_start(text, 24);
    gtk_widget_set_margin_end(text, 24);
    gtk_widget_set_margin_top(text, 16);
    gtk_widget_set_margin_bottom(text, 16);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), text);
    // gtk_dialog_run shows the dialog itself but not widgets added to it, so the label has to be
    // shown here. The response is ignored, as OK and closing the box mean the same.
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace editor_host
