#include "vistrel/display/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/persistence.h"
#include "vistrel/display/screen_layout.h"

uint8_t row_table[trace_slots][256];
uint8_t trace_rows[trace_slots][trace_columns + 1];
int16_t plot_step = 1;
int16_t erase_step = 1;
uint32_t graph_clears = 0;

namespace {

bool valid_slot(int slot) {
    return slot >= 0 && slot < trace_slots;
}

void xor_point(int x, int y) {
    xorpixel(x, y, trace_colour);
}

void open_graph() {
    const Window &g = windows[0];
    setviewport(g.x1, g.y1, g.x2, g.y2, 1);
}

// The held sweep, taken at another time base, at the spacing of the present one: sample index
// i of the screen from the view offset lies at the time of held sample (view_offset + i) x
// the ratio of the two sample intervals, between two of them, which are joined in a straight
// line. As many as the sweep reaches, at most `wanted`. None where the taken sweep or the
// present display is interpolated (a DSP mode), which has no one spacing to convert.
int retimed_samples(uint8_t *out, int wanted) {
    const int taken = state.taken_timebase_index, now = state.timebase_index;
    if (taken < 0 || now < 0 || taken >= interval_table_size || now >= interval_table_size)
        return 0;
    if (interpolating_mode(state.taken_dsp_mode) ||
        interpolating_mode(applied_dsp_mode(state.dsp_mode, now)))
        return 0;
    const double ns_taken = interval_table[taken], ns_now = interval_table[now];
    if (ns_taken <= 0 || ns_now <= 0) return 0;
    int count = held_view_samples(0, 65535);
    if (state.taken_samples >= 0 && state.taken_samples < count) count = state.taken_samples;
    const double ratio = ns_now / ns_taken;
    int n = 0;
    for (; n < wanted; ++n) {
        const double at = (double(state.view_offset) + n) * ratio;
        if (at > count - 1) break;
        const int j = int(at);
        const int a = state.sample_buffer[j];
        const int b = j + 1 < count ? state.sample_buffer[j + 1] : a;
        out[n] = static_cast<uint8_t>(std::lround(a + (b - a) * (at - j)));
    }
    return n;
}

} // namespace

int16_t step_for_dsp_mode(int dsp_mode) {
    if (dsp_mode < 5) return 1;
    if (dsp_mode == 5) return 5;
    return static_cast<int16_t>(dsp_mode - 4);
}

int level_row(int level, int gain, int pos, int height) {
    const int32_t base = 128 - (128 * gain) / 250;
    const int32_t v = std::clamp<int32_t>((level * gain) / 250 + base + pos, 0, 255);
    return static_cast<int>(((255 - v) * height) / 255);
}

void build_row_table(int slot) {
    if (!valid_slot(slot)) return;
    for (int s = 0; s < 256; s++)
        row_table[slot][s] =
            static_cast<uint8_t>(level_row(s, state.gain_cal, state.vert_pos, graph_height));
    // The held sweep follows the new calibration or position at once.
    if (sweep_on_hold()) replot_held_sweep();
}

void replot_held_sweep() {
    if (!state.spectrum_mode) clear_kept_after_changes();
    erase_trace(trace_columns, 0);
    if (!state.sample_buffer) return;
    // As many samples as the trace has points: a DSP mode's interpolated samples lie a
    // column apart, the expansions' 2 or 5.
    const int wanted = trace_columns / step_for_dsp_mode(state.dsp_mode) + 1;
    uint8_t shown[trace_columns + 1];
    int n = 0;
    const int tb = state.taken_timebase_index;
    if (!state.log_view && tb >= 0 && tb < timebase_count && tb != state.timebase_index) {
        n = retimed_samples(shown, wanted);
    } else {
        n = held_view_samples(state.view_offset, wanted);
        if (n > 0) std::memcpy(shown, state.sample_buffer + state.view_offset, size_t(n));
    }
    // Samples taken at another range than the one now shown are drawn as the volts they are
    // at the shown one, so that the trace agrees with the label, the cursors and the readings.
    // A record in log view brings its own range with its samples.
    const int taken = state.taken_vdiv_index, now = state.vdiv_index;
    if (!state.log_view && taken >= 0 && taken < vdiv_count && now >= 0 && now < vdiv_count &&
        taken != now)
        for (int i = 0; i < n; ++i)
            shown[i] = count_at_range(shown[i], vdiv_table[taken], vdiv_table[now]);
    if (n > 0) plot_trace(shown, n, 0, 0);
}

void xor_join(int x0, int y0, int x1, int y1) {
    if (y0 >= row_nothing || y1 >= row_nothing) return;
    if (y0 - y1 > 3)
        line(x0, y0 - 1, x1, y1 + 1);
    else if (y1 - y0 > 3)
        line(x0, y0 + 1, x1, y1 - 1);
    else if (x1 - x0 > 1)
        line(x0 + 1, y0, x1 - 1, y1);
}

int16_t plot_trace(const uint8_t *data, int n, int first, int slot) {
    if (n <= 0 || !data) return static_cast<int16_t>(first);
    if (first >= trace_columns || state.spectrum_mode || !valid_slot(slot) || first < 0)
        return static_cast<int16_t>(first + n);
    const int last = std::min(first + n, trace_columns) - 1;
    const uint8_t *rows = row_table[slot];
    uint8_t *drawn = trace_rows[slot];
    const int step = plot_step;
    const bool connect = state.connect_dots != 0;

    open_graph();
    setcolor(trace_colour);
    setwritemode(XOR_PUT);

    // A run that continues an earlier one joins the point drawn before it, so that erasing
    // (which joins the recorded rows) removes exactly this segment.
    const int y_before = first > 0 ? drawn[first - 1] : row_nothing;
    int y = rows[data[first]];
    xor_point(first * step, y);
    drawn[first] = static_cast<uint8_t>(y);
    if (connect) xor_join((first - 1) * step, y_before, first * step, y);

    for (int i = first + 1; i <= last; i++) {
        const int y_prev = drawn[i - 1];
        y = rows[data[i]];
        xor_point(i * step, y);
        drawn[i] = static_cast<uint8_t>(y);
        if (connect) xor_join((i - 1) * step, y_prev, i * step, y);
    }
    return static_cast<int16_t>(last + 1);
}

void erase_trace(int n, int slot) {
    open_graph();
    if (valid_slot(slot) && n > 0 && !state.spectrum_mode) {
        n = std::min(n, trace_columns + 1);
        uint8_t *drawn = trace_rows[slot];
        const int step = erase_step;
        const bool connect = state.connect_dots != 0;
        // Segments are drawn in the current colour and mode: make them the trace's.
        setcolor(trace_colour);
        setwritemode(XOR_PUT);
        for (int i = 1; i < n; i++) {
            const int x = (i - 1) * step;
            const int y_prev = drawn[i - 1], y = drawn[i];
            xor_point(x, y_prev);
            if (connect) xor_join(x, y_prev, x + step, y);
        }
        if (step == 1) xor_point(n - 1, drawn[n - 1]);
        // What was erased is no longer on the screen: a later erase of a shorter trace must
        // not draw these points back.
        std::memset(drawn, row_nothing, static_cast<size_t>(n));
    }
    plot_step = erase_step = step_for_dsp_mode(state.dsp_mode);
}

void draw_graticule() {
    const int W = graph_width, H = graph_height;
    open_graph();
    clearviewport();
    ++graph_clears;

    // The graticule looks the same whichever path draws it: copied, not XORed, so that the
    // ticks stay lit where they cross the grid, and ticks and grid in the frame colour.
    setwritemode(COPY_PUT);
    setcolor(frame_colour);

    // Minor ticks on the centre lines, five per division.
    const int x_tick = W / 50, y_tick = H / 30;
    const int x_len = (x_tick / 2) & ~1, y_len = (y_tick / 2) & ~1;
    for (int i = 1; i <= 49; i++)
        line(x_tick * i - 1, (H + x_len) / 2 - 1, x_tick * i - 1, (H - x_len) / 2 - 1);
    for (int j = 1; j <= 29; j++)
        line((W + y_len) / 2 - 1, y_tick * j - 1, (W - y_len) / 2 - 1, y_tick * j - 1);

    // 10 x 6 divisions; the first horizontal line lies just above the window.
    for (int i = 1; i <= 9; i++) line((W / 10) * i - 1, 0, (W / 10) * i - 1, H);
    for (int j = 0; j <= 5; j++) line(0, (H / 6) * j - 1, W, (H / 6) * j - 1);

    std::memset(trace_rows, row_nothing, sizeof trace_rows);
    setwritemode(XOR_PUT);
    // XOR drawing commutes: the lines may go on before the trace that follows.
    redraw_cursors();
    open_graph();
}
