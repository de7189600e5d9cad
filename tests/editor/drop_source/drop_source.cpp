// A drag source for the window tests: a small window whose one button drags the file named on the
// command line as a URI list.  Once the button is on the screen it writes "ready X Y" (the
// button's centre on the screen) to the file named second, then waits for the drag; the drag's
// steps are appended to that file.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_uri;
std::string g_readyFile;

void Note(const char* what) {
    if (std::FILE* f = std::fopen(g_readyFile.c_str(), "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

void OnDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    Note("data asked");
    gchar* uris[] = {const_cast<gchar*>(g_uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

gboolean OnMapped(GtkWidget* button, GdkEvent*, gpointer) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
    GtkAllocation a{};
    gtk_widget_get_allocation(button, &a);
    if (std::FILE* f = std::fopen(g_readyFile.c_str(), "w")) {
        std::fprintf(f, "ready %d %d\n", x + a.x + a.width / 2, y + a.y + a.height / 2);
        std::fclose(f);
    }
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !gtk_init_check(&argc, &argv)) return 2;
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (uri == nullptr) return 2;
    g_uri = uri;
    g_free(uri);
    g_readyFile = argv[2];
    // A pop-up window: no window manager places it, so it is where it is put.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(window), "drop source");
    gtk_window_move(GTK_WINDOW(window), 700, 600);
    GtkWidget* button = gtk_button_new_with_label("drag this file");
    gtk_widget_set_size_request(button, 160, 60);
    static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(button, GDK_BUTTON1_MASK, kUris, 1, GDK_ACTION_COPY);
    g_signal_connect(button, "drag-data-get", G_CALLBACK(OnDragDataGet), nullptr);
    g_signal_connect(button, "map-event", G_CALLBACK(OnMapped), nullptr);
    g_signal_connect(button, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { Note("drag begun"); }), nullptr);
    g_signal_connect(button, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { Note("drag ended"); }), nullptr);
    gtk_widget_add_events(button, GDK_STRUCTURE_MASK);
    gtk_container_add(GTK_CONTAINER(window), button);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
