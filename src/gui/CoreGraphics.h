// The geometry types of the editor and the handle of a drawing context.
//
// Points and rectangles are in view points with a top-left origin (y grows downwards).  CGRect
// and CGPoint carry the fields the drawing code uses; Rect is the integer layout rectangle
// (top, left, bottom, right).  CGContextRef is the drawing context a window backend or a
// headless renderer hands to the editor's draw call; the editor only passes it on.
#pragma once

#include <cstdint>

struct DsGraphicsContext;  // the cairo-backed context of the drawing layer
using CGContextRef = DsGraphicsContext*;

struct CGPoint {
    double x = 0.0;
    double y = 0.0;
};

struct CGSize {
    double width = 0.0;
    double height = 0.0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(double x, double y, double width, double height) {
    return CGRect{CGPoint{x, y}, CGSize{width, height}};
}

struct Rect {
    int16_t top = 0;
    int16_t left = 0;
    int16_t bottom = 0;
    int16_t right = 0;
};

inline Rect MakeRect(int top, int left, int bottom, int right) {
    return Rect{(int16_t)top, (int16_t)left, (int16_t)bottom, (int16_t)right};
}

// A Rect of top, left, bottom, right becomes x = left, y = top, width = right - left,
// height = bottom - top.
inline CGRect CGRectFromRect(const Rect& r) {
    return CGRectMake(r.left, r.top, r.right - r.left, r.bottom - r.top);
}
