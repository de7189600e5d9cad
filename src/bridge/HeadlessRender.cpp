/*
 * Draws a view by handing its drawRect a cairo context over an image surface, so no window is
 * needed. The variants differ in the surface they make and the clip they set: RenderEditor
 * allocates and passes the full bounds to RenderEditorRect, RenderEditorAtScale does the same
 * through RenderEditorScaled, and WriteEditorPng saves the result of RenderEditor. Each drawing
 * ends with a flush, after which the pixels may be read directly.
 */
#include "bridge/HeadlessRender.h"

#include "platform/ReplacingFile.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "gui/drawing/DrawingKit.h"
#include "bridge/DubsmithPro_View.h"

namespace KOA {

cairo_surface_t* RenderEditor(DubsmithPro_View* view) {
    const CGRect bounds = view->bounds();
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)bounds.size.width, (int)bounds.size.height);
    RenderEditorRect(view, surface, bounds);
    return surface;
}

void RenderEditorRect(DubsmithPro_View* view, cairo_surface_t* surface, const CGRect& clip) {
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
    cairo_clip(cr);
    DsGraphicsContext context(cr);
    view->drawRect(&context, &clip);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

void RenderEditorScaled(DubsmithPro_View* view, cairo_surface_t* surface, double scale, const CGRect& clip) {
    if (scale == 1.0) {
        RenderEditorRect(view, surface, clip);
        return;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // The scale is already in force here, so the clip stays in view points: at scale 2 a 10 x 10
    // clip covers 20 x 20 pixels.
    cairo_rectangle(cr, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
    cairo_clip(cr);
    DsGraphicsContext context(cr);
    view->drawRect(&context, &clip);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

cairo_surface_t* RenderEditorAtScale(DubsmithPro_View* view, double scale) {
    const CGRect bounds = view->bounds();
    // Rounding up keeps a partly covered last row or column: a width of 625 at scale 1.5 is 937.5
    // and gives 938 pixels.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)std::ceil(bounds.size.width * scale),
                                                          (int)std::ceil(bounds.size.height * scale));
    RenderEditorScaled(view, surface, scale, bounds);
    return surface;
}

double FitScale(double width, double height) {
    // The tighter side decides: 1250 x 525 gives min(2.0, 1.5) = 1.5.
    const double s = std::min(width / 625.0, height / 350.0);
    // The floor also catches zero and negative sizes, so ToViewPoint can divide by the result.
    return s > 0.05 ? s : 0.05;
}

CGPoint ToViewPoint(CGPoint point, double scale) { return CGPoint{point.x / scale, point.y / scale}; }

bool WriteEditorPng(DubsmithPro_View* view, const std::string& path, std::string* error) {
    cairo_surface_t* surface = RenderEditor(view);
    platform::ReplacingFile file(path);
    if (const int err = file.Open()) {
        if (error) *error = "cannot create a file in the folder of '" + path + "': " + std::strerror(err);
        cairo_surface_destroy(surface);
        return false;
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.WritePath().c_str());
    // The surface is released before the status is looked at, so success and failure share this
    // one call.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = "cannot write '" + path + "': " + cairo_status_to_string(status);
        return false;
    }
    if (const int err = file.Commit()) {
        if (error) *error = "cannot write '" + path + "': " + std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace KOA
