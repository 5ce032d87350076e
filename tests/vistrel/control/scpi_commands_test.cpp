// The SCPI interpreter over the command table, on the instrument in view-only mode (no
// driver: nothing is sent) on a headless screen. No sockets: lines go in, replies come out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/system/fake_files.h"
#include "platform/system/clock.h"
#include "tests/support/fake_clock.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/scpi_errors.h"
#include "vistrel/control/scpi_interpreter.h"
#include "vistrel/control/scpi_status.h"
#include "vistrel/control/scpi_syntax.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/startup.h"
#include "vistrel/display/average_readout.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/files/sweep_values.h"

namespace {

class Scpi : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vistrel-scpi-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        clock_ops = &fake_clock;
        key_ops = nullptr;
        start();
        scpi_clear_errors();
        output.assign(400000, '\0');
    }
    void TearDown() override {
        shut_down_instrument();
        clock_ops = &system_clock;
    }
    void start() {
        reset_instrument_state();
        switch_pending = 0;
        sweeps_measured = 0;
        StartOptions options;
        start_instrument(options);
        ASSERT_TRUE(state.run_state & run_no_driver);
    }

    // Feeds one line and runs it to its end (or until it waits); the reply it gave.
    std::string send(const std::string &line) {
        std::string bytes = line + "\n";
        int at = 0;
        while (at < int(bytes.size())) {
            at += scpi_gather(&session, bytes.data() + at, int(bytes.size()) - at);
            if (session.ready) last_run = scpi_run(&session, &reply());
        }
        return take_reply();
    }
    ScpiReply &reply() {
        r.text = output.data();
        r.capacity = long(output.size());
        return r;
    }
    std::string take_reply() {
        std::string text(output.data(), size_t(r.length));
        r.length = 0;
        return text;
    }
    std::vector<int> errors() {
        std::vector<int> codes;
        char text[96];
        while (scpi_error_count()) {
            scpi_next_error(text, sizeof text);
            codes.push_back(std::atoi(text));
        }
        return codes;
    }

    std::string dir;
    ScpiSession session;
    ScpiReply r;
    std::string output;
    int last_run = 0;
};

TEST_F(Scpi, settings_round_trip_to_the_nearest_setting) {
    struct {
        const char *set, *query, *want;
    } cases[] = {
        {"TIM:SCAL 1ms", "TIM:SCAL?", "1.000000E-03\n"},
        {"timebase:scale 0.0013", "TIM:SCAL?", "1.000000E-03\n"},
        {"TIM:SCAL 30", "TIM:SCAL?", "2.000000E+01\n"},   // nearer 20 s than 50 s on a log scale
        {"TIM:SCAL 1e-9", "TIM:SCAL?", "2.000000E-04\n"}, // the fastest without a driver
        {"VOLT:SCAL 300 mV", "VOLT:SCAL?", "2.000000E-01\n"},
        {"VOLT:SCAL 50e-3", "VOLT:SCAL?", "5.000000E-02\n"},
        {"CHAN1:COUP DC", "CHAN:COUP?", "DC\n"},
        {"CHAN:COUP ac", "CHANNEL:COUPLING?", "AC\n"},
        {"TRIG:MODE EXTNEGATIVE", "TRIG:MODE?", "EXTN\n"},
        {"TRIG:MODE pos", "TRIG:MODE?", "POS\n"},
        {"TRIG:LEV -37.4", "TRIG:LEV?", "-37\n"},
        {"DISP:MODE SPEC", "DISP:MODE?", "SPEC\n"},
        {"DISP:MODE TIME", "DISP:MODE?", "TIME\n"},
    };
    for (auto c : cases) {
        EXPECT_EQ(send(c.set), "") << c.set;
        EXPECT_EQ(send(c.query), c.want) << c.set;
    }
    EXPECT_EQ(state.trigger_mode, 1);
    EXPECT_EQ(state.trigger_level, -37);
    EXPECT_EQ(state.vdiv_index, 7);
    EXPECT_TRUE(errors().empty());

    // *RST puts back what the commands set.
    send("*RST");
    EXPECT_EQ(send("TIM:SCAL?;:VOLT:SCAL?;:TRIG:MODE?;LEV?"), "1.000000E-01;1.000000E+01;OFF;0\n");
}

TEST_F(Scpi, a_setting_shows_on_the_screen_as_typed) {
    // Each screen from a fresh start of the instrument: the first start of a process leaves
    // its own marks.
    auto fresh = [this] {
        shut_down_instrument();
        start();
        state.selected_field = 1;
        move_highlights();
        return framebuffer_copy();
    };
    // Typed: 1 ms/div six steps right on the time base field, then D.
    fresh();
    for (int i = 0; i < 6; ++i) change_field(1, 1);
    dispatch_key('d');
    std::vector<uint8_t> typed = framebuffer_copy();

    std::vector<uint8_t> before = fresh();
    send("TIM:SCAL 1ms;:CHAN:COUP DC");
    EXPECT_NE(framebuffer_copy(), before);
    EXPECT_EQ(framebuffer_copy(), typed);
}

TEST_F(Scpi, a_spectrum_the_driver_buffer_cannot_hold_is_refused_not_reported_done) {
    // A driver whose buffer is smaller than a spectrum's sweep: F says so on the screen and
    // stays in the time display; the command says so too.
    state.run_state = 0;
    state.buffer_size = 1000;
    EXPECT_EQ(send("DISP:MODE SPEC;MODE?"), "TIME\n");
    EXPECT_EQ(errors(), std::vector<int>{err_execution});
    state.run_state = run_no_driver;
}

TEST_F(Scpi, settings_are_refused_in_log_view) {
    // The record's settings are on the screen: no command changes them, auto-set included.
    state.log_view = 1;
    const char *commands[] = {"TIM:SCAL 1ms", "VOLT:SCAL 1",   "CHAN:COUP DC", "TRIG:MODE POS",
                              "TRIG:LEV 10",  "RUN",           "STOP",         "SING",
                              "AUTOS",        "DISP:MODE SPEC"};
    for (const char *c : commands) {
        send(c);
        EXPECT_EQ(errors(), std::vector<int>{err_settings_conflict}) << c;
    }
    EXPECT_EQ(send("TIM:SCAL?;:VOLT:SCAL?;:TRIG:LEV?"), "1.000000E-01;1.000000E+01;0\n");
    // The display mode read back is that of the record on the screen.
    EXPECT_EQ(send("DISP:MODE?"), "TIME\n");
    state.log_view = 0;
}

TEST_F(Scpi, log_view_queries_read_the_settings_of_the_record_on_the_screen) {
    install_fake_files();
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    send("TRIG:MODE NEG;LEV 40;:CHAN:COUP DC;:TIM:SCAL 1ms");
    ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    send("TRIG:MODE POS;LEV -20;:CHAN:COUP AC;:TIM:SCAL 10ms");
    const char *query = "TRIG:MODE?;LEV?;:CHAN:COUP?;:TIM:SCAL?";
    std::snprintf(state.view_name, sizeof state.view_name, "LOG.TXT");
    view_record = 0;
    dispatch_key('V');
    EXPECT_EQ(send(query), "NEG;40;DC;1.000000E-03\n");
    dispatch_key('V');
    EXPECT_EQ(send(query), "POS;-20;AC;1.000000E-02\n");
    // No record to show: the screen keeps the live settings, and so do the queries.
    std::snprintf(state.view_name, sizeof state.view_name, "NONE.TXT");
    dispatch_key('V');
    EXPECT_EQ(send(query), "POS;-20;AC;1.000000E-02\n");
    dispatch_key('V');
    EXPECT_TRUE(errors().empty());
    restore_system_files();
}

TEST_F(Scpi, compound_lines_paths_and_joined_replies) {
    // A command without a leading ':' is first taken on the path of the one before it.
    EXPECT_EQ(send("TRIG:MODE NEG;LEV 40;:TRIG:MODE?;LEV?"), "NEG;40\n");
    // Common commands leave the path alone; a header not on the path is taken from the root.
    EXPECT_EQ(send("TRIG:LEV 10;*IDN?;LEV?;VOLT:SCAL?"), "VISTREL,M2,0,2.0;10;1.000000E+01\n");
    // An error stops only its own command.
    EXPECT_EQ(send("FOO;*IDN?;TRIG:LEV 500;TRIG:LEV?"), "VISTREL,M2,0,2.0;10\n");
    EXPECT_EQ(errors(), (std::vector<int>{err_undefined_header, err_out_of_range}));
    EXPECT_EQ(send(" ; ;"), "");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Scpi, the_error_queue_reads_in_the_forms_scpi_clients_use) {
    EXPECT_EQ(send("FOO;BAR;SYST:ERR:COUN?;:SYST:VERS?"), "2;1999.0\n");
    EXPECT_EQ(send("SYST:ERR:NEXT?;COUN?;:SYST:ERR?;ERR:COUN?;NEXT?"),
              "-113,\"Undefined header;FOO\";1;-113,\"Undefined header;BAR\";0;0,\"No error\"\n");
}

TEST_F(Scpi, opc_waits_for_a_single_sweep_and_the_line_goes_on_after_it) {
    EXPECT_EQ(send("*OPC?"), "1\n") << "nothing pending";
    // A single sweep asked for and not yet taken, as with a driver.
    state.run_state = 0;
    state.single_sweep = 1;
    EXPECT_EQ(send("*OPC?;*IDN?"), "");
    EXPECT_EQ(last_run, 1);
    EXPECT_EQ(scpi_run(&session, &reply()), 1) << "still pending";
    state.single_sweep = 0;
    EXPECT_EQ(scpi_run(&session, &reply()), 0);
    EXPECT_EQ(take_reply(), "1;VISTREL,M2,0,2.0\n");
    EXPECT_TRUE(errors().empty());

    // A sweep that will not come: the driver goes away, or log view stops the sweeps. The
    // wait ends, and the error queue says the sweep was not taken.
    for (int lost : {1, 0}) {
        state.run_state = 0;
        state.single_sweep = 1;
        EXPECT_EQ(send("*OPC?"), "");
        state.run_state = lost ? run_no_driver : 0;
        state.log_view = lost ? 0 : 1;
        EXPECT_EQ(scpi_run(&session, &reply()), 0);
        EXPECT_EQ(take_reply(), "1\n");
        EXPECT_EQ(errors(), std::vector<int>{err_execution}) << lost;
        EXPECT_EQ(send("*OPC?"), "1\n") << "asked once it is known";
        EXPECT_EQ(errors(), std::vector<int>{err_execution}) << lost;
    }
    state.log_view = 0;
    state.single_sweep = 0;
    state.run_state = run_no_driver;
}

TEST_F(Scpi, the_event_status_and_the_status_byte_follow_errors_and_single_sweeps) {
    scpi_status_reset();
    struct {
        const char *line, *reply;
    } cases[] = {
        {"*ESR?;*ESR?", "128;0\n"},              // power on, then read and cleared
        {"FOO;TRIG:LEV 500;*ESR?", "48\n"},      // a command and an execution error
        {"*ESE 48;*STB?", "4\n"},                // the two errors wait in the queue
        {"FOO;*SRE 32;*STB?;*SRE?", "100;32\n"}, // an enabled event asks for service
        // A reply of the line before *STB? waits to be sent: message available.
        {"*ESE?;*STB?;*STB?", "48;116;116\n"},
        {"*CLS;*STB?", "0\n"},
        {"*ESR?;*STB?", "0;16\n"},
        {"*SRE 16;*IDN?;*STB?;*SRE 32", "VISTREL,M2,0,2.0;80\n"},
        {"*ESE 256;*ESE -1;*ESE abc;*ESE?", "48\n"}, // refused masks change nothing
        {"*TST?", "1\n"},                            // view-only: no driver to serve it
    };
    for (auto c : cases) EXPECT_EQ(send(c.line), c.reply) << c.line;
    EXPECT_EQ(errors(), (std::vector<int>{err_out_of_range, err_out_of_range, err_data_type}));
    // *OPC sets operation complete once the single sweep asked for has been taken.
    state.run_state = 0;
    state.single_sweep = 1;
    EXPECT_EQ(send("*CLS;*OPC;*ESR?"), "0\n");
    state.single_sweep = 0;
    EXPECT_EQ(send("*ESR?;*ESR?"), "1;0\n");
    EXPECT_EQ(send("*OPC;*ESR?"), "1\n") << "nothing pending";
    // One that can no longer come (the driver went away) ends it too, and says so.
    state.single_sweep = 1;
    send("*OPC");
    state.run_state = run_no_driver;
    EXPECT_EQ(send("*ESR?"), "17\n");
    EXPECT_EQ(errors(), std::vector<int>{err_execution});
    state.single_sweep = 0;
}

TEST_F(Scpi, numeric_settings_take_min_max_and_default_and_their_queries_give_them) {
    struct {
        const char *line, *reply;
    } cases[] = {
        {"TIM:SCAL MIN;SCAL?", "2.000000E-04\n"}, // the fastest without a driver
        {"TIM:SCAL maximum;SCAL?", "1.000000E+02\n"},
        {"TIM:SCAL 1ms;SCAL DEF;SCAL?", "1.000000E-01\n"}, // as *RST sets it
        {"TIM:SCAL 1ms;SCAL? MIN;SCAL? MAX;SCAL? DEFAULT;SCAL?",
         "2.000000E-04;1.000000E+02;1.000000E-01;1.000000E-03\n"},
        {"VOLT:SCAL MIN;SCAL?", "5.000000E-02\n"},
        {"VOLT:SCAL Max;SCAL?", "1.000000E+01\n"},
        {"VOLT:SCAL 1;SCAL DEF;SCAL?", "1.000000E+01\n"},
        {"VOLT:SCAL 1;SCAL? MIN;SCAL? MAX;SCAL? DEF;SCAL?",
         "5.000000E-02;1.000000E+01;1.000000E+01;1.000000E+00\n"},
        {"TRIG:LEV MIN;LEV?", "-100\n"},
        {"TRIG:LEV MAX;LEV?", "100\n"},
        {"TRIG:LEV 30;LEV DEF;LEV?", "0\n"},
        {"TRIG:LEV 30;LEV? MIN;LEV? MAX;LEV? DEF;LEV?", "-100;100;0;30\n"},
        // Other words and numbers after a query, and words the settings do not take.
        {"TIM:SCAL MINI;SCAL UP;SCAL? 5;SCAL? UP;:TRIG:LEV MIN 5;*ESE MAX;:TIM:SCAL?",
         "1.000000E-03\n"},
    };
    send("TIM:SCAL 1ms");
    for (auto c : cases) EXPECT_EQ(send(c.line), c.reply) << c.line;
    EXPECT_EQ(errors(), (std::vector<int>{err_data_type, err_data_type, err_data_type,
                                          err_illegal_value, err_data_type, err_data_type}));
    // Log view takes no setting, not even these; the queries still say the range.
    state.log_view = 1;
    EXPECT_EQ(send("TIM:SCAL MAX;:TIM:SCAL? MAX;:TIM:SCAL?"), "1.000000E+02;1.000000E-03\n");
    EXPECT_EQ(errors(), std::vector<int>{err_settings_conflict});
    state.log_view = 0;
}

TEST_F(Scpi, readings_sweep_and_spectrum) {
    // Nothing measured yet: SCPI's not-a-number.
    EXPECT_EQ(send("MEAS:FREQ?;VPP?"), "9.910000E+37;9.910000E+37\n");
    sweeps_measured = 1;
    frequency_hz = 1000;
    period_seconds = 0.001f;
    max_volts = 1.5f;
    min_volts = -0.5f;
    EXPECT_EQ(send("MEAS:FREQ?;PER?;VPP?;VMAX?;VMIN?"),
              "1.000000E+03;1.000000E-03;2.000000E+00;1.500000E+00;-5.000000E-01\n");
    frequency_hz = 0;
    period_seconds = 0.3f; // one crossing: the time to it, no period
    EXPECT_EQ(send("MEAS:FREQ?;PER?"), "9.910000E+37;9.910000E+37\n") << "no frequency found";
    // A clipped top leaves the highest level and what depends on it unknown, not the lowest.
    clipped_high = 1;
    EXPECT_EQ(send("MEAS:VMAX?;VPP?;VRMS?;VDC?;VMIN?"),
              "9.910000E+37;9.910000E+37;9.910000E+37;9.910000E+37;-5.000000E-01\n");
    clipped_high = 0;
    clipped_low = 1;
    EXPECT_EQ(send("MEAS:VMIN?;VMAX?"), "9.910000E+37;1.500000E+00\n");
    clipped_low = 0;

    state.vdiv_index = 3;
    for (int i = 0; i < 500; ++i) state.sample_buffer[i] = uint8_t(i % 256);
    // No sweep has been taken yet (no driver): the buffer's samples are no sweep's.
    EXPECT_EQ(send("WAV:DATA?"), "");
    EXPECT_EQ(errors(), std::vector<int>{err_stale_data});
    state.taken_samples = 500;
    std::string data = send("WAV:DATA?");
    std::stringstream values(data);
    std::string item;
    int i = 0;
    while (std::getline(values, item, ',')) {
        EXPECT_NEAR(std::stod(item), sample_volts(uint8_t(i % 256), 1000), 0.00006) << i;
        ++i;
    }
    EXPECT_EQ(i, 500);
    EXPECT_EQ(data.back(), '\n');

    // The time display has no spectrum of its sweep.
    spectrum_db[0] = -12.345f;
    EXPECT_EQ(send("SPEC:DATA?"), "");
    EXPECT_EQ(errors(), std::vector<int>{err_stale_data});
    state.spectrum_mode = 1;
    std::string spectrum = send("SPEC:DATA?");
    EXPECT_EQ(spectrum.rfind("-12.35,", 0), 0u);
    EXPECT_EQ(std::count(spectrum.begin(), spectrum.end(), ','), spectrum_bins - 1);
    // Nor has a spectrum record in log view samples.
    state.log_view = 1;
    EXPECT_EQ(send("WAV:DATA?"), "");
    EXPECT_EQ(errors(), std::vector<int>{err_stale_data});
    state.log_view = state.spectrum_mode = 0;
}

// The sweeps in the spectrum average, as the panel's Average readout and SPEC:AVER:COUN? give
// them: counted from B, restarted by B, none without averaging or for a log record.
TEST_F(Scpi, the_average_count_is_the_panel_s_and_the_query_s) {
    state.spectrum_mode = 1;
    averaging = 0;
    compute_spectrum();
    EXPECT_STREQ(average_readout_text(), "       off");
    EXPECT_EQ(send("SPEC:AVER:COUN?"), "0\n");
    restart_average();
    EXPECT_EQ(send("SPEC:AVER:COUN?"), "0\n") << "no spectrum in it yet";
    for (int i = 0; i < 3; ++i) compute_spectrum();
    EXPECT_STREQ(average_readout_text(), "     3 swp");
    EXPECT_EQ(send("SPEC:AVERage:COUNt?"), "3\n");
    restart_average();
    compute_spectrum();
    EXPECT_STREQ(average_readout_text(), "     1 swp");
    EXPECT_EQ(send("spec:aver:coun?"), "1\n");
    state.log_view = 1;
    EXPECT_STREQ(average_readout_text(), "       ---");
    EXPECT_EQ(send("SPEC:AVER:COUN?"), "0\n");
    state.log_view = 0;
    averaging = 0;
    EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(Scpi, dsp_modes_give_the_interpolated_samples_on_display) {
    // DSP X2 at 1 ms/div over 20 divisions, the view at the sixth: only the 500 samples from
    // the view's first are interpolated, 10 us apart (here above mid-scale, the others below).
    state.timebase_index = 15;
    state.dsp_mode = 1;
    state.sweep_size = 1000;
    state.view_offset = 250;
    state.taken_samples = 1000;
    for (int i = 0; i < 1000; ++i) state.sample_buffer[i] = uint8_t(i >= 250 && i < 750 ? 200 : 50);
    std::string data = send("WAV:DATA?");
    EXPECT_EQ(std::count(data.begin(), data.end(), ','), 499);
    EXPECT_EQ(data.find('-'), std::string::npos);
    EXPECT_EQ(send("WAV:XINC?"), "1.000000E-05\n");
    // The spectrum display transforms the sweep as captured and never interpolates it: the
    // whole sweep, at the captured spacing, also where it is longer than the time display's.
    state.spectrum_mode = 1;
    state.sweep_size = 500;
    data = send("WAV:DATA?");
    EXPECT_EQ(std::count(data.begin(), data.end(), ','), 999);
    EXPECT_EQ(send("WAV:XINC?"), "2.000000E-05\n");
    state.spectrum_mode = 0;
    state.sweep_size = 1000;
    // Without interpolation: the whole sweep.
    state.dsp_mode = 0;
    data = send("WAV:DATA?");
    EXPECT_EQ(std::count(data.begin(), data.end(), ','), 999);
}

TEST_F(Scpi, overlong_and_unprintable_lines_are_dropped_whole) {
    send(std::string(5000, 'A') + ";*IDN?");
    send(std::string("*IDN?\x01"));
    // A NUL byte is junk as well, not a separator the rest of the line runs after.
    EXPECT_EQ(send(std::string("*IDN?\0TRIG:LEV 30", 17)), "");
    EXPECT_EQ(state.trigger_level, 0);
    EXPECT_EQ(errors(),
              (std::vector<int>{err_input_overrun, err_invalid_character, err_invalid_character}));
    EXPECT_EQ(send("*IDN?\r"), "VISTREL,M2,0,2.0\n") << "a line may end in CR LF";
}

TEST_F(Scpi, block_data_is_refused_whole_whatever_bytes_it_holds) {
    send("TRIG:LEV 5");
    // A block's bytes may be a newline, ';' or anything else: none of them ends the line or
    // runs as a command, and the rest of the line after the block goes on.
    const std::string bytes("\nTRIG:LEV 30;\xff\0", 15);
    const std::string counted = "#2" + std::to_string(bytes.size()) + bytes;
    EXPECT_EQ(send("HCOP:FILE " + counted + ";TRIG:LEV?"), "5\n");
    EXPECT_EQ(send("*ESE 1," + counted + ";*IDN?"), "VISTREL,M2,0,2.0\n");
    // "#0" runs to the line's end.
    EXPECT_EQ(send("HCOP:FILE #0" + bytes.substr(1) + ";TRIG:LEV 40"), "");
    EXPECT_EQ(state.trigger_level, 5);
    // A '#' in quotes is no block.
    EXPECT_EQ(send("HCOP:FILE \"x #19.txt\";TRIG:LEV?"), "5\n");
    EXPECT_EQ(errors(), (std::vector<int>{err_block_data, err_parameter_not_allowed, err_block_data,
                                          err_illegal_value}));
}

// The README's table and the man page's list are the command table's.
TEST(scpi_table, readme_and_man_page_list_every_command) {
    auto read = [](const std::string &path) {
        std::ifstream f(path);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    std::string readme = read(std::string(SOURCE_ROOT) + "/README.md");
    std::string man = read(std::string(SOURCE_ROOT) + "/packaging/vistrel.1");
    for (int i = 0; i < scpi_command_count; ++i) {
        const ScpiCommand &c = scpi_commands[i];
        char short_form[40];
        scpi_short_form(c.header, short_form, sizeof short_form);
        std::string form = std::string(c.header) + (c.parameter[0] ? " " : "") + c.parameter;
        // A '|' inside a table cell is written "\\|".
        std::string cell;
        for (char ch : form) cell += ch == '|' ? std::string("\\|") : std::string(1, ch);
        std::string row = "| `" + cell + "` | `" + short_form + "` | " + c.help + " |";
        EXPECT_NE(readme.find(row), std::string::npos) << row;
        std::string item = ".TP\n.B \"" + form + "\"\n" + c.help + " (" + short_form + ")\n";
        EXPECT_NE(man.find(item), std::string::npos) << item;
    }
}

} // namespace
