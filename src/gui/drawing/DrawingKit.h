// The drawing kit: a thin drawing context over cairo and the KOA helpers the editor draws with.
//
// Coordinates are view points with a top-left origin (y grows downwards), one point per device
// pixel of the surface.  A window backend or a headless renderer wraps its cairo_t in a
// DsGraphicsContext and hands its address (a CGContextRef) to the editor's draw call; the kit
// never owns the cairo_t.  Colours come from the colour table by component code; a code that is
// not in the table sets no colour (the context's current one applies).
//
// Text goes through pango-cairo.  Font names ("Arial", "Tahoma") resolve through fontconfig;
// sizes are in points of the view (absolute sizes, independent of any screen resolution).
#pragma once

#include <functional>
#include <string>

#include "gui/CoreGraphics.h"
#include "gui/drawing/Colours.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

struct DsGraphicsContext {
    explicit DsGraphicsContext(cairo_t* context) : cr(context) {}
    cairo_t* cr;
};

namespace KOA {

// Fill directions of FillRect for gradient fills.
enum : int {
    kFillLeftToRight = 3,
    kFillRightToLeft = 4,
    kFillDiagonal = 10,
    kFillTopToBottom = 0,
};

// Text alignment within a rectangle.
enum : int { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2 };

// The colour of a code, or false when the code is not in the table.
bool LookUpColour(CComponentCode code, DsColour* colour);
// Makes the colour of `code` the current source; false (nothing changed) for an unknown code.
bool SetColour(CGContextRef context, CComponentCode code);

// Fills `rect`: first with `background` unless it is ccNull, then with `colour` (a plain colour,
// or a gradient drawn clipped to the rectangle along the axis `direction` chooses).
void FillRect(CGContextRef context, CComponentCode colour, CComponentCode background, const CGRect& rect,
              int direction, bool flipped);
// As FillRect with the colour's corners rounded by `radius` (radius 0 is FillRect).
void FillRoundRect(CGContextRef context, CComponentCode colour, CComponentCode background, const CGRect& rect,
                   double radius, int direction, bool flipped);

// A line from (x0, y0) to (x1, y1) in `colour`, `width` points wide; with dashes (on, off > 0) dashed.
// Pixel-aligned: integer coordinates of a 1-point line light exactly one column or row.
void StrokeLine(CGContextRef context, CComponentCode colour, double x0, double y0, double x1, double y1,
                double width = 1.0, double dashOn = 0.0, double dashOff = 0.0);

// Draws `text` in `rect` with the named font and size, in `colour`, aligned left, centred or
// right (kAlign*), centred vertically in the rectangle.
void DrawText(CGContextRef context, const char* text, const CGRect& rect, const char* font, double size,
              CComponentCode colour, int alignment);
// Draws `text` with its baseline at y; x is the left edge, the centre or the right edge of the
// text as `alignment` says.
void DrawTextAtBaseline(CGContextRef context, const char* text, double x, double y, const char* font, double size,
                        CComponentCode colour, int alignment);
// The width and height (ascent + descent) of `text` in that font.
CGSize MeasureText(const char* text, const char* font, double size);

// An observer of every text drawn, with the point it was drawn at (the rectangle's or baseline's
// anchor as given); tests read the labels the editor draws through it.  Null to stop.
using TextObserver = std::function<void(const std::string& text, double x, double y)>;
void SetTextObserver(TextObserver observer);

// Saves and restores the drawing state; clips to a rectangle (intersecting the current clip).
void SaveState(CGContextRef context);
void RestoreState(CGContextRef context);
void ClipToRect(CGContextRef context, const CGRect& rect);

// Images of the bundle, loaded by name from the bundle's resource folder ("NAME.png") and kept
// for the life of the program.  A missing image is null and draws nothing.
cairo_surface_t* LoadImage(const char* name);
// Forgets every loaded image (the bundle's folder changed).
void ForgetImages();
// Draws `image` into `rect` (source-over, full opacity), scaled when its size differs.
void DrawImage(CGContextRef context, cairo_surface_t* image, const CGRect& rect);
int ImageWidth(cairo_surface_t* image);
int ImageHeight(cairo_surface_t* image);
// The image drawn through a mask: the mask copied, then the image composited source-in, so that
// only the mask's shape shows.  A new surface owned by the caller (cairo_surface_destroy).
cairo_surface_t* MaskImage(cairo_surface_t* image, cairo_surface_t* mask);
// True when the pixel (x, y) of the image (from its top-left corner) is not fully transparent.
bool IsOpaqueAt(cairo_surface_t* image, double x, double y);

}  // namespace KOA
