#include "vistrel/core/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/screen/keyboard.h"
#include "platform/screen/screenshot.h"
#include "platform/system/clock.h"
#include "platform/system/memory.h"
#include "platform/system/process_signals.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/control_options.h"
#include "vistrel/core/command_line.h"
#include "vistrel/core/exit_handlers.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/main_loop.h"
#include "vistrel/core/platform_options.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/fft.h"
#include "vistrel/files/config_file.h"
#include "vistrel/files/log_report.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/setup/setup_menu.h"

namespace {

// In view-only mode the buffer must still hold any record the log viewer loads: a record's
// sample count is a 16-bit number.
constexpr uint32_t view_only_buffer_bytes = 65536 + 20;

void stop_tick_timer_at_exit() {
    stop_tick_timer();
}
void close_graphics_at_exit() {
    close_graphics();
}

void print_banner() {
    std::printf("\n Vistrel  PC oscilloscope and spectrum analyser\n");
    std::printf(" Ver. 2.0\n\n");
}

void allocate_sample_buffer() {
    uint32_t bytes = uint32_t(state.buffer_size) + 20;
    if (state.run_state & run_no_driver) bytes = view_only_buffer_bytes;
    state.sample_buffer = static_cast<uint8_t *>(std::calloc(bytes, 1));
    if (!state.sample_buffer) {
        std::printf("\nInsufficient Memory available for requested buffer size\n");
        std::printf("Memory left = %ld", available_memory_bytes());
        std::fflush(stdout);
        std::exit(255);
    }
    // Mid-scale, so that a buffer shown before any sweep draws a flat line.
    std::memset(state.sample_buffer, 128, bytes);
    state.sample_buffer_bytes = bytes;
    // Log view's records: any record, whatever the driver's buffer.
    state.view_buffer = static_cast<uint8_t *>(std::calloc(view_only_buffer_bytes, 1));
    if (!state.view_buffer) {
        std::printf("\nInsufficient Memory available for requested buffer size\n");
        std::fflush(stdout);
        std::exit(255);
    }
    std::memset(state.view_buffer, 128, view_only_buffer_bytes);
    state.view_buffer_bytes = view_only_buffer_bytes;
}

} // namespace

void start_instrument(const StartOptions &options) {
    bool driver_present = false;
    driver_lost = 0;
    reset_message_line();

    // 3. Banner; 4, 5. the log and view names.
    print_banner();
    if (prepare_log_name(options.log_name ? options.log_name : state.log_name) == 0)
        count_log_records();
    else if (options.log_name)
        std::fprintf(stderr, "vistrel: -L%s: not a usable log name; nothing will be logged\n",
                     options.log_name);
    if (prepare_view_name(options.view_name ? options.view_name : state.view_name) == 0) {
        if (count_view_records() == -2)
            std::fprintf(stderr, "vistrel: -V%s: cannot read all of it (a read error)\n",
                         state.view_name);
    } else if (options.view_name)
        std::fprintf(stderr, "vistrel: -V%s: no log file of that name to view\n",
                     options.view_name);

    // 6. Transform tables and work arrays (exits 205 when they cannot be had).
    dsp_buffers_alloc();

    // 7..9. The driver; one that answers the query out of range is not used.
    char refusal[96] = "";
    if (presence() == 0 && query(refusal, sizeof refusal) == -2)
        std::printf("\nVistrel Driver at interrupt 0x%x answers out of range: %s\n",
                    state.driver_int, refusal);
    // One adapter makes one instrument's sweeps: a second instrument only views logs.
    const bool taken = driver_link_up() && driver_adapter_taken();
    if (taken)
        std::printf("\nVistrel Driver at interrupt 0x%x serves another instrument\n",
                    state.driver_int);
    if (!driver_link_up()) {
        if (!taken)
            std::printf("\nVistrel Driver not present at interrupt 0x%x \n", state.driver_int);
        std::printf("Program can only be used for Viewing existing Log files\n");
        state.run_state = run_no_driver;
        // Nothing sweeps without the driver: the panel starts on "Pause/Rev.", not "Sweep".
        state.status_index = 4;
    } else {
        driver_present = true;
        state.buffer_size = apply_buffer_option(state.buffer_size, options.requested_buffer);
    }

    // 10. The one-second pause.
    std::printf("\n Program delays for 1 seconds\n");
    std::fflush(stdout);
    sleep_ms(1000);
    std::printf("\n");
    std::fflush(stdout);

    // 11. First sweep length.
    state.sweep_request = 500;
    set_sweep_length(500);

    // 12. Screen, closed by the first exit handler.
    start_graphics(options.monochrome);
    register_exit_handler(close_graphics_at_exit);

    // 13. The sample buffer.
    allocate_sample_buffer();

    // 14. Text fields.
    setup_cursor_panel();
    setup_top_window();
    layout_setup_page();
    setup_settings_panel();

    // 15, 16. Time base, volts and the sweep length of the time display. An input slower
    // than the starting time base (a stream under 500 samples a second) has no such time
    // base: the instrument starts at its fastest, the input's own.
    const bool beyond_driver = driver_present && state.timebase_index > state.timebase_max;
    if (beyond_driver) state.timebase_index = state.timebase_max;
    state.dsp_mode = 0;
    show_timebase(state.timebase_index);
    show_vdiv(state.vdiv_index);
    state.sweep_request = state.sweep_target = state.time_sweep_size;
    set_sweep_length(state.time_sweep_size);

    // 17..21. The driver's settings, its tick and the first sweep.
    if (driver_present) {
        set_range(state.channel, state.vdiv_index);
        set_state_trigger();
    }
    // Shown without a driver too: they are the settings the keys change and log view
    // gives back, not the driver's.
    show_trigger_level(state.trigger_level);
    show_trigger_mode(state.trigger_mode);
    show_hold_time(state.hold_time);
    show_vert_pos(state.vert_pos);
    show_dsp_mode(state.dsp_mode);
    if (driver_present) {
        start_tick_timer();
        register_exit_handler(stop_tick_timer_at_exit);
        set_coupling(state.channel, 0);
    }
    show_coupling(state.coupling);
    if (driver_present) {
        if (beyond_driver)
            set_time_base(state.timebase_index);
        else
            set_time_base_rate(2);
        start_sweep_triggered(state.delay_samples);
    }

    // 22. Top window and the row table.
    redraw_top_window();
    build_row_table(0);

    // 23. A configuration file named on the command line; one that cannot be taken changes
    // nothing, and says why in the window and on standard error.
    if (options.load_config && load_config(options.config_name) != 0) {
        show_file_problem(config_load_problem());
        std::fprintf(stderr, "vistrel: -F%s: %s; settings unchanged\n", options.config_name,
                     config_load_problem());
    }
}

void shut_down_instrument() {
    std::free(state.sample_buffer);
    state.sample_buffer = nullptr;
    state.sample_buffer_bytes = 0;
    std::free(state.view_buffer);
    state.view_buffer = nullptr;
    state.view_buffer_bytes = 0;
    dsp_buffers_free();
}

int vistrel_main(int argc, char **argv) {
    // 1. Defaults; 2. the platform's long options, then the instrument's own.
    reset_instrument_state();
    ignore_file_size_signal();
    ignore_broken_pipe_signal();
    int rc = parse_platform_options(&argc, argv);
    if (rc != 0) return rc > 0 ? 0 : 2;
    ControlOptions control;
    char err[256] = "";
    if (parse_control_options(&argc, argv, &control, err, sizeof err) != 0 ||
        start_control(control, err, sizeof err) != 0) {
        std::fprintf(stderr, "vistrel: %s\n", err);
        return 2;
    }
    StartOptions options;
    parse_command_line(argc, argv, &options);

    start_instrument(options);
    main_loop();

    // Shutdown: the exit handlers close the screen (writing its screenshot) before the
    // exit status is known.
    const int control_failed = finish_control();
    shut_down_instrument();
    run_exit_handlers();
    return (screenshot_failures() || control_failed) ? 1 : 0;
}
