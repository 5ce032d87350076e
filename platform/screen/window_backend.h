// The SDL2 window: presents the framebuffer scaled to the window, at most 60 times a
// second and only when it changed, and turns keyboard events into PC key codes. Closing the
// window acts as Esc; F12 saves a screenshot and is not passed on.
#pragma once

#include <cstdint>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"

// Presenter and keys of the window. Opening fails (initgraph then reports grNotDetected)
// where SDL finds no display. Until the window is open, keys come from the terminal.
extern const PresentOps window_present_ops;
extern const KeyOps window_key_ops;

// Window pixels per screen pixel of the starting window, 1..8, or 0 for the largest window
// that fits a 1366 x 768 screen; set before initgraph. The window can be resized: the
// picture keeps its aspect, in whole pixels where they fill the window within 15 %, smooth
// (bilinear) otherwise.
void window_set_scale(int scale);
// PNG written when the window closes (the --screenshot of a windowed run); nullptr: none.
void window_set_exit_screenshot(const char *path);

// Converts the framebuffer into 0xAARRGGBB pixels in the colours the screen shows, the
// first step of every present; argb holds framebuffer_width() * framebuffer_height() values.
void window_convert_frame(uint32_t *argb);
// Presents the framebuffer now, changed or not. 0, or -1 when no window is open.
int window_present_now();
// Resizes the window as its user would, and presents. 0, or -1 when no window is open.
int window_set_size(int w, int h);
// What the window shows at window pixel (x, y) as 0xRRGGBB, read back from the pixels it
// was last sent; -1 outside the window or where a renderer shows it (no pixels to read).
int64_t window_shown_rgb(int x, int y);
