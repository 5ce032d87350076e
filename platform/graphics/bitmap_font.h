// The 8x8 bitmap font of DEFAULT_FONT: ASCII 32..126, one byte per row, top row first, the
// leftmost pixel in bit 7.
#pragma once

#include <cstdint>

constexpr int bitmap_first_char = 32;
constexpr int bitmap_glyph_count = 95;

extern const uint8_t bitmap_font[bitmap_glyph_count][8];
