// Headless rendering of the editor: the NSView's draw entry point called on a cairo image surface.
#pragma once

#include <cstdint>
#include <string>

#include "gui/CoreGraphics.h"

typedef struct _cairo_surface cairo_surface_t;
class DubsmithPro_View;

namespace KOA {

// Draws the whole editor of `view` (laying it out on its first draw) into a new ARGB image
// surface of the view's size.  The caller destroys the surface.
cairo_surface_t* RenderEditor(DubsmithPro_View* view);
// Draws only `clip` of the editor onto an existing surface of the view's size, as a window backend
// does for an invalidated rectangle.
void RenderEditorRect(DubsmithPro_View* view, cairo_surface_t* surface, const CGRect& clip);
// The editor drawn at `scale` (any positive factor; the same drawing, through a cairo scale)
// onto a surface of at least the scaled size: only `clip` (view points) of it is drawn.  Scale 1
// draws exactly what RenderEditorRect draws.
void RenderEditorScaled(DubsmithPro_View* view, cairo_surface_t* surface, double scale, const CGRect& clip);
// A new surface of the editor drawn whole at `scale` (the caller destroys it).
cairo_surface_t* RenderEditorAtScale(DubsmithPro_View* view, double scale);
// The scale at which the editor fills as much of a width x height area as it can, keeping its
// shape; and a point of that area (drawn at `scale` from its top-left corner) as a view point.
double FitScale(double width, double height);
CGPoint ToViewPoint(CGPoint point, double scale);
// Renders the editor and writes it as a PNG file (through a temporary name in the same folder
// and a rename, so that a failure leaves no partial file).  False with `error` set on failure.
bool WriteEditorPng(DubsmithPro_View* view, const std::string& path, std::string* error);

}  // namespace KOA
