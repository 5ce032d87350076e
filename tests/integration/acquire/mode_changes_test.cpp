// Leaving a mode gives the instrument back whole: log view and the setup menu restore what
// they set aside and redraw it; long sweeps, small buffers and a driver that dies are kept
// within what exists and shown. Against the driver's own service functions in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "in_process_link.h"
#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "platform/system/fake_files.h"
#include "tests/support/fake_clock.h"
#include "vstldrv/driver_state.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/main_loop.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/core/startup.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/peak_hold.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/dsp_expand.h"
#include "vistrel/dsp/measurements.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"
#include "vistrel/files/config_file.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/files/sweep_values.h"

namespace {

void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
        advance_fake_clock_ms(1);
        run_ticks(1);
    }
}

// Keys for the modal loops (setup menu, roll mode): every test of the queue lets the driver
// run a tick; the queued keys become waiting once `quiet_polls` tests have passed.
std::deque<int> queued;
int quiet_polls = 0;
int queue_waiting() {
    tick();
    if (quiet_polls > 0) {
        --quiet_polls;
        return 0;
    }
    return queued.empty() ? 0 : 1;
}
int queue_read() {
    if (queued.empty()) return key_esc;
    int k = queued.front();
    queued.pop_front();
    return k;
}
int queue_peek() {
    return quiet_polls == 0 && !queued.empty();
}
const KeyOps queue_keys = {queue_waiting, queue_read, queue_peek};

using Pixels = std::vector<uint8_t>;

// The screen as it looks: index 0 shows the background colour, as the bars of the text
// fields do.
Pixels screen() {
    const uint8_t *p = framebuffer_pixels();
    Pixels px(p, p + framebuffer_width() * framebuffer_height());
    for (uint8_t &v : px)
        if (v == 0) v = uint8_t(background_colour);
    return px;
}

void blank(Pixels &px, int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) px[size_t(y) * framebuffer_width() + x] = 255;
}

// The spectrum's polyline drawn once more in XOR: on, off.
void xor_spectrum_polyline() {
    open_window(window_graph);
    setcolor(trace_colour);
    setwritemode(XOR_PUT);
    for (int i = 1; i < spectrum_points; ++i)
        line(90 + 3 * i - 3, spectrum_rows[i - 1], 90 + 3 * i, spectrum_rows[i]);
}

// What must come back after a mode round trip.
struct Kept {
    int16_t timebase_index, vdiv_index, divisions, sweep_size, view_location, vert_pos;
    int16_t probe_factor, spectrum_mode, selected_field;
    int32_t view_offset;
    uint16_t delay_samples, time_sweep_size, sweep_target;
    float volt_offset;
    std::string title, help_line;
    std::vector<uint8_t> rows;
};

Kept kept() {
    const InstrumentState &s = state;
    return {s.timebase_index,
            s.vdiv_index,
            s.divisions,
            s.sweep_size,
            s.view_location,
            s.vert_pos,
            s.probe_factor,
            s.spectrum_mode,
            s.selected_field,
            s.view_offset,
            s.delay_samples,
            s.time_sweep_size,
            s.sweep_target,
            s.volt_offset,
            s.title,
            s.help_line,
            std::vector<uint8_t>(row_table[0], row_table[0] + 256)};
}

void expect_same(const Kept &a, const Kept &b, const char *name) {
    EXPECT_EQ(a.timebase_index, b.timebase_index) << name;
    EXPECT_EQ(a.vdiv_index, b.vdiv_index) << name;
    EXPECT_EQ(a.divisions, b.divisions) << name;
    EXPECT_EQ(a.sweep_size, b.sweep_size) << name;
    EXPECT_EQ(a.view_location, b.view_location) << name;
    EXPECT_EQ(a.view_offset, b.view_offset) << name;
    EXPECT_EQ(a.vert_pos, b.vert_pos) << name;
    EXPECT_EQ(a.probe_factor, b.probe_factor) << name;
    EXPECT_EQ(a.spectrum_mode, b.spectrum_mode) << name;
    EXPECT_EQ(a.selected_field, b.selected_field) << name;
    EXPECT_EQ(a.delay_samples, b.delay_samples) << name;
    EXPECT_EQ(a.time_sweep_size, b.time_sweep_size) << name;
    EXPECT_EQ(a.sweep_target, b.sweep_target) << name;
    EXPECT_EQ(a.volt_offset, b.volt_offset) << name;
    EXPECT_EQ(a.title, b.title) << name;
    EXPECT_EQ(a.help_line, b.help_line) << name;
    EXPECT_EQ(a.rows, b.rows) << name;
}

class ModeChanges : public ::testing::Test {
  protected:
    void start(uint16_t driver_buffer = 27680, const char *signal = "--signal=sawtooth",
               const char *freq = "--freq=7", const char *extra = nullptr) {
        clock_ops = &fake_clock;
        key_ops = &queue_keys;
        queued.clear();
        quiet_polls = 0;
        switch_pending = 0;
        files = &install_fake_files();
        const char *generator[] = {signal, freq, "--vpp=10", extra};
        ASSERT_EQ(in_process_driver_start(generator, extra ? 4 : 3, driver_buffer), 0);
        StartOptions options;
        start_instrument(options);
    }
    void TearDown() override {
        shut_down_instrument();
        in_process_driver_stop();
        restore_system_files();
        clock_ops = &system_clock;
        key_ops = nullptr;
    }

    FakeFiles *files = nullptr;

    // The 1 ms/div block time base in the spectrum display with peak hold on, held.
    void block_spectrum_held() {
        state.timebase_index = 15;
        change_field(1, 0);
        dispatch_key('F');
        if (peak_hold_on) dispatch_key('Q'); // an earlier case may have left it on
        dispatch_key('Q');
        steps(400);
        ASSERT_EQ(state.spectrum_mode, 1);
        dispatch_key(' ');
        until_held();
    }

    void steps(int n) {
        for (int i = 0; i < n; ++i) {
            acquire_step();
            tick();
        }
    }
    // Steps until the display is held with its sweep done.
    void until_held(int limit = 6000) {
        for (int i = 0; i < limit; ++i) {
            if (state.sweep_state == 2 && state.restart_sweep && state.run_state != 0 &&
                state.single_sweep == 0)
                return;
            acquire_step();
            tick();
        }
        ADD_FAILURE() << "never held";
    }

    // A record at another geometry, position, time base and title, and a spectrum record, in
    // REC.TXT; the view file is then REC.TXT.
    void write_records() {
        const InstrumentState live = state;
        prepare_log_name("REC.TXT");
        state.divisions = 30;
        state.sweep_size = 1500;
        state.vert_pos = 40;
        state.timebase_index = 5;
        std::snprintf(state.title, sizeof state.title, " JUDGE");
        open_log_file();
        write_signal_record();
        write_spectrum_record();
        close_log_file();
        state = live;
        std::snprintf(state.view_name, sizeof state.view_name, "REC.TXT");
        clear_disk_log();
    }

    // A cursor of each pair placed: "Time 1" at column 100, "Volts 1" at row 60.
    void place_cursors() {
        for (int i = 0; i < 10; ++i) move_cursor(7, 10);
        for (int i = 0; i < 6; ++i) move_cursor(6, -10);
    }
};

// Each case brings the instrument into a mode, takes a picture, makes the round trip and
// compares. A case that leaves a sweep to be taken again compares the screen without the
// trace (or spectrum), the status word and the measurements, which the new sweep redraws.
TEST_F(ModeChanges, round_trips_give_back_the_state_and_the_screen) {
    struct Case {
        const char *name;
        const char *enter; // how the mode is reached: "sweep", "held", "spectrum", "roll"
        const char *keys;  // main loop keys of the round trip; M's menu keys are queued
        bool fresh;        // a new sweep is taken after the round trip
    } cases[] = {
        {"log view from sweeping", "sweep", "VV", true},
        {"log view of both records from held", "held", "V+V", false},
        {"log view from the spectrum", "spectrum", "VV", true},
        {"log view after roll mode", "roll", "VV", false},
        {"setup from held", "held", "M0", false},
        {"setup left with Esc from sweeping", "sweep", "M\x1b", true},
    };
    for (const Case &c : cases) {
        start();
        write_records();
        std::string enter = c.enter;
        // Into the second sweep, with the first one's readings and clock on the screen.
        for (int i = 0; i < 6000 && state.sweep_state != -1; ++i) steps(1);
        steps(300);
        place_cursors();
        if (enter == "held") {
            dispatch_key(' ');
            until_held();
        } else if (enter == "spectrum") {
            dispatch_key('F');
            for (int i = 0; i < 8000 && !(state.spectrum_mode && spectrum_rows[0] != 255); ++i)
                steps(1);
            ASSERT_EQ(state.spectrum_mode, 1) << c.name;
            place_cursors();
            steps(200);
        } else if (enter == "roll") {
            quiet_polls = 1500;
            queued.push_back(' ');
            dispatch_key('R');
        }

        // The panel's rows overlap by a pixel, so its look depends on the order its fields
        // were drawn in: start from its own redraw, as the round trips end with.
        redraw_settings_panel();
        move_highlights();
        show_trigger_level(state.trigger_level);

        auto picture = [&]() {
            if (c.fresh && state.spectrum_mode) xor_spectrum_polyline();
            if (c.fresh && !state.spectrum_mode) erase_trace(trace_columns, 0);
            Pixels px = screen();
            if (c.fresh && state.spectrum_mode) xor_spectrum_polyline();
            if (c.fresh && state.spectrum_mode) {
                // A new spectrum may bring a new scale, and the level readouts with it.
                const Window &g = windows[window_graph], &k = windows[window_cursors];
                blank(px, g.x1, g.y1, g.x2, g.y2);
                blank(px, k.x1, k.y1, k.x2, k.y2);
            }
            if (c.fresh) {
                const Window &m = windows[window_measure];
                blank(px, m.x1, m.y1, m.x2, m.y2);
                const Window &p = windows[window_settings];
                const TextField &f = settings_values[settings_status_value];
                const int y = p.y1 + grid_y(window_settings, panel_style, f.row);
                blank(px, p.x1, y, p.x2, y + text_styles[panel_style].cell_height + 4);
                const Window &t = windows[window_top]; // the clock of the new sweep
                blank(px, t.x1 + grid_x(window_top, 2, 85), t.y1, t.x2,
                      t.y1 + text_styles[2].cell_height + 4);
            }
            return px;
        };
        const Kept before = kept();
        const Pixels before_screen = picture();
        const std::string keys = c.keys;
        if (keys[0] == 'M') queued.push_back(keys[1]);
        for (char k : keys) {
            if (keys[0] == 'M' && k != 'M') break;
            dispatch_key(k);
        }
        if (keys[0] == 'V') {
            EXPECT_EQ(state.log_view, 0) << c.name;
            EXPECT_NE(state.run_state & run_held, 0u) << c.name << ": the display stays held";
        }
        if (c.fresh && state.run_state != 0) {
            until_held();
            EXPECT_EQ(state.status_index, 4) << c.name;
        } else if (c.fresh) {
            for (int i = 0; i < 6000 && state.sweep_state != -1; ++i) steps(1);
        } else {
            EXPECT_EQ(state.status_index, 4) << c.name;
        }
        expect_same(before, kept(), c.name);
        const Pixels after_screen = picture();
        int differing = 0;
        int bx1 = 9999, by1 = 9999, bx2 = -1, by2 = -1;
        for (size_t i = 0; i < after_screen.size(); ++i) {
            if (after_screen[i] == before_screen[i]) continue;
            ++differing;
            int x = int(i) % framebuffer_width(), y = int(i) / framebuffer_width();
            bx1 = std::min(bx1, x), bx2 = std::max(bx2, x), by1 = std::min(by1, y),
            by2 = std::max(by2, y);
        }
        EXPECT_EQ(differing, 0) << c.name << " " << bx1 << "," << by1 << " " << bx2 << "," << by2;
        shut_down_instrument();
        in_process_driver_stop();
        restore_system_files();
    }
}

TEST_F(ModeChanges, h_and_t_move_every_highlight) {
    start();
    state.selected_field = 7;
    move_highlights();
    ASSERT_EQ(highlighted_cursor_label, 7);
    dispatch_key('H');
    EXPECT_EQ(highlighted_cursor_label, 0);
    EXPECT_EQ(cursor_time_labels[2].highlighted, 0);
    state.selected_field = 12;
    move_highlights();
    dispatch_key('T');
    EXPECT_EQ(highlighted_setting, 0);
    for (const TextField &f : settings_labels) EXPECT_EQ(f.highlighted, 0);
}

// 700 divisions of a 60000-sample buffer, viewed at division 660: the first sample shown is
// sample 33000, past the 16-bit range, plain and interpolated, held and switched.
TEST_F(ModeChanges, far_view_locations_stay_inside_the_sample_buffer) {
    start(60000);
    ASSERT_EQ(state.buffer_size, 60000);
    state.timebase_index = 15; // 1 ms/div: block sweeps
    change_field(1, 0);
    state.divisions = 700;
    state.sweep_size = 35000;
    state.view_location = 660;
    for (int dsp : {0, 1, 4}) {
        state.dsp_mode = int16_t(dsp);
        change_field(1, 0);
        // The key zeroed the counters: wait for a sweep fetched since.
        for (int i = 0; i < 400 && !(state.sweep_state == -1 && state.fetched > 0); ++i) steps(1);
        ASSERT_EQ(state.sweep_state, -1) << "dsp " << dsp;
        const int32_t offset = view_offset_for(660, state.expand_factor);
        EXPECT_EQ(state.view_offset, offset) << "dsp " << dsp;
        EXPECT_EQ(trace_rows[0][0], row_table[0][state.sample_buffer[offset]]) << "dsp " << dsp;
    }
    state.dsp_mode = 0;
    change_field(1, 0);
    for (int i = 0; i < 400 && !(state.sweep_state == -1 && state.fetched > 0); ++i) steps(1);
    dispatch_key(' ');
    until_held();
    change_field(11, -1); // the held replot at division 659
    EXPECT_EQ(trace_rows[0][0], row_table[0][state.sample_buffer[32950]]);
    dispatch_key('F');
    steps(3);
    EXPECT_EQ(state.spectrum_mode, 1);
    dispatch_key('F');
    steps(3);
    EXPECT_EQ(state.spectrum_mode, 0);
    EXPECT_EQ(trace_rows[0][0], row_table[0][state.sample_buffer[32950]]);
}

// A held sweep of 500 samples viewed at a location the sweep does not reach (the divisions
// were raised while held) shows only its own samples: what lies past them in the buffer is
// no part of it.
TEST_F(ModeChanges, a_held_sweep_is_replotted_only_as_far_as_it_goes) {
    start();
    dispatch_key(' ');
    until_held();
    ASSERT_EQ(state.sweep_request, 500);
    std::memset(state.sample_buffer + 501, 0, 1000);
    change_field(10, 10);
    for (int field : {11, 5}) { // the held replot at a new location, then at a new position
        change_field(field, 7);
        ASSERT_EQ(state.view_location, 7);
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(trace_rows[0][i] == row_nothing, i >= 150)
                << "field " << field << " column " << i;
    }
    // Nor do the log, the export and the control port give out more than the sweep brought.
    EXPECT_EQ(sweep_sample_count(), 500);
    int first = -1;
    EXPECT_EQ(given_sweep_samples(&first), 500);
    EXPECT_EQ(first, 0);
    // The next sweep is taken at the new length.
    dispatch_key('S');
    until_held();
    EXPECT_EQ(sweep_sample_count(), 1000);
}

// The lowest and highest rows the trace on screen reaches (the larger row first).
std::pair<int, int> trace_extremes() {
    int low = 0, high = 255;
    for (int i = 0; i < 500; ++i) {
        const int r = trace_rows[0][i];
        if (r == row_nothing) continue;
        low = std::max(low, r);
        high = std::min(high, r);
    }
    return {low, high};
}

// A range changed while the display is held redraws the held sweep as the same volts at the
// new range: its highest and lowest rows are those of a sweep then taken at that range, from
// a held sweep taken at 10 V/div and from ones taken at other ranges, clipped where a sweep
// taken there clips (the 10 Vpp sawtooth from 1 V/div on). Back at the range it was taken
// at, the sweep is drawn as it came.
TEST_F(ModeChanges, a_held_sweep_follows_a_new_range_as_a_sweep_taken_there) {
    start();
    dispatch_key(' ');
    until_held();
    for (int range : {1, 2, 4, 5}) {
        const int from = state.vdiv_index;
        change_field(0, range - from);
        ASSERT_EQ(state.vdiv_index, range);
        const auto held = trace_extremes();
        dispatch_key('S');
        until_held();
        ASSERT_EQ(state.taken_vdiv_index, range);
        const auto fresh = trace_extremes();
        EXPECT_NEAR(held.first, fresh.first, 2) << "from " << from << " to " << range;
        EXPECT_NEAR(held.second, fresh.second, 2) << "from " << from << " to " << range;
    }
    const std::vector<uint8_t> taken(trace_rows[0], trace_rows[0] + 500);
    change_field(0, -3);
    change_field(0, 3);
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), trace_rows[0]));
}

// A time base or expansion changed while the display is held draws the held sweep at its
// times on the new scale: where it reaches, it lies on the trace of a sweep then taken there
// (both triggered on the rising sawtooth at the same level), and it ends where it ends.
TEST_F(ModeChanges, a_held_sweep_is_drawn_at_its_times_on_a_new_time_scale) {
    struct Case {
        const char *name;
        int field_step; // on the time base field; 0: the X key
        int reach;      // columns the held sweep reaches
    } cases[] = {
        {"200 ms/div from 100 ms/div", -1, 250},
        {"50 ms/div from 100 ms/div", 1, 500},
        {"Sweep X2", 0, 500},
    };
    auto rows = [] { return std::vector<uint8_t>(trace_rows[0], trace_rows[0] + 500); };
    for (const Case &c : cases) {
        start();
        state.trigger_level = 0;
        change_field(3, 1); // slope +
        dispatch_key('S');
        until_held();
        ASSERT_EQ(state.timebase_index, 9) << c.name;
        if (c.field_step)
            change_field(1, c.field_step);
        else
            dispatch_key('X');
        const std::vector<uint8_t> held = rows();
        dispatch_key('S');
        until_held();
        const std::vector<uint8_t> fresh = rows();
        int drawn = 0, apart = 0;
        for (int i = 0; i < 500; ++i) { // sample indexes, plot_step columns apart
            if (held[i] == row_nothing) continue;
            ++drawn;
            // The sawtooth's fall lies between two samples: a column or two either side of it
            // may differ.
            if (std::abs(held[i] - fresh[i]) > 3) ++apart;
        }
        EXPECT_NEAR(drawn * plot_step, c.reach, plot_step + 1) << c.name;
        EXPECT_LE(apart, 8) << c.name;
        shut_down_instrument();
        in_process_driver_stop();
        restore_system_files();
    }
}

// A range changed while a streaming sweep is under way starts it again: no sweep is made of
// counts at two ranges, read as one. At 100 ms/div, 200 samples into the sweep, then held (the
// sweep ends first): every sample of the sweep is at 5 V/div, the sawtooth's +-5 V +-43 counts.
TEST_F(ModeChanges, a_hold_between_sweeps_after_a_range_change_draws_the_sweep_at_the_new_range) {
    // A range change, then Space in the hold-off after a sweep: the display holds that sweep,
    // taken at the old range, and no sweep comes to replace it. It stood at the old scale
    // under the new label (on the real program a 2 V p-p sine 4 divisions high at 1 V/div).
    start();
    for (int i = 0; i < 20000 && !(state.taken_vdiv_index == 0 && state.sweep_state != 0); ++i)
        steps(1);
    ASSERT_EQ(state.taken_vdiv_index, 0);
    change_field(0, 1);
    dispatch_key(' ');
    ASSERT_TRUE(sweep_on_hold());
    const auto held = trace_extremes();
    dispatch_key(' ');
    for (int i = 0; i < 20000 && !(state.taken_vdiv_index == 1 && state.sweep_state != 0); ++i)
        steps(1);
    ASSERT_EQ(state.taken_vdiv_index, 1);
    const auto fresh = trace_extremes();
    EXPECT_NEAR(held.first, fresh.first, 2);
    EXPECT_NEAR(held.second, fresh.second, 2);
}

TEST_F(ModeChanges, a_range_change_while_sweeping_takes_the_sweep_again_at_the_new_range) {
    start();
    for (int i = 0; i < 6000 && !(state.sweep_state == 0 && state.received >= 200); ++i) steps(1);
    ASSERT_GE(state.received, 200);
    change_field(0, 1);
    dispatch_key(' ');
    until_held();
    ASSERT_EQ(state.taken_vdiv_index, 1);
    for (int part : {0, 300}) { // where the change came, and after it
        int low = 255, high = 0;
        for (int i = part; i < part + 200; ++i) {
            low = std::min<int>(low, state.sample_buffer[i]);
            high = std::max<int>(high, state.sample_buffer[i]);
        }
        EXPECT_NEAR(high - low, 86, 4) << "samples " << part << "..";
    }
    EXPECT_NEAR(max_volts - min_volts, 10.0, 0.5);
}

// The same for the coupling: a DC-coupled sweep under way at A would keep the 5 V mean in the
// samples before the key (+21 counts at 10 V/div) under the AC label.
TEST_F(ModeChanges, a_coupling_change_while_sweeping_takes_the_sweep_again_at_the_new_coupling) {
    start(27680, "--signal=sawtooth", "--freq=7", "--offset=5");
    dispatch_key('D');
    for (int i = 0; i < 20000 &&
                    !(state.taken_coupling == 1 && state.sweep_state == 0 && state.received >= 200);
         ++i)
        steps(1);
    ASSERT_GE(state.received, 200);
    dispatch_key('A');
    dispatch_key(' ');
    until_held();
    ASSERT_EQ(state.taken_coupling, 0);
    for (int part : {0, 300}) {
        double sum = 0;
        for (int i = part; i < part + 200; ++i) sum += state.sample_buffer[i];
        EXPECT_NEAR(sum / 200, 128, 4) << "samples " << part << "..";
    }
    EXPECT_NEAR(mean_volts, 0, 0.5);
}

// A setting changed by a key or field, and the value the sweep taken after it notes in
// its taken field.
struct SettingChange {
    const char *name;
    void (*change)();
    int16_t InstrumentState::*taken;
    int16_t want;
};

// A hold between sweeps after a coupling or trigger change: the last sweep was taken at the
// old one, which nothing can redraw at the new one, so the sweep to come is taken and held.
// Held at once, the display kept a DC sweep under "AC" (a trigger at the old level under the
// new marker) for good.
TEST_F(ModeChanges, a_hold_between_sweeps_after_a_coupling_or_trigger_change_holds_a_new_sweep) {
    const SettingChange cases[] = {
        {"coupling", [] { dispatch_key('A'); }, &InstrumentState::taken_coupling, 0},
        // Trigger off: a triggered block sweep would wait for ever on the fake clock.
        {"trigger level", [] { change_field(2, 5); }, &InstrumentState::taken_trigger_level, 5},
    };
    // Space, and S, whose single sweep the end of the hold-off took for the sweep before it.
    for (int key : {' ', 'S'})
        for (const SettingChange &c : cases) {
            start(27680, "--signal=sawtooth", "--freq=700", "--offset=5");
            state.timebase_index = 15; // 1 ms/div: block sweeps
            change_field(1, 0);
            change_field(4, 10); // a hold-off of 100 ms
            dispatch_key('D');
            for (int i = 0; i < 20000 && !(state.sweep_state == -1 && state.taken_coupling == 1);
                 ++i)
                steps(1);
            ASSERT_EQ(state.sweep_state, -1) << c.name;
            c.change();
            dispatch_key(key);
            until_held();
            EXPECT_EQ(state.*c.taken, c.want) << c.name << ", key " << char(key);
            double sum = 0;
            for (int i = 0; i < 500; ++i) sum += state.sample_buffer[i];
            EXPECT_NEAR(sum / 500, c.want == 0 ? 128 : 149, 4) << c.name << ", key " << char(key);
            TearDown();
        }
}

// Space while a single sweep is to come runs the display again, as RUN does; it stayed held
// (held is the hold bit XOR the single sweep) until a second Space.
TEST_F(ModeChanges, space_after_a_single_sweep_asked_for_runs_the_display) {
    start(27680, "--signal=sawtooth", "--freq=700");
    state.timebase_index = 15;
    change_field(1, 0);
    change_field(4, 10);
    steps(50);
    dispatch_key('S');
    dispatch_key(' ');
    const uint32_t before = sweeps_measured;
    steps(3000);
    EXPECT_EQ(state.run_state, 0u);
    EXPECT_GE(sweeps_measured, before + 5);
}

// A streaming sweep that still waits for its trigger when the trigger changes is taken on
// the new one: its record and the queries say the trigger it followed, not the one it was
// started with (a level beyond the signal, then 0 %; or the auto trigger switched on).
TEST_F(ModeChanges, a_sweep_waiting_for_its_trigger_is_noted_with_the_trigger_it_follows) {
    const SettingChange cases[] = {
        {"level", [] { change_field(2, -50); }, &InstrumentState::taken_trigger_level, 0},
        {"auto trigger", [] { dispatch_key('K'); }, &InstrumentState::taken_auto_trigger, 1},
    };
    for (const SettingChange &c : cases) {
        start(); // 100 ms/div: streaming sweeps; the sawtooth spans +-16 % at 10 V/div
        if (state.auto_trigger) dispatch_key('K');
        while (state.trigger_mode != 1) change_field(3, 1);
        change_field(2, 50 - state.trigger_level);
        steps(3000);
        ASSERT_EQ(state.sweep_state, 2) << c.name << ": waits for 50 %";
        ASSERT_EQ(state.restart_sweep, 0) << c.name;
        c.change();
        dispatch_key(' ');
        until_held(20000);
        EXPECT_EQ(state.*c.taken, c.want) << c.name;
        TearDown();
    }
}

// While the display is held no sweep ends, yet the cursor readouts follow a new scale and
// expansion as soon as the loop has served the key.
TEST_F(ModeChanges, held_cursor_readouts_follow_the_scale_at_once) {
    start();
    place_cursors();
    dispatch_key(' ');
    until_held();
    const std::string volts = cursor_value_texts[0], time = cursor_value_texts[1];
    change_field(0, 1);
    dispatch_key('X');
    main_loop_turn();
    EXPECT_NE(volts, cursor_value_texts[0]);
    EXPECT_NE(time, cursor_value_texts[1]);
    const std::string shown[2] = {cursor_value_texts[0], cursor_value_texts[1]};
    update_readouts();
    EXPECT_EQ(shown[0], cursor_value_texts[0]);
    EXPECT_EQ(shown[1], cursor_value_texts[1]);
}

// X and C in a held spectrum display change what the next time sweep will be, not the
// spectrum on the screen: no time graticule is drawn over it.
TEST_F(ModeChanges, x_and_c_leave_a_held_spectrum_in_view) {
    start();
    state.timebase_index = 15; // 1 ms/div: block sweeps
    change_field(1, 0);
    dispatch_key('F');
    for (int i = 0; i < 400 && !state.spectrum_mode; ++i) steps(1);
    ASSERT_EQ(state.spectrum_mode, 1);
    dispatch_key(' ');
    until_held();
    auto graph = [] {
        const Pixels all = screen();
        const Window &g = windows[window_graph];
        Pixels px;
        for (int y = g.y1; y <= g.y2; ++y)
            for (int x = g.x1; x <= g.x2; ++x)
                px.push_back(all[size_t(y) * framebuffer_width() + x]);
        return px;
    };
    const Pixels before = graph();
    dispatch_key('X');
    dispatch_key('C');
    main_loop_turn();
    EXPECT_TRUE(graph() == before);
    EXPECT_EQ(state.dsp_mode, 6);
    // Back to the time display while held: the held sweep is drawn there, although C zeroed
    // the count of samples fetched.
    dispatch_key('F');
    steps(3);
    ASSERT_EQ(state.spectrum_mode, 0);
    for (int i = 0; i < 250; ++i) ASSERT_NE(trace_rows[0][i], row_nothing) << i;
}

// Log view left gives the spectrum display back on the scale it had, hold-off and all, not on
// one chosen afresh for the spectrum on it: a shallower spectrum inside the hold-off stays on
// the deeper scale before it.
TEST_F(ModeChanges, log_view_gives_the_spectrum_back_on_its_own_scale) {
    start();
    write_records();
    state.timebase_index = 15; // 1 ms/div: block sweeps
    change_field(1, 0);
    dispatch_key('F');
    for (int i = 0; i < 400 && !(state.spectrum_mode && spectrum_rows[0] != 255); ++i) steps(1);
    ASSERT_EQ(state.spectrum_mode, 1);
    dispatch_key(' ');
    until_held();
    const int16_t deep = range_high;
    for (float &v : spectrum_db) v *= 0.25f;
    plot_spectrum();
    ASSERT_EQ(range_high, deep) << "the hold-off keeps the scale";
    const SpectrumScale before = spectrum_scale();
    const Pixels screen_before = screen();
    dispatch_key('V');
    dispatch_key('+'); // the spectrum record, on a scale of its own
    dispatch_key('V');
    const SpectrumScale after = spectrum_scale();
    EXPECT_EQ(after.high, before.high);
    EXPECT_EQ(after.low, before.low);
    EXPECT_EQ(after.hold, before.hold);
    EXPECT_EQ(after.db_range, before.db_range);
    EXPECT_TRUE(screen() == screen_before);
}

// Spectrum peak hold across a range change: the held levels are the same volts at the new
// range, so a steady signal's held line lies on its spectrum, not 6 dB above it after
// 5 V/div -> 10 V/div (nor below it after 10 V/div -> 5 V/div, hidden by the new peaks).
TEST_F(ModeChanges, held_spectrum_peaks_follow_a_range_change) {
    start();            // 100 ms/div: 2 s spectrum sweeps, 14 periods of the 7 Hz sawtooth each
    change_field(0, 1); // 5 V/div
    dispatch_key('F');
    dispatch_key('Q');
    steps(7000);
    ASSERT_EQ(state.spectrum_mode, 1);
    change_field(0, -1); // 10 V/div
    steps(7000);
    int peak = 1;
    for (int k = 1; k < spectrum_bins; ++k)
        if (spectrum_db[k] > spectrum_db[peak]) peak = k;
    EXPECT_NEAR(held_db[peak], spectrum_db[peak], 1.0) << "bin " << peak;
}

// A driver buffer of 1000 samples cannot hold the spectrum's 1026: the switch is refused and
// said, at a streaming and at a block time base, and the time display sweeps on.
// A configuration file names its display: loading it puts that display on as F does, with its
// sweep length and its cursor panel, not only the flag (the spectrum was computed from a time
// sweep's length, under the time display's cursor labels).
TEST_F(ModeChanges, a_configuration_file_puts_its_display_on_as_f_does) {
    start();
    state.spectrum_mode = 1;
    ASSERT_EQ(save_config("SPEC"), 0);
    state.spectrum_mode = 0;
    ASSERT_EQ(save_config("TIME"), 0);
    steps(200);
    state.redraw_flags = 0;
    ASSERT_EQ(load_config("SPEC"), 0);
    EXPECT_EQ(state.spectrum_mode, 1);
    EXPECT_NE(state.redraw_flags & redraw_display_switched, 0);
    EXPECT_EQ(state.sweep_target, state.spectrum_sweep_size);
    steps(3000);
    EXPECT_EQ(state.sweep_request, state.spectrum_sweep_size);

    state.redraw_flags = 0;
    ASSERT_EQ(load_config("TIME"), 0);
    EXPECT_EQ(state.spectrum_mode, 0);
    EXPECT_NE(state.redraw_flags & redraw_display_switched, 0);
    EXPECT_EQ(state.sweep_request, state.time_sweep_size);
}

TEST_F(ModeChanges, spectrum_is_refused_when_the_buffer_cannot_hold_it) {
    start(1000);
    for (int tb : {9, 15}) {
        state.timebase_index = int16_t(tb);
        change_field(1, 0);
        for (int key : {'F', 'B'}) {
            show_message("");
            dispatch_key(key);
            EXPECT_EQ(switch_pending, 0) << "tb " << tb;
            EXPECT_NE(std::string(message_text()).find("buffer"), std::string::npos) << "tb " << tb;
            switch_pending = 1; // as a configuration file might leave it
            steps(1500);
            EXPECT_EQ(state.spectrum_mode, 0) << "tb " << tb;
            EXPECT_EQ(switch_pending, 0) << "tb " << tb;
            EXPECT_LE(state.sweep_request, 999) << "tb " << tb;
        }
        dispatch_key(' ');
        until_held();
        EXPECT_GE(state.received, state.sweep_request) << "the time display completes, tb " << tb;
        dispatch_key(' ');
    }
}

TEST_F(ModeChanges, a_driver_that_dies_is_shown_and_the_instrument_goes_on_viewing) {
    start();
    write_records();
    steps(200);
    in_process_driver_kill();
    // Found at the sweep's next poll of the driver, within 20 ms.
    for (int i = 0; i < 40 && !(state.run_state & run_no_driver); ++i) main_loop_turn();
    EXPECT_NE(state.run_state & run_no_driver, 0u);
    EXPECT_EQ(state.status_index, status_no_driver);
    EXPECT_NE(std::string(message_text()).find("Driver lost"), std::string::npos);
    // The message stands in inverse colours in the help line's place, its whole row inside
    // the top window (the frame below would cut a row under the help line).
    const Window &top = windows[window_top];
    const TextField &help = top_fields[top_label_count + top_value_help];
    const int y = top.y1 + grid_y(window_top, 2, help.row);
    EXPECT_LE(y + text_styles[2].cell_height - 1, top.y2);
    int bar = 0;
    const int rows = text_styles[2].cell_height;
    for (int r = y; r < y + rows; ++r)
        for (int x = top.x1; x < top.x1 + 100; ++x)
            bar += framebuffer_pixels()[r * framebuffer_width() + x] == trace_colour;
    EXPECT_GT(bar, 100 * rows / 2) << "most of the row is the message's bar";
    // Log view still works; leaving it shows the lost driver again.
    dispatch_key('V');
    EXPECT_EQ(state.status_index, 5);
    dispatch_key('V');
    EXPECT_EQ(state.status_index, status_no_driver);
    main_loop_turn();
    EXPECT_STRNE(message_text(), "");
}

// A driver that comes back (it was stopped for a while, or started again, perhaps on another
// input) is found again within the look interval: the instrument's settings go to it and
// sweeping goes on, at a time base it offers. One that cannot serve the instrument's buffer is
// said so and not used.
TEST_F(ModeChanges, a_driver_that_comes_back_is_found_again_and_sweeps) {
    struct Case {
        const char *what;
        int max_tb_index;
        uint16_t buffer_size;
        bool rejoined;
        int timebase_after;
    } cases[] = {
        {"the same driver", 19, 0, true, 17},
        {"another input, fewer time bases", 15, 0, true, 15},
        {"a smaller buffer", 19, 5000, false, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        state.timebase_index = 17;
        change_field(1, 0);
        steps(200);
        in_process_driver_kill();
        for (int i = 0; i < 40 && !(state.run_state & run_no_driver); ++i) main_loop_turn();
        ASSERT_NE(state.run_state & run_no_driver, 0u);
        // Still gone: looking again changes nothing.
        advance_fake_clock_ms(1500);
        main_loop_turn();
        EXPECT_NE(state.run_state & run_no_driver, 0u);
        EXPECT_NE(std::string(message_text()).find("Driver lost"), std::string::npos);

        in_process_driver_revive(c.max_tb_index, c.buffer_size);
        advance_fake_clock_ms(1500);
        main_loop_turn();
        EXPECT_EQ((state.run_state & run_no_driver) == 0, c.rejoined);
        EXPECT_EQ(state.timebase_index, c.timebase_after);
        EXPECT_EQ(state.buffer_size, 27680);
        if (!c.rejoined) {
            EXPECT_NE(std::string(message_text()).find("restart vistrel"), std::string::npos);
            EXPECT_EQ(state.status_index, status_no_driver);
            shut_down_instrument();
            continue;
        }
        EXPECT_STREQ(message_text(), "Driver found again");
        EXPECT_EQ(driver_state.timer_running, 1) << "the tick timer started again";
        EXPECT_EQ(state.timebase_max, c.max_tb_index);
        EXPECT_NE(state.status_index, status_no_driver);
        const uint32_t measured = sweeps_measured;
        for (int i = 0; i < 4000 && sweeps_measured < measured + 2; ++i) steps(1);
        EXPECT_GE(sweeps_measured, measured + 2) << "sweeps come again";
        shut_down_instrument();
    }
}

// P while held shows the held sweep in the new mode: the sweep as captured, interpolated by
// the mode's factor (as a sweep taken in it would be), and back as captured with DSP off. A
// spectrum taken from the held sweep takes it as captured, whatever mode the trace is in.
TEST_F(ModeChanges, the_dsp_key_shows_a_held_sweep_in_the_new_mode) {
    start(27680, "--signal=sine", "--freq=2000");
    change_field(10, 11);      // 21 divisions: the held sweep holds a spectrum's 1025 samples
    state.timebase_index = 15; // 1 ms/div: block sweeps, where the DSP modes apply
    change_field(1, 0);
    dispatch_key('S');
    until_held();
    ASSERT_EQ(state.taken_samples, 1050);
    const std::vector<uint8_t> raw(state.sample_buffer, state.sample_buffer + 1050);
    for (int mode : {1, 2, 3, 4, 0}) {
        dispatch_key('P');
        ASSERT_EQ(state.dsp_mode, mode);
        std::vector<uint8_t> expected = raw;
        if (mode != 0) {
            ASSERT_GE(dsp_expand(expected.data(), mode), 0);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), state.sample_buffer))
            << "DSP " << mode;
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(trace_rows[0][i], row_table[0][expected[size_t(i)]])
                << "DSP " << mode << ", column " << i;
        int first = -1;
        EXPECT_EQ(given_sweep_samples(&first), mode != 0 ? 500 : 1050) << "DSP " << mode;
    }
    dispatch_key('P'); // X2 again, then the spectrum
    std::vector<float> spectrum;
    {
        std::vector<uint8_t> interpolated(state.sample_buffer, state.sample_buffer + 1050);
        std::memcpy(state.sample_buffer, raw.data(), raw.size());
        compute_spectrum();
        spectrum.assign(spectrum_db, spectrum_db + spectrum_bins);
        std::memcpy(state.sample_buffer, interpolated.data(), interpolated.size());
    }
    dispatch_key('F');
    steps(3);
    ASSERT_EQ(state.spectrum_mode, 1);
    for (int k = 0; k < spectrum_bins; ++k) ASSERT_EQ(spectrum_db[k], spectrum[size_t(k)]) << k;
}

// A sweep of 20 divisions shown in a DSP mode is logged as captured (the 500 interpolated
// samples on screen share no spacing with the 500 after them), its record names the mode, and
// log view shows it in that mode, as it was live, whatever mode is on when V is pressed; the
// live mode is back after log view.
TEST_F(ModeChanges, a_dsp_sweep_is_logged_as_captured_and_viewed_in_its_own_mode) {
    start(27680, "--signal=sine", "--freq=2000");
    change_field(10, 10);      // 20 divisions
    state.timebase_index = 15; // 1 ms/div: block sweeps, where the DSP modes apply
    change_field(1, 0);
    change_field(3, 1); // slope +: the interpolation aligns on the trigger
    dispatch_key('S');
    until_held();
    ASSERT_EQ(state.taken_samples, 1000);
    const std::vector<uint8_t> raw(state.sample_buffer, state.sample_buffer + 1000);
    // The record's lines, without the CR LF.
    auto split_lines = [](const std::string &text) {
        std::vector<std::string> lines(1);
        for (char c : text) {
            if (c == '\n')
                lines.emplace_back();
            else if (c != '\r')
                lines.back() += c;
        }
        return lines;
    };
    const char *const marks[] = {"", "# DSP X2", "# DSP X4", "# DSP X8", "# DSP X16"};
    ASSERT_EQ(prepare_log_name("DSP.TXT"), 0);
    for (int mode : {1, 2, 3, 4}) {
        dispatch_key('P');
        ASSERT_EQ(state.dsp_mode, mode);
        const std::vector<uint8_t> live(trace_rows[0], trace_rows[0] + 500);
        const double seconds = sweep_seconds_per_sample();
        const int32_t mv = given_sweep_mv_per_division();
        files->files.erase("DSP.TXT");
        dispatch_key('L');
        steps(3);
        const std::vector<std::string> lines = split_lines(files->files["DSP.TXT"]);
        ASSERT_GE(lines.size(), 1024u) << "DSP " << mode;
        EXPECT_EQ(lines[5], "    15, time scale " + std::string(marks[mode]));
        EXPECT_EQ(lines[9], "  1000, # samples in sweep ");
        for (int i = 0; i < 1000; ++i) {
            char want[32];
            std::snprintf(want, sizeof want, "%8.4f", sample_volts(raw[size_t(i)], mv));
            ASSERT_EQ(lines[size_t(23 + i)], want) << "DSP " << mode << ", sample " << i;
        }
        // P to another mode first: the record still shows in its own.
        dispatch_key('P');
        const int other = state.dsp_mode;
        std::snprintf(state.view_name, sizeof state.view_name, "DSP.TXT");
        dispatch_key('V');
        ASSERT_EQ(state.log_view, 1);
        EXPECT_EQ(state.dsp_mode, mode);
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(trace_rows[0][i], live[size_t(i)]) << "DSP " << mode << ", column " << i;
        int first = -1;
        EXPECT_EQ(given_sweep_samples(&first), 500) << "DSP " << mode;
        EXPECT_DOUBLE_EQ(sweep_seconds_per_sample(), seconds);
        dispatch_key('V');
        EXPECT_EQ(state.dsp_mode, other);
        while (state.dsp_mode != mode) dispatch_key('P');
    }
}

// Log view draws a record as far as the record goes, whatever length the live sweep asks for:
// a live Sweep X2 asks for 260 samples, a record of 30 divisions at X1 fills the screen; at
// a view location past the live sweep's 500 samples the record is still drawn.
TEST_F(ModeChanges, log_view_draws_a_record_over_its_own_length) {
    start();
    write_records(); // 30 divisions, 1500 samples, Sweep X1
    dispatch_key('X');
    steps(200);
    ASSERT_EQ(state.dsp_mode, 6);
    ASSERT_EQ(state.sweep_request, 260);
    auto drawn = [] {
        int n = 0;
        for (int i = 0; i < 500; ++i) n += trace_rows[0][i] != row_nothing;
        return n;
    };
    dispatch_key('V');
    ASSERT_EQ(state.log_view, 1);
    EXPECT_EQ(state.dsp_mode, 0);
    EXPECT_EQ(drawn(), 500);
    change_field(11, 20); // the record's last 10 divisions, samples 1000 .. 1499
    ASSERT_EQ(state.view_location, 20);
    EXPECT_EQ(drawn(), 500);
    dispatch_key('V');
    EXPECT_EQ(state.dsp_mode, 6);
}

// A held sweep logged with L after its divisions, delay, trigger, coupling and probe changed says
// those it was taken with beside its samples, and the viewer shows it on those.
TEST_F(ModeChanges, a_held_sweep_is_logged_with_the_geometry_it_was_taken_at) {
    start();
    ASSERT_EQ(prepare_log_name("HELD.TXT"), 0);
    dispatch_key(' ');
    until_held();
    change_field(10, 10);
    change_field(12, 7);
    change_field(2, 30); // trigger level 30 %
    change_field(3, 2);  // slope -
    dispatch_key('D');
    dispatch_key('K');
    change_field(13, 9); // probe X10: the held sweep's readings follow it, and so does its record
    ASSERT_EQ(state.divisions, 20);
    ASSERT_EQ(state.trigger_mode, 2);
    dispatch_key('L');
    steps(3);
    const std::string &record = files->files["HELD.TXT"];
    for (const char *line :
         {"   10, # divisions in sweep", "  500, # samples in sweep", "    0, delay time",
          "    0, trigger mode #\r", "    0, trigger level", "    0, ac/dc mode", "  10, Probe X"})
        EXPECT_NE(record.find(line), std::string::npos) << line << " in\n" << record;
    EXPECT_EQ(state.trigger_level, 30);
    EXPECT_EQ(state.coupling, 1);
    std::snprintf(state.view_name, sizeof state.view_name, "HELD.TXT");
    dispatch_key('V');
    EXPECT_EQ(state.divisions, 10);
    dispatch_key('V');
    EXPECT_EQ(state.divisions, 20);
}

// Divisions lowered while a 20-division sweep is taken leave that sweep whole: its readings
// are of 1000 samples and its record says 20 divisions, and the export, WAV:DATA? and L gave
// only its first 500.
TEST_F(ModeChanges, divisions_lowered_during_a_sweep_leave_it_whole) {
    start();
    change_field(10, 10);
    for (int i = 0; i < 20000 && !(state.sweep_request == 1000 && state.sweep_state == 0 &&
                                   state.received >= 100);
         ++i)
        steps(1);
    ASSERT_EQ(state.sweep_request, 1000);
    change_field(10, -10);
    dispatch_key(' ');
    until_held(20000);
    EXPECT_EQ(state.taken_divisions, 20);
    EXPECT_EQ(sweep_sample_count(), 1000);
    int first = -1;
    EXPECT_EQ(given_sweep_samples(&first), 1000);
}

// Peak hold keeps the live spectrum's levels: records stepped through in log view, at the
// live time base with higher levels or at another one, neither enter them nor clear them.
TEST_F(ModeChanges, log_view_leaves_the_held_spectrum_peaks_alone) {
    start(27680, "--signal=sine", "--freq=2000");
    block_spectrum_held();
    const std::vector<float> held(held_db, held_db + spectrum_bins);
    ASSERT_GT(held[0], -1e29f);
    {
        const InstrumentState live = state;
        const std::vector<float> shown(spectrum_db, spectrum_db + 256);
        prepare_log_name("SPEC.TXT");
        open_log_file();
        for (float &v : spectrum_db) v += 40.0f;
        write_spectrum_record(); // the live time base, 40 dB higher
        state.timebase_index = 5;
        write_spectrum_record(); // another time base
        close_log_file();
        state = live;
        std::copy(shown.begin(), shown.end(), spectrum_db);
        std::snprintf(state.view_name, sizeof state.view_name, "SPEC.TXT");
        clear_disk_log();
    }
    dispatch_key('V');
    dispatch_key('+');
    dispatch_key('V');
    for (int k = 0; k < spectrum_bins; ++k) ASSERT_EQ(held_db[k], held[size_t(k)]) << k;
}

// A range change starts an average again: the average taken after it is of the new range
// alone, level with a spectrum then taken there without averaging, not between the two
// ranges' levels (10 V/div -> 5 V/div: 6 dB).
TEST_F(ModeChanges, a_range_change_starts_the_spectrum_average_again) {
    start(27680, "--signal=sine", "--freq=2000");
    state.timebase_index = 15; // 1 ms/div: block sweeps
    change_field(1, 0);
    dispatch_key('B');
    steps(400);
    ASSERT_EQ(state.spectrum_mode, 1);
    ASSERT_GE(average_count, 10);
    change_field(0, 1); // 5 V/div
    steps(400);
    int peak = 1;
    for (int k = 1; k < spectrum_bins; ++k)
        if (spectrum_db[k] > spectrum_db[peak]) peak = k;
    const float averaged = spectrum_db[peak];
    averaging = 0;
    steps(50);
    EXPECT_NEAR(averaged, spectrum_db[peak], 0.5) << "bin " << peak;
}

// The same for the coupling: the mean of a DC-coupled offset sine would stand in bin 0 of
// the average long after AC coupling took it away.
TEST_F(ModeChanges, a_coupling_change_starts_the_spectrum_average_again) {
    start(27680, "--signal=sine", "--freq=2000", "--offset=5");
    state.timebase_index = 15;
    change_field(1, 0);
    dispatch_key('D');
    dispatch_key('B');
    steps(400);
    ASSERT_EQ(state.spectrum_mode, 1);
    ASSERT_GE(average_count, 10);
    const float dc_averaged = spectrum_db[0];
    dispatch_key('A');
    steps(400);
    const float ac_averaged = spectrum_db[0];
    averaging = 0;
    steps(50);
    ASSERT_LT(spectrum_db[0], dc_averaged - 40) << "AC coupling removes the mean";
    // The coupling's own settling leaves a trace in the first sweeps, far under the mean.
    EXPECT_LT(ac_averaged, dc_averaged - 40);
}

// A configuration loaded in the spectrum display (the setup menu's) changes the range without
// a key. The sweeps after it are the spectrum's whole length (the file's sweep size is the
// time display's), and the average starts again: the line reads what the new range reads,
// not a mixture with the old range's sweeps or with older samples left in the buffer.
TEST_F(ModeChanges, a_configuration_loaded_in_the_spectrum_display_gives_its_own_levels) {
    start(27680, "--signal=sine", "--freq=2000");
    state.timebase_index = 15;
    change_field(1, 0);
    dispatch_key('F');
    steps(200);
    ASSERT_EQ(state.spectrum_mode, 1);
    state.vdiv_index = 2; // 2 V/div
    ASSERT_EQ(save_config("TWO"), 0);
    state.vdiv_index = 0; // 10 V/div: the line 14 dB lower
    change_field(0, 0);
    for (bool average : {false, true}) {
        SCOPED_TRACE(average ? "averaged" : "one sweep");
        if (average) dispatch_key('B');
        steps(400);
        ASSERT_EQ(state.vdiv_index, 0);
        if (average) {
            ASSERT_GE(average_count, 10);
        }
        ASSERT_EQ(load_config("TWO"), 0);
        ASSERT_EQ(state.vdiv_index, 2);
        steps(400);
        EXPECT_EQ(state.taken_samples, state.spectrum_sweep_size);
        EXPECT_EQ(averaging, average ? 1 : 0);
        int line = 1;
        for (int k = 1; k < spectrum_bins; ++k)
            if (spectrum_db[k] > spectrum_db[line]) line = k;
        // 5 V peak at 2 V/div; the line lies between bins 10 and 11 (within 1 dB of its top).
        const double want = 20 * std::log10(5.0 / 2.0) + 17.68;
        EXPECT_NEAR(spectrum_db[line], want, 1.0) << "bin " << line;
        state.vdiv_index = 0;
        change_field(0, 0);
    }
}

// A held spectrum stays on screen under a new time base until the next spectrum: its cursor
// frequencies, peak readout and axis stay those of the time base it was taken at, and so do
// its held peaks, which start again with the first spectrum at the new one.
TEST_F(ModeChanges, a_held_spectrum_keeps_its_own_time_base) {
    start(27680, "--signal=sine", "--freq=2000");
    block_spectrum_held();
    for (int i = 0; i < 10; ++i) move_cursor(7, 10); // a frequency cursor
    main_loop_turn();
    const std::string cursor = cursor_value_texts[1];
    const double hz = spectrum_peak_hz(nullptr);
    ASSERT_NEAR(hz, 2000, 100);
    const std::vector<float> held(held_db, held_db + spectrum_bins);
    change_field(1, 1); // 500 us/div
    main_loop_turn();
    plot_spectrum(); // as the setup menu's return draws it again
    EXPECT_EQ(std::string(cursor_value_texts[1]), cursor);
    EXPECT_EQ(spectrum_peak_hz(nullptr), hz);
    for (int k = 0; k < spectrum_bins; ++k) ASSERT_EQ(held_db[k], held[size_t(k)]) << k;
    dispatch_key(' ');
    for (int i = 0; i < 400 && state.taken_timebase_index != 16; ++i) steps(1);
    ASSERT_EQ(state.taken_timebase_index, 16);
    EXPECT_NEAR(spectrum_peak_hz(nullptr), 2000, 200);
    int peak = 1;
    for (int k = 1; k < spectrum_bins; ++k)
        if (held_db[k] > held_db[peak]) peak = k;
    EXPECT_NEAR(peak * spectrum_hz_per_bin(), 2000, 200) << "the held peaks start again";
}

// F back and forth while a spectrum sweep is held: the time display shows the held sweep, and
// the spectrum display comes back with the same spectrum at once, not at the next sweep.
TEST_F(ModeChanges, f_goes_back_and_forth_on_a_held_spectrum_sweep) {
    start(27680, "--signal=sine", "--freq=2000");
    block_spectrum_held();
    const std::vector<float> spectrum(spectrum_db, spectrum_db + spectrum_bins);
    for (int back : {0, 1}) {
        dispatch_key('F');
        steps(3);
        ASSERT_EQ(state.spectrum_mode, back) << "F to the " << (back ? "spectrum" : "time");
        ASSERT_NE(state.run_state, 0);
    }
    EXPECT_EQ(state.sweep_request, state.spectrum_sweep_size);
    for (int k = 0; k < spectrum_bins; ++k) ASSERT_EQ(spectrum_db[k], spectrum[size_t(k)]) << k;
}

} // namespace

namespace {

// A probe factor or offset changed while held left the readings (panel, MEAS:*, the L record)
// worked out with the old ones beside the new settings; they now read as measuring the held
// samples again at the new ones does.
TEST_F(ModeChanges, held_readings_follow_a_new_probe_factor_and_offset) {
    start(27680, "--signal=sine", "--freq=700", "--offset=2");
    state.timebase_index = 15; // 1 ms/div: block sweeps
    change_field(1, 0);
    steps(300);
    dispatch_key(' ');
    until_held();
    struct Step {
        int field, d;
    } changes[] = {{13, 9}, {14, 150}, {13, -5}, {14, -400}};
    for (const Step &c : changes) {
        change_field(c.field, c.d);
        const float got[] = {rms_volts, mean_volts, max_volts, min_volts, frequency_hz};
        measure_sweep();
        const float want[] = {rms_volts, mean_volts, max_volts, min_volts, frequency_hz};
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-4 * (1 + std::fabs(want[i])))
                << "reading " << i << " after field " << c.field << " by " << c.d;
        EXPECT_EQ(given_probe_factor(), state.probe_factor);
        EXPECT_EQ(given_volt_offset(), state.volt_offset);
    }
}

} // namespace
