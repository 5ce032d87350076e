#include "vistrel/core/key_commands.h"
#include "vistrel/core/key_table.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/acq/auto_set.h"
#include "vistrel/acq/auto_trigger.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/main_loop.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/key_help.h"
#include "vistrel/display/measurement_panel.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/peak_hold.h"
#include "vistrel/display/persistence.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/measurements.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/clock_texts.h"
#include "vistrel/files/export_sweep.h"
#include "vistrel/files/log_report.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/files/view_dsp.h"
#include "vistrel/setup/setup_menu.h"

namespace {

// What log view sets aside while records bring their own, and gives back when it ends.
struct ViewSaved {
    int16_t timebase_index = 0, vdiv_index = 0;
    uint16_t delay_samples = 0;
    int16_t divisions = 0, sweep_size = 0, view_location = 0, vert_pos = 0, probe_factor = 0;
    int32_t view_offset = 0;
    int16_t spectrum_mode = 0, dsp_mode = 0;
    float volt_offset = 0;
    float readings[6] = {};
    float spectrum[sizeof spectrum_db / sizeof spectrum_db[0]] = {};
    SpectrumScale scale; // the live spectrum's, hold-off and all
    char title[sizeof state.title] = "";
    char help_line[sizeof state.help_line] = "";
} view_saved;

float *const readings[6] = {&mean_volts, &rms_volts,    &max_volts,
                            &min_volts,  &frequency_hz, &period_seconds};

// Records load into a buffer of their own, so that the live sweep survives log view.
void exchange_view_buffer() {
    if (!state.view_buffer) return;
    std::swap(state.sample_buffer, state.view_buffer);
    std::swap(state.sample_buffer_bytes, state.view_buffer_bytes);
}

bool held_or_view_only() {
    return state.run_state != 0;
}
bool driver_absent() {
    return (state.run_state & run_no_driver) != 0;
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The driver writes a sweep of n + 1 samples from the start of its buffer, and the instrument's
// buffer holds buffer_size + 20: a sweep may have at most buffer_size - 1 samples.
int divisions_limit() {
    if (driver_absent() || state.buffer_size == 0) return state.max_divisions;
    int by_buffer = (state.buffer_size - 1) / 50;
    return by_buffer < state.max_divisions ? by_buffer : state.max_divisions;
}

int delay_limit() {
    return max_delay_for(driver_absent() ? 0 : state.buffer_size);
}

// An average under way starts again from the next spectrum.
void restart_running_average() {
    if (averaging) restart_average();
}

// A streaming sweep under way after a change to what its samples are (range, coupling) starts
// again: its samples so far are of the old setting, which its readings, its log record and
// the export would take for the new one (at 100 s/div for minutes of it). So does one that
// waited for its trigger at the last poll while the display runs: it may have fired since.
// A block sweep is taken whole before any key is served.
void restart_streaming_sweep() {
    if (block_time_base() || state.restart_sweep) return;
    const bool running = (state.run_state ^ state.single_sweep) == 0;
    if (state.sweep_state == 0 || (state.sweep_state == 2 && running)) {
        state.restart_sweep = 1;
        clear_sample_counters();
    }
}

// A coupling change: the sweep under way starts again and so does an average (it would mix
// the two couplings' levels, the mean in bin 0 fading over as many sweeps as it held).
void change_coupling(int16_t coupling) {
    set_coupling(state.channel, coupling);
    if (state.coupling != coupling) {
        restart_running_average();
        restart_streaming_sweep();
    }
    state.coupling = coupling;
    show_coupling(state.coupling);
}

void stop_disk_log() {
    state.disk_log = 0;
    close_log_file();
    clear_disk_log();
}

// The last sweep was taken at a coupling or trigger other than the one set now: nothing can
// show it at the new one.
bool taken_at_other_input() {
    if (state.taken_trigger_mode < 0) return false;
    return state.taken_coupling != state.coupling ||
           state.taken_trigger_mode != state.trigger_mode ||
           state.taken_trigger_level != state.trigger_level ||
           state.taken_auto_trigger != state.auto_trigger;
}

// A streaming sweep under way ends before the display holds, and the status word reads
// "Sweep" until then: at the slow time bases that is minutes away (1000 s at 100 s/div), so
// the message line says when, and how to take the hold back.
void say_when_the_hold_comes() {
    if (driver_absent() || block_time_base() || state.sweep_state != 0) return;
    const unsigned left =
        state.sweep_request > state.received ? state.sweep_request - state.received : 0;
    const double seconds = double(left) * time_base_interval_ns() / 1e9;
    if (seconds < 2) return;
    char text[80];
    std::snprintf(text, sizeof text, "Holds at the sweep's end, in %.0f s (Space again: runs on)",
                  seconds);
    show_message(text);
}

void toggle_hold() {
    state.run_state ^= run_held;
    if (state.run_state & run_held) {
        show_status(4);
        // Held between sweeps, the display keeps the last sweep. One taken at another
        // coupling or trigger would be held under settings it was not taken with: the
        // sweep to come is taken first, and held (as the sweep under way would be).
        if (sweep_on_hold() && taken_at_other_input() && !driver_absent()) {
            single_sweep_to_come();
            return;
        }
        // A range, time base or DSP mode changed since it was taken must not leave it drawn
        // at the old scale under the new label (no sweep comes any more to replace it).
        if (sweep_on_hold() && !state.spectrum_mode &&
            (state.taken_vdiv_index != state.vdiv_index ||
             state.taken_timebase_index != state.timebase_index ||
             state.taken_dsp_mode != applied_dsp_mode(state.dsp_mode, state.taken_timebase_index)))
            held_replot();
        say_when_the_hold_comes();
    } else {
        // Running again: a single sweep still to come gives way (held is the hold bit XOR the
        // single sweep, so with it pending the display would stay held).
        state.single_sweep = 0;
        if (!state.spectrum_mode) clear_and_restart();
    }
}

// Shows what load_view_record answered: 0 a signal record, 1 a spectrum record; nothing for
// the failures (-1 .. -3).
void show_view_record(int loaded, bool stepping) {
    // A record of the other kind switches the display; the cursor panel then changes over to
    // that display's cursors, as it does when F switches.
    const bool switched =
        (loaded == 0 && state.spectrum_mode) || (loaded == 1 && !state.spectrum_mode);
    if (switched) state.redraw_flags |= redraw_display_switched;
    if (loaded == 0) {
        state.spectrum_mode = 0;
        draw_graticule();
        // Nothing is drawn now: the record's samples go at its own mode's spacing.
        plot_step = erase_step = step_for_dsp_mode(state.dsp_mode);
        state.view_offset = view_offset_for(state.view_location, state.expand_factor);
        expand_view_record();
        const int n = held_view_samples(state.view_offset, state.sweep_size);
        if (n > 0) plot_trace(state.sample_buffer + state.view_offset, n, 0, 0);
        show_log_sweep(view_record);
        if (stepping) apply_redraw_flags();
    } else if (loaded == 1) {
        state.spectrum_mode = 1;
        // Before the plot, which clears the graph and draws the new cursor lines once.
        if (switched) apply_redraw_flags();
        spectrum_axes_stale = 1;
        plot_spectrum();
        show_log_sweep(view_record);
    }
}

// Shows record `first`; a damaged record is named on the screen and passed over to the next
// whole record in direction d (+1 or -1), or the last damaged one stays when none follows.
void go_to_view_record(int32_t first, int d) {
    int32_t damaged = -1;
    int loaded;
    view_record = first;
    for (;;) {
        loaded = load_view_record(view_record, state.sample_buffer);
        if (loaded != -2) break;
        if (damaged < 0) damaged = view_record;
        if ((d > 0 && view_record >= view_last) || (d < 0 && view_record <= 0)) break;
        view_record += d;
    }
    state.redraw_flags |= redraw_display_switched;
    show_view_record(loaded, true);
    if (loaded == -3)
        show_view_unreadable(state.view_name);
    else if (damaged >= 0)
        show_view_damage(damaged, loaded >= 0);
    else if (loaded == -1)
        show_view_missing(state.view_name, view_record, view_state != 0, view_last);
}

// + and - step over a damaged record to the next whole record in their direction.
void step_view_record(int d) {
    if (d > 0 && view_record >= view_last) return;
    if (d < 0 && view_record <= 0) return;
    go_to_view_record(view_record + d, d);
}

void single_sweep() {
    // One fresh sweep: a streaming sweep under way began before the key, so it starts again
    // (Space is the key that lets it end first). A block sweep is taken whole at its restart.
    const bool running = ((state.run_state ^ state.single_sweep) & run_held) == 0;
    if (running && !driver_absent() && !block_time_base() && state.sweep_state == 0 &&
        state.received > 0) {
        state.restart_sweep = 1;
        clear_sample_counters();
    }
    state.run_state |= run_held;
    single_sweep_to_come();
    reset_ms_counter();
    if (driver_absent()) return;
    // The driver's millisecond counter paces the wait; the monotonic clock bounds it, so a
    // driver that vanished in the meantime (its counter then reads 0) cannot hang the loop.
    int64_t give_up = monotonic_ns() + 1000000000LL;
    while (read_ms_counter() < 200 && !driver_absent() && monotonic_ns() < give_up) sleep_ms(1);
}

void expansion_cycle() {
    if (state.dsp_mode == 0) {
        state.dsp_mode = 6;
        state.sweep_size = static_cast<int16_t>(state.divisions * 26);
    } else if (state.dsp_mode == 5) {
        state.dsp_mode = 0;
        state.sweep_size = static_cast<int16_t>(state.divisions * 50);
    } else {
        state.dsp_mode = 5;
        state.sweep_size = static_cast<int16_t>(state.divisions * 11);
    }
    show_dsp_mode(state.dsp_mode);
    show_timebase(state.timebase_index);
    clear_and_restart();
    state.restart_sweep = 1;
    // The held sweep at the new expansion: its samples, wider apart.
    if (sweep_on_hold() && !state.spectrum_mode) held_replot();
}

void dsp_cycle() {
    if (block_time_base()) {
        state.dsp_mode = static_cast<int16_t>(state.dsp_mode >= 1 && state.dsp_mode <= 3
                                                  ? state.dsp_mode + 1
                                                  : (state.dsp_mode == 0 ? 1 : 0));
        show_dsp_mode(state.dsp_mode);
    }
    show_timebase(state.timebase_index);
    state.redraw_flags |= redraw_dsp_mode;
    // The held sweep in the new mode, not only its label.
    if (sweep_on_hold() && !state.spectrum_mode) held_replot();
}

void enter_setup() {
    show_status(7);
    if (state.disk_log) stop_disk_log();
    state.restart_sweep = 1;
    if (state.spectrum_mode) {
        spectrum_axes_stale = 1;
    } else {
        draw_graticule();
        state.redraw_flags |= redraw_clear_trace;
    }
    clear_sample_counters();
    setup_menu();
    // The rebuilt screen shows an empty graph: a held spectrum or sweep comes back.
    if (state.spectrum_mode) {
        spectrum_axes_stale = 1;
        plot_spectrum();
    } else if (held_or_view_only()) {
        held_replot();
    }
    show_status(driver_lost ? status_no_driver : 4);
    move_highlights();
    show_trigger_level(state.trigger_level); // its marker beside the graph
}

// Why R does nothing now, on the message line: the key is refused in these states, and a
// screen left as it was would not say that the key was seen.
void refuse_roll() {
    char text[80];
    if (driver_absent()) {
        std::snprintf(text, sizeof text, "Roll mode needs the driver");
    } else if (state.spectrum_mode) {
        std::snprintf(text, sizeof text, "Roll mode is for the time display (F)");
    } else if (state.run_state != 0) {
        std::snprintf(text, sizeof text, "Roll mode starts from a running display (Space)");
    } else if (state.timebase_fast <= 0 || state.timebase_fast > timebase_count) {
        std::snprintf(text, sizeof text, "Roll mode needs a slow time base");
    } else {
        const long us = timebase_table[state.timebase_fast - 1];
        if (us >= 1000000 && us % 1000000 == 0)
            std::snprintf(text, sizeof text, "Roll mode: %ld s/div or slower", us / 1000000);
        else if (us >= 1000 && us % 1000 == 0)
            std::snprintf(text, sizeof text, "Roll mode: %ld ms/div or slower", us / 1000);
        else
            std::snprintf(text, sizeof text, "Roll mode: %ld us/div or slower", us);
    }
    show_message(text);
}

void enter_roll() {
    if (state.run_state != 0 || block_time_base() || state.spectrum_mode) {
        refuse_roll();
        return;
    }
    show_status(6);
    draw_graticule();
    clear_sample_counters();
    roll_mode();
    end_roll_chart();
    state.redraw_flags |= redraw_clear_trace;
    apply_redraw_flags();
    toggle_hold();
}

void toggle_disk_log() {
    if (!state.disk_log && log_state == 0) {
        // No record could be written: say so rather than show "Disk Log" over nothing.
        show_file_problem(no_log_name_text);
        return;
    }
    if (state.run_state != 0 && !state.disk_log) {
        ++state.log_once;
        return;
    }
    if (!state.disk_log) {
        state.disk_log = 1;
        if (log_state != 2) open_log_file();
        show_disk_log();
    } else {
        stop_disk_log();
    }
}

// Routines of the key table.
void key_esc_pressed() {
    running = 0;
}
void key_space() {
    toggle_hold();
}
void key_next_record() {
    if (state.log_view) step_view_record(1);
}
void key_previous_record() {
    if (state.log_view) step_view_record(-1);
}
// A log of many records is crossed in one key: the first record, or the last one counted.
void key_first_record() {
    if (state.log_view && view_record != 0) go_to_view_record(0, 1);
}
void key_last_record() {
    if (state.log_view && view_last >= 0 && view_record != view_last)
        go_to_view_record(view_last, -1);
}
void key_ac() {
    change_coupling(0);
}
void key_begin_average() {
    if (!state.spectrum_mode && !spectrum_sweep_fits()) {
        refuse_spectrum();
        return;
    }
    if (!state.spectrum_mode) switch_pending = 1;
    restart_average();
}
void key_connect() {
    state.connect_dots = static_cast<int16_t>(!state.connect_dots);
    clear_and_restart();
    state.restart_sweep = 1;
}
void key_dc() {
    change_coupling(1);
}
void key_erase() {
    if (state.spectrum_mode) return;
    clear_and_restart();
    state.restart_sweep = 1;
}
void key_switch_display() {
    // A switch asked for and not yet made (it waits for the sweep's end) is taken back: F
    // twice leaves the display where it was, as DISP:MODE does.
    if (switch_pending) {
        switch_pending = 0;
        return;
    }
    if (!state.spectrum_mode && !spectrum_sweep_fits()) {
        refuse_spectrum();
        return;
    }
    switch_pending = 1;
}
// The selection moves: every panel's highlight follows, not only the marker.
void key_select_time() {
    state.selected_field = 1;
    move_highlights();
}
void key_select_volts() {
    state.selected_field = 0;
    move_highlights();
}
void key_auto_set() {
    auto_set();
}
void key_up() {
    if (state.selected_field > 0) {
        --state.selected_field;
        move_highlights();
    }
}
void key_down() {
    if (state.selected_field < 14) {
        ++state.selected_field;
        move_highlights();
    }
}
void key_left() {
    change_field(state.selected_field, -1);
}
void key_right() {
    change_field(state.selected_field, 1);
}
void key_pgup() {
    change_field(state.selected_field, -10);
}
void key_pgdn() {
    change_field(state.selected_field, 10);
}

} // namespace

void clear_and_restart() {
    // The spectrum display keeps its axes and the spectrum on them (a held one stays in view)
    // until its next spectrum is drawn: the time graticule has no place there.
    if (state.spectrum_mode)
        spectrum_axes_stale = 1;
    else
        draw_graticule();
    state.redraw_flags |= redraw_clear_trace;
    clear_sample_counters();
}

void held_replot() {
    state.view_offset = view_offset_for(state.view_location, state.expand_factor);
    // A DSP mode or location changed since the sweep was interpolated: it is interpolated
    // again from its samples as captured (or shown as captured where no mode applies).
    if (sweep_on_hold()) match_held_dsp_mode();
    if (state.log_view) expand_view_record();
    replot_held_sweep();
}

void move_highlights() {
    highlight_cursor_label(state.selected_field);
    show_marker(state.selected_field);
    highlight_setting(state.selected_field);
}

namespace {
// The readings shown follow a new probe factor or offset at once, held or not.
void readings_follow_probe() {
    follow_probe_and_offset();
    if (!state.no_measure) show_measurements();
}
} // namespace

void change_field(int field, int d) {
    const bool in_view = state.log_view != 0;
    switch (field) {
    case 0:
        if (in_view) return;
        state.vdiv_index = static_cast<int16_t>(clamp(state.vdiv_index + d, 0, vdiv_count - 1));
        show_vdiv(state.vdiv_index);
        state.redraw_flags |= redraw_vertical;
        set_range(state.channel, state.vdiv_index);
        // An average is of one range's levels: it starts again, as on a new time base.
        restart_running_average();
        // A held sweep is redrawn at the new range; a streaming sweep under way starts again.
        if (sweep_on_hold() && !state.spectrum_mode) held_replot();
        restart_streaming_sweep();
        return;
    case 1:
        if (in_view) return;
        state.timebase_index =
            static_cast<int16_t>(clamp(state.timebase_index + d, 0, state.timebase_max));
        show_timebase(state.timebase_index);
        state.redraw_flags |= redraw_clear_trace;
        state.restart_sweep = 1;
        set_time_base(state.timebase_index);
        show_settings();
        if (state.spectrum_mode)
            spectrum_axes_stale = 1;
        else
            draw_graticule();
        // A held sweep is drawn at its times on the new scale; a sweep under way starts again.
        if (sweep_on_hold() && !state.spectrum_mode) held_replot();
        restart_running_average();
        clear_sample_counters();
        return;
    case 2:
        if (in_view) return;
        state.trigger_level = static_cast<int16_t>(clamp(state.trigger_level + d, -100, 100));
        show_trigger_level(state.trigger_level);
        set_trigger(state.trigger_mode, state.trigger_level);
        follow_trigger_change();
        return;
    case 3: {
        if (in_view) return;
        // A mode the driver refuses (the external ones on an input without a trigger line) is
        // stepped over, on in the direction of the step: the field shows what the sweeps follow.
        auto wrapped = [](int m) { return m < 0 ? 4 : (m > 4 ? 0 : m); };
        int mode = wrapped(state.trigger_mode + d);
        for (int tries = 0; tries < 4 && set_trigger(mode, state.trigger_level) != 0; ++tries)
            mode = wrapped(mode + (d < 0 ? -1 : 1));
        state.trigger_mode = static_cast<int16_t>(mode);
        follow_trigger_change();
        show_trigger_mode(state.trigger_mode);
        return;
    }
    case 4:
        if (in_view) return;
        state.hold_time = static_cast<uint16_t>(clamp(state.hold_time + 10 * d, 0, 9990));
        show_hold_time(state.hold_time);
        return;
    case 5:
        state.vert_pos = static_cast<int16_t>(clamp(state.vert_pos + d, -128, 127));
        show_vert_pos(state.vert_pos);
        show_trigger_level(state.trigger_level);
        state.redraw_flags |= redraw_vertical;
        apply_redraw_flags();
        build_row_table(0);
        return;
    case 6:
    case 7:
    case 8:
    case 9:
        move_cursor(field, d);
        return;
    default:
        break;
    }

    // Fields 10..14 end with the panel shown again, accepted or not, and a held sweep
    // redrawn at the new location.
    switch (field) {
    case 10:
        if (!in_view) {
            int n = state.divisions + d;
            if (n >= 10 && n <= divisions_limit()) state.divisions = static_cast<int16_t>(n);
            // At the expansion on: X2 takes 26 samples a division, not 50.
            state.sweep_size =
                static_cast<int16_t>(state.divisions * division_samples_at(state.dsp_mode));
            if (state.view_location > state.divisions - 10)
                state.view_location = static_cast<int16_t>(state.divisions - 10);
        }
        break;
    case 11: {
        int n = state.view_location + d;
        if (n >= 0 && n <= state.divisions - 10) state.view_location = static_cast<int16_t>(n);
        break;
    }
    case 12:
        if (!in_view)
            state.delay_samples =
                static_cast<uint16_t>(clamp(int(state.delay_samples) + d, 0, delay_limit()));
        break;
    case 13:
        if (!in_view)
            state.probe_factor = static_cast<int16_t>(clamp(state.probe_factor + d, 1, 10000));
        break;
    case 14:
        if (!in_view) {
            // Whole hundredths of a volt: steps of 0.01 and 0.1 added in float drift (a
            // thousand steps of 0.1 from 0 came to 99.999).
            double v = std::round((double(state.volt_offset) + d / 100.0) * 100.0) / 100.0;
            state.volt_offset = float(v < -1000.0 ? -1000.0 : (v > 1000.0 ? 1000.0 : v));
        }
        break;
    default:
        return;
    }
    show_settings();
    if (field >= 13 && !in_view) readings_follow_probe();
    if (held_or_view_only()) held_replot();
}

void toggle_log_view() {
    ViewSaved &saved = view_saved;
    if (!state.log_view) {
        state.log_view = 1;
        show_status(5);
        state.run_state |= run_held;
        saved.timebase_index = state.timebase_index;
        saved.vdiv_index = state.vdiv_index;
        saved.delay_samples = state.delay_samples;
        saved.divisions = state.divisions;
        saved.sweep_size = state.sweep_size;
        saved.view_location = state.view_location;
        saved.view_offset = state.view_offset;
        saved.vert_pos = state.vert_pos;
        saved.probe_factor = state.probe_factor;
        saved.volt_offset = state.volt_offset;
        saved.spectrum_mode = state.spectrum_mode;
        saved.dsp_mode = state.dsp_mode;
        for (int i = 0; i < 6; ++i) saved.readings[i] = *readings[i];
        std::memcpy(saved.spectrum, spectrum_db, sizeof saved.spectrum);
        saved.scale = spectrum_scale();
        std::memcpy(saved.title, state.title, sizeof state.title);
        std::memcpy(saved.help_line, state.help_line, sizeof state.help_line);
        exchange_view_buffer();
        if (state.disk_log) stop_disk_log();
        // No record shown yet: a header left from an earlier log view is not on the screen.
        view_header = ViewHeader{};
        const int counted = prepare_view_name(state.view_name) == 0 ? count_view_records() : -1;
        open_view_record(view_record);
        state.restart_sweep = 1;
        const int loaded = load_view_record(view_record, state.sample_buffer);
        show_view_record(loaded, false);
        // A read error cut the file short: the records after it are not shown as absent.
        if (loaded == -3 || counted == -2)
            show_view_unreadable(state.view_name);
        else if (loaded == -2)
            show_view_damage(view_record, false);
        // Nothing drawn: say why rather than leave the live screen standing under "Log View".
        else if (loaded == -1)
            show_view_missing(state.view_name, view_record, view_state != 0, view_last);
        clear_sample_counters();
        apply_redraw_flags();
        return;
    }
    state.log_view = 0;
    exchange_view_buffer();
    state.timebase_index = saved.timebase_index;
    state.vdiv_index = saved.vdiv_index;
    state.delay_samples = saved.delay_samples;
    state.divisions = saved.divisions;
    state.sweep_size = saved.sweep_size;
    state.view_location = saved.view_location;
    state.view_offset = saved.view_offset;
    state.vert_pos = saved.vert_pos;
    state.probe_factor = saved.probe_factor;
    state.volt_offset = saved.volt_offset;
    state.dsp_mode = saved.dsp_mode; // each record shows in its own
    show_dsp_mode(state.dsp_mode);
    for (int i = 0; i < 6; ++i) *readings[i] = saved.readings[i];
    std::memcpy(spectrum_db, saved.spectrum, sizeof saved.spectrum);
    std::memcpy(state.title, saved.title, sizeof state.title);
    std::memcpy(state.help_line, saved.help_line, sizeof state.help_line);
    if (state.spectrum_mode != saved.spectrum_mode) {
        state.spectrum_mode = saved.spectrum_mode;
        state.redraw_flags |= redraw_display_switched;
    }
    end_log_view();
    close_log_file();
    clear_disk_log();
    show_trigger_mode(state.trigger_mode);
    show_trigger_level(state.trigger_level);
    show_timebase(state.timebase_index);
    show_vdiv(state.vdiv_index);
    show_coupling(state.coupling);
    show_vert_pos(state.vert_pos);
    redraw_top_window();
    show_clock();
    if (!state.no_measure) show_measurements();
    // The graph as it was: the spectrum, or the graticule with the held sweep, which the
    // row table of the restored position draws again.
    if (state.spectrum_mode)
        plot_spectrum_on_scale(saved.scale);
    else
        draw_graticule();
    plot_step = erase_step = step_for_dsp_mode(state.dsp_mode); // the live mode's spacing
    build_row_table(0);
    state.redraw_flags |= redraw_clear_trace;
    apply_redraw_flags();
    // A sweep cut short by log view starts again; the display stays held.
    show_status(driver_lost ? status_no_driver : 4);
    redraw_settings_panel();
    move_highlights();
    show_trigger_level(state.trigger_level); // its marker beside the graph
}

// W: the export shows its own message on screen; its result is for the control port.
void key_export() {
    export_displayed_sweep();
}

// The keys in the order the help overlay and the README list them.
const KeyCommand key_commands[] = {
    {key_esc, "Esc", "end the program", key_esc_pressed, true},
    {' ', "Space", "hold the display (the sweep ends first); again: run", key_space, false},
    {'S', "S", "single sweep: one fresh sweep, then held", single_sweep, false},
    {'U', "U", "auto-set: range, time base, trigger (Esc or U: cancel)", key_auto_set, false},
    {'K', "K", "auto trigger: untriggered sweep after a wait", toggle_auto_trigger, false},
    {extended_key(scan_up), "Up", "select the field above", key_up, true},
    {extended_key(scan_down), "Down", "select the field below", key_down, true},
    {extended_key(scan_left), "Left", "change the selected field by -1", key_left, true},
    {extended_key(scan_right), "Right", "change the selected field by +1", key_right, true},
    {extended_key(scan_pgup), "PgUp", "change the selected field by -10", key_pgup, true},
    {extended_key(scan_pgdn), "PgDn", "change the selected field by +10", key_pgdn, true},
    {'T', "T", "select the volts field", key_select_volts, false},
    {'H', "H", "select the time field", key_select_time, false},
    {'A', "A", "AC coupling", key_ac, true},
    {'D', "D", "DC coupling", key_dc, false},
    {'F', "F", "time / spectrum display (again before it switches: back)", key_switch_display,
     true},
    {'B', "B", "begin spectrum averaging (to the spectrum)", key_begin_average, false},
    {'Q', "Q", "spectrum peak hold on/off (a second line)", toggle_peak_hold, false},
    {'O', "O", "persistence on/off (spectrum: keeps peaks)", toggle_persistence, false},
    {'C', "C", "dots or joined dots", key_connect, true},
    {'E', "E", "erase the trace and the kept traces", key_erase, true},
    {'P', "P", "fast time bases: DSP X2, X4, X8, X16, off", dsp_cycle, false},
    {'W', "W", "export the displayed sweep: CSV, and WAV for a time sweep", key_export, true},
    {'X', "X", "horizontal expansion Sweep X1, X2, X5", expansion_cycle, false},
    {'R', "R", "roll mode at slow time bases (any key ends)", enter_roll, false},
    {'L', "L", "log every sweep on/off; while held: log once", toggle_disk_log, false},
    {'V', "V", "log view on/off", toggle_log_view, true},
    {'+', "+", "log view: next record", key_next_record, true},
    {'-', "-", "log view: previous record", key_previous_record, true},
    {extended_key(scan_home), "Home", "log view: first record", key_first_record, true},
    {extended_key(scan_end), "End", "log view: last record", key_last_record, true},
    {'M', "M", "setup menu: titles, files, divisions, delay, offset", enter_setup, false},
    {'?', "?", "this key help (any key closes it)", show_key_help, true},
    {extended_key(scan_f1), "F1", "this key help", show_key_help, true},
    {0, "F12", "screenshot (PNG); window close acts as Esc", nullptr, true},
};
const int key_command_count = int(sizeof key_commands / sizeof key_commands[0]);

const KeyCommand *find_key_command(int code) {
    if (code == 0) return nullptr;
    for (const KeyCommand &k : key_commands)
        if (k.code == code) return &k;
    return nullptr;
}

void dispatch_key(int key) {
    const int code = key == 0 ? extended_key(read_key()) : std::toupper(key);
    const KeyCommand *command = find_key_command(code);
    if (!command || !command->run) return;
    clear_passing_message();
    // The key is seen, and refused: say so rather than leave the screen as it was.
    if (state.log_view && !command->in_log_view) {
        char text[48];
        std::snprintf(text, sizeof text, "%s: not in log view (V leaves it)", command->name);
        show_message(text);
        return;
    }
    command->run();
}
