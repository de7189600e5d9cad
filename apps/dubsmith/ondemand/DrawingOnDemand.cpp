// The drawing libraries (pango, cairo and what they bring: about forty shared libraries and some
// thousands of relocations, several milliseconds of every start) are opened only when the program
// draws: for `view` and `align --editor-png`.  The program is linked against the functions below
// instead of the libraries; each opens the libraries on its first call and goes on to the real
// function.  The commands that draw open them before any work (LoadDrawingLibraries), so that a
// missing library is named before anything is written.
//
// This file is part of the program alone: the tests and the editor window link the libraries
// themselves.
#include <dlfcn.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DrawingLibraries.h"

namespace {

// pango's cairo layer needs pango, cairo and GObject, so opening it opens them all.
constexpr const char* kDrawingLibrary = "libpangocairo-1.0.so.0";

// The static handle's initialiser runs once, on the first call, and C++ makes other threads wait
// for it. Later calls return the same result, so a failed open is not tried again and its text
// stays in `failure` for later callers. `failure` is declared first because the lambda writes to
// it. The handle is never closed, which keeps the function pointers in the wrappers below valid
// until the process ends.
void* OpenedLibraries(std::string* error) {
    static std::string failure;
    static void* const handle = [] {
        // RTLD_NOW resolves the libraries' undefined functions during this call, so a missing one
        // shows up here as a failed open and not later in the middle of a drawing. RTLD_LOCAL
        // keeps the opened names out of the search for objects loaded afterwards; the wrappers
        // reach them through the handle.
        void* h = ::dlopen(kDrawingLibrary, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            // dlerror clears its message when read, so it is read once and kept. It may return
            // null, and appending a null pointer to a string is undefined, hence the library's
            // name as the fallback.
            const char* why = ::dlerror();
            failure = std::string("the drawing libraries could not be loaded (") + (why != nullptr ? why : kDrawingLibrary) +
                      "); install pango and cairo";
        }
        return h;
    }();
    // `*error` is written only on failure: after a successful open the caller's string keeps what
    // it held. A null `error` asks for the result alone.
    if (handle == nullptr && error != nullptr) *error = failure;
    return handle;
}

// A function of the libraries.  The commands that draw opened them before any work, so a failure
// here means a broken installation found in the middle of drawing: the program cannot go on.
void* DrawingSymbol(const char* name) {
    // Stays empty when the libraries opened, which is how the failure branch tells a missing
    // function from libraries that never loaded.
    std::string error;
    void* handle = OpenedLibraries(&error);
    // dlsym on this handle also searches the libraries that were brought in with it, so names from
    // cairo, pango and GObject are all found through the one pangocairo handle. Searching the
    // whole program in default order instead could find the wrapper of the same name in this
    // program, which would then call itself.
    void* fn = handle != nullptr ? ::dlsym(handle, name) : nullptr;
    if (fn == nullptr) {
        if (error.empty()) error = std::string("the drawing libraries have no function ") + name;
        std::fprintf(stderr, "dubsmith: %s\n", error.c_str());
        // _Exit runs no destructors and no atexit handlers. Returning null is no option, since the
        // wrappers call the pointer without a test.
        std::_Exit(1);
    }
    return fn;
}

}  // namespace

// True when the libraries are open, now or from an earlier call. On false `*error`, if given,
// holds a message fit for the user; the program keeps running, unlike after a failure in
// DrawingSymbol.
bool LoadDrawingLibraries(std::string* error) { return OpenedLibraries(error) != nullptr; }

extern "C" {

// The pattern of the wrappers below: the static pointer is looked up on the first call and reused
// after that, so a later call costs a check and an indirect call. C linkage gives the definition
// the very name the program's calls are linked to. Arguments and result pass through unchanged, so
// ownership and error rules are those of the library.
void cairo_arc(cairo_t *cr, double xc, double yc, double radius, double angle1, double angle2) {
    // decltype takes the pointer's type from the declaration, so it follows the header. The name
    // in quotes is beyond the compiler's reach: it must be the wrapper's own name, since a wrong
    // one either ends the program at the first call or runs another function through this
    // signature.
    static const auto fn = reinterpret_cast<decltype(&cairo_arc)>(DrawingSymbol("cairo_arc"));
    return fn(cr, xc, yc, radius, angle1, angle2);
}

void cairo_clip(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_clip)>(DrawingSymbol("cairo_clip"));
    return fn(cr);
}

// Same signature as cairo_clip, so swapped names would compile; the difference is that this one
// keeps the current path for a following fill or stroke.
void cairo_clip_preserve(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_clip_preserve)>(DrawingSymbol("cairo_clip_preserve"));
    return fn(cr);
}

void cairo_close_path(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_close_path)>(DrawingSymbol("cairo_close_path"));
    return fn(cr);
}

cairo_t * cairo_create(cairo_surface_t *target) {
    static const auto fn = reinterpret_cast<decltype(&cairo_create)>(DrawingSymbol("cairo_create"));
    return fn(target);
}

void cairo_destroy(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_destroy)>(DrawingSymbol("cairo_destroy"));
    return fn(cr);
}

void cairo_fill(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_fill)>(DrawingSymbol("cairo_fill"));
    return fn(cr);
}

cairo_bool_t cairo_has_current_point(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_has_current_point)>(DrawingSymbol("cairo_has_current_point"));
    return fn(cr);
}

cairo_surface_t * cairo_image_surface_create(cairo_format_t format, int width, int height) {
    static const auto fn = reinterpret_cast<decltype(&cairo_image_surface_create)>(DrawingSymbol("cairo_image_surface_create"));
    return fn(format, width, height);
}

cairo_surface_t * cairo_image_surface_create_from_png(const char *filename) {
    static const auto fn = reinterpret_cast<decltype(&cairo_image_surface_create_from_png)>(DrawingSymbol("cairo_image_surface_create_from_png"));
    return fn(filename);
}

// The result is the surface's own pixel memory, not a copy, so it must not be used after the
// surface is destroyed. Drawing has to be flushed (cairo_surface_flush) before the bytes are read.
unsigned char * cairo_image_surface_get_data(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_image_surface_get_data)>(DrawingSymbol("cairo_image_surface_get_data"));
    return fn(surface);
}

cairo_format_t cairo_image_surface_get_format(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_image_surface_get_format)>(DrawingSymbol("cairo_image_surface_get_format"));
    return fn(surface);
}

int cairo_image_surface_get_height(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_image_surface_get_height)>(DrawingSymbol("cairo_image_surface_get_height"));
    return fn(surface);
}

// Bytes from one row to the next, which may be more than the pixels need: an A8 row 625 pixels
// wide takes 628 bytes, as cairo rounds rows up to a multiple of 4.
int cairo_image_surface_get_stride(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_image_surface_get_stride)>(DrawingSymbol("cairo_image_surface_get_stride"));
    return fn(surface);
}

int cairo_image_surface_get_width(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_image_surface_get_width)>(DrawingSymbol("cairo_image_surface_get_width"));
    return fn(surface);
}

void cairo_line_to(cairo_t *cr, double x, double y) {
    static const auto fn = reinterpret_cast<decltype(&cairo_line_to)>(DrawingSymbol("cairo_line_to"));
    return fn(cr, x, y);
}

void cairo_move_to(cairo_t *cr, double x, double y) {
    static const auto fn = reinterpret_cast<decltype(&cairo_move_to)>(DrawingSymbol("cairo_move_to"));
    return fn(cr, x, y);
}

void cairo_new_path(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_new_path)>(DrawingSymbol("cairo_new_path"));
    return fn(cr);
}

void cairo_new_sub_path(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_new_sub_path)>(DrawingSymbol("cairo_new_sub_path"));
    return fn(cr);
}

void cairo_paint(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_paint)>(DrawingSymbol("cairo_paint"));
    return fn(cr);
}

// Five doubles in a row: an exchanged pair would still compile, so the order in the call must
// follow the declaration.
void cairo_pattern_add_color_stop_rgba(cairo_pattern_t *pattern, double offset, double red, double green, double blue, double alpha) {
    static const auto fn = reinterpret_cast<decltype(&cairo_pattern_add_color_stop_rgba)>(DrawingSymbol("cairo_pattern_add_color_stop_rgba"));
    return fn(pattern, offset, red, green, blue, alpha);
}

cairo_pattern_t * cairo_pattern_create_linear(double x0, double y0, double x1, double y1) {
    static const auto fn = reinterpret_cast<decltype(&cairo_pattern_create_linear)>(DrawingSymbol("cairo_pattern_create_linear"));
    return fn(x0, y0, x1, y1);
}

void cairo_pattern_destroy(cairo_pattern_t *pattern) {
    static const auto fn = reinterpret_cast<decltype(&cairo_pattern_destroy)>(DrawingSymbol("cairo_pattern_destroy"));
    return fn(pattern);
}

void cairo_rectangle(cairo_t *cr, double x, double y, double width, double height) {
    static const auto fn = reinterpret_cast<decltype(&cairo_rectangle)>(DrawingSymbol("cairo_rectangle"));
    return fn(cr, x, y, width, height);
}

void cairo_restore(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_restore)>(DrawingSymbol("cairo_restore"));
    return fn(cr);
}

void cairo_save(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_save)>(DrawingSymbol("cairo_save"));
    return fn(cr);
}

void cairo_scale(cairo_t *cr, double sx, double sy) {
    static const auto fn = reinterpret_cast<decltype(&cairo_scale)>(DrawingSymbol("cairo_scale"));
    return fn(cr, sx, sy);
}

void cairo_set_dash(cairo_t *cr, const double *dashes, int num_dashes, double offset) {
    static const auto fn = reinterpret_cast<decltype(&cairo_set_dash)>(DrawingSymbol("cairo_set_dash"));
    return fn(cr, dashes, num_dashes, offset);
}

void cairo_set_line_width(cairo_t *cr, double width) {
    static const auto fn = reinterpret_cast<decltype(&cairo_set_line_width)>(DrawingSymbol("cairo_set_line_width"));
    return fn(cr, width);
}

void cairo_set_operator(cairo_t *cr, cairo_operator_t op) {
    static const auto fn = reinterpret_cast<decltype(&cairo_set_operator)>(DrawingSymbol("cairo_set_operator"));
    return fn(cr, op);
}

void cairo_set_source(cairo_t *cr, cairo_pattern_t *source) {
    static const auto fn = reinterpret_cast<decltype(&cairo_set_source)>(DrawingSymbol("cairo_set_source"));
    return fn(cr, source);
}

void cairo_set_source_rgba(cairo_t *cr, double red, double green, double blue, double alpha) {
    static const auto fn = reinterpret_cast<decltype(&cairo_set_source_rgba)>(DrawingSymbol("cairo_set_source_rgba"));
    return fn(cr, red, green, blue, alpha);
}

void cairo_set_source_surface(cairo_t *cr, cairo_surface_t *surface, double x, double y) {
    static const auto fn = reinterpret_cast<decltype(&cairo_set_source_surface)>(DrawingSymbol("cairo_set_source_surface"));
    return fn(cr, surface, x, y);
}

// The text belongs to the library; it stays readable because the handle is never closed.
const char * cairo_status_to_string(cairo_status_t status) {
    static const auto fn = reinterpret_cast<decltype(&cairo_status_to_string)>(DrawingSymbol("cairo_status_to_string"));
    return fn(status);
}

void cairo_stroke(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&cairo_stroke)>(DrawingSymbol("cairo_stroke"));
    return fn(cr);
}

void cairo_surface_destroy(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_surface_destroy)>(DrawingSymbol("cairo_surface_destroy"));
    return fn(surface);
}

void cairo_surface_flush(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_surface_flush)>(DrawingSymbol("cairo_surface_flush"));
    return fn(surface);
}

cairo_status_t cairo_surface_status(cairo_surface_t *surface) {
    static const auto fn = reinterpret_cast<decltype(&cairo_surface_status)>(DrawingSymbol("cairo_surface_status"));
    return fn(surface);
}

// The status tells of a failed write and goes back to the caller. A missing function, not a failed
// write, is what ends the program here.
cairo_status_t cairo_surface_write_to_png(cairo_surface_t *surface, const char *filename) {
    static const auto fn = reinterpret_cast<decltype(&cairo_surface_write_to_png)>(DrawingSymbol("cairo_surface_write_to_png"));
    return fn(surface, filename);
}

void cairo_translate(cairo_t *cr, double tx, double ty) {
    static const auto fn = reinterpret_cast<decltype(&cairo_translate)>(DrawingSymbol("cairo_translate"));
    return fn(cr, tx, ty);
}

// A GObject function, neither pango's nor cairo's: it is found because pangocairo brings GObject
// in. Layouts and contexts made through the wrappers below are released with it.
void g_object_unref(gpointer object) {
    static const auto fn = reinterpret_cast<decltype(&g_object_unref)>(DrawingSymbol("g_object_unref"));
    return fn(object);
}

PangoLayout * pango_cairo_create_layout(cairo_t *cr) {
    static const auto fn = reinterpret_cast<decltype(&pango_cairo_create_layout)>(DrawingSymbol("pango_cairo_create_layout"));
    return fn(cr);
}

PangoFontMap * pango_cairo_font_map_get_default() {
    static const auto fn = reinterpret_cast<decltype(&pango_cairo_font_map_get_default)>(DrawingSymbol("pango_cairo_font_map_get_default"));
    return fn();
}

void pango_cairo_show_layout(cairo_t *cr, PangoLayout *layout) {
    static const auto fn = reinterpret_cast<decltype(&pango_cairo_show_layout)>(DrawingSymbol("pango_cairo_show_layout"));
    return fn(cr, layout);
}

void pango_cairo_update_layout(cairo_t *cr, PangoLayout *layout) {
    static const auto fn = reinterpret_cast<decltype(&pango_cairo_update_layout)>(DrawingSymbol("pango_cairo_update_layout"));
    return fn(cr, layout);
}

PangoFontDescription * pango_font_description_new() {
    static const auto fn = reinterpret_cast<decltype(&pango_font_description_new)>(DrawingSymbol("pango_font_description_new"));
    return fn();
}

// The size is in Pango units, 1024 to a device unit, and the wrapper does not scale it: 12 pixels
// must arrive as 12288.
void pango_font_description_set_absolute_size(PangoFontDescription *desc, double size) {
    static const auto fn = reinterpret_cast<decltype(&pango_font_description_set_absolute_size)>(DrawingSymbol("pango_font_description_set_absolute_size"));
    return fn(desc, size);
}

void pango_font_description_set_family(PangoFontDescription *desc, const char *family) {
    static const auto fn = reinterpret_cast<decltype(&pango_font_description_set_family)>(DrawingSymbol("pango_font_description_set_family"));
    return fn(desc, family);
}

PangoContext * pango_font_map_create_context(PangoFontMap *fontmap) {
    static const auto fn = reinterpret_cast<decltype(&pango_font_map_create_context)>(DrawingSymbol("pango_font_map_create_context"));
    return fn(fontmap);
}

int pango_layout_get_baseline(PangoLayout *layout) {
    static const auto fn = reinterpret_cast<decltype(&pango_layout_get_baseline)>(DrawingSymbol("pango_layout_get_baseline"));
    return fn(layout);
}

// Either rectangle may be null when the caller does not want it; both pointers go on untested.
void pango_layout_get_extents(PangoLayout *layout, PangoRectangle *ink_rect, PangoRectangle *logical_rect) {
    static const auto fn = reinterpret_cast<decltype(&pango_layout_get_extents)>(DrawingSymbol("pango_layout_get_extents"));
    return fn(layout, ink_rect, logical_rect);
}

PangoLayout * pango_layout_new(PangoContext *context) {
    static const auto fn = reinterpret_cast<decltype(&pango_layout_new)>(DrawingSymbol("pango_layout_new"));
    return fn(context);
}

void pango_layout_set_font_description(PangoLayout *layout, const PangoFontDescription *desc) {
    static const auto fn = reinterpret_cast<decltype(&pango_layout_set_font_description)>(DrawingSymbol("pango_layout_set_font_description"));
    return fn(layout, desc);
}

// `length` counts bytes, not characters; -1 means that the text ends at its null byte.
void pango_layout_set_text(PangoLayout *layout, const char *text, int length) {
    static const auto fn = reinterpret_cast<decltype(&pango_layout_set_text)>(DrawingSymbol("pango_layout_set_text"));
    return fn(layout, text, length);
}

}  // extern "C"
