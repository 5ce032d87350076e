// Internal to the graphics library: the one record of its state and the framebuffer, shared
// by its source files. Callers use graphics.h only.
#pragma once

#include <cstdint>

#include "platform/graphics/graphics.h"

constexpr int framebuffer_max_width = 720;
constexpr int framebuffer_max_height = 480;

struct GraphicsViewport {
    int x1 = 0, y1 = 0, x2 = 639, y2 = 479; // absolute, inclusive
    int clip = 1;
};

struct GraphicsState {
    int open = 0;
    int result = grOk;
    int chosen_driver = VGA; // what DETECT reports
    int driver = VGA, mode = VGAHI;
    int width = 640, height = 480, maxcolor = 15;
    int colour = 15, bkcolor = 0, write_mode = COPY_PUT;
    GraphicsViewport view;
    int line_style = SOLID_LINE, thickness = NORM_WIDTH;
    unsigned line_pattern = 0xFFFF;
    int fill_pattern = SOLID_FILL, fill_colour = 15;
    int font = DEFAULT_FONT, direction = HORIZ_DIR, size = 1;
    int h_justify = LEFT_TEXT, v_justify = TOP_TEXT;
    const PresentOps *presenter = nullptr;
};

extern GraphicsState graphics;
extern uint8_t graphics_pixels[framebuffer_max_width * framebuffer_max_height];
extern uint32_t graphics_generation;
extern uint8_t graphics_rows_touched[framebuffer_max_height];
// On a two-colour screen, what was copied and what was XORed are kept apart, and a pixel shows
// lit where either is: XOR on one colour would otherwise darken every lit pixel it crosses,
// and a trace drawn in XOR along a grid line would vanish. Drawing in XOR twice still restores
// the screen exactly. Unused on sixteen colours, where XOR gives another, visible colour.
extern uint8_t graphics_copied[framebuffer_max_width * framebuffer_max_height];
extern uint8_t graphics_xored[framebuffer_max_width * framebuffer_max_height];

// Writes colour (already masked) at framebuffer index i, copied or XORed.
inline void graphics_write(int i, uint8_t colour, bool xor_mode) {
    if (graphics.maxcolor == 1) {
        if (xor_mode)
            graphics_xored[i] ^= colour;
        else
            graphics_copied[i] = colour;
        graphics_pixels[i] = uint8_t(graphics_copied[i] | graphics_xored[i]);
    } else {
        graphics_pixels[i] = xor_mode ? uint8_t(graphics_pixels[i] ^ colour) : colour;
    }
}

// The pixel area drawing may touch: the viewport when it clips, else the screen.
struct ClipRect {
    int x1, y1, x2, y2;
};
ClipRect graphics_clip_rect();

// Colour number masked to the colour bits of the open screen.
inline int graphics_mask_colour(int colour) {
    return colour & graphics.maxcolor;
}

// Records a failure for graphresult and tells whether drawing may go on (the screen is open).
inline bool graphics_ready() {
    if (graphics.open) return true;
    graphics.result = grNoInitGraph;
    return false;
}
