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

namespace {

const char* const kUsage =
    "usage: dubsmith-editor [GUIDE.wav [DUB.wav]]\n"
    "  Opens the editor window; the files given are opened as the Guide and the Dub.\n"
    "  Keys: space plays or stops the preview, Ctrl+O opens the Guide, Ctrl+D the Dub,\n"
    "  Ctrl+S saves the Aligned take, Ctrl+Q closes the window; Ctrl+Z undoes an edit,\n"
    "  Ctrl+Shift+Z (or Ctrl+Y) redoes it; Left and Right scroll, + and - zoom at the pointer,\n"
    "  Home and End go to the ends, F zooms to fit both selections.  The mouse wheel scrolls,\n"
    "  Ctrl+wheel zooms at the pointer.  Files dropped on the Guide or Dub row open there.\n";

struct StartFiles {
    editor_host::EditorWindow* window;
    std::vector<std::string> files;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("dubsmith-editor %s\n", DS_VERSION_STRING);
            return 0;
        }
        if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "dubsmith-editor: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
        files.push_back(arg);
    }
    if (files.size() > 2) {
        std::fprintf(stderr, "dubsmith-editor: at most two files (the Guide and the Dub)\n%s", kUsage);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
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
