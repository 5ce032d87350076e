#include "files_fixture.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/files/config_file.h"

namespace {

class ConfigTest : public FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        state.run_state = run_no_driver; // driver calls answer at once
        state.max_divisions = 553;
    }
};

TEST_F(ConfigTest, names_get_the_cfg_extension) {
    struct {
        const char *name, *file;
    } cases[] = {
        {"SETUP1", "SETUP1.CFG"}, {"SETUP1.TXT", "SETUP1.CFG"}, {"a.b/SETUP1", "a.b/SETUP1.CFG"}};
    for (auto c : cases) {
        disk->files.clear();
        ASSERT_EQ(save_config(c.name), 0) << c.name;
        EXPECT_EQ(config_valid, 1);
        EXPECT_STREQ(state.config_save_name, c.file);
        EXPECT_EQ(disk->files.count(c.file), 1u) << c.name;
        EXPECT_EQ(disk->files.size(), 1u);
    }
    for (std::string bad : {std::string(), std::string(80, 'a'), std::string(77, 'a')}) {
        EXPECT_EQ(save_config(bad.c_str()), -1) << bad.size();
        EXPECT_EQ(config_valid, 0);
    }
}

TEST_F(ConfigTest, file_is_a_record_header_without_data) {
    state.timebase_index = 9; // 100 ms per division: 2 ms per sample
    ASSERT_EQ(save_config("S"), 0);
    auto lines = lines_of(file("S.CFG"));
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[1], "SO, 00000,size= 500, 0000010000, 0000100000");
    EXPECT_EQ(lines[2], " 00:00:00,  00/00/0000   Time, Date ");
    EXPECT_EQ(lines[9], "   500, # samples in sweep ");
    EXPECT_EQ(lines[20], " Signal Sweep =     2 mS/Samp.     10 V/Div.  ");
    EXPECT_EQ(file("S.CFG").find('\n'), file("S.CFG").find('\r') + 1); // CR LF
    state.spectrum_mode = 1;
    ASSERT_EQ(save_config("S"), 0);
    lines = lines_of(file("S.CFG"));
    EXPECT_EQ(lines[1], "SS, 00000,size= 500, 0000010000, 0000000002");
    EXPECT_EQ(lines[20], " Signal Sweep =     2 mS/Samp.     10 V/Div.  ");
}

// A switch asked for (F) waits for the sweep under way; a save meanwhile names the display
// asked for, as the control port does, not the one it leaves.
TEST_F(ConfigTest, a_save_names_the_display_a_pending_switch_puts_on) {
    for (int16_t shown : {0, 1}) {
        state.spectrum_mode = shown;
        switch_pending = 1;
        ASSERT_EQ(save_config("S"), 0);
        switch_pending = 0;
        EXPECT_EQ(lines_of(file("S.CFG"))[1].substr(0, 2), shown ? "SO" : "SS") << shown;
    }
}

TEST_F(ConfigTest, round_trip_restores_the_settings_and_nothing_else) {
    state.trigger_mode = 2, state.trigger_level = -40, state.timebase_index = 14;
    state.vdiv_index = 5, state.coupling = 1, state.divisions = 20, state.sweep_size = 1000;
    state.delay_samples = 300, state.probe_factor = 10, state.volt_offset = -2.5f;
    state.vert_pos = 17, state.spectrum_mode = 1;
    ASSERT_EQ(save_config("SETUP1"), 0);
    const InstrumentState saved = state;

    state = InstrumentState{};
    give_sample_buffer(27700);
    state.run_state = run_no_driver;
    state.max_divisions = 553;
    state.view_location = 4, state.dsp_mode = 3, state.hold_time = 500;
    std::strcpy(state.title, "other");
    ASSERT_EQ(load_config("SETUP1"), 0);
    EXPECT_STREQ(state.config_load_name, "SETUP1.CFG");
    EXPECT_EQ(state.trigger_mode, saved.trigger_mode);
    EXPECT_EQ(state.trigger_level, saved.trigger_level);
    EXPECT_EQ(state.timebase_index, saved.timebase_index);
    EXPECT_EQ(state.vdiv_index, saved.vdiv_index);
    EXPECT_EQ(state.coupling, saved.coupling);
    EXPECT_EQ(state.divisions, saved.divisions);
    EXPECT_EQ(state.sweep_size, saved.sweep_size);
    EXPECT_EQ(state.delay_samples, saved.delay_samples);
    EXPECT_EQ(state.probe_factor, saved.probe_factor);
    EXPECT_FLOAT_EQ(state.volt_offset, saved.volt_offset);
    EXPECT_EQ(state.vert_pos, saved.vert_pos);
    EXPECT_EQ(state.spectrum_mode, 1);
    EXPECT_EQ(state.view_location, 0);
    EXPECT_EQ(state.dsp_mode, 3);
    EXPECT_EQ(state.hold_time, 500);
    EXPECT_STREQ(state.title, "other");
    EXPECT_STREQ(state.help_line, saved.help_line);

    state.spectrum_mode = 0;
    ASSERT_EQ(save_config("TIME"), 0);
    state.spectrum_mode = 1;
    ASSERT_EQ(load_config("TIME.TXT"), 0);
    EXPECT_EQ(state.spectrum_mode, 0);
}

// The file holds the sweep at X1 and is loaded at whichever expansion is on: a file saved at X2
// (26 samples a division) gives a whole sweep at X1, not one that stops half way.
TEST_F(ConfigTest, the_sweep_length_follows_the_expansion_it_is_loaded_at) {
    state.divisions = 10, state.dsp_mode = 6, state.sweep_size = 260;
    ASSERT_EQ(save_config("X2"), 0);
    EXPECT_EQ(lines_of(file("X2.CFG"))[9], "   500, # samples in sweep ");
    struct {
        int dsp_mode, want;
    } cases[] = {{0, 500}, {6, 260}, {5, 110}, {2, 500}};
    for (auto c : cases) {
        state.dsp_mode = int16_t(c.dsp_mode), state.sweep_size = 7;
        ASSERT_EQ(read_config("X2"), 0);
        EXPECT_EQ(state.sweep_size, c.want) << "DSP mode " << c.dsp_mode;
    }
}

TEST_F(ConfigTest, out_of_range_values_are_clamped_into_their_tables) {
    // Edited by hand: every line in its place, the values out of their ranges.
    file("BAD.CFG") = "\nSO, 00000,size= 5\n 00:00:00,  00/00/0000   Time, Date \n"
                      " 9, trigger mode #\n -1000, trigger level \n 77, time scale #\n"
                      " -3, volt scale #\n 5, ac/dc mode #\n 100000, # divisions in sweep \n"
                      " 99999, # samples in sweep \n -7, delay time in ms \n 0, Vmedian\n"
                      " 0, Vpk\n 0, Vmin\n 0, Vrms\n 0, Frequency\n 0, Period\n 99999, Probe X\n"
                      " 1e9, Offset Voltage Setting\n -999, Vert. Offset\n";
    ASSERT_EQ(load_config("BAD"), 0);
    EXPECT_EQ(state.trigger_mode, 4);
    EXPECT_EQ(state.trigger_level, -100);
    EXPECT_EQ(state.timebase_index, 19);
    EXPECT_EQ(state.vdiv_index, 0);
    EXPECT_EQ(state.coupling, 1);
    EXPECT_EQ(state.divisions, 553);
    EXPECT_EQ(state.sweep_size, 553 * 50);
    EXPECT_EQ(state.delay_samples, 0);
    EXPECT_EQ(state.probe_factor, 10000);
    EXPECT_FLOAT_EQ(state.volt_offset, 1000.0f);
    EXPECT_EQ(state.vert_pos, -128);

    // With the driver, a delay no longer than its buffer holds, as the keys keep it.
    state.run_state = 0;
    state.buffer_size = 27680;
    file("DELAY.CFG") = file("BAD.CFG");
    const size_t at = file("DELAY.CFG").find(" -7, delay");
    file("DELAY.CFG").replace(at, 3, " 60000");
    ASSERT_EQ(read_config("DELAY"), 0);
    EXPECT_EQ(state.delay_samples, 27680);
}

// A file as an earlier version of the program wrote it (CR LF, a title and footer of its own).
const std::string earlier_file =
    "\r\nSO, 00000,size= 1000, 0000000500, 0000020000\r\n 10:11:12,  04/05/2006   Time, Date \r\n"
    "     1, trigger mode #\r\n    25, trigger level \r\n    13, time scale #\r\n"
    "     4, volt scale #\r\n     1, ac/dc mode #\r\n    20, # divisions in sweep \r\n"
    "  1000, # samples in sweep \r\n    40, delay time in ms \r\n   0.1000, Vmedian\r\n"
    "   0.5000, Vpk\r\n  -0.3000, Vmin\r\n   0.2500, Vrms\r\n 1000.000, Frequency\r\n"
    "    0.0010, Period\r\n  10, Probe X\r\n    0.250, Offset Voltage Setting\r\n"
    "   7, Vert. Offset\r\n Signal Sweep =   400 uS/Samp.    500 mV/Div.  \r\n my title\r\n"
    " my footer\r\n";

// Damaged and foreign files: each gets its message, and no setting changes. An earlier
// version's file still loads.
TEST_F(ConfigTest, damaged_missing_or_foreign_files_are_refused_with_a_message) {
    ASSERT_EQ(save_config("GOOD"), 0);
    const std::string good = file("GOOD.CFG");
    auto without_lines = [&](int first, int count) {
        std::string text = good;
        size_t from = 0;
        for (int n = 0; n < first; ++n) from = text.find('\n', from) + 1;
        size_t to = from;
        for (int n = 0; n < count; ++n) to = text.find('\n', to) + 1;
        return text.erase(from, to - from);
    };
    std::string binary(600, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 131 + 7);
    struct {
        const char *name;
        std::string text; // nothing: the file is not there
        int want;
        const char *message;
    } cases[] = {
        {"MISSING", "", -1, "file not found: MISSING.CFG"},
        {"EMPTY", "\n", -3, "not a configuration file: EMPTY.CFG"},
        {"BINARY", binary, -3, "not a configuration file: BINARY.CFG"},
        {"LETTERS", "Some notes\r\nabout\r\nSettings, 12\r\n", -3,
         "not a configuration file: LETTERS.CFG"},
        {"KIND", "\nSX, 00000,size= 500\n 1\n 2\n", -3, "not a configuration file: KIND.CFG"},
        {"CUT", good.substr(0, good.rfind('\n', good.find("Probe")) + 1), -2,
         "bad file: CUT.CFG ends at line 18"},
        {"THREE", without_lines(14, 3), -2, "bad file: THREE.CFG wrong at line 15"},
        {"SWAPPED", without_lines(4, 1), -2, "bad file: SWAPPED.CFG wrong at line 5"},
        // A huge file is not read through to find a header (a disk image named X.CFG).
        {"HUGE", std::string(2 << 20, '\0') + good, -3, "not a configuration file: HUGE.CFG"},
    };
    state.timebase_index = 3, state.vert_pos = 5, state.probe_factor = 2, state.volt_offset = 1.5f;
    state.spectrum_mode = 1;
    for (const auto &c : cases) {
        if (!c.text.empty()) file(std::string(c.name) + ".CFG") = c.text;
        EXPECT_EQ(load_config(c.name), c.want) << c.name;
        EXPECT_STREQ(config_load_problem(), c.message) << c.name;
        EXPECT_EQ(state.timebase_index, 3) << c.name;
        EXPECT_EQ(state.vert_pos, 5) << c.name;
        EXPECT_EQ(state.probe_factor, 2) << c.name;
        EXPECT_FLOAT_EQ(state.volt_offset, 1.5f) << c.name;
        EXPECT_EQ(state.spectrum_mode, 1) << c.name;
    }
    EXPECT_EQ(load_config(std::string(80, 'a').c_str()), -1);
    EXPECT_STREQ(config_load_problem(), "file not found: name too long");
    for (const char *name : {"", "LOGS/"}) {
        EXPECT_EQ(load_config(name), -1) << name;
        EXPECT_STREQ(config_load_problem(),
                     (std::string("file not found: no file name in \"") + name + "\"").c_str());
    }

    // Notes above the header are passed over.
    file("NOTES.CFG") = "my bench setup\r\n" + std::string(1000, '#') + "\r\n" + good;
    EXPECT_EQ(load_config("NOTES"), 0);

    file("EARLIER.CFG") = earlier_file;
    ASSERT_EQ(load_config("EARLIER"), 0);
    EXPECT_STREQ(config_load_problem(), "");
    EXPECT_EQ(state.timebase_index, 13);
    EXPECT_EQ(state.vdiv_index, 4);
    EXPECT_EQ(state.probe_factor, 10);
    EXPECT_FLOAT_EQ(state.volt_offset, 0.25f);
    EXPECT_EQ(state.vert_pos, 7);
    EXPECT_EQ(state.spectrum_mode, 0);
}

// A whole-number line edited by hand as a decimal number reads as that number, rounded, not
// as the digits before its point or exponent.
TEST_F(ConfigTest, hand_written_decimals_in_whole_number_lines_read_as_their_value) {
    ASSERT_EQ(save_config("EDIT"), 0);
    const std::string saved = file("EDIT.CFG");
    struct {
        const char *label, *text;
        int16_t InstrumentState::*field;
        int want;
    } cases[] = {
        {"time scale", "1.2e1", &InstrumentState::timebase_index, 12},
        {"# divisions", "2E1", &InstrumentState::divisions, 20},
        {"trigger level", "-2.5e1", &InstrumentState::trigger_level, -25},
        {"Vert. Offset", "7.6", &InstrumentState::vert_pos, 8},
        {"Probe X", "1e12", &InstrumentState::probe_factor, 10000},
        {"Probe X", "10", &InstrumentState::probe_factor, 10},
    };
    for (auto c : cases) {
        std::string text = saved;
        const size_t label = text.find(std::string(", ") + c.label);
        const size_t start = text.rfind('\n', label) + 1;
        text.replace(start, label - start, std::string(" ") + c.text);
        file("EDIT.CFG") = text;
        state.*c.field = 1;
        ASSERT_EQ(read_config("EDIT"), 0) << c.text;
        EXPECT_EQ(state.*c.field, c.want) << c.label << " " << c.text;
    }
}

// A disk error is told apart from a file that holds no configuration.
TEST_F(ConfigTest, a_read_error_is_not_called_a_foreign_file) {
    ASSERT_EQ(save_config("DISK"), 0);
    state.timebase_index = 3;
    disk->fail_read = true;
    EXPECT_EQ(load_config("DISK"), -2);
    EXPECT_STREQ(config_load_problem(), "cannot read: DISK.CFG");
    EXPECT_EQ(state.timebase_index, 3);
}

TEST_F(ConfigTest, failed_save_keeps_the_old_file) {
    ASSERT_EQ(save_config("KEEP"), 0);
    const std::string old = file("KEEP.CFG");
    state.timebase_index = 2;
    disk->fail_on_write = disk->write_calls + 1;
    EXPECT_EQ(save_config("KEEP"), -2);
    EXPECT_EQ(file("KEEP.CFG"), old);
    EXPECT_EQ(disk->files.size(), 1u);
}

} // namespace

namespace {

// The auto trigger rides on the trigger mode line after its label: the mode number reads
// as before, files without the word load with it off, and the flag comes back.
TEST_F(ConfigTest, auto_trigger_flag_round_trips_and_leaves_the_mode_number_alone) {
    state.trigger_mode = 1;
    state.auto_trigger = 1;
    ASSERT_EQ(save_config("AUTO"), 0);
    std::string text = file("AUTO.CFG");
    EXPECT_EQ(lines_of(text)[3], "     1, trigger mode # auto");
    state.auto_trigger = 0;
    state.trigger_mode = 0;
    ASSERT_EQ(read_config("AUTO"), 0);
    EXPECT_EQ(state.trigger_mode, 1);
    EXPECT_EQ(state.auto_trigger, 1);

    state.auto_trigger = 0;
    ASSERT_EQ(save_config("PLAIN"), 0);
    EXPECT_EQ(lines_of(file("PLAIN.CFG"))[3], "     1, trigger mode #");
    state.auto_trigger = 1;
    ASSERT_EQ(read_config("PLAIN"), 0);
    EXPECT_EQ(state.auto_trigger, 0);
}

} // namespace
