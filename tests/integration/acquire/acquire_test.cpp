// Sweep capture against the driver's own service functions in this process, with the
// driver's time advanced tick by tick and a clock that moves only when the program waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "in_process_link.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "tests/support/fake_clock.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/startup.h"
#include "vistrel/dsp/readings.h"
#include "platform/graphics/graphics.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/trace.h"
#include "platform/system/fake_files.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/files/sweep_values.h"
#include "vstldrv/driver_state.h"

namespace {

// One millisecond of the driver's time: the clock moves on and the tick runs.
void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
        advance_fake_clock_ms(1);
        run_ticks(1);
    }
}

// Keys for modal loops: each test of the queue lets the driver run one tick, and a key
// becomes waiting after a set number of tests.
int polls_before_key = -1;
int fake_waiting() {
    tick();
    if (polls_before_key < 0) return 0;
    return polls_before_key-- == 0;
}
int fake_read() {
    return ' ';
}
int fake_peek() {
    return 0;
}
const KeyOps fake_keys = {fake_waiting, fake_read, fake_peek};

class Acquire : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ops = &fake_clock;
        key_ops = &fake_keys;
        polls_before_key = -1;
        switch_pending = 0;
        const char *generator[] = {"--signal=sawtooth", "--freq=7", "--vpp=10"};
        ASSERT_EQ(in_process_driver_start(generator, 3), 0);
        StartOptions options;
        start_instrument(options);
    }
    void TearDown() override {
        shut_down_instrument();
        in_process_driver_stop();
        clock_ops = &system_clock;
        key_ops = nullptr;
    }

    // Steps until the processed sweep is holding off, running a tick before each step.
    int steps_until_holding_off(int limit) {
        for (int i = 0; i < limit; ++i) {
            acquire_step();
            if (state.sweep_state == -1) return i;
            tick();
        }
        return -1;
    }

    // n acquisition steps, a tick before each.
    void steps(int n) {
        for (int i = 0; i < n; ++i) {
            tick();
            acquire_step();
        }
    }
};

TEST_F(Acquire, streaming_sweep_fills_measures_and_holds_off_then_restarts) {
    EXPECT_EQ(state.timebase_index, 9);
    ASSERT_GE(steps_until_holding_off(2000), 0);
    EXPECT_GE(state.received, 500);
    for (int i = 0; i < 500; ++i) ASSERT_NE(trace_rows[0][i], 250) << "column " << i;
    // The hold-off of 30 ms runs on the driver's counter.
    for (int i = 0; i < 30; ++i) {
        tick();
        acquire_step();
        ASSERT_EQ(state.sweep_state, -1) << "tick " << i;
        EXPECT_EQ(state.status_index, 3);
    }
    // The step that ends the hold-off also starts the next sweep.
    tick();
    acquire_step();
    EXPECT_EQ(state.restart_sweep, 0);
    EXPECT_EQ(state.received, 0);
    EXPECT_NE(state.sweep_state, -1);
}

// A streaming sweep at 2 ms a sample is fetched a frame of a moving trace at a time (about
// 30 times a second), and its end is seen as soon as its last sample has come.
TEST_F(Acquire, a_streaming_sweep_is_fetched_a_frame_at_a_time_and_its_end_seen_at_once) {
    EXPECT_EQ(state.timebase_index, 9);
    for (int i = 0; i < 100 && state.sweep_state != 0; ++i) steps(1);
    ASSERT_EQ(state.sweep_state, 0);
    int fetches = 0, driver_done_ms = -1, seen_done_ms = -1;
    unsigned received = state.received;
    for (int ms = 0; ms < 2000 && seen_done_ms < 0; ++ms) {
        acquire_step();
        if (state.received != received) ++fetches;
        received = state.received;
        if (state.sweep_state == -1) seen_done_ms = ms;
        tick();
        if (driver_done_ms < 0 && driver_state.write_count >= driver_state.sweep_length)
            driver_done_ms = ms;
    }
    ASSERT_GE(driver_done_ms, 0);
    ASSERT_GE(seen_done_ms, 0);
    EXPECT_LE(seen_done_ms - driver_done_ms, 3);
    EXPECT_LE(fetches, 1000 / 33 + 4);
}

TEST_F(Acquire, hold_time_zero_restarts_once_the_counter_passes_zero) {
    state.hold_time = 0;
    ASSERT_GE(steps_until_holding_off(2000), 0);
    acquire_step();
    EXPECT_EQ(state.sweep_state, -1);
    tick();
    acquire_step();
    EXPECT_EQ(state.sweep_state, 2);
}

TEST_F(Acquire, space_during_a_sweep_lets_it_finish_then_holds) {
    for (int i = 0; i < 300; ++i) {
        acquire_step();
        tick();
    }
    dispatch_key(' ');
    EXPECT_EQ(state.status_index, 4);
    acquire_step();
    EXPECT_EQ(state.status_index, 1) << "the sweep goes on";
    // It goes on at its own pace: the loop waits for its next poll, not a millisecond.
    EXPECT_GT(acquire_next_ns(), monotonic_ns());
    ASSERT_GE(steps_until_holding_off(2000), 0);
    EXPECT_GE(state.received, 500);
    for (int i = 0; i < 40; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(state.status_index, 4);
    EXPECT_EQ(state.sweep_state, 2);
    // Held: the next steps start nothing.
    uint16_t received = state.received;
    for (int i = 0; i < 50; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(state.received, received);
    EXPECT_EQ(state.restart_sweep, 1);
    // Nothing to acquire until a key or a command comes.
    EXPECT_EQ(acquire_next_ns(), acquire_never);
}

// Holds the display once a sweep is under way.
void hold_during_sweep() {
    for (int i = 0; i < 10; ++i) {
        acquire_step();
        tick();
    }
    dispatch_key(' ');
}

TEST_F(Acquire, single_sweep_while_held_takes_one_sweep_and_freezes_again) {
    hold_during_sweep();
    ASSERT_GE(steps_until_holding_off(2000), 0);
    for (int i = 0; i < 40; ++i) {
        tick();
        acquire_step();
    }
    ASSERT_EQ(state.sweep_state, 2);
    ASSERT_EQ(acquire_next_ns(), acquire_never);
    dispatch_key('S');
    EXPECT_EQ(state.single_sweep, 1);
    EXPECT_NE(acquire_next_ns(), acquire_never);
    acquire_step();
    EXPECT_EQ(state.restart_sweep, 0) << "S lets the held cycle restart";
    ASSERT_GE(steps_until_holding_off(2000), 0);
    for (int i = 0; i < 40; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(state.single_sweep, 0);
    EXPECT_EQ(state.sweep_state, 2);
    EXPECT_EQ(state.status_index, 4);
}

// S in the middle of a streaming sweep: the sweep held is one taken after the key.
TEST_F(Acquire, single_sweep_while_sweeping_starts_a_fresh_one) {
    for (int i = 0; i < 1000 && state.received < 200; ++i) {
        acquire_step();
        tick();
    }
    ASSERT_GE(state.received, 200);
    dispatch_key('S');
    acquire_step();
    EXPECT_LT(state.received, 20) << "the sweep starts again";
    ASSERT_GE(steps_until_holding_off(2000), 0);
    EXPECT_GE(state.received, 500);
    for (int i = 0; i < 40; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(state.single_sweep, 0);
    EXPECT_EQ(state.status_index, 4);
}

TEST_F(Acquire, an_untrue_block_sweep_is_drawn_unmeasured_and_a_single_one_taken_again) {
    state.timebase_index = 14; // 2 ms per division, captured inside the start request
    set_time_base(state.timebase_index);
    state.hold_time = 0;
    state.restart_sweep = 1;
    // Block sweeps taken until the display holds after its last, or the steps run out: how
    // many.
    auto sweeps_until_held = [&](int steps) {
        int sweeps = 0;
        for (int i = 0; i < steps; ++i) {
            if (state.run_state && !state.single_sweep && state.sweep_state == 2) break;
            acquire_step();
            if (state.sweep_state == -1 && state.fetched == 500) {
                ++sweeps;
                state.fetched = 0;
            }
            tick();
        }
        return sweeps;
    };
    const uint32_t start = sweeps_measured;
    acquire_step();
    ASSERT_EQ(sweeps_measured, start + 1);
    in_process_sweeps_untrue(true);
    for (int i = 0; i < 20; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(sweeps_measured, start + 1) << "drawn, but the last true sweep's readings stand";
    for (int i = 0; i < 500; ++i) ASSERT_NE(trace_rows[0][i], 250) << i;
    // Held, a single sweep asked for: taken again while untrue, four times, and the last one
    // measured all the same.
    dispatch_key(' ');
    sweeps_until_held(100);
    ASSERT_EQ(state.sweep_state, 2);
    uint32_t before = sweeps_measured;
    dispatch_key('S');
    EXPECT_EQ(sweeps_until_held(400), 5);
    EXPECT_EQ(sweeps_measured, before + 1);
    // A retake that comes out true is the single sweep: the untrue first and it.
    dispatch_key('S');
    acquire_step();
    in_process_sweeps_untrue(false);
    EXPECT_EQ(sweeps_until_held(400), 2);
    EXPECT_EQ(sweeps_measured, before + 2);
    // Running, S in the hold-off of an untrue sweep: S holds after the sweep it comes in, and
    // that one was not measured, so a fresh one is taken.
    dispatch_key(' ');
    in_process_sweeps_untrue(true);
    for (int i = 0; i < 50 && state.sweep_state != -1; ++i) {
        tick();
        acquire_step();
    }
    ASSERT_EQ(state.sweep_state, -1);
    in_process_sweeps_untrue(false);
    state.fetched = 0;
    dispatch_key('S');
    EXPECT_EQ(sweeps_until_held(400), 1);
    EXPECT_EQ(sweeps_measured, before + 3);
}

TEST_F(Acquire, an_untrue_block_sweep_is_neither_logged_nor_transformed) {
    install_fake_files();
    state.timebase_index = 14;
    set_time_base(state.timebase_index);
    state.hold_time = 0;
    state.restart_sweep = 1;
    // Its record would carry the last true sweep's readings beside its own samples.
    dispatch_key('L');
    steps(20);
    const int32_t logged = log_records;
    EXPECT_GT(logged, 0);
    in_process_sweeps_untrue(true);
    steps(20);
    EXPECT_EQ(log_records, logged);
    in_process_sweeps_untrue(false);
    dispatch_key('L');
    // Nor does the spectrum's average (or its peak hold) take it in.
    dispatch_key('F');
    for (int i = 0; i < 200 && !state.spectrum_mode; ++i) steps(1);
    ASSERT_EQ(state.spectrum_mode, 1);
    dispatch_key('B');
    steps(20);
    const int16_t averaged = average_count;
    EXPECT_GT(averaged, 0);
    in_process_sweeps_untrue(true);
    steps(20);
    EXPECT_EQ(average_count, averaged);
    in_process_sweeps_untrue(false);
    steps(20);
    EXPECT_GT(average_count, averaged);
    restore_system_files();
}

// A block sweep in the spectrum display is measured as a time-display one is, so its readings
// (and its record's) follow the signal and the settings it was taken at.
TEST_F(Acquire, a_block_sweep_in_the_spectrum_display_is_measured) {
    state.timebase_index = 14;
    set_time_base(state.timebase_index);
    state.hold_time = 0;
    state.restart_sweep = 1;
    dispatch_key('F');
    for (int i = 0; i < 200 && !state.spectrum_mode; ++i) steps(1);
    ASSERT_EQ(state.spectrum_mode, 1);
    steps(5);
    const uint32_t start = sweeps_measured;
    // The 10 V sawtooth, shifted by 100 V.
    state.volt_offset = 100.0f;
    steps(20);
    EXPECT_GT(sweeps_measured, start);
    EXPECT_GT(min_volts, 90.0f);
    EXPECT_LT(max_volts, 110.0f);
}

// A sweep on the tick through which the input lost frames (a sound card's overrun) joins two
// stretches of signal: drawn, as it came, but taken as an untrue block sweep is.
TEST_F(Acquire, a_streaming_sweep_through_lost_frames_is_drawn_unmeasured_unlogged_retaken) {
    install_fake_files();
    state.timebase_index = 10; // 1 ms a sample, on the tick
    set_time_base(state.timebase_index);
    state.hold_time = 0;
    state.restart_sweep = 1;
    dispatch_key('L');
    // Steps until n sweeps have ended (each ends in its hold-off), or the display holds after
    // its last, or the steps run out: how many ended.
    auto sweeps_ended = [&](int n, int limit) {
        int ended = 0;
        for (int i = 0; i < limit && ended < n; ++i) {
            if (state.run_state && !state.single_sweep && state.sweep_state == 2) break;
            const bool holding_off = state.sweep_state == -1;
            tick();
            acquire_step();
            if (state.sweep_state == -1 && !holding_off) ++ended;
        }
        return ended;
    };
    ASSERT_EQ(sweeps_ended(1, 2000), 1);
    uint32_t measured = sweeps_measured;
    int32_t logged = log_records;
    ASSERT_EQ(sweeps_ended(2, 2000), 2);
    EXPECT_EQ(sweeps_measured, measured + 2);
    EXPECT_EQ(log_records, logged + 2);

    in_process_sweeps_untrue(true);
    ASSERT_EQ(sweeps_ended(1, 2000), 1); // under way when the input began to lose frames
    measured = sweeps_measured;
    logged = log_records;
    ASSERT_EQ(sweeps_ended(2, 2000), 2);
    EXPECT_EQ(sweeps_measured, measured) << "drawn, but the last true sweep's readings stand";
    EXPECT_EQ(log_records, logged);
    for (int i = 0; i < 500; ++i) ASSERT_NE(trace_rows[0][i], 250) << i;
    dispatch_key('L');

    // Held, a single sweep asked for: taken again while untrue, four times, and the last one
    // measured all the same.
    dispatch_key(' ');
    sweeps_ended(2, 2000);
    ASSERT_EQ(state.sweep_state, 2);
    measured = sweeps_measured;
    dispatch_key('S');
    EXPECT_EQ(sweeps_ended(10, 8000), 5);
    EXPECT_EQ(sweeps_measured, measured + 1);
    in_process_sweeps_untrue(false);
    restore_system_files();
}

TEST_F(Acquire, a_block_sweep_that_brings_no_samples_is_not_measured) {
    state.timebase_index = 14;
    set_time_base(state.timebase_index);
    state.hold_time = 0;
    state.restart_sweep = 1;
    const uint32_t start = sweeps_measured;
    acquire_step();
    ASSERT_EQ(sweeps_measured, start + 1);
    const float rms = rms_volts;
    // The buffer still holds that sweep: measured again, it would read as a fresh one.
    in_process_captures_fail(true);
    for (int i = 0; i < 20; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(sweeps_measured, start + 1);
    // A single sweep is taken again a few times, then ends unmeasured.
    dispatch_key(' ');
    for (int i = 0; i < 100 && !(state.run_state && state.sweep_state == 2); ++i) {
        tick();
        acquire_step();
    }
    dispatch_key('S');
    for (int i = 0; i < 400 && state.single_sweep; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(state.single_sweep, 0);
    EXPECT_EQ(sweeps_measured, start + 1);
    EXPECT_EQ(rms_volts, rms);
    in_process_captures_fail(false);
}

TEST_F(Acquire, display_switches_only_after_the_hold_off) {
    for (int i = 0; i < 100; ++i) {
        acquire_step();
        tick();
    }
    dispatch_key('F');
    ASSERT_GE(steps_until_holding_off(2000), 0);
    EXPECT_EQ(state.spectrum_mode, 0);
    for (int i = 0; i < 40 && state.sweep_state == -1; ++i) {
        tick();
        acquire_step();
    }
    EXPECT_EQ(state.spectrum_mode, 1);
    EXPECT_EQ(state.sweep_target, 1025);
}

TEST_F(Acquire, held_switch_waits_for_a_sweep_long_enough_for_the_spectrum) {
    hold_during_sweep();
    ASSERT_GE(steps_until_holding_off(2000), 0);
    for (int i = 0; i < 40; ++i) {
        tick();
        acquire_step();
    }
    ASSERT_EQ(state.sweep_request, 500);
    // The held 500 samples are too few for a spectrum, and while held no sweep comes: the
    // spectrum display takes a sweep of its own length, and holds it.
    dispatch_key('F');
    acquire_step();
    EXPECT_EQ(state.spectrum_mode, 1);
    EXPECT_EQ(switch_pending, 0);
    EXPECT_EQ(state.single_sweep, 1);
    EXPECT_EQ(state.sweep_target, state.spectrum_sweep_size);
}

TEST_F(Acquire, view_location_skips_the_first_samples_of_a_streaming_sweep) {
    state.divisions = 20;
    state.sweep_size = 1000;
    state.view_location = 2;
    state.restart_sweep = 1;
    acquire_step();
    EXPECT_EQ(state.view_offset, 100);
    while (state.received <= 100) {
        for (int i = 0; i < 500; ++i) ASSERT_EQ(trace_rows[0][i], 250) << state.received;
        tick();
        acquire_step();
    }
    EXPECT_NE(trace_rows[0][0], 250);
    EXPECT_EQ(trace_rows[0][0], row_table[0][state.sample_buffer[100]]);
}

TEST_F(Acquire, roll_mode_keeps_the_latest_samples_with_the_newest_at_column_499) {
    state.divisions = 20;
    state.sweep_size = 1000;
    polls_before_key = 2 * 1300; // 2 ms per sample: 1300 samples
    dispatch_key('R');
    EXPECT_EQ(state.received, 1000);
    EXPECT_EQ(state.view_offset, 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(trace_rows[0][i], row_table[0][state.sample_buffer[500 + i]]) << i;
    // A sawtooth of 7 Hz rises through about 71 samples: the buffer is one unbroken stream.
    int breaks = 0;
    for (int i = 1; i < 1000; ++i)
        if (state.sample_buffer[i] + 40 < state.sample_buffer[i - 1]) ++breaks;
    EXPECT_LE(breaks, 16);
    EXPECT_GE(breaks, 12);
    EXPECT_EQ(state.status_index, 4) << "roll mode ends held";
}

// Roll mode ends held on its chart: a full chart is measured then, and neither kind is
// taken again afterwards. The driver's free-running sweep behind the chart is no sweep: a
// range set after the key that ended roll mode (a command held while it ran) relabelled the
// chart's volts at the next step, and a short chart was filled up with later samples.
TEST_F(Acquire, a_roll_chart_is_held_as_it_ended_and_measured_when_full) {
    struct Case {
        int samples; // taken before the key, at 2 ms a sample
        bool measured;
    };
    for (const Case c : {Case{700, true}, Case{120, false}}) {
        SCOPED_TRACE(c.samples);
        if (state.run_state != 0) dispatch_key(' ');
        for (int i = 0; i < 3000 && state.sweep_state != 0; ++i) {
            tick();
            acquire_step();
        }
        const uint32_t before = sweeps_measured;
        const int16_t range = state.vdiv_index;
        polls_before_key = 2 * c.samples;
        dispatch_key('R');
        const uint16_t chart = state.received;
        ASSERT_EQ(chart, c.measured ? 500 : c.samples);
        EXPECT_EQ(sweeps_measured, before + (c.measured ? 1 : 0));
        change_field(0, range > 0 ? -1 : 1);
        for (int i = 0; i < 1500; ++i) {
            tick();
            acquire_step();
        }
        EXPECT_EQ(state.taken_vdiv_index, range);
        EXPECT_EQ(state.taken_samples, chart);
        EXPECT_EQ(sweep_sample_count(), chart);
        EXPECT_EQ(sweeps_measured, before + (c.measured ? 1 : 0));
        change_field(0, range > 0 ? 1 : -1);
    }
}

// A key source whose waits sleep to their deadline, the driver ticking through them, and a
// key after a set time: counts the waits.
int64_t key_at_ns = 0;
int waits = 0;
int fake_wait_until(int64_t until) {
    ++waits;
    if (until > key_at_ns) until = key_at_ns;
    while (monotonic_ns() < until) tick();
    return monotonic_ns() >= key_at_ns;
}
int fake_wait_ms() {
    return fake_wait_until(monotonic_ns() + 1000000);
}
const KeyOps sleeping_keys = {fake_wait_ms, fake_read, fake_peek, fake_wait_until};

TEST_F(Acquire, roll_mode_at_slow_time_bases_waits_for_its_samples_not_every_millisecond) {
    // Interval in ms of the time base, most waits in 2 s: a frame's (16 ms) at most where the
    // samples come faster; where they come slower, a few a sample and those of 100 ms at
    // most that let a stop signal in.
    const struct {
        int timebase_index, interval_ms, most_waits;
    } cases[] = {{9, 2, 130}, {6, 20, 210}, {4, 100, 60}, {2, 400, 60}};
    state.divisions = 20;
    state.sweep_size = 1000; // holds the 2 s at 2 ms a sample
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timebase_index);
        state.timebase_index = int16_t(c.timebase_index);
        set_time_base(state.timebase_index);
        key_ops = &sleeping_keys;
        waits = 0;
        const int64_t began = monotonic_ns();
        key_at_ns = began + 2000000000;
        dispatch_key('R');
        key_ops = &fake_keys;
        EXPECT_LE(waits, c.most_waits);
        // Every sample that came before the key is on the chart, less those of the chart's
        // start (its first sample comes some 10 ms after the key R here, as it did with a
        // fetch every millisecond).
        EXPECT_GE(state.received + 1, (key_at_ns - began - 20000000) / (c.interval_ms * 1000000));
        EXPECT_LE(state.received, 2000 / c.interval_ms + 1);
        dispatch_key(' ');
    }
}

// The hold-off runs on the driver's millisecond counter: the main loop may wait for keys
// until the counter can have passed the hold time, and no longer.
TEST_F(Acquire, a_hold_off_is_waited_out_in_one_wait_that_ends_before_it_does) {
    for (int index : {9, 14}) {
        SCOPED_TRACE(index);
        state.timebase_index = int16_t(index);
        set_time_base(state.timebase_index);
        state.restart_sweep = 1;
        ASSERT_GE(steps_until_holding_off(3000), 0);
        // Held, the step that ends the hold-off starts no sweep: the state shows the end.
        state.run_state = 1;
        const int64_t next = acquire_next_ns();
        EXPECT_GE(next - monotonic_ns(), 28000000) << "the hold-off of 30 ms";
        int steps = 0;
        int64_t step_at = 0;
        while (state.sweep_state == -1 && steps < 100) {
            tick();
            step_at = monotonic_ns();
            acquire_step();
            ++steps;
        }
        EXPECT_NE(state.sweep_state, -1);
        EXPECT_LE(next, step_at) << "the hold-off ended before the wait did";
        state.run_state = 0;
    }
}

} // namespace

namespace {

int count_records(const std::string &path, char kind = 'O') {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    int records = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (line[0] == 'S' && line[1] == kind) ++records;
    std::fclose(f);
    return records;
}

TEST_F(Acquire, log_presses_while_held_write_the_held_sweep_once) {
    char tmpl[] = "/tmp/vistrel-log-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string name = dir + "/LOG.TXT";
    ASSERT_EQ(prepare_log_name(name.c_str()), 0);
    hold_during_sweep();
    ASSERT_GE(steps_until_holding_off(2000), 0);
    for (int i = 0; i < 40; ++i) {
        tick();
        acquire_step();
    }
    ASSERT_EQ(state.sweep_state, 2);
    dispatch_key('L');
    dispatch_key('l');
    EXPECT_EQ(state.disk_log, 0);
    acquire_step();
    acquire_step();
    EXPECT_EQ(count_records(name), 1);
    EXPECT_EQ(state.log_once, 0);

    // A held spectrum is logged once as a spectrum, at once, not left for the time display.
    state.spectrum_mode = 1;
    dispatch_key('L');
    acquire_step();
    EXPECT_EQ(count_records(name, 'S'), 1);
    EXPECT_EQ(count_records(name), 1);
    EXPECT_EQ(state.log_once, 0);
}

TEST_F(Acquire, block_sweep_is_interpolated_before_it_is_plotted_and_measured) {
    state.timebase_index = 14; // 2 ms per division, captured inside the start request
    set_time_base(state.timebase_index);
    state.dsp_mode = 2;
    state.restart_sweep = 1;
    acquire_step();
    EXPECT_EQ(state.sweep_state, -1);
    EXPECT_EQ(state.fetched, 500);
    // X4: 125 captured samples spread over the 500 columns, so neighbours differ little.
    int jumps = 0;
    for (int i = 1; i < 500; ++i)
        if (std::abs(trace_rows[0][i] - trace_rows[0][i - 1]) > 20) ++jumps;
    EXPECT_LE(jumps, 4);
    for (int i = 0; i < 500; ++i) ASSERT_NE(trace_rows[0][i], 250) << i;
}

} // namespace

namespace {

std::vector<uint8_t> graph_pixels() {
    const Window &w = windows[0];
    const uint8_t *p = framebuffer_pixels();
    std::vector<uint8_t> out;
    for (int y = w.y1; y <= w.y2; ++y)
        for (int x = w.x1; x <= w.x2; ++x) out.push_back(p[y * framebuffer_width() + x]);
    return out;
}

// Scrolling redraws the chart by XOR from the row history: erasing what is left must give
// back the bare graticule, with no stray point or segment anywhere.
TEST_F(Acquire, roll_mode_scrolling_leaves_nothing_behind_when_erased) {
    for (int dsp_mode : {0, 6, 5}) {
        state.dsp_mode = static_cast<int16_t>(dsp_mode);
        state.divisions = 20;
        state.sweep_size = static_cast<int16_t>(dsp_mode == 0 ? 1000 : dsp_mode == 6 ? 520 : 220);
        state.run_state = 0;
        state.sweep_state = 0;
        state.spectrum_mode = 0;
        // The graticule's ticks take the colour in force, which the R key's status word
        // leaves: draw the reference the same way.
        show_status(6);
        draw_graticule();
        const std::vector<uint8_t> bare = graph_pixels();
        show_status(4);
        polls_before_key = 2 * 1300;
        dispatch_key('R');
        EXPECT_NE(graph_pixels(), bare) << "mode " << dsp_mode;
        erase_trace(500, 0);
        const std::vector<uint8_t> left = graph_pixels();
        std::string where;
        int stray = 0;
        const int width = windows[0].x2 - windows[0].x1 + 1;
        for (size_t i = 0; i < left.size(); ++i)
            if (left[i] != bare[i] && ++stray <= 6)
                where += " (" + std::to_string(i % width) + "," + std::to_string(i / width) + ")";
        EXPECT_EQ(stray, 0) << "mode " << dsp_mode << ":" << where;
        dispatch_key(' ');
    }
}

} // namespace
