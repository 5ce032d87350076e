// Roll mode: the signal as a chart that scrolls left as samples arrive.
//
// At "Sweep X1" the chart is the last 500 samples, one pixel each. In the expanded modes
// ("Sweep X2", "Sweep X5", each sample several pixels wide) the chart holds the last
// 500 / step samples and scrolls by whole samples; the sweep (divisions * 26 or * 11
// samples) is always at least that long, so the view offset into the buffer is never
// negative. At X1 this is the same chart.
#include <cstring>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/trace.h"
#include "vistrel/files/sweep_values.h"

namespace {

constexpr int chunk_bytes = 616;

void xor_point(int x, int y) {
    putpixel(x, y, getpixel(x, y) ^ trace_colour);
}

} // namespace

void roll_scroll(int columns, int shift, int slot) {
    if (state.spectrum_mode || columns <= 0) return;
    if (columns > 500) columns = 500;
    if (shift < 0) shift = 0;
    uint8_t *cache = trace_rows[slot];
    const int p = erase_step;
    open_window(0);
    setcolor(trace_colour);
    setwritemode(XOR_PUT);
    for (int i = 1; i <= columns - 1; ++i) {
        const int x = (i - 1) * p;
        const int old = cache[i - 1];
        xor_point(x, old);
        if (state.connect_dots) xor_join(x, old, x + p, cache[i]);
        // Columns past columns - shift have no older sample to take; the plot of the new
        // samples that follows every scroll writes them.
        if (i > columns - shift) continue;
        const int fresh = cache[i - 1 + shift];
        xor_point(x, fresh);
        if (i < columns - shift && state.connect_dots) xor_join(x, fresh, x + p, cache[i + shift]);
        cache[i - 1] = static_cast<uint8_t>(fresh);
    }
    xor_point((columns - 1) * p, cache[columns - 1]);
    plot_step = erase_step = static_cast<int16_t>(step_for_dsp_mode(state.dsp_mode));
}

void roll_mode() {
    uint8_t chunk[chunk_bytes];
    const int step = step_for_dsp_mode(state.dsp_mode);
    const unsigned visible = 500 / step;
    const unsigned sweep = static_cast<uint16_t>(state.sweep_size) <= state.sample_buffer_bytes
                               ? static_cast<uint16_t>(state.sweep_size)
                               : state.sample_buffer_bytes;
    const unsigned m = (50 / state.expand_factor) * 5 + 5;

    state.view_location = static_cast<int16_t>(state.divisions - 10);
    show_settings();
    erase_trace(500, 0);
    start_sweep_triggered(0);
    forget_raw_samples();
    note_sweep_start();
    state.view_offset = 0;
    state.received = 0;
    unsigned filled = 0;
    bool rolling = true;

    while (rolling) {
        unsigned fetched = fetch_and_restart_free(chunk, m);
        state.fetched = static_cast<uint16_t>(fetched);
        if (fetched > m - 5) rolling = false;
        unsigned rest = fetched;
        if (filled < sweep && fetched > 0) {
            unsigned take = fetched;
            if (filled + fetched > sweep) {
                take = sweep - filled;
                rest = fetched - take;
                filled = sweep;
            } else {
                filled += fetched;
                rest = 0;
            }
            std::memcpy(state.sample_buffer + state.received, chunk, take);
            if (filled > visible) {
                roll_scroll(visible, take, 0);
                state.view_offset += int32_t(take);
            }
            plot_trace(state.sample_buffer + state.view_offset, take,
                       state.received - state.view_offset, 0);
            state.received = static_cast<uint16_t>(state.received + take);
        }
        if (filled >= sweep && rest > 0) {
            state.view_offset = int32_t(sweep - visible); // beyond 16 bits for a long sweep
            state.received = static_cast<uint16_t>(sweep - rest);
            std::memmove(state.sample_buffer, state.sample_buffer + rest, state.received);
            std::memcpy(state.sample_buffer + state.received, chunk + fetched - rest, rest);
            roll_scroll(visible, rest, 0);
            plot_trace(state.sample_buffer + state.view_offset, rest,
                       state.received - state.view_offset, 0);
            state.received = static_cast<uint16_t>(sweep);
        }
        if (key_waiting()) {
            if (read_key() == 0) read_key();
            rolling = false;
        }
    }
    // The chart's samples, as far as it filled, are the sweep now held.
    note_sweep_range(state.received);
}
