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
#include "platform/system/clock.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/trace.h"
#include "vistrel/files/sweep_values.h"

namespace {

constexpr int chunk_bytes = 616;
constexpr int64_t ms_ns = 1000000;
// The chart is fetched once a frame of a moving trace (moving_frame_ns), where it was
// fetched every millisecond, bringing nothing most times at a sample interval of 2 ms to 2 s
// (and waking the driver as often).
constexpr int64_t frame_ns = moving_frame_ns;

// Waits for a key never longer than this at a time, so that a stop signal is seen.
constexpr int64_t longest_wait_ns = 100 * ms_ns;

// The pause between two fetches: a frame, or less where the samples of a frame would come
// near the most one fetch takes (roll mode ends when a fetch brings more than that).
int64_t fetch_pause_ns(unsigned largest) {
    const int64_t interval = int64_t(time_base_interval_ns());
    const int64_t room = interval * int64_t(largest / 4);
    const int64_t pause = room < frame_ns ? room : frame_ns;
    return pause > ms_ns ? pause : ms_ns;
}

void xor_point(int x, int y) {
    xorpixel(x, y, trace_colour);
}

// 1 when a key came before until_ns.
int key_before(int64_t until_ns) {
    for (;;) {
        const int64_t now = monotonic_ns();
        if (key_wait_until(until_ns - now > longest_wait_ns ? now + longest_wait_ns : until_ns))
            return 1;
        if (monotonic_ns() >= until_ns) return 0;
    }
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

    const int64_t pause = fetch_pause_ns(m - 5);
    const int64_t interval = int64_t(time_base_interval_ns());
    int64_t before = 0; // when the fetch before this one began
    bool ending = false;
    while (rolling) {
        const int64_t fetched_at = monotonic_ns();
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
            // The samples that fill the chart are plotted where they fall; only those beyond
            // its width scroll it (a fetch bringing both scrolled by all of them, and the
            // chart's newest sample stood short of its last column).
            const unsigned first = filled - take;
            for (unsigned done = 0; done < take;) {
                const unsigned at = first + done;
                unsigned part = take - done;
                if (at < visible && at + part > visible) part = visible - at;
                std::memcpy(state.sample_buffer + state.received, chunk + done, part);
                if (at + part > visible) {
                    roll_scroll(visible, part, 0);
                    state.view_offset += int32_t(part);
                }
                plot_trace(state.sample_buffer + state.view_offset, part,
                           state.received - state.view_offset, 0);
                state.received = static_cast<uint16_t>(state.received + part);
                done += part;
            }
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
        // The samples come an interval apart on the driver's millisecond grid: one that came
        // since the fetch before has its successor no sooner than an interval after that
        // fetch (less a millisecond), so a slow time base is not fetched a frame at a time
        // for nothing. Any key ends the wait (and roll mode) at once.
        int64_t next = fetched_at + pause;
        if (fetched > 0 && before > 0 && before + interval - ms_ns > next)
            next = before + interval - ms_ns;
        before = fetched_at;
        if (ending) {
            rolling = false;
        } else if (key_before(next)) {
            if (read_key() == 0) read_key();
            // The samples since this fetch are taken before the chart is held.
            ending = true;
        }
    }
    // The chart's samples, as far as it filled, are the sweep now held.
    note_sweep_range(state.received);
}
