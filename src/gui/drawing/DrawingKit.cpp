#include "gui/drawing/DrawingKit.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "gui/DubsmithBundle.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig and pango keep their font caches for the life of the program and free them in ways
// the leak checker cannot follow; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n";
}
#endif

namespace KOA {

namespace {

TextObserver g_TextObserver;

cairo_t* Cr(CGContextRef context) { return context != nullptr ? context->cr : nullptr; }

void RectPath(cairo_t* cr, const CGRect& r) { cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height); }

void RoundRectPath(cairo_t* cr, const CGRect& r, double radius) {
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    radius = std::min(radius, std::min(w, h) / 2.0);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The gradient axis of a fill direction (from the visual top edge downwards by default).
void GradientAxis(const CGRect& r, int direction, bool flipped, double* x0, double* y0, double* x1, double* y1) {
    const double minX = r.origin.x, maxX = r.origin.x + r.size.width;
    const double minY = r.origin.y, maxY = r.origin.y + r.size.height;
    switch (direction) {
        case kFillLeftToRight:
            *x0 = minX, *y0 = minY, *x1 = maxX, *y1 = minY;
            return;
        case kFillRightToLeft:
            *x0 = maxX, *y0 = minY, *x1 = minX, *y1 = minY;
            return;
        case kFillDiagonal:
            if (flipped) *x0 = maxX, *y0 = minY, *x1 = minX, *y1 = maxY;
            else *x0 = minX, *y0 = maxY, *x1 = maxX, *y1 = minY;
            return;
        default:
            if (flipped) *x0 = minX, *y0 = minY, *x1 = minX, *y1 = maxY;
            else *x0 = minX, *y0 = maxY, *x1 = minX, *y1 = minY;
            return;
    }
}

void FillShape(cairo_t* cr, CComponentCode colour, const CGRect& rect, int direction, bool flipped) {
    const CComponentColour* entry = gAppColours.Find(colour);
    if (entry != nullptr && entry->IsGradient()) {
        const auto* gradient = static_cast<const CGradientFill*>(entry);
        double x0, y0, x1, y1;
        GradientAxis(rect, direction, flipped, &x0, &y0, &x1, &y1);
        cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
        const DsColour& a = gradient->GetFrom();
        const DsColour& b = gradient->GetTo();
        cairo_pattern_add_color_stop_rgba(p, 0, a.red, a.green, a.blue, a.alpha);
        cairo_pattern_add_color_stop_rgba(p, 1, b.red, b.green, b.blue, b.alpha);
        cairo_save(cr);
        cairo_clip_preserve(cr);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_pattern_destroy(p);
        return;
    }
    if (entry != nullptr) {
        const DsColour& c = entry->GetCGColor();
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    }
    cairo_fill(cr);
}

// One font description per name and size, made once.
PangoFontDescription* FontFor(const char* font, double size) {
    static std::map<std::pair<std::string, int>, PangoFontDescription*> cache;
    const auto key = std::make_pair(std::string(font != nullptr ? font : "Sans"), (int)std::lround(size * 64));
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, key.first.c_str());
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    cache[key] = desc;
    return desc;
}

// A layout for measuring and drawing; one per cairo context is enough, since the editor draws
// from one thread.
PangoLayout* LayoutFor(cairo_t* cr, const char* text, const char* font, double size) {
    static PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    static PangoContext* measureContext = nullptr;
    static PangoLayout* measureLayout = nullptr;
    static cairo_t* lastCr = nullptr;
    static PangoLayout* drawLayout = nullptr;
    PangoLayout* layout;
    if (cr == nullptr) {
        if (measureLayout == nullptr) {
            measureContext = pango_font_map_create_context(fontMap);
            measureLayout = pango_layout_new(measureContext);
        }
        layout = measureLayout;
    } else {
        if (cr != lastCr || drawLayout == nullptr) {
            if (drawLayout != nullptr) g_object_unref(drawLayout);
            drawLayout = pango_cairo_create_layout(cr);
            lastCr = cr;
        } else {
            pango_cairo_update_layout(cr, drawLayout);
        }
        layout = drawLayout;
    }
    pango_layout_set_font_description(layout, FontFor(font, size));
    pango_layout_set_text(layout, text, -1);
    return layout;
}

void DrawLayout(cairo_t* cr, PangoLayout* layout, double x, double y, CComponentCode colour) {
    DsColour c;
    if (LookUpColour(colour, &c)) cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
}

struct ImageCache {
    std::string folder;
    std::map<std::string, cairo_surface_t*> images;
    ~ImageCache() { Clear(); }
    void Clear() {
        for (auto& entry : images)
            if (entry.second != nullptr) cairo_surface_destroy(entry.second);
        images.clear();
    }
};

ImageCache& Images() {
    static ImageCache cache;
    return cache;
}

}  // namespace

bool LookUpColour(CComponentCode code, DsColour* colour) {
    const DsColour* c = gAppColours.FindCGColorRef(code);
    if (c == nullptr) return false;
    *colour = *c;
    return true;
}

bool SetColour(CGContextRef context, CComponentCode code) {
    cairo_t* cr = Cr(context);
    DsColour c;
    if (cr == nullptr || !LookUpColour(code, &c)) return false;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    return true;
}

void FillRect(CGContextRef context, CComponentCode colour, CComponentCode background, const CGRect& rect,
              int direction, bool flipped) {
    cairo_t* cr = Cr(context);
    if (cr == nullptr) return;
    if (background != ccNull) {
        RectPath(cr, rect);
        FillShape(cr, background, rect, direction, flipped);
    }
    RectPath(cr, rect);
    FillShape(cr, colour, rect, direction, flipped);
}

void FillRoundRect(CGContextRef context, CComponentCode colour, CComponentCode background, const CGRect& rect,
                   double radius, int direction, bool flipped) {
    if (radius == 0.0) return FillRect(context, colour, background, rect, direction, flipped);
    cairo_t* cr = Cr(context);
    if (cr == nullptr) return;
    if (background != ccNull) {
        RectPath(cr, rect);
        FillShape(cr, background, rect, direction, flipped);
    }
    RoundRectPath(cr, rect, radius);
    FillShape(cr, colour, rect, direction, flipped);
}

void StrokeLine(CGContextRef context, CComponentCode colour, double x0, double y0, double x1, double y1, double width,
                double dashOn, double dashOff) {
    cairo_t* cr = Cr(context);
    if (cr == nullptr) return;
    SetColour(context, colour);
    cairo_set_line_width(cr, width);
    if (dashOn > 0 && dashOff > 0) {
        const double dashes[2] = {dashOn, dashOff};
        cairo_set_dash(cr, dashes, 2, 0);
    }
    // A line of odd width lies on pixel centres.
    const double half = std::fmod(width, 2.0) == 1.0 ? 0.5 : 0.0;
    const double dx = x0 == x1 ? half : 0.0, dy = y0 == y1 ? half : 0.0;
    cairo_move_to(cr, x0 + dx, y0 + dy);
    cairo_line_to(cr, x1 + dx, y1 + dy);
    cairo_stroke(cr);
    if (dashOn > 0 && dashOff > 0) cairo_set_dash(cr, nullptr, 0, 0);
}

void DrawText(CGContextRef context, const char* text, const CGRect& rect, const char* font, double size,
              CComponentCode colour, int alignment) {
    if (text == nullptr) return;
    if (g_TextObserver) g_TextObserver(text, rect.origin.x, rect.origin.y);
    cairo_t* cr = Cr(context);
    if (cr == nullptr) return;
    PangoLayout* layout = LayoutFor(cr, text, font, size);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double w = (double)logical.width / PANGO_SCALE, h = (double)logical.height / PANGO_SCALE;
    double x = rect.origin.x;
    if (alignment == kAlignCentre) x += (rect.size.width - w) / 2.0;
    else if (alignment == kAlignRight) x += rect.size.width - w;
    const double y = rect.origin.y + (rect.size.height - h) / 2.0;
    DrawLayout(cr, layout, x, y, colour);
}

void DrawTextAtBaseline(CGContextRef context, const char* text, double x, double y, const char* font, double size,
                        CComponentCode colour, int alignment) {
    if (text == nullptr) return;
    if (g_TextObserver) g_TextObserver(text, x, y);
    cairo_t* cr = Cr(context);
    if (cr == nullptr) return;
    PangoLayout* layout = LayoutFor(cr, text, font, size);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double w = (double)logical.width / PANGO_SCALE;
    const double baseline = (double)pango_layout_get_baseline(layout) / PANGO_SCALE;
    if (alignment == kAlignCentre) x -= w / 2.0;
    else if (alignment == kAlignRight) x -= w;
    DrawLayout(cr, layout, x, y - baseline, colour);
}

CGSize MeasureText(const char* text, const char* font, double size) {
    PangoLayout* layout = LayoutFor(nullptr, text != nullptr ? text : "", font, size);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return CGSize{(double)logical.width / PANGO_SCALE, (double)logical.height / PANGO_SCALE};
}

void SetTextObserver(TextObserver observer) { g_TextObserver = std::move(observer); }

void SaveState(CGContextRef context) {
    if (cairo_t* cr = Cr(context)) cairo_save(cr);
}

void RestoreState(CGContextRef context) {
    if (cairo_t* cr = Cr(context)) cairo_restore(cr);
}

void ClipToRect(CGContextRef context, const CGRect& rect) {
    cairo_t* cr = Cr(context);
    if (cr == nullptr) return;
    RectPath(cr, rect);
    cairo_clip(cr);
}

cairo_surface_t* LoadImage(const char* name) {
    if (name == nullptr) return nullptr;
    const DubsmithBundle* bundle = GetImageCtrlBundle();
    const std::string folder = bundle != nullptr ? bundle->resourceFolder : std::string();
    ImageCache& cache = Images();
    if (folder != cache.folder) {
        cache.Clear();
        cache.folder = folder;
    }
    if (folder.empty()) return nullptr;
    auto it = cache.images.find(name);
    if (it != cache.images.end()) return it->second;
    const std::string path = folder + "/" + name + ".png";
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        image = nullptr;
    }
    cache.images[name] = image;
    return image;
}

void ForgetImages() { Images().Clear(); }

void DrawImage(CGContextRef context, cairo_surface_t* image, const CGRect& rect) {
    cairo_t* cr = Cr(context);
    if (cr == nullptr || image == nullptr) return;
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    if (w <= 0 || h <= 0 || rect.size.width <= 0 || rect.size.height <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, rect.origin.x, rect.origin.y);
    if (w != rect.size.width || h != rect.size.height) cairo_scale(cr, rect.size.width / w, rect.size.height / h);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
}

int ImageWidth(cairo_surface_t* image) { return image != nullptr ? cairo_image_surface_get_width(image) : 0; }
int ImageHeight(cairo_surface_t* image) { return image != nullptr ? cairo_image_surface_get_height(image) : 0; }

cairo_surface_t* MaskImage(cairo_surface_t* image, cairo_surface_t* mask) {
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    const int mw = cairo_image_surface_get_width(mask), mh = cairo_image_surface_get_height(mask);
    cairo_save(cr);
    if (mw > 0 && mh > 0 && (mw != w || mh != h)) cairo_scale(cr, (double)w / mw, (double)h / mh);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, mask, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_IN);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
}

bool IsOpaqueAt(cairo_surface_t* image, double x, double y) {
    if (image == nullptr) return false;
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    const int ix = (int)std::floor(x), iy = (int)std::floor(y);
    if (ix < 0 || iy < 0 || ix >= w || iy >= h) return false;
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    if (data == nullptr) return false;
    const cairo_format_t format = cairo_image_surface_get_format(image);
    if (format != CAIRO_FORMAT_ARGB32) return true;  // no alpha channel: every pixel counts
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + iy * stride + ix * 4);
    return (pixel >> 24) != 0;
}

}  // namespace KOA
