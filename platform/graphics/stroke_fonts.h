// The stroked fonts compiled into the graphics library: Hershey glyphs for ASCII 32..126,
// in Hershey units (capitals from y = -12 to the baseline at y = 9, descenders to 16).
#pragma once

#include <cstdint>

constexpr int stroke_pen_up = -128; // an x of this value lifts the pen before the next point
constexpr int stroke_first_char = 32;
constexpr int stroke_glyph_count = 95;

struct StrokeGlyph {
    int8_t left, right; // horizontal edges; the advance is right - left
    uint16_t first;     // index of the first point in the font's point array
    uint16_t count;     // number of points (x, y pairs), pen lifts included
};

struct StrokeFont {
    const StrokeGlyph *glyphs; // stroke_glyph_count glyphs from stroke_first_char
    const int8_t *points;      // x, y pairs
};

// Generated at build time from Debian's hershey-fonts-data (tools/hershey).
extern const StrokeFont stroke_font_triplex; // Roman triplex (rowmant)
extern const StrokeFont stroke_font_complex; // Roman complex (timesr)
extern const StrokeFont stroke_font_small;   // Roman simplex (rowmans)
