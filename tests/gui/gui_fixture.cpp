/*
 * Turns cairo surfaces into plain pixel arrays that tests can compare, and drives an editor
 * through its harness with captured signals and mouse events. Rendering draws the view into a
 * fresh surface, copies the pixels out and releases the surface, so a picture stays valid after
 * later edits. Both captures start from one burst table, which keeps the Guide and the Dub related
 * by a known delay.
 */
#include "gui_fixture.h"

#include <cstdlib>

#include "gui/drawing/DrawingKit.h"
#include "bridge/HeadlessRender.h"
#include "gui/DubsmithBundle.h"

namespace guitest {

Picture Picture::FromSurface(cairo_surface_t* surface) {
    Picture p;
    // Cairo may still hold pending drawing; without the flush the direct read below could miss it.
    cairo_surface_flush(surface);
    p.width = cairo_image_surface_get_width(surface);
    p.height = cairo_image_surface_get_height(surface);
    // A row can be padded beyond width * 4 bytes, so rows are located by stride while the copy is
    // packed tightly.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    p.pixels.resize(size_t(p.width) * size_t(p.height));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    return p;
}

Picture Picture::Load(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    Picture p;
    // On failure cairo returns an error surface, not null, so the destroy at the end is valid on
    // both paths.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        // Bring any stored format to ARGB32.
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                           cairo_image_surface_get_height(s));
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        p = FromSurface(argb);
        cairo_surface_destroy(argb);
    }
    cairo_surface_destroy(s);
    return p;
}

bool Picture::Save(const std::string& path) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) = At(x, y);
    // The pixels were written behind cairo's back, so it must be told before it reads the surface
    // again.
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// Drops the alpha byte: 0xFF204060 gives 32, 64, 96.
Rgb ToRgb(uint32_t pixel) { return Rgb{int((pixel >> 16) & 255), int((pixel >> 8) & 255), int(pixel & 255)}; }

Rgb ColourOf(CComponentCode code) {
    DsColour c;
    if (!KOA::LookUpColour(code, &c)) return Rgb{-1, -1, -1};
    // For example, red 0.8 at alpha 0.5 gives 0.4 * 255 = 102.
    return Rgb{int(std::lround(c.red * c.alpha * 255)), int(std::lround(c.green * c.alpha * 255)),
               int(std::lround(c.blue * c.alpha * 255))};
}

// Each channel is tested separately and the limit is inclusive: with tolerance 2, 100 matches 102
// but not 103.
bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

Editor::Editor() : m_harness(std::make_unique<hosttest::HostHarness>(true, DefaultImageFolder())) {}

Picture Editor::Render() {
    cairo_surface_t* s = KOA::RenderEditor(&nsView());
    Picture p = Picture::FromSurface(s);
    cairo_surface_destroy(s);
    return p;
}

// Pairs of onset and length in seconds; the last burst ends at 3.5, inside the default 4.0 s
// Guide.
const std::vector<std::pair<double, double>>& Editor::Bursts() {
    static const std::vector<std::pair<double, double>> bursts = {{0.4, 0.5}, {1.3, 0.35}, {2.1, 0.6}, {3.1, 0.4}};
    return bursts;
}

void Editor::CaptureGuide(double seconds) {
    m_harness->Capture(true, {hosttest::Bursts(kRate, seconds, Bursts(), 7)}, kRate);
}

// Only the onsets shift. With the default 0.3 delay the first burst moves from 0.4 to 0.7 and the
// last ends at 3.8, within 4.3 s.
void Editor::CaptureDub(double seconds, double dubDelay) {
    std::vector<std::pair<double, double>> later;
    for (auto [onset, length] : Bursts()) later.push_back({onset + dubDelay, length});
    m_harness->Capture(false, {hosttest::Bursts(kRate, seconds, later, 11)}, kRate);
}

void Editor::Down(double x, double y, int flags) { nsView().mouseDown(CGPoint{x, y}, flags); }
void Editor::Drag(double x, double y, int flags) { nsView().mouseDragged(CGPoint{x, y}, flags); }
void Editor::Up(double x, double y, int flags) { nsView().mouseUp(CGPoint{x, y}, flags); }
void Editor::Click(double x, double y, int flags) {
    Down(x, y, flags);
    Up(x, y, flags);
}

}  // namespace guitest
