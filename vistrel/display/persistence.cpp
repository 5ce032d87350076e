#include "vistrel/display/persistence.h"

#include <cstdlib>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/trace.h"

int16_t persistence_on = 0;

namespace {

// What the kept traces were taken with; a change of any of these clears them.
struct Signature {
    int16_t vdiv = 0, timebase = 0, trigger_mode = 0, trigger_level = 0, coupling = 0;
    int16_t vert_pos = 0, dsp_mode = 0, divisions = 0, view_location = 0, spectrum = 0;
    int16_t connect = 0, gain = 0, probe = 0;
    uint16_t delay = 0;
    bool operator==(const Signature &) const = default;
};

Signature kept_with;
bool anything_kept = false;

// Which graph pixels hold the kept colour underneath, and the graph clear they were kept
// after (a later clear took them away). A kept pixel may have the trace or a cursor line
// XORed over it, and a grid pixel under the trace may show the kept colour itself: only this
// record tells the two apart.
constexpr int kept_columns = 501, kept_rows = 241;
uint8_t kept_mask[kept_rows][kept_columns];
uint32_t kept_after_clear = 0;

Signature present() {
    Signature s;
    s.vdiv = state.vdiv_index;
    s.timebase = state.timebase_index;
    s.trigger_mode = state.trigger_mode;
    s.trigger_level = state.trigger_level;
    s.coupling = state.coupling;
    s.vert_pos = state.vert_pos;
    s.dsp_mode = state.dsp_mode;
    s.divisions = state.divisions;
    s.view_location = state.view_location;
    s.spectrum = state.spectrum_mode;
    s.connect = state.connect_dots;
    s.gain = state.gain_cal;
    s.probe = state.probe_factor;
    s.delay = state.delay_samples;
    return s;
}

void open_graph() {
    const Window &g = windows[window_graph];
    setviewport(g.x1, g.y1, g.x2, g.y2, 1);
}

void forget_kept_pixels() {
    std::memset(kept_mask, 0, sizeof kept_mask);
    kept_after_clear = graph_clears;
}

// Puts the kept colour where the graph shows its background.
void keep_pixel(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= kept_columns || y >= kept_rows) return;
    if (kept_after_clear != graph_clears) forget_kept_pixels();
    if (getpixel(x, y) != 0) return;
    putpixel(x, y, colour);
    kept_mask[y][x] = 1;
}

// The kept colour along a segment, one pixel per row or column, whichever is longer.
void keep_segment(int x0, int y0, int x1, int y1, int colour) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int n = dx > dy ? dx : dy;
    if (n == 0) {
        keep_pixel(x0, y0, colour);
        return;
    }
    for (int k = 0; k <= n; ++k) keep_pixel(x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n, colour);
}

// Takes the kept colour off the graph again. Where it is the trace colour itself (two
// colours) the graph is cleared instead.
void wipe_kept() {
    if (!anything_kept) return;
    if (getmaxcolor() < 15) {
        anything_kept = false;
        if (state.spectrum_mode) {
            spectrum_axes_stale = 1;
        } else {
            draw_graticule();
            state.redraw_flags |= redraw_clear_trace;
        }
        return;
    }
    // The kept colour was copied onto the background; whatever has been XORed over it since
    // stays, over the background again.
    if (kept_after_clear == graph_clears) {
        open_graph();
        const int colour = persistence_colour();
        for (int y = 0; y < kept_rows; ++y)
            for (int x = 0; x < kept_columns; ++x)
                if (kept_mask[y][x]) putpixel(x, y, getpixel(x, y) ^ colour);
    }
    forget_kept_pixels();
    anything_kept = false;
}

// 1 when a trace taken now may be kept beside the earlier ones: not after a change of the
// settings, which clears what was kept.
bool may_keep() {
    const Signature now = present();
    const bool changed = !(now == kept_with);
    if (changed) wipe_kept();
    kept_with = now;
    return persistence_on != 0 && !changed;
}

} // namespace

int persistence_colour() {
    return getmaxcolor() >= 15 ? 8 : trace_colour;
}

void toggle_persistence() {
    persistence_on = static_cast<int16_t>(!persistence_on);
    wipe_kept();
    kept_with = present();
    if (state.spectrum_mode) spectrum_axes_stale = 1;
}

void erase_trace_persisting(int n) {
    if (!persistence_on || state.spectrum_mode) {
        if (anything_kept) may_keep();
        erase_trace(n, 0);
        return;
    }
    uint8_t rows[trace_columns + 1];
    std::memcpy(rows, trace_rows[0], sizeof rows);
    const int step = erase_step;
    const bool connect = state.connect_dots != 0;
    erase_trace(n, 0);
    if (!may_keep()) return;
    setwritemode(COPY_PUT);
    const int colour = persistence_colour();
    const int last = n < trace_columns ? n : trace_columns;
    for (int i = 0; i < last; ++i) {
        if (rows[i] == row_nothing) continue;
        if (connect && i > 0 && rows[i - 1] != row_nothing)
            keep_segment((i - 1) * step, rows[i - 1], i * step, rows[i], colour);
        else
            keep_pixel(i * step, rows[i], colour);
        anything_kept = true;
    }
    setwritemode(XOR_PUT);
}

void clear_kept_after_changes() {
    if (anything_kept) may_keep();
}

void keep_spectrum(const uint8_t *rows, int points) {
    if (!persistence_on && !anything_kept) return;
    if (!may_keep() || rows[0] == 255) return;
    setwritemode(COPY_PUT);
    const int colour = persistence_colour();
    for (int i = 1; i < points; ++i)
        keep_segment(90 + 3 * (i - 1), rows[i - 1], 90 + 3 * i, rows[i], colour);
    anything_kept = true;
    setwritemode(XOR_PUT);
}
