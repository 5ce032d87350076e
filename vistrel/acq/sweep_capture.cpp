#include "vistrel/acq/sweep_capture.h"

#include <cstring>

#include "platform/system/clock.h"
#include "vistrel/acq/auto_trigger.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/measurement_panel.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/persistence.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/dsp_expand.h"
#include "vistrel/dsp/measurements.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"
#include "vistrel/files/clock_texts.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/files/sweep_values.h"
#include "vistrel/files/trend_log.h"

uint8_t switch_pending = 0;
uint32_t sweeps_measured = 0;
uint8_t driver_lost = 0;

int spectrum_display_asked() {
    if (state.log_view) return state.spectrum_mode != 0;
    return (state.spectrum_mode != 0) != (switch_pending != 0);
}

int spectrum_sweep_fits() {
    if (state.run_state & run_no_driver) return 1; // nothing is acquired
    const uint32_t needed = uint32_t(state.spectrum_sweep_size) + 1;
    return state.buffer_size >= needed && state.sample_buffer_bytes >= needed;
}

void refuse_spectrum() {
    show_message(spectrum_refusal);
}

void report_driver_lost() {
    // The driver stays, but nothing comes from its input any more: a sweep under way never
    // ends, and a single sweep is never taken (the control port ends its waits).
    if (driver_input_gone_unreported())
        show_message("The driver's input has gone: restart vstldrv to read it again", 1);
    const int lost = driver_link_lost();
    if (!lost) return;
    driver_lost = uint8_t(lost); // 1: looked for again (vistrel/acq/driver_rejoin)
    // No sweep is under way any more: nothing would ever end this one.
    state.sweep_state = 2;
    state.restart_sweep = 1;
    show_status(status_no_driver);
    show_message(lost == 2 ? "Driver serves another instrument: only log files can be viewed (V)"
                           : "Driver lost: looking for it again; V views log files",
                 1);
}

namespace {

// A switch into the spectrum display that the buffers cannot serve is refused, and the
// user told so; 1 when the switch may go ahead.
bool switch_allowed() {
    if (state.spectrum_mode || spectrum_sweep_fits()) return true;
    switch_pending = 0;
    refuse_spectrum();
    return false;
}

// The largest count that still fits the sample buffer from `at` on, and the driver's buffer:
// past its end the driver's read position wraps and would hand out the sweep's first samples
// again.
unsigned room_from(unsigned at, unsigned wanted) {
    unsigned end = state.sample_buffer_bytes;
    if (state.buffer_size > 0 && state.buffer_size < end) end = state.buffer_size;
    if (at >= end) return 0;
    unsigned room = end - at;
    return wanted < room ? wanted : room;
}

// A single sweep that the driver gave out untrue is taken again, a few times at most: it is
// what the user (or a client's *OPC?) waits for. So is one asked for while the untrue sweep
// before it held off (S while running holds after the sweep in progress). last_untrue: the
// block sweep just taken was untrue.
constexpr int single_retake_limit = 4;
int single_retakes = 0;
bool last_untrue = false;
bool sweep_unmeasured = false; // the sweep just taken is not measured: nor is it logged
// A single sweep asked for in a hold-off: the sweep before it is not the one asked for, so
// the end of that hold-off leaves it to come.
bool single_after_hold_off = false;

// The samples of the sweep asked for among those fetched (the driver writes one more).
int swept(unsigned fetched) {
    return int(fetched < state.sweep_request ? fetched : state.sweep_request);
}

// A sweep is measured unless the driver gave it out untrue; the last of a single sweep's
// retakes is measured all the same, as the sweep asked for.
bool measured_all_the_same(bool untrue) {
    return !untrue || (state.single_sweep != 0 && single_retakes >= single_retake_limit);
}

// The readings of a sweep just measured: counted, and a row of the trend.
void note_measured() {
    ++sweeps_measured;
    trend_add_row();
}

// Plots samples first .. first + n - 1 counted from view_offset (in columns first on), never
// past the end of the sample buffer.
void plot_from_view(int n, int first) {
    const int end = view_samples(state.view_offset, first + n);
    if (end > first) plot_trace(state.sample_buffer + state.view_offset, end - first, first, 0);
}

// The samples an interpolation wrote over, and where they lie (-1: none are kept, the buffer
// is as captured), so that a held sweep can be shown again in another mode or at another
// location, and transformed as captured.
constexpr int interpolated_samples = 500;
uint8_t raw_at_view[interpolated_samples];
int32_t raw_offset = -1;

// The interpolation reads 1024 >> mode samples and writes 500 from the view offset: it runs
// only where both lie inside the sample buffer.
void expand_at_view(int mode) {
    const int span = (1024 >> mode) > 500 ? (1024 >> mode) : 500;
    if (view_samples(state.view_offset, span) < span) {
        state.taken_dsp_mode = 0; // the samples stay as captured
        return;
    }
    uint8_t *p = state.sample_buffer + state.view_offset;
    std::memcpy(raw_at_view, p, interpolated_samples);
    raw_offset = state.view_offset;
    if (dsp_expand(p, mode) < 0) {
        raw_offset = -1;
        state.taken_dsp_mode = 0;
        return;
    }
    state.taken_dsp_mode = int16_t(mode);
}

void measure_and_show() {
    if (state.no_measure) return;
    show_status(2);
    measure_sweep();
    note_measured();
    show_measurements();
}

void spectrum_and_log() {
    show_status(2);
    compute_spectrum();
    plot_spectrum();
    if (state.disk_log) write_spectrum_record();
}

void back_to_time_display() {
    state.sweep_target = state.sweep_request = state.time_sweep_size;
    set_sweep_length(state.time_sweep_size);
    averaging = 0;
    draw_screen_frame(1);
}

} // namespace

void take_display(int spectrum) {
    if ((state.spectrum_mode != 0) == (spectrum != 0)) return;
    if (spectrum && !spectrum_sweep_fits()) {
        refuse_spectrum();
        return;
    }
    switch_pending = 0;
    state.redraw_flags |= redraw_display_switched;
    state.spectrum_mode = int16_t(spectrum != 0);
    if (state.spectrum_mode)
        state.sweep_target = state.spectrum_sweep_size;
    else
        back_to_time_display();
    state.restart_sweep = 1;
}

namespace {

void restart() {
    state.view_offset = view_offset_for(state.view_location, state.expand_factor);
    if (state.time_sweep_size != static_cast<uint16_t>(state.sweep_size)) {
        state.time_sweep_size = static_cast<uint16_t>(state.sweep_size);
        // The spectrum display keeps its own length: a geometry change made there takes
        // effect when the time display comes back.
        if (!state.spectrum_mode) state.sweep_target = state.time_sweep_size;
    }
    if (state.sweep_request != state.sweep_target) {
        if (!state.spectrum_mode) {
            draw_graticule();
            state.redraw_flags |= redraw_clear_trace;
        }
        state.sweep_request = state.sweep_target;
        set_sweep_length(state.sweep_request);
    }
    state.restart_sweep = 0;
    note_sweep_start();
    // A streaming sweep writes over the buffer from its start.
    if (!block_time_base()) {
        forget_raw_samples();
        erase_trace_persisting(500);
    }
    show_status(state.trigger_mode != 0 ? 0 : 1);
    start_sweep_auto(state.delay_samples);
    state.received = 0;
}

// In a DSP mode only the trace is interpolated. The readings and the spectrum take the sweep
// as captured, one sample per interval: the interpolation rewrites the 500 shown samples with
// ones 2^k times closer, which share no time scale with the samples around them, so measured
// or transformed after it they read wrong frequencies and levels.
//
// A sweep the driver gave out untrue (the machine held its capture up longer than the repair
// knows the signal across, on every retake) is drawn, the best there was, but not measured:
// its readings would be wrong, and the last true sweep's stand. Nor is it logged (its record
// would carry those readings beside other samples) or transformed: the spectrum, its average
// and its peak hold keep to true sweeps. The last of a single sweep's retakes is measured all
// the same, as the sweep asked for.
//
// A sweep that brought no samples (the source failed: a sound card unplugged, a sigrok device
// that ended) is taken again as an untrue one is, but never measured, transformed or logged:
// the buffer still holds the sweep before it, and its readings would pass for this one's.
void block_sweep() {
    const BlockFetch got =
        fetch_block_sweep(state.sample_buffer, room_from(0, state.sweep_request));
    state.fetched = static_cast<uint16_t>(got.fetched);
    const bool empty = got.fetched == 0;
    if (!empty) {
        forget_raw_samples();
        note_sweep_range(swept(got.fetched));
    }
    last_untrue = got.untrue || empty;
    const bool measure = !empty && measured_all_the_same(got.untrue);
    sweep_unmeasured = !measure;
    if (state.spectrum_mode) {
        // The clock first: the spectrum's record carries this sweep's time. Measured first
        // too, as a streaming sweep is: the record, the panel and MEAS then carry this
        // sweep's readings, not those of the last time-display sweep (taken maybe at another
        // range, coupling or signal).
        update_clock();
        if (measure) {
            measure_and_show();
            spectrum_and_log();
        }
    } else {
        if (!state.no_measure && measure) {
            show_status(2);
            measure_sweep();
            note_measured();
        }
        // A sweep that brought nothing leaves the one before it, interpolated already.
        const int mode = applied_dsp_mode(state.dsp_mode, state.timebase_index);
        if (!empty && interpolating_mode(mode)) expand_at_view(mode);
        erase_trace_persisting(500);
        plot_from_view(state.fetched, 0);
        state.received = static_cast<uint16_t>(state.received + state.fetched);
        if (!state.no_measure) show_measurements();
        update_clock();
    }
    state.sweep_state = 1;
}

// fetched: what the turn's poll brought into the buffer at state.received; untrue: the input
// lost frames among the sweep's samples so far. Returns 1 when the sweep completed (the
// millisecond counter was reset).
//
// A streaming sweep through such a loss is drawn, as it came, but taken as an untrue block
// sweep is: not measured, transformed or logged, and a single sweep taken again.
int streaming_sweep(unsigned fetched_now, bool untrue) {
    state.fetched = static_cast<uint16_t>(fetched_now);
    const unsigned received = state.received, fetched = state.fetched;
    const unsigned offset = state.view_offset > 0 ? unsigned(state.view_offset) : 0;
    if (received + fetched > offset) {
        if (received >= offset)
            plot_from_view(int(fetched), int(received - offset));
        else
            plot_from_view(int(received + fetched - offset), 0);
    }
    state.received = static_cast<uint16_t>(received + fetched);
    if (state.received >= state.sweep_request) {
        note_sweep_range(swept(state.received));
        state.sweep_state = 1;
        reset_ms_counter();
        last_untrue = untrue;
        const bool measure = measured_all_the_same(untrue);
        sweep_unmeasured = !measure;
        if (measure) measure_and_show();
        update_clock();
        if (state.spectrum_mode && measure) spectrum_and_log();
        return 1;
    }
    return 0;
}

// The driver serves the display live: a sweep asked for will come.
bool sweeps_can_come() {
    return !state.log_view && !driver_lost && (state.run_state & run_no_driver) == 0;
}

void held_step() {
    if (state.log_once != 0) {
        if (log_state != 2) open_log_file();
        show_disk_log();
        // The held display is logged as it stands: the spectrum in the spectrum display.
        if (state.spectrum_mode)
            write_spectrum_record();
        else
            write_signal_record();
        state.log_once = 0;
        close_log_file();
        clear_disk_log();
    }
    // The held sweep holds a spectrum's samples: a spectrum sweep held and shown in the time
    // display is one too (that display asks for fewer from the next sweep on).
    const int held = state.taken_samples >= 0 ? int(state.taken_samples) : int(state.sweep_request);
    if (switch_pending && switch_allowed() && held < state.spectrum_sweep_size &&
        !state.spectrum_mode && sweeps_can_come()) {
        // A time sweep is too short for a spectrum, and while held no sweep comes to replace
        // it: the spectrum display's sweep is taken, and held, as a single sweep is.
        take_display(1);
        if (state.redraw_flags) apply_redraw_flags();
        single_sweep_to_come();
        return;
    }
    // Back to the time display, the held sweep is shown as far as it goes.
    if (switch_pending && switch_allowed() &&
        (held >= state.spectrum_sweep_size || state.spectrum_mode)) {
        state.redraw_flags |= redraw_display_switched;
        switch_pending = 0;
        state.spectrum_mode = static_cast<int16_t>(!state.spectrum_mode);
        if (state.redraw_flags) apply_redraw_flags();
        if (state.spectrum_mode) {
            // The spectrum display's sweep length, as the switch at a sweep's end gives it.
            state.sweep_target = state.sweep_request = state.spectrum_sweep_size;
            set_sweep_length(state.sweep_request);
            show_status(2);
            // The transform takes the samples as captured.
            restore_raw_samples();
            compute_spectrum();
            plot_spectrum();
        } else {
            back_to_time_display();
            // The held sweep, as far as it goes: a key since it was taken (C, the setup menu,
            // log view) zeroed the count of samples fetched, not the samples.
            held_replot();
        }
    }
}

int64_t next_poll_ns = 0;
// When a hold-off under way can end at the earliest (0: none is known).
int64_t hold_off_look_ns = 0;
constexpr int64_t hold_end_poll_ns = 100000;
// A streaming sweep's samples are fetched once a frame of a moving trace, not at every
// sample: at 100 ms/div a poll then brings 17 samples, not one.
constexpr int64_t frame_poll_ns = moving_frame_ns;
// At the slow time bases the status word still follows the trigger within a tenth of a second.
constexpr int64_t longest_poll_ns = 100000000;

// The pause to the next poll of a sweep that still lacks `left` samples: its last sample
// is fetched as soon as it can have come (one interval's grace), so that the sweep's end,
// its readings and the hold-off do not wait for a whole frame.
int64_t poll_interval_ns(unsigned left) {
    const int64_t interval = time_base_interval_ns();
    int64_t ns = interval < frame_poll_ns ? frame_poll_ns : interval;
    if (ns > longest_poll_ns) ns = longest_poll_ns;
    const int64_t last_due = (int64_t(left) + 1) * interval;
    return last_due > 0 && last_due < ns ? last_due : ns;
}

bool display_held() {
    return (state.run_state ^ state.single_sweep) != 0;
}

} // namespace

int64_t acquire_next_ns() {
    // A held display whose last sweep has ended waits only for keys and commands, and they
    // end the main loop's wait themselves. A streaming sweep under way, or waiting for its
    // trigger, gains nothing before its next poll, held or not (a hold lets the sweep under
    // way end; a single sweep is one like any other); everything else (a restart, the
    // hold-off, a block capture) looks again at the next turn.
    if (state.sweep_state == 2 && state.restart_sweep && display_held()) return acquire_never;
    if (state.restart_sweep) return 0;
    if (state.sweep_state == -1 && hold_off_look_ns) return hold_off_look_ns;
    if (block_time_base()) return 0;
    if (state.sweep_state != 0 && state.sweep_state != 2) return 0;
    return next_poll_ns;
}

namespace {

// One step as the cycle defines it. Returns 1 when it ended the hold-off.
int acquire_step_once() {
    hold_off_look_ns = 0;
    if (state.sweep_state < 0) show_status(3);
    // State 2 is also what the driver reports while a started sweep waits for its trigger:
    // only a sweep that is due to restart stops here, one under way runs to its end.
    if (state.sweep_state == 2 && state.restart_sweep && display_held()) {
        held_step();
        return 0;
    }
    const bool restarted = state.restart_sweep != 0;
    if (restarted) restart();

    // A streaming sweep polls the driver in one request: state, new samples and the
    // millisecond counter, as they would come from three calls in a row. It gains at most a
    // sample per sample interval, and the screen shows at most a frame every 16 ms, so it is
    // not polled more often than either (nor less often than every 100 ms, so that the
    // status word follows the trigger). Between polls the status still shows the sweep going on
    // (a key may have written over it).
    SweepPoll poll;
    bool polled = false;
    int64_t polled_at = 0;
    if (state.sweep_state != -1) {
        if (block_time_base()) {
            state.sweep_state = static_cast<int16_t>(get_state());
        } else {
            const int64_t now = monotonic_ns();
            if (!restarted && now < next_poll_ns) {
                if (state.sweep_state == 0) show_sweeping_status();
                return 0;
            }
            polled_at = now;
            poll = poll_streaming_sweep(state.sample_buffer + state.received,
                                        room_from(state.received, state.sweep_request));
            state.sweep_state = static_cast<int16_t>(poll.state);
            polled = true;
            // A sweep under way lacks what this poll did not bring; one waiting for its
            // trigger lacks all of it.
            const unsigned had = state.sweep_state == 0 ? state.received + poll.fetched : 0;
            const unsigned left = state.sweep_request > had ? state.sweep_request - had : 0;
            next_poll_ns = now + poll_interval_ns(left);
        }
    }
    if (!block_time_base()) auto_trigger_release(state.sweep_state);
    if (state.sweep_state == 0) show_sweeping_status();

    if (block_time_base()) {
        if (state.sweep_state == 0 || state.sweep_state == 1) {
            block_sweep();
            if (auto_sweep) show_sweeping_status();
        }
    } else if (state.sweep_state == 0 || state.sweep_state == 1) {
        // The counter was reset when the sweep completed: the polled value is stale.
        if (streaming_sweep(poll.fetched, poll.untrue)) polled = false;
    }

    if (state.sweep_state == 1) {
        if (state.disk_log && !state.spectrum_mode && !sweep_unmeasured) write_signal_record();
        sweep_unmeasured = false;
        state.sweep_state = -1;
    }

    const int64_t asked_at = polled ? polled_at : monotonic_ns();
    unsigned ms = polled ? poll.ms : read_ms_counter();
    // The counter's next step ends this hold-off, and it comes within a millisecond at an
    // unknown moment: a block sweep looks for it a few times in that millisecond rather
    // than after the whole of the main loop's wait.
    if (state.sweep_state == -1 && ms == state.hold_time && block_time_base() && !display_held())
        acquire_due_ns = monotonic_ns() + hold_end_poll_ns;
    // The counter, read after asked_at, passes the hold time no sooner than hold_time - ms
    // milliseconds after it: the loop waits for keys until then rather than asking every
    // millisecond (thirty times a sweep at the fast time bases).
    if (state.sweep_state == -1 && ms < state.hold_time)
        hold_off_look_ns = asked_at + int64_t(state.hold_time - ms) * 1000000;
    if (state.sweep_state == -1 && ms > state.hold_time) {
        state.sweep_state = 2;
        state.restart_sweep = 1;
        const bool retake =
            state.single_sweep != 0 && last_untrue && single_retakes < single_retake_limit;
        single_retakes = retake ? single_retakes + 1 : 0;
        // A display switch made here leaves the single sweep to come: the sweep just taken
        // belongs to the display that goes (a spectrum display held on a time sweep showed
        // no spectrum, a time display held on a spectrum sweep no trace).
        const bool switching = switch_pending && switch_allowed();
        const bool single_to_come = single_after_hold_off && state.single_sweep != 0;
        single_after_hold_off = false;
        if (!retake && !switching && !single_to_come) state.single_sweep = 0;
        last_untrue = false;
        if (state.run_state != 0) show_status(4);
        if (switching) {
            state.redraw_flags |= redraw_display_switched;
            switch_pending = 0;
            state.spectrum_mode = static_cast<int16_t>(!state.spectrum_mode);
            if (state.spectrum_mode)
                state.sweep_target = state.spectrum_sweep_size;
            else
                back_to_time_display();
            // The sweep just taken is not one of the new display's: held, it would leave a
            // spectrum display with no spectrum (or a time display with no trace). The
            // display's first sweep is taken, and held.
            if ((state.run_state & run_held) && sweeps_can_come()) state.single_sweep = 1;
        }
        if (state.redraw_flags) apply_redraw_flags();
        return 1;
    }
    return 0;
}

} // namespace

int64_t acquire_due_ns = 0;

void forget_raw_samples() {
    raw_offset = -1;
}

uint8_t captured_sample(int32_t i) {
    if (!state.log_view && raw_offset >= 0 && i >= raw_offset &&
        i < raw_offset + interpolated_samples)
        return raw_at_view[i - raw_offset];
    return state.sample_buffer[i];
}

void restore_raw_samples() {
    if (raw_offset < 0 || state.log_view) return;
    if (view_samples(raw_offset, interpolated_samples) == interpolated_samples)
        std::memcpy(state.sample_buffer + raw_offset, raw_at_view, interpolated_samples);
    raw_offset = -1;
    state.taken_dsp_mode = 0;
}

void match_held_dsp_mode() {
    const int tb = state.taken_timebase_index;
    if (state.log_view || state.spectrum_mode || !state.sample_buffer || tb < 0) return;
    const int want = applied_dsp_mode(state.dsp_mode, tb);
    const bool interpolate = interpolating_mode(want);
    if (interpolate && want == state.taken_dsp_mode && raw_offset == state.view_offset) return;
    restore_raw_samples();
    if (interpolate)
        expand_at_view(want);
    else
        state.taken_dsp_mode = int16_t(want);
}

void single_sweep_to_come() {
    state.single_sweep = 1;
    if (state.sweep_state == -1) single_after_hold_off = true;
}

void restart_sweep_now() {
    // As the end of a hold-off leaves it.
    single_after_hold_off = false;
    state.sweep_state = 2;
    state.restart_sweep = 1;
    single_retakes = 0;
    last_untrue = false;
    clear_sample_counters();
}

void end_roll_chart() {
    // Left at state 2 with no restart due, the next step polled the driver's free-running
    // sweep as the one under way: a full chart made it complete at once, and it was measured
    // and noted afresh with whatever a key or command had set since the key that ended roll
    // mode (a range sent during roll mode relabelled the chart's volts); a chart short of
    // its length was filled up with samples taken after it, while held.
    if (state.received > 0 && state.received >= state.sweep_request) {
        measure_and_show();
        update_clock();
        if (state.disk_log) write_signal_record();
    }
    state.sweep_state = 2;
    state.restart_sweep = 1;
}

void follow_trigger_change() {
    if (!block_time_base() && state.sweep_state == 2 && !state.restart_sweep) note_sweep_trigger();
}

void acquire_step() {
    acquire_due_ns = 0;
    // A sweep that is due restarts in the step that ended its hold-off, not a turn later, so
    // that sweeps follow each other by the counter's 1 ms quantum and no more.
    if (acquire_step_once() && state.sweep_state == 2 && !display_held()) acquire_step_once();
}
