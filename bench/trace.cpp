// Display costs in microseconds: one plot plus erase of a 500-sample connected trace, and a
// full-screen redraw (frames, graticule, top window, measurement area, settings panel).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"

namespace {

// Builds the whole screen outside the timed loop. The library may call a benchmark function
// several times while it settles on an iteration count, so each call starts from reset state here
// and ends with close_graphics.
void open_screen() {
    reset_instrument_state();
    reset_screen_layout();
    graphics_choose_screen(VGA);
    start_graphics(0);
    setup_top_window();
    setup_settings_panel();
    show_timebase(state.timebase_index);
    show_vdiv(state.vdiv_index);
    redraw_top_window();
    build_row_table(0);
}

void plot_and_erase_500(benchmark::State &bench) {
    open_screen();
    // A sine between 8 and 248, inside a byte's range, with a period of about 100 samples: five
    // waves across the trace.
    std::vector<uint8_t> sweep(500);
    for (int i = 0; i < 500; i++)
        sweep[static_cast<size_t>(i)] = static_cast<uint8_t>(128 + 120 * std::sin(i * 0.063));
    for (auto _ : bench) {
        plot_trace(sweep.data(), 500, 0, 0);
        // The erase is given the same 500 samples and offset as the plot, so the next iteration
        // starts without the old trace.
        erase_trace(500, 0);
        benchmark::ClobberMemory();
    }
    close_graphics();
}
BENCHMARK(plot_and_erase_500)->Unit(benchmark::kMicrosecond);

void full_screen_redraw(benchmark::State &bench) {
    open_screen();
    for (auto _ : bench) {
        open_window(window_full);
        // Clearing comes before the drawing calls, which would otherwise be wiped out.
        cleardevice();
        draw_screen_frame(2);
        redraw_top_window();
        redraw_settings_panel();
        benchmark::ClobberMemory();
    }
    close_graphics();
}
BENCHMARK(full_screen_redraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
