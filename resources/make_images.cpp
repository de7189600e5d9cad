// ds_make_images FOLDER: draws every image the editor loads by name into FOLDER as NAME.png.
//
// Buttons get one image per state (up, down, disabled, disabled-down) and a mask that gives their
// shape; the mask's opaque pixels are where the button draws and takes clicks.  Shapes are laid
// out in view coordinates so that buttons whose rectangles overlap never share a pixel; every
// image is stored at its control's rectangle size, in the control's own coordinates.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig and pango keep their font caches for the life of the program: not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer takes one suppression per line; each one drops the leak reports whose stack
    // passes through the named library, so every entry needs its newline.
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n";
}
#endif

namespace {

// Set once by main before the first image is drawn; Save puts it in front of every name.
std::string g_Folder;
// Goes up on a failed write too, but main prints it only when no write failed, so the number shown
// is the number of files written.
int g_nWritten = 0;
// Once set it stays set. A failed write does not stop the remaining images; main turns the flag
// into exit code 1 at the end.
bool g_bFailed = false;

// The order is left, top, width, height, unlike FromTLBR, and the tables below use both forms in
// one row. FromTLBR(300, 8, 323, 78) gives Box{8, 300, 70, 23}.
struct Box {
    double x, y, w, h;  // view coordinates
};

// A control's rectangle, given as top, left, bottom, right.
Box FromTLBR(double top, double left, double bottom, double right) { return Box{left, top, right - left, bottom - top}; }

enum class Look { Up, Down, Disabled, DisabledDown };

using Shape = std::function<void(cairo_t*)>;  // adds the shape's path in view coordinates

// Cairo hands back an error surface, not null, when it cannot create one, so that failure also
// ends up here as a failed write.
void Save(cairo_surface_t* surface, const std::string& name) {
    const std::string path = g_Folder + "/" + name + ".png";
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "ds_make_images: cannot write %s\n", path.c_str());
        g_bFailed = true;
    }
    ++g_nWritten;
}

// Draws into a surface of the control's size whose user space is the view's.
void Draw(const std::string& name, const Box& control, const std::function<void(cairo_t*)>& paint) {
    const int w = (int)std::lround(control.w), h = (int)std::lround(control.h);
    // A new ARGB32 surface is fully transparent, so whatever paint leaves untouched stays outside
    // the shape.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    // Moves the control's top left corner to pixel (0, 0). For a control at (8, 300), a shape
    // starting at view point (9, 301) lands on pixel (1, 1); anything beyond the control's
    // rectangle is cut off.
    cairo_translate(cr, -control.x, -control.y);
    paint(cr);
    // This gives up only the context's own reference to the surface; s stays valid for Save and is
    // released after it.
    cairo_destroy(cr);
    Save(s, name);
    cairo_surface_destroy(s);
}

// Only adds to the path; the caller fills, strokes or clips. The four corner arcs run clockwise on
// screen from the top right, and cairo joins them with the straight sides.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // A radius over half the shorter side would make the corner arcs overlap. A box of 10 by 12
    // can have at most 5.
    r = std::min(r, std::min(w, h) / 2);
    // Without a new sub-path the first arc would be joined by a line to the point where an earlier
    // path ended.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The box and radius are captured by value because the returned function is called after these
// parameters are gone.
Shape Rounded(Box b, double r = 5) {
    return [b, r](cairo_t* cr) { RoundRect(cr, b.x, b.y, b.w, b.h, r); };
}

// Centres the text on (cx, cy) in the caller's user space, which is the view's inside Draw.
void Text(cairo_t* cr, const char* text, double cx, double cy, double size, bool bold, double r, double g, double b,
          double a = 1.0) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, "Arial");
    // An absolute size is in device units, not points, so the lettering does not change with the
    // font resolution of the machine that draws the images.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, text, -1);
    PangoRectangle ink, logical;
    // The logical rectangle is used for centring because it covers the full line height: \"+\" and
    // \"G+A\" at one size sit on the same baseline. The ink rectangle would shift each label by
    // its own glyphs.
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_move_to(cr, cx - logical.width / 2.0, cy - logical.height / 2.0);
    pango_cairo_show_layout(cr, layout);
    // The layout holds its own copy of the description, so both are released here, each with its
    // own call.
    pango_font_description_free(desc);
    g_object_unref(layout);
}

// The face of a button in one look, filling its whole control rectangle (the mask cuts the shape).
struct Face {
    double r, g, b;  // base colour of the up look
};

// Paints the background gradient first, then the rim, then the label, so the text lies on top. The
// shape affects only the rim here; cutting the face to it is left to the mask or to the clip set
// by Button.
void PaintFace(cairo_t* cr, const Box& control, const Shape& shape, const Face& face, Look look, const char* label,
               double labelX, double labelY, double size) {
    // k scales the base colour, then top and bottom are added at the two ends of the gradient.
    // With a base of 0.20, Up runs from 0.38 down to 0.08 and looks raised, while Down runs from
    // 0.024 up to 0.224 and looks pressed in.
    double k = 1.0, top = 0.18, bottom = -0.12;
    double tr = 0.92, tg = 0.92, tb = 0.92, ta = 1.0;
    switch (look) {
        case Look::Up: break;
        case Look::Down:
            k = 0.62, top = -0.10, bottom = 0.10;
            tr = 1.0, tg = 0.86, tb = 0.35;
            break;
        case Look::Disabled:
            k = 0.55, top = 0.04, bottom = -0.04;
            ta = 0.35;
            break;
        case Look::DisabledDown:
            k = 0.40, top = -0.04, bottom = 0.04;
            tr = 0.85, tg = 0.75, tb = 0.45, ta = 0.5;
            break;
    }
    cairo_pattern_t* p = cairo_pattern_create_linear(0, control.y, 0, control.y + control.h);
    // Dark faces do leave the range: a base of 0.16 in the Down look gives 0.16 * 0.62 - 0.10 =
    // -0.0008 at the top, which becomes 0.
    auto clamp = [](double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); };
    cairo_pattern_add_color_stop_rgb(p, 0, clamp(face.r * k + top), clamp(face.g * k + top), clamp(face.b * k + top));
    cairo_pattern_add_color_stop_rgb(p, 1, clamp(face.r * k + bottom), clamp(face.g * k + bottom),
                                     clamp(face.b * k + bottom));
    cairo_set_source(cr, p);
    cairo_rectangle(cr, control.x, control.y, control.w, control.h);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // A rim along the shape's edge.
    shape(cr);
    // The line is centred on the outline, so one unit falls inside the shape and one outside; only
    // the inner one remains after the shape is cut.
    cairo_set_line_width(cr, 2.0);
    // Down alone gets a dark rim; DisabledDown keeps the light one and is told apart by its
    // gradient and text colour.
    cairo_set_source_rgba(cr, look == Look::Down ? 0.05 : 0.85, look == Look::Down ? 0.05 : 0.85,
                          look == Look::Down ? 0.05 : 0.85, 0.45);
    cairo_stroke(cr);
    if (label != nullptr && *label) Text(cr, label, labelX, labelY, size, true, tr, tg, tb, ta);
}

// Must be given the same control box as the state images, so that mask and face match pixel for
// pixel. Edge pixels get partial alpha from antialiasing.
void Mask(const std::string& name, const Box& control, const Shape& shape) {
    Draw(name, control, [&](cairo_t* cr) {
        shape(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
    });
}

// Input for one call of Button. The control box sets the image size, while the shape, in the same
// view coordinates, sets which part of it belongs to the button.
struct ButtonSpec {
    Box control;
    Shape shape;
    const char* mask;                 // null: the state images carry the shape themselves
    // File name without extension, and the look drawn into it. The pointers are not copied, so
    // they must outlive the call; string literals do.
    std::vector<std::pair<const char*, Look>> states;
    const char* label;
    Face face;
    double size = 9;
    double labelX = -1, labelY = -1;  // view coordinates; -1: the control's centre
};

// Writes the mask, if there is one, and then one image per state, all of the same size.
void Button(const ButtonSpec& s) {
    // Any negative value selects the centre. The Guide button at left 7 and width 50 gets its
    // label at x = 32.
    const double lx = s.labelX >= 0 ? s.labelX : s.control.x + s.control.w / 2;
    const double ly = s.labelY >= 0 ? s.labelY : s.control.y + s.control.h / 2;
    if (s.mask != nullptr) Mask(s.mask, s.control, s.shape);
    for (const auto& state : s.states) {
        Draw(state.first, s.control, [&](cairo_t* cr) {
            if (s.mask == nullptr) {
                // With no mask to cut the shape, the face is clipped to it and the corners stay
                // transparent. cairo_clip also clears the path, so PaintFace starts with an empty
                // one.
                s.shape(cr);
                cairo_clip(cr);
            }
            PaintFace(cr, s.control, s.shape, s.face, state.second, s.label, lx, ly, s.size);
        });
    }
}

// ---- shapes of the play wheel: a ring of six segments around two half discs ----

constexpr double kWheelX = 148.0, kWheelY = 293.5, kWheelOuter = 50.0, kWheelInner = 31.0;

// Angles grow clockwise on screen because y points down: 0 is right, 90 is bottom, 180 is left,
// 270 is top. fromDeg must be less than toDeg by more than the two gaps.
Shape RingSegment(double fromDeg, double toDeg) {
    return [fromDeg, toDeg](cairo_t* cr) {
        // Taken off both ends, so neighbouring segments are 3 degrees apart, about 2.6 units at
        // the outer radius of 50. The segment 180 to 240 is drawn from 181.5 to 238.5.
        const double gap = 1.5 * M_PI / 180.0;
        const double a0 = fromDeg * M_PI / 180.0 + gap, a1 = toDeg * M_PI / 180.0 - gap;
        cairo_new_sub_path(cr);
        cairo_arc(cr, kWheelX, kWheelY, kWheelOuter, a0, a1);
        // The inner edge has to run backwards, from a1 to a0. Plain cairo_arc would add a full
        // turn to the end angle and go the long way round the wheel.
        cairo_arc_negative(cr, kWheelX, kWheelY, kWheelInner + 1.5, a1, a0);
        cairo_close_path(cr);
    };
}

// Each half is moved one unit away from the wheel's centre, so the flat edges lie at y = 292.5 and
// 294.5 with two units between them. At radius 30 the discs reach 31 from the centre, short of the
// ring's inner edge at 32.5.
Shape HalfDisc(bool upper) {
    return [upper](cairo_t* cr) {
        const double r = kWheelInner - 1;
        cairo_new_sub_path(cr);
        if (upper) {
            cairo_arc(cr, kWheelX, kWheelY - 1, r, M_PI, 2 * M_PI);
        } else {
            cairo_arc(cr, kWheelX, kWheelY + 1, r, 0, M_PI);
        }
        cairo_close_path(cr);
    };
}

// Label point of a ring segment: its middle angle, halfway through the ring.
void SegmentCentre(double fromDeg, double toDeg, double* x, double* y) {
    // The radius is (50 + 31) / 2 = 40.5. For 180 to 240 the middle is 210 degrees, which puts the
    // label near (112.9, 273.3).
    const double a = (fromDeg + toDeg) / 2 * M_PI / 180.0, r = (kWheelOuter + kWheelInner) / 2;
    *x = kWheelX + r * std::cos(a);
    *y = kWheelY + r * std::sin(a);
}

// ---- plain images ----

void Background() {
    // Later shapes cover earlier ones, so the gradient comes first and the wheel's well last.
    Draw("Background", Box{0, 0, 625, 350}, [](cairo_t* cr) {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 350);
        cairo_pattern_add_color_stop_rgb(p, 0, 0.20, 0.21, 0.23);
        cairo_pattern_add_color_stop_rgb(p, 1, 0.13, 0.14, 0.15);
        cairo_set_source(cr, p);
        cairo_paint(cr);
        cairo_pattern_destroy(p);
        // The graph's frame and the control panel below it.
        cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
        RoundRect(cr, 4, 17, 617, 214, 6);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.17, 0.18, 0.19);
        RoundRect(cr, 4, 236, 617, 112, 6);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.30, 0.31, 0.33);
        cairo_set_line_width(cr, 1);
        // The half-unit offset puts the one-unit line on whole pixels, just inside the panel's
        // edge; on whole coordinates it would blur over two rows.
        RoundRect(cr, 4.5, 236.5, 616, 111, 6);
        cairo_stroke(cr);
        // The play wheel's well.
        cairo_arc(cr, kWheelX, kWheelY, kWheelOuter + 3, 0, 2 * M_PI);
        // The stroke above cleared the path, so the arc stands alone. Its radius of 53 leaves a
        // dark border of 3 units around the ring.
        cairo_set_source_rgb(cr, 0.08, 0.08, 0.09);
        cairo_fill(cr);
    });
}

void Strip(const char* name, Box b, double r, double g, double bl) {
    Draw(name, b, [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, r, g, bl);
        cairo_rectangle(cr, b.x, b.y, b.w, b.h);
        cairo_fill(cr);
        // A faint light line over the top row only, blended with the strip's own colour.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
        cairo_rectangle(cr, b.x, b.y, b.w, 1);
        cairo_fill(cr);
    });
}

void HelpTips() {
    const Box tip = FromTLBR(310, 196, 349, 523);
    // The shape is one unit shorter than the control, so the bottom row stays transparent. The
    // panel below repeats this box and radius and has to change together with it.
    Mask("HelpTipMask", tip, Rounded(Box{tip.x, tip.y, tip.w, tip.h - 1}, 4));
    auto panel = [tip](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.09, 0.10, 0.11);
        RoundRect(cr, tip.x, tip.y, tip.w, tip.h - 1, 4);
        cairo_fill(cr);
    };
    Draw("HelpTipEmpty", tip, panel);
    // Draws the same panel as the empty tip and adds two lines centred at one third and two thirds
    // of the height of 39.
    Draw("HelpTip411", tip, [&](cairo_t* cr) {
        panel(cr);
        Text(cr, "Select the Guide in the host and capture it, then the Dub:", tip.x + tip.w / 2, tip.y + 13, 9, false,
             0.85, 0.85, 0.85);
        Text(cr, "the Dub is aligned to the Guide as soon as it is captured.", tip.x + tip.w / 2, tip.y + 26, 9, false,
             0.85, 0.85, 0.85);
    });
}

// The boxes passed here start at (0, 0), so the path is given directly in image pixels.
void Handle(const char* name, Box b, const std::function<void(cairo_t*)>& path, double r, double g, double bl) {
    Draw(name, b, [&](cairo_t* cr) {
        path(cr);
        cairo_set_source_rgb(cr, r, g, bl);
        // Keeps the path for the outline below; a plain fill would clear it and the stroke would
        // draw nothing.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    });
}

void MarkerImages() {
    // Waypoint handles: a pennant pointing down (Guide) or up (Dub), 9 x 13.
    const Box h{0, 0, 9, 13};
    auto down = [](cairo_t* cr) {
        // Corners lie on half units so that the one-unit outline covers whole pixels along the
        // straight edges.
        cairo_move_to(cr, 0.5, 0.5);
        cairo_line_to(cr, 8.5, 0.5);
        cairo_line_to(cr, 8.5, 7);
        cairo_line_to(cr, 4.5, 12.5);
        cairo_line_to(cr, 0.5, 7);
        cairo_close_path(cr);
    };
    auto up = [](cairo_t* cr) {
        cairo_move_to(cr, 4.5, 0.5);
        cairo_line_to(cr, 8.5, 6);
        cairo_line_to(cr, 8.5, 12.5);
        cairo_line_to(cr, 0.5, 12.5);
        cairo_line_to(cr, 0.5, 6);
        cairo_close_path(cr);
    };
    auto mask = [](const char* name, Box b, const std::function<void(cairo_t*)>& path) {
        Draw(name, b, [&](cairo_t* cr) {
            path(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_set_line_width(cr, 1);
            // The mask is filled and stroked with the same line width as Handle. A fill alone
            // would end at the middle of the outline and cut off its outer half.
            cairo_fill_preserve(cr);
            cairo_stroke(cr);
        });
    };
    // The lambdas down and up say which way the pennant points; Up and Down in the image names are
    // the button's states.
    mask("GuideIndicatorMask", h, down);
    Handle("GuideIndicatorUp", h, down, 0.30, 0.55, 0.90);
    Handle("GuideIndicatorDown", h, down, 0.75, 0.88, 1.00);
    mask("DubIndicatorMask", h, up);
    Handle("DubIndicatorUp", h, up, 0.96, 0.55, 0.12);
    Handle("DubIndicatorDown", h, up, 1.00, 0.85, 0.55);

    // Protected-block handles, 10 x 15: a post with a cap.
    const Box p{0, 0, 10, 15};
    auto post = [](cairo_t* cr) {
        // The two rectangles overlap under the cap. Both run in the same direction, so cairo's
        // default winding rule fills the overlap instead of leaving a hole.
        cairo_rectangle(cr, 3.5, 0.5, 3, 14);
        cairo_rectangle(cr, 0.5, 0.5, 9, 5);
    };
    mask("ProtectedBlockMask", p, post);
    Handle("ProtectedBlockUp", p, post, 0.85, 0.30, 0.10);
    Handle("ProtectedBlockDown", p, post, 1.00, 0.62, 0.40);

    // Playback-range handles, 16 x 11 tabs.
    const Box t{0, 0, 16, 11};
    auto tab = [](cairo_t* cr) { RoundRect(cr, 0.5, 0.5, 15, 10, 3); };
    // One mask serves all four images below, so the start and end tabs must keep the same outline.
    mask("SelectedPlayMask", t, tab);
    Handle("SelectedPlayStartUp", t, tab, 0.10, 0.50, 0.10);
    Handle("SelectedPlayStartDown", t, tab, 0.45, 0.85, 0.45);
    Handle("SelectedPlayEndUp", t, tab, 0.10, 0.50, 0.10);
    Handle("SelectedPlayEndDown", t, tab, 0.45, 0.85, 0.45);

    // The strips' backgrounds (drawn scaled to their zones).
    Strip("WaypointsBackground", Box{0, 0, 530, 30}, 0.12, 0.12, 0.13);
    Strip("ProtectedArea", Box{0, 0, 530, 16}, 0.14, 0.11, 0.10);
    Strip("GuidePlayBackground", Box{0, 0, 530, 12}, 0.11, 0.13, 0.11);
    Strip("DubPlayBackground", Box{0, 0, 530, 13}, 0.11, 0.13, 0.11);
    Strip("TopAxisBackground", Box{0, 0, 625, 16}, 0.10, 0.10, 0.11);
    // These strings become file names exactly as written; changing the spelling renames the PNG.
    Strip("VertialAxisBackground", Box{0, 0, 21, 189}, 0.10, 0.10, 0.11);
    Strip("ScrollBarBackground", Box{0, 0, 454, 14}, 0.16, 0.16, 0.17);

    // The scroll thumb, 25 x 14.
    const Box th{0, 0, 25, 14};
    // With its outline the thumb covers rows 1 to 12 of 14, leaving one clear row above and below.
    auto thumb = [](cairo_t* cr) { RoundRect(cr, 0.5, 1.5, 24, 11, 4); };
    mask("ScrollThumbMask", th, thumb);
    Handle("ScrollThumbUp", th, thumb, 0.45, 0.46, 0.48);
    Handle("ScrollThumbDown", th, thumb, 0.75, 0.76, 0.78);
    Handle("ScrollThumbUp1", th, thumb, 0.55, 0.56, 0.58);
}

void Buttons() {
    const Face grey{0.36, 0.37, 0.40}, blue{0.20, 0.38, 0.62}, green{0.22, 0.44, 0.26}, orange{0.62, 0.38, 0.14};
    using L = Look;
    auto four = [](const char* up, const char* down, const char* dis, const char* disDown) {
        std::vector<std::pair<const char*, Look>> v = {{up, L::Up}, {down, L::Down}};
        // A null name leaves that state out: \"Align\" has no disabled-down name and gets three
        // images and a mask.
        if (dis) v.push_back({dis, L::Disabled});
        if (disDown) v.push_back({disDown, L::DisabledDown});
        return v;
    };
    struct Plain {
        // The whole rectangle of the control, which may overlap its neighbours; the shape in the
        // next field must not.
        Box control;
        Box shape;
        const char* mask;
        const char* up;
        const char* down;
        const char* dis;
        const char* disDown;
        const char* label;
        Face face;
    };
    // Check the neighbours when moving an entry. The controls of \"Auto\" and \"Clear\" overlap
    // from x = 399 to 412, but their shapes cover 335 to 397 and 401 to 470, so no pixel belongs
    // to both.
    const Plain plain[] = {
        {FromTLBR(300, 8, 323, 78), Box{9, 301, 68, 21}, "AlignMask", "alignNORMAL", "alignSUNK", "AlignDisabled",
         nullptr, "Align", blue},
        {FromTLBR(323, 8, 347, 89), Box{9, 325, 79, 21}, "ProcessMask", "ProcessUp", "ProcessDown", "ProcessDisabled",
         nullptr, "Process", green},
        {FromTLBR(264, 333, 285, 412), Box{335, 266, 62, 18}, "AutoWaypointsMask", "AutoWaypointsUp",
         "AutoWaypointsDown", "AutoWaypointsDisabled", nullptr, "Auto", grey},
        {FromTLBR(264, 399, 285, 472), Box{401, 266, 69, 18}, "ClearWaypointMask", "ClearWaypointUp",
         "ClearWaypointDown", "ClearWaypointsDisabled", nullptr, "Clear", grey},
        {FromTLBR(243, 481, 264, 560), Box{483, 244, 75, 19}, "TimeModFrequencyMask", "TimeModFrequencyUp",
         "TimeModFrequencyDown", "TimeModFrequencyUpDisabled", "TimeModFrequencyDownDisab~1", "Harmonic", grey},
        {FromTLBR(264, 492, 283, 571), Box{494, 265, 75, 17}, "TimeModMask", "TimeModUp", "TimeModDown",
         "TimeModUpDisabled", "TimeModDownDisabled", "Time", grey},
        {FromTLBR(244, 204, 265, 279), Box{206, 245, 64, 18}, "AdvancedMask", "AdvancedUp", "AdvancedDown",
         "AdvancedUpDisabled", "AdvancedDownDisabled", "Advanced", grey},
        {FromTLBR(264, 217, 284, 290), Box{219, 266, 62, 17}, "BasicMask", "BasicUp", "BasicDown", "BasicUpDisabled",
         "BasicDownDisabled", "Basic", grey},
        {FromTLBR(264, 284, 285, 339), Box{286, 266, 45, 18}, "PathLockMask", "PathLockUp", "PathLockDown", "bitmap1",
         "PathLockDisabledDown", "Lock", orange},
    };
    for (const Plain& b : plain) {
        ButtonSpec s;
        s.control = b.control;
        s.shape = Rounded(b.shape, 5);
        s.mask = b.mask;
        s.states = four(b.up, b.down, b.dis, b.disDown);
        s.label = b.label;
        s.face = b.face;
        // Centred on the visible shape, not the control: \"Auto\" goes to x = 366, while the
        // middle of its control is 372.5.
        s.labelX = b.shape.x + b.shape.w / 2;
        s.labelY = b.shape.y + b.shape.h / 2;
        Button(s);
    }

    // Settings: a dark field; the editor writes the preset's title over its middle.
    {
        ButtonSpec s;
        s.control = FromTLBR(241, 273, 263, 460);
        const Box field{282, 243, 177, 19};
        s.shape = Rounded(field, 4);
        s.mask = "SettingsMask";
        s.states = {{"SettingUp", L::Up}, {"SettingsDown", L::Down}, {"SettingsUpDisabled", L::Disabled}};
        s.label = "Preset";
        s.face = Face{0.16, 0.17, 0.19};
        s.size = 8;
        // Left of the field's middle at 370.5, which keeps the label clear of the title written
        // there.
        s.labelX = 308;
        s.labelY = field.y + field.h / 2;
        Button(s);
    }
    // Help: a round button.
    {
        ButtonSpec s;
        s.control = FromTLBR(243, 569, 283, 616);
        s.shape = [](cairo_t* cr) {
            cairo_new_sub_path(cr);
            // The centre is also the middle of the control box, and the label uses the same point;
            // move all three together.
            cairo_arc(cr, 592.5, 263, 17, 0, 2 * M_PI);
        };
        s.mask = "HelpMask";
        s.states = {{"HelpUp", L::Up}, {"HelpDown", L::Down}};
        s.label = "?";
        s.face = grey;
        s.size = 16;
        s.labelX = 592.5;
        s.labelY = 263;
        Button(s);
    }

    // The play wheel: six segments (angles in degrees, y downwards) and the two half discs.
    struct Segment {
        Box control;
        double from, to;
        const char* mask;
        const char* up;
        const char* down;
        const char* label;
    };
    // Six steps of 60 degrees that together fill the circle. Each control box has to enclose its
    // segment, since Draw cuts off what lies outside.
    const Segment segments[] = {
        {FromTLBR(247, 94, 294, 130), 180, 240, "PlayGuideMask", "PlayGuideUp", "PlayGuideDown", "G"},
        {FromTLBR(242, 121, 264, 174), 240, 300, "PlayGuideAlignMask", "PlayGuideAlignUp", "PlayGuideAlignDown", "G+A"},
        {FromTLBR(248, 163, 294, 202), 300, 360, "PlayAlignMask", "PlayAlignMaskUp", "PlayAlignMaskDown", "A"},
        {FromTLBR(294, 94, 339, 131), 120, 180, "PlayGuideDubMask", "PlayGuideDubUp", "PlayGuideDubDown", "G+D"},
        {FromTLBR(322, 120, 344, 174), 60, 120, "PlayDubMask", "PlayDubUp", "PlayDubDown", "D"},
        {FromTLBR(294, 164, 339, 202), 0, 60, "PlayDubAlignMask", "PlayDubAlignUp", "PlayDubAlignDown", "D+A"},
    };
    for (const Segment& g : segments) {
        ButtonSpec s;
        s.control = g.control;
        s.shape = RingSegment(g.from, g.to);
        s.mask = g.mask;
        s.states = {{g.up, L::Up}, {g.down, L::Down}};
        s.label = g.label;
        s.face = Face{0.26, 0.30, 0.36};
        s.size = 8;
        // Writes both label coordinates, replacing the -1 that would centre the label in the
        // control box, away from the middle of the curved segment.
        SegmentCentre(g.from, g.to, &s.labelX, &s.labelY);
        Button(s);
    }
    for (bool upper : {true, false}) {
        ButtonSpec s;
        s.control = upper ? FromTLBR(263, 116, 293, 179) : FromTLBR(294, 116, 322, 179);
        s.shape = HalfDisc(upper);
        s.mask = upper ? "PlayAllMask" : "PlaySelectionMask";
        s.states = {{upper ? "PlayAllUp" : "PlayAllDown", L::Up}, {upper ? "PlayAllDown" : "PlaySelectionDown", L::Down}};
        // For the lower half the line above has put \"PlayAllDown\" in the first place. Without
        // this replacement its Up face would overwrite the upper half's PlayAllDown image, which
        // is written first.
        if (!upper) s.states[0].first = "PlaySelectionUp";
        s.label = upper ? "All" : "Range";
        s.face = Face{0.30, 0.33, 0.30};
        s.size = 8;
        s.labelX = kWheelX;
        s.labelY = upper ? kWheelY - 13 : kWheelY + 13;
        Button(s);
    }

    // The graph's buttons.
    for (bool guide : {true, false}) {
        ButtonSpec s;
        s.control = guide ? FromTLBR(42, 7, 75, 57) : FromTLBR(136, 7, 169, 57);
        // One unit in from the control on every side, which leaves room for the outer half of the
        // rim.
        s.shape = Rounded(Box{s.control.x + 1, s.control.y + 1, s.control.w - 2, s.control.h - 2}, 6);
        // No mask file is written for these two, so Button clips each state image to the shape.
        s.mask = nullptr;
        s.states = {{guide ? "GuideNormal" : "DubNormal", L::Up}, {guide ? "GuideSunk" : "DubSunk", L::Down}};
        s.label = guide ? "Guide" : "Dub";
        s.face = guide ? Face{0.20, 0.36, 0.60} : Face{0.62, 0.38, 0.12};
        s.size = 10;
        Button(s);
    }
    struct Small {
        Box control;
        Box shape;
        const char* mask;
        const char* up;
        const char* down;
        const char* label;
    };
    // The same rule as for the larger buttons: the \"<\" and \">\" controls share the column from
    // 542 to 543, while their shapes end at 541 and start at 543.
    const Small small[] = {
        {FromTLBR(211, 553, 225, 567), Box{555, 212, 10, 12}, "ZoomPlusMask", "ZoomPlusUp", "ZoomPlusDown", "+"},
        {FromTLBR(211, 566, 225, 580), Box{568, 212, 11, 12}, "ZoomMinusMask", "ZoomMinusUp", "ZoomMinusDown", "-"},
        {FromTLBR(211, 524, 225, 543), Box{530, 212, 11, 12}, "ScrollLeftMask", "ScrollLeftUp", "ScrollLeftDown", "<"},
        {FromTLBR(211, 542, 225, 556), Box{543, 212, 10, 12}, "ScrollRightMask", "ScrollRightUp", "ScrollRightDown", ">"},
        {FromTLBR(43, 594, 59, 607), Box{595, 44, 11, 14}, "DBPlusMask", "DBPlusUp", "DBPlusDown", "+"},
        {FromTLBR(61, 594, 76, 607), Box{595, 62, 11, 13}, "DBMinusMask", "DBMinusUp", "DBMinusDown", "-"},
    };
    for (const Small& b : small) {
        ButtonSpec s;
        s.control = b.control;
        // A smaller radius than the 5 used above, which on a shape 10 wide would turn the top and
        // bottom into half circles.
        s.shape = Rounded(b.shape, 3);
        s.mask = b.mask;
        s.states = {{b.up, L::Up}, {b.down, L::Down}};
        s.label = b.label;
        s.face = grey;
        s.size = 10;
        s.labelX = b.shape.x + b.shape.w / 2;
        s.labelY = b.shape.y + b.shape.h / 2;
        Button(s);
    }
}

}  // namespace

// Returns 2 for a wrong argument count, 1 if any image could not be written, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ds_make_images FOLDER\n");
        return 2;
    }
    // Has to come before the drawing calls, because Save reads it. The result of mkdir is not
    // tested: an existing folder is fine, and one that cannot be created shows up as failed
    // writes.
    g_Folder = argv[1];
    ::mkdir(g_Folder.c_str(), 0777);
    Background();
    HelpTips();
    MarkerImages();
    Buttons();
    // Tested only after everything is drawn, so one run names every file that could not be
    // written.
    if (g_bFailed) return 1;
    std::printf("ds_make_images: %d images in %s\n", g_nWritten, g_Folder.c_str());
    return 0;
}
