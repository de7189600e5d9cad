// Fixtures of the editor's drawing tests: an editor with the generated images, driven through the
// host protocol, rendered headless into pixels that the tests read back.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_harness.h"
#include "gui/drawing/Colours.h"

namespace guitest {

// An ARGB picture of the editor (premultiplied, as cairo keeps it; the editor's pictures are
// opaque, so the values are plain colours).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    static Picture FromSurface(cairo_surface_t* surface);
    static Picture Load(const std::string& path);  // empty picture when missing
    bool Save(const std::string& path) const;
};

struct Rgb {
    int r, g, b;
};
Rgb ToRgb(uint32_t pixel);
// The named colour as 8-bit values (alpha composited over black when translucent).
Rgb ColourOf(CComponentCode code);
bool Near(Rgb a, Rgb b, int tolerance = 2);

// The editor of one window with images, laid out.
class Editor {
public:
    Editor();
    hosttest::HostHarness& harness() { return *m_harness; }
    CDubsmithView& view() { return m_harness->editor(); }
    CGraphZone& graph() { return m_harness->editor().GetGraph(); }
    CDubsmithProcess& process() { return m_harness->process(); }
    DubsmithPro_View& nsView() { return *m_harness->controller().view(); }
    CUpdateContext context() { return m_harness->context(); }
    Picture Render();

    // Captures a Guide and a Dub made of the same speech-like bursts, the Dub `dubDelay` seconds
    // later (the Dub capture aligns and renders at once).
    void CaptureGuide(double seconds = 4.0);
    void CaptureDub(double seconds = 4.3, double dubDelay = 0.3);

    // Mouse in view points.
    void Down(double x, double y, int flags = 0);
    void Drag(double x, double y, int flags = 0);
    void Up(double x, double y, int flags = 0);
    void Click(double x, double y, int flags = 0);

    static constexpr int kRate = 22050;
    static const std::vector<std::pair<double, double>>& Bursts();

private:
    std::unique_ptr<hosttest::HostHarness> m_harness;
};

}  // namespace guitest
