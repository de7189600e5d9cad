// The editor window's modal panels: the progress dialog (a title, a bar and Cancel, pumping the
// GTK events while the work runs), alerts as modal message dialogs, and the about box.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/ErrorReporting.h"
#include "core/Progress.h"

namespace editor_host {

// Every panel, alert and state change is also written to stderr as "dubsmith-editor: ..." when
// $DUBSMITH_EDITOR_TRACE is set (the window tests read it).
bool TraceEnabled();
void Trace(const std::string& line);

class GtkProgressPanel : public VuVurProgressDialogue {
public:
    GtkProgressPanel() = default;
    ~GtkProgressPanel() override;
    // Centred on the window, its top 40 points below the window's top; modal.
    void initAtPosition(void* window) override;
    void SetTitle(const std::string& title) override;
    void SetStepsPercent(double percent) override;
    void Close() override;

protected:
    bool RunModalPass() override;

private:
    // $DUBSMITH_EDITOR_HOLD_PROGRESS (tests only): a panel that opens holds the work until its
    // Cancel is pressed.
    static bool HoldAtFirstCancelCheck();
    static void OnCancel(GtkWidget*, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);

    GtkWidget* m_pPanel = nullptr;
    GtkWidget* m_strProgress = nullptr;
    GtkWidget* m_ProgressBar = nullptr;
    bool m_bAborted = false;
};

// Alerts as modal message dialogs over the window, with one OK button.
class GtkAlertSink : public ds::AlertSink {
public:
    explicit GtkAlertSink(GtkWindow* parent) : m_pParent(parent) {}
    void ShowAlert(const std::string& header, const std::string& message) override;

private:
    GtkWindow* m_pParent;
};

// The about box: the label and OK, run modally.
void ShowAboutBox(GtkWindow* parent, const std::string& label);

}  // namespace editor_host
