// A headless screen for the display tests: the instrument state and the display's globals
// reset, graphics opened on the chosen adapter and the top window and settings panel laid out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"

using Pixels = std::vector<uint8_t>;

inline Pixels screen_pixels() {
    const uint8_t *p = framebuffer_pixels();
    return Pixels(p, p + framebuffer_width() * framebuffer_height());
}

// The pixels of window w, row by row.
inline Pixels window_pixels(int w) {
    const Window &win = windows[w];
    const uint8_t *p = framebuffer_pixels();
    const int stride = framebuffer_width();
    Pixels out;
    for (int y = win.y1; y <= win.y2; y++)
        for (int x = win.x1; x <= win.x2; x++) out.push_back(p[y * stride + x]);
    return out;
}

// What the screen shows: each pixel's colour through the palette, where index 0 shows the
// background register. Texts clear to background_colour, window clears to index 0: the same
// colour on the screen.
inline std::vector<uint32_t> shown_colours(const Pixels &pixels) {
    uint32_t rgb[16];
    const int n = framebuffer_palette(rgb);
    std::vector<uint32_t> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); i++) out[i] = rgb[pixels[i] % n];
    return out;
}
inline std::vector<uint32_t> screen_colours() {
    return shown_colours(screen_pixels());
}
inline std::vector<uint32_t> window_colours(int w) {
    return shown_colours(window_pixels(w));
}

// Where two screens' colours differ, for failure messages: the count and the first few
// pixels as (x, y).
inline std::string differences(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b,
                               int width = framebuffer_width()) {
    std::string out;
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i] && ++count <= 8)
            out +=
                " (" + std::to_string(int(i) % width) + "," + std::to_string(int(i) / width) + ")";
    return std::to_string(count) + " pixels differ:" + out;
}

// Absolute pixel of the screen.
inline int screen_pixel(int x, int y) {
    return framebuffer_pixels()[y * framebuffer_width() + x];
}

// Pixel relative to window w.
inline int window_pixel(int w, int x, int y) {
    return screen_pixel(windows[w].x1 + x, windows[w].y1 + y);
}

inline void reset_display_fields() {
    for (TextField &f : top_fields) f.drawn_width = 0;
    for (TextField &f : measure_labels) f.drawn_width = 0;
    for (TextField &f : measure_values) f.drawn_width = 0;
    for (TextField &f : settings_labels) f.drawn_width = 0, f.highlighted = 0;
    for (TextField &f : settings_values) f.drawn_width = 0;
    std::memset(top_value_texts, 0, sizeof top_value_texts);
    std::memset(measure_value_texts, 0, sizeof measure_value_texts);
    highlighted_setting = 0;
    marker_counts = 128;
    marker_vert_pos = 0;
    plot_step = erase_step = 1;
}

// Opens the screen (VGA, EGA or HERCMONO) as start-up does, up to the laid-out panels.
inline void open_test_screen(int driver, int monochrome = 0) {
    reset_instrument_state();
    reset_screen_layout();
    reset_display_fields();
    graphics_choose_screen(driver);
    start_graphics(monochrome);
    setup_top_window();
    setup_settings_panel();
}

#include <gtest/gtest.h>

// Closes the screen after every test.
class DisplayTest : public ::testing::Test {
  protected:
    void TearDown() override { close_graphics(); }
};
