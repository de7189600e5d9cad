// dubsmith-editor [GUIDE.wav [DUB.wav]]: the editor in a GTK window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "EditorWindow.h"
#include "core/Progress.h"
#include "options/CommandOptions.h"

namespace {

struct StartFiles {
    editor_host::EditorWindow* window;
    std::vector<std::string> files;
};

}  // namespace

int main(int argc, char** argv) {
    ds_options::ParsedLine line;
    std::string error;
    const ds_options::ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kEditor, argc, argv, line, error);
    if (outcome != ds_options::ParseOutcome::Run) return ds_options::ReportOutcome(ds_options::kEditor, outcome, error);
    const std::vector<std::string> files = line.arguments;
    // GTK reads its own options from argv; the editor's have been taken already, so it gets the
    // program's name alone.
    int gtkArgc = 1;
    char** gtkArgv = argv;
    if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
        std::fprintf(stderr, "dubsmith-editor: cannot open a display (is DISPLAY set?)\n");
        return 1;
    }
    int status = 0;
    {
        editor_host::EditorWindow window;
        window.Show();
        // The files are opened once the window is on the screen, so that the progress panel of the
        // Dub's analysis and render stands over it.
        StartFiles start{&window, files};
        g_idle_add(+[](gpointer data) -> gboolean {
            auto* s = static_cast<StartFiles*>(data);
            if (!s->files.empty()) s->window->OpenTake(true, s->files[0]);
            if (s->files.size() > 1) s->window->OpenTake(false, s->files[1]);
            editor_host::Trace("ready");
            return G_SOURCE_REMOVE;
        }, &start);
        // SIGINT and SIGTERM close the window as its close button does (work in progress is
        // cancelled first), so that every temporary file is removed.
        for (int sig : {SIGINT, SIGTERM})
            g_unix_signal_add(sig, +[](gpointer) -> gboolean {
                AppProgress.RequestCancel();
                gtk_main_quit();
                return G_SOURCE_CONTINUE;
            }, nullptr);
        gtk_main();
    }
    editor_host::Trace("closed");
    return status;
}
