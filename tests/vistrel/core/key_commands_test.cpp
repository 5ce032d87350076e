// Key commands on the instrument state, in view-only mode (no driver: nothing is sent) on a
// headless screen.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "platform/system/fake_files.h"
#include "tests/support/fake_clock.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/key_table.h"
#include "vistrel/core/main_loop.h"
#include "vistrel/core/startup.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/top_window.h"
#include "vistrel/files/log_report.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/log_writer.h"

namespace {

class Keys : public ::testing::Test {
  protected:
    void SetUp() override {
        // A runtime folder of our own: no driver answers there.
        char tmpl[] = "/tmp/vistrel-keys-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        clock_ops = &fake_clock;
        key_ops = nullptr;
        reset_instrument_state();
        StartOptions options;
        start_instrument(options);
        ASSERT_TRUE(state.run_state & run_no_driver);
        // Nothing sweeps in view-only mode, so the status never reads "Sweep".
        ASSERT_EQ(state.status_index, 4);
    }
    void TearDown() override {
        shut_down_instrument();
        clock_ops = &system_clock;
    }
    void select(int field) {
        state.selected_field = static_cast<int16_t>(field);
        move_highlights();
    }
    void key(int scan) {
        // An extended key is 0 and its scan code; the fake keyboard holds the scan code.
        pending_scan = scan;
        key_ops = &scan_keys;
        dispatch_key(0);
        key_ops = nullptr;
    }

    static int pending_scan;
    static int scan_waiting() { return 1; }
    static int scan_read() { return pending_scan; }
    static constexpr KeyOps scan_keys = {scan_waiting, scan_read, scan_waiting};
    std::string dir;
};
int Keys::pending_scan = 0;

TEST_F(Keys, field_steps_clamp_wrap_and_refuse) {
    struct Case {
        const char *name;
        int field, scan;
        int16_t *value;
        int start, want;
    } cases[] = {
        {"volts right at 50 mV", 0, scan_right, &state.vdiv_index, 7, 7},
        {"volts left at 10 V", 0, scan_left, &state.vdiv_index, 0, 0},
        {"time base left at 0", 1, scan_left, &state.timebase_index, 0, 0},
        {"time base right at the top", 1, scan_right, &state.timebase_index, 19, 19},
        {"trigger level pgdn near the top", 2, scan_pgdn, &state.trigger_level, 95, 100},
        {"trigger mode wraps up", 3, scan_right, &state.trigger_mode, 4, 0},
        {"trigger mode wraps down", 3, scan_left, &state.trigger_mode, 0, 4},
        {"vertical pgup near the bottom", 5, scan_pgup, &state.vert_pos, -125, -128},
        {"probe pgup at 5", 13, scan_pgup, &state.probe_factor, 5, 1},
        {"divisions below 10 refused", 10, scan_left, &state.divisions, 10, 10},
        {"location beyond the sweep refused", 11, scan_right, &state.view_location, 0, 0},
    };
    for (const Case &c : cases) {
        *c.value = static_cast<int16_t>(c.start);
        select(c.field);
        key(c.scan);
        EXPECT_EQ(*c.value, c.want) << c.name;
    }

    struct {
        int scan;
        unsigned start, want;
    } hold[] = {{scan_pgup, 50, 0}, {scan_pgdn, 9950, 9990}, {scan_right, 0, 10}};
    select(4);
    for (auto c : hold) {
        state.hold_time = static_cast<uint16_t>(c.start);
        key(c.scan);
        EXPECT_EQ(state.hold_time, c.want) << c.start;
    }
    select(12);
    state.delay_samples = 5;
    key(scan_pgup);
    EXPECT_EQ(state.delay_samples, 0);
    select(14);
    state.volt_offset = 999.95f;
    key(scan_pgdn);
    EXPECT_FLOAT_EQ(state.volt_offset, 1000.0f);
    // Many steps land on the hundredths they add up to, as the panel shows them.
    state.volt_offset = 0;
    for (int i = 0; i < 1000; ++i) key(scan_pgdn);
    EXPECT_FLOAT_EQ(state.volt_offset, 100.0f);
    for (int i = 0; i < 863; ++i) key(scan_pgup);
    for (int i = 0; i < 7; ++i) key(scan_left);
    EXPECT_FLOAT_EQ(state.volt_offset, 13.63f);
}

TEST_F(Keys, divisions_change_sets_sweep_size_and_lowers_location) {
    state.max_divisions = 40;
    state.divisions = 20;
    state.view_location = 8;
    select(10);
    for (int i = 0; i < 5; ++i) key(scan_left);
    EXPECT_EQ(state.divisions, 15);
    EXPECT_EQ(state.sweep_size, 750);
    EXPECT_EQ(state.view_location, 5);
    // Expanded, the sweep keeps the expansion's samples a division.
    for (int dsp_mode : {6, 5}) {
        state.dsp_mode = int16_t(dsp_mode);
        key(scan_right);
        EXPECT_EQ(state.sweep_size, state.divisions * (dsp_mode == 6 ? 26 : 11));
    }
}

TEST_F(Keys, expansion_cycle_and_dsp_key) {
    state.divisions = 12;
    const char *labels[] = {"Sweep X2", "Sweep X5", "Sweep X1"};
    const int sizes[] = {12 * 26, 12 * 11, 12 * 50};
    for (int i = 0; i < 3; ++i) {
        dispatch_key('x');
        EXPECT_STREQ(dsp_mode_labels[state.dsp_mode], labels[i]);
        EXPECT_EQ(state.sweep_size, sizes[i]);
    }
    state.dsp_mode = 2;
    dispatch_key('X');
    EXPECT_EQ(state.dsp_mode, 5);

    // P only steps the DSP mode at a block time base.
    state.dsp_mode = 0;
    state.timebase_index = 9;
    state.redraw_flags = 0;
    dispatch_key('P');
    EXPECT_EQ(state.dsp_mode, 0);
    EXPECT_TRUE(state.redraw_flags & redraw_dsp_mode);
    state.timebase_index = 14;
    const int sequence[] = {1, 2, 3, 4, 0};
    for (int want : sequence) {
        dispatch_key('p');
        EXPECT_EQ(state.dsp_mode, want);
    }
    state.dsp_mode = 6;
    dispatch_key('P');
    EXPECT_EQ(state.dsp_mode, 0);
}

TEST_F(Keys, refusals_while_held_or_in_view_only_mode) {
    // R needs a running display: view-only mode counts as held.
    dispatch_key('R');
    EXPECT_NE(state.status_index, 6);
    // Space twice leaves the hold bit as it was.
    uint16_t before = state.run_state;
    dispatch_key(' ');
    dispatch_key(' ');
    EXPECT_EQ(state.run_state, before);
    // H and T move only the marker.
    dispatch_key('h');
    EXPECT_EQ(state.selected_field, 1);
    dispatch_key('T');
    EXPECT_EQ(state.selected_field, 0);
    // Esc ends the loop at the end of the turn.
    running = 1;
    dispatch_key(27);
    EXPECT_EQ(running, 0);
}

TEST_F(Keys, coupling_and_dots) {
    dispatch_key('d');
    EXPECT_EQ(state.coupling, 1);
    dispatch_key('a');
    EXPECT_EQ(state.coupling, 0);
    dispatch_key('c');
    EXPECT_EQ(state.connect_dots, 0);
    EXPECT_EQ(state.restart_sweep, 1);
}

// A log whose middle record lost a line: + and - step over it to the whole records.
TEST_F(Keys, view_steps_over_a_damaged_record) {
    FakeFiles &disk = install_fake_files();
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    for (int tb : {12, 13, 14}) {
        state.timebase_index = int16_t(tb);
        ASSERT_EQ(write_signal_record(), 0);
    }
    close_log_file();
    std::string &text = disk.files["LOG.TXT"];
    const size_t second = text.find("SO, 00002");
    const size_t probe = text.find("Probe X", second);
    const size_t line = text.rfind('\n', probe) + 1;
    text.erase(line, text.find('\n', probe) + 1 - line);
    std::snprintf(state.view_name, sizeof state.view_name, "LOG.TXT");
    view_record = 0;
    state.timebase_index = 9;

    dispatch_key('V');
    EXPECT_EQ(view_record, 0);
    EXPECT_EQ(state.timebase_index, 12);
    dispatch_key('+');
    EXPECT_EQ(view_record, 2);
    EXPECT_EQ(state.timebase_index, 14);
    dispatch_key('-');
    EXPECT_EQ(view_record, 0);
    EXPECT_EQ(state.timebase_index, 12);
    dispatch_key('V');
    restore_system_files();
}

// + onto a last record cut in its samples: the damage is named, and the record on the screen
// stays whole in the buffer (the trace, the readings, W and WAV:DATA? are of one record).
TEST_F(Keys, view_keeps_the_record_shown_whole_when_the_next_is_cut_in_its_samples) {
    FakeFiles &disk = install_fake_files();
    ASSERT_EQ(prepare_log_name("CUT.TXT"), 0);
    state.sweep_size = 10;
    for (int level : {200, 50}) {
        std::memset(state.sample_buffer, level, 10);
        ASSERT_EQ(write_signal_record(), 0);
    }
    close_log_file();
    std::string &text = disk.files["CUT.TXT"];
    size_t cut = text.size() - 1;
    for (int lines = 0; lines < 4; ++lines) cut = text.rfind('\n', cut - 1);
    text.resize(cut + 1);
    std::snprintf(state.view_name, sizeof state.view_name, "CUT.TXT");
    view_record = 0;
    clear_log_failure();

    dispatch_key('V');
    EXPECT_STREQ(log_report_text(), "");
    dispatch_key('+');
    EXPECT_STREQ(log_report_text(), "Log record 1 damaged: + and - go on to the next whole record");
    EXPECT_STREQ(top_fields[9].text, "log swp=00000");
    EXPECT_EQ(view_header.number, 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(state.sample_buffer[i], 200) << i;
    dispatch_key('V');
    restore_system_files();
}

// Every record of a single log longer than 16 bits count is reached: End and Home cross it in
// one key, + and - step past record 32767, and the record shown is named by its own number.
TEST_F(Keys, view_reaches_every_record_of_a_long_single_log) {
    FakeFiles &disk = install_fake_files();
    ASSERT_EQ(prepare_log_name("LONG.TXT"), 0);
    state.sweep_size = 1;
    ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    const std::string one = disk.files["LONG.TXT"];
    std::string &text = disk.files["LONG.TXT"];
    for (int n = 1; n < 32770; ++n) text += one;
    std::snprintf(state.view_name, sizeof state.view_name, "LONG.TXT");
    clear_log_failure();

    const int end = 256 + scan_end, home = 256 + scan_home; // extended keys
    struct {
        int key, record;
        const char *shown;
    } steps[] = {
        {'V', 0, "log swp=00000"},     {end, 32769, "log swp=32769"}, {'+', 32769, "log swp=32769"},
        {'-', 32768, "log swp=32768"}, {'-', 32767, "log swp=32767"}, {'-', 32766, "log swp=32766"},
        {'+', 32767, "log swp=32767"}, {'+', 32768, "log swp=32768"}, {home, 0, "log swp=00000"},
        {'-', 0, "log swp=00000"},     {end, 32769, "log swp=32769"}};
    for (const auto &s : steps) {
        if (s.key < 256)
            dispatch_key(s.key);
        else
            key(s.key - 256);
        EXPECT_EQ(view_record, s.record) << s.key;
        EXPECT_STREQ(top_fields[9].text, s.shown) << s.key;
    }
    EXPECT_STREQ(log_report_text(), "");
    dispatch_key('V');
    restore_system_files();
}

// Log view with nothing to show, and L with no usable log name, say so on the screen rather
// than leave it as it was (or show "Disk Log" over a log that is never written).
TEST_F(Keys, view_and_log_keys_say_when_there_is_nothing_to_do) {
    FakeFiles &disk = install_fake_files();
    disk.files["EMPTY.TXT"] = "";
    disk.files["GAP.000"] = disk.files["GAP.002"] = "no record\n";
    struct {
        const char *view_name;
        int plus_presses;
        const char *shown;
    } cases[] = {
        {"VSTLLOG", 0, "No log to view: VSTLLOG"},
        {"EMPTY.TXT", 0, "No log records in EMPTY.TXT"},
        {"GAP", 1, "Log record 1 not found in GAP"},
    };
    for (const auto &c : cases) {
        std::snprintf(state.view_name, sizeof state.view_name, "%s", c.view_name);
        view_record = 0;
        dispatch_key('V');
        for (int i = 0; i < c.plus_presses; ++i) dispatch_key('+');
        EXPECT_EQ(state.status_index, 5) << c.view_name;
        EXPECT_STREQ(log_report_text(), c.shown);
        dispatch_key('V');
    }

    ASSERT_EQ(prepare_log_name(""), -1);
    for (int held : {0, 1}) {
        state.run_state = uint16_t(held ? run_held : 0);
        clear_log_failure();
        dispatch_key('L');
        EXPECT_EQ(state.disk_log, 0) << held;
        EXPECT_EQ(state.log_once, 0) << held;
        EXPECT_STREQ(log_report_text(), no_log_name_text) << held;
    }
    state.run_state = run_no_driver;
    dispatch_key('R'); // nothing rolls without the driver
    EXPECT_STREQ(message_text(), "Roll mode needs the driver");
    EXPECT_NE(state.status_index, 6);
    restore_system_files();
}

// A key that does nothing in log view says so on the message line, for as long as a passing
// message stands; what it would have changed stays as it was.
TEST_F(Keys, keys_refused_in_log_view_say_so) {
    install_fake_files();
    ASSERT_EQ(prepare_log_name("VIEW.TXT"), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    std::snprintf(state.view_name, sizeof state.view_name, "VIEW.TXT");
    view_record = 0;
    dispatch_key('V');
    ASSERT_EQ(state.status_index, 5);
    ASSERT_STREQ(message_text(), "");
    int refused = 0;
    for (int i = 0; i < key_command_count; ++i) {
        const KeyCommand &k = key_commands[i];
        if (k.in_log_view || k.code < 32 || k.code > 126) continue;
        SCOPED_TRACE(k.name);
        const InstrumentState before = state;
        dispatch_key(k.code == ' ' ? ' ' : std::tolower(k.code));
        EXPECT_EQ(message_text(), std::string(k.name) + ": not in log view (V leaves it)");
        EXPECT_EQ(state.log_view, 1);
        EXPECT_EQ(state.run_state, before.run_state);
        EXPECT_EQ(state.disk_log, before.disk_log);
        EXPECT_EQ(state.selected_field, before.selected_field);
        EXPECT_EQ(state.status_index, 5);
        ++refused;
    }
    EXPECT_GE(refused, 10);
    // A key that works in log view takes the message away.
    dispatch_key('+');
    EXPECT_EQ(view_record, 1);
    EXPECT_STREQ(message_text(), "");
    dispatch_key('V');
    restore_system_files();
}

// A disk error part way through the view file is said, at V and at the record it cuts off,
// rather than shown as a shorter log.
TEST_F(Keys, view_says_when_the_log_cannot_be_read) {
    FakeFiles &disk = install_fake_files();
    ASSERT_EQ(prepare_log_name("EIO.TXT"), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    const std::string &text = disk.files["EIO.TXT"];
    disk.fail_read_from = long(text.find("SO, 00002") + 40);
    std::snprintf(state.view_name, sizeof state.view_name, "EIO.TXT");
    view_record = 0;
    dispatch_key('V');
    EXPECT_EQ(view_record, 0);
    EXPECT_STREQ(log_report_text(), "Cannot read log: EIO.TXT");
    clear_log_failure();
    dispatch_key('+');
    EXPECT_STREQ(log_report_text(), "Cannot read log: EIO.TXT");
    dispatch_key('V');
    restore_system_files();
}

// Without a driver the instrument still has its settings: every one is shown from the start,
// not only once log view has given them back.
TEST_F(Keys, a_view_only_start_shows_every_setting) {
    struct Shown {
        int field;
        const char *text;
    } shown[] = {
        {top_label_count + top_value_trigger, "   0"},
        {top_label_count + top_value_hold, "  30"},
        {top_label_count + top_value_vert_pos, "   0"},
        {4, "Trigger Off    "},
    };
    for (const Shown &s : shown) {
        ASSERT_NE(top_fields[s.field].text, nullptr) << s.field;
        EXPECT_STREQ(top_fields[s.field].text, s.text) << s.field;
    }
}

// A log or view name on the command line that cannot be used is said at start, not only
// found out when L or V does nothing.
TEST_F(Keys, unusable_log_and_view_names_are_reported_at_start) {
    shut_down_instrument();
    StartOptions options;
    options.log_name = "";
    options.view_name = "NOSUCH.TXT";
    testing::internal::CaptureStderr();
    start_instrument(options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("-L: not a usable log name"), std::string::npos) << err;
    EXPECT_NE(err.find("-VNOSUCH.TXT: no log file"), std::string::npos) << err;
}

} // namespace
