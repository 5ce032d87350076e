// A headless VGA screen laid out as start-up does it, for the cursor, spectrum and measurement
// panel tests, with helpers to look at the graph window's pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/graphics/graphics.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/measurement_panel.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/display/top_window.h"
#include "vistrel/dsp/readings.h"

using Pixels = std::vector<uint8_t>;

// Copies the window row by row with both edges included, so pixel (x, y) lands at y * (x2 - x1 +
// 1) + x. Being a copy, it can be compared with the window after later drawing.
inline Pixels window_pixels(int w) {
    const Window &win = windows[w];
    const uint8_t *p = framebuffer_pixels();
    const int stride = framebuffer_width();
    Pixels out;
    for (int y = win.y1; y <= win.y2; y++)
        for (int x = win.x1; x <= win.x2; x++) out.push_back(p[y * stride + x]);
    return out;
}

// Pixel relative to window w.
inline int window_pixel(int w, int x, int y) {
    // Nothing checks x and y against the window: past its right edge this reads whatever lies
    // beside it.
    return framebuffer_pixels()[(windows[w].y1 + y) * framebuffer_width() + windows[w].x1 + x];
}

class ScreenTest : public testing::Test {
  protected:
    // A derived fixture calls this first and sets its own modes afterwards, since the resets here
    // come before them.
    void SetUp() override {
        reset_instrument_state();
        reset_screen_layout();
        graphics_choose_screen(VGA);
        start_graphics(0);
        layout_spectrum();
        for (Cursor &c : cursors) c.pos = -1;
        // These globals outlive a test, so widths left from the last one would describe text the
        // new screen doesn't hold.
        for (TextField &f : cursor_time_labels) f.highlighted = 0, f.drawn_width = 0;
        for (TextField &f : cursor_spectrum_labels) f.highlighted = 0, f.drawn_width = 0;
        for (TextField &f : cursor_values) f.drawn_width = 0;
        for (TextField &f : measure_values) f.drawn_width = 0;
        std::memset(measure_value_texts, 0, sizeof measure_value_texts);
        // Cleared together with the texts: a remembered reading equal to the new one would
        // suppress the redraw and leave its text empty.
        std::memset(shown_measurements, 0, sizeof shown_measurements);
        std::memset(interval_table, 0, sizeof interval_table);
        setup_cursor_panel();
        setup_top_window();
    }
    void TearDown() override { close_graphics(); }
};
