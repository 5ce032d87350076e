#include <cstring>
#include <string>

#include "files_fixture.h"
#include "vistrel/files/sweep_values.h"

namespace {

// Writes one record of the present state: a sweep of `raw` samples, or a spectrum.
void log_sweep(std::vector<uint8_t> raw) {
    std::copy(raw.begin(), raw.end(), state.sample_buffer);
    state.sweep_size = int16_t(raw.size());
    ASSERT_EQ(write_signal_record(), 0);
}

// A hand-made record text with LF ends; `values` become the data lines.
std::string record(const char *letters, int time_scale, int count, const std::string &values,
                   const char *title = " T\n") {
    std::string r = std::string("\n") + letters + ", 00001,size= 3, 0000001000, 0000100000\n";
    r += " 12:34:56,  03/03/2001   Time, Date \n";
    r += "     1, trigger mode #\n    50, trigger level \n";
    r += "    " + std::to_string(time_scale) + ", time scale #\n";
    r += "     3, volt scale #\n     1, ac/dc mode #\n    12, # divisions in sweep \n";
    r += "    " + std::to_string(count) + ", # samples in sweep \n";
    r += "    7, delay time in ms \n";
    r += "  0.5000, Vmedian\n  1.0000, Vpk\n -1.0000, Vmin\n  0.7071, Vrms\n";
    r += " 1000.000, Frequency\n    0.0010, Period\n  10, Probe X\n    1.500, Offset Voltage "
         "Setting\n";
    r += "  -3, Vert. Offset\n Signal Sweep =    2 mS/Samp.      1 V/Div.  \n";
    r += std::string(title) + " footer\n" + values;
    return r;
}

TEST_F(FilesTest, numbered_view_finds_the_last_number_and_starts_at_a_named_file) {
    for (int i = 0; i <= 4; ++i) {
        state.timebase_index = int16_t(5 + i);
        if (i == 0) {
            ASSERT_EQ(prepare_log_name("VSTLLOG"), 0);
        }
        log_sweep({100, 200});
    }
    state = InstrumentState{};
    give_sample_buffer(27700);
    ASSERT_EQ(prepare_view_name("VSTLLOG"), 0);
    EXPECT_EQ(view_state, 2);
    EXPECT_EQ(view_last, 4);
    EXPECT_EQ(view_record, 0);
    for (int n : {4, 0, 2}) {
        EXPECT_EQ(load_view_record(n, state.sample_buffer), 0);
        EXPECT_EQ(state.timebase_index, 5 + n);
    }
    EXPECT_EQ(load_view_record(5, state.sample_buffer), -1); // no VSTLLOG.005
    disk->files.erase("VSTLLOG.001"); // a gap: that record fails, its neighbours still load
    EXPECT_EQ(load_view_record(1, state.sample_buffer), -1);
    EXPECT_EQ(load_view_record(2, state.sample_buffer), 0);

    ASSERT_EQ(prepare_view_name("VSTLLOG.002"), 0);
    EXPECT_EQ(view_state, 2);
    EXPECT_EQ(view_record, 2);
    EXPECT_EQ(view_last, 4);
    EXPECT_STREQ(state.view_name, "VSTLLOG.002");
    EXPECT_EQ(open_view_record(view_record), 0);
    EXPECT_EQ(load_view_record(view_record, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 7);
}

// Which names are one of a set of numbered files: only NAME.nnn holding one record, 999
// included. A log the writer put into one file with a digit in its extension (-LDATA.1, or
// LOG.005 of several records) is viewed as the single file it is.
TEST_F(FilesTest, view_names_with_digits_in_their_extension) {
    const std::string one = record("SO", 12, 2, "1.0\n-1.0\n");
    const std::string other = record("SO", 14, 2, "1.0\n-1.0\n");
    file("SET.000") = one;
    file("SET.998") = one;
    file("SET.999") = other;
    file("DATA.1") = one + other + one;
    file("LOG.005") = one + other;
    struct {
        const char *name;
        int state, record, count;
    } cases[] = {
        {"SET.999", 2, 999, 0},
        {"DATA.1", 1, 0, 3},
        {"LOG.005", 1, 0, 2},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(prepare_view_name(c.name), 0) << c.name;
        EXPECT_EQ(view_state, c.state) << c.name;
        EXPECT_EQ(view_record, c.record) << c.name;
        EXPECT_EQ(count_view_records(), c.count) << c.name;
    }
    ASSERT_EQ(prepare_view_name("SET"), 0);
    EXPECT_EQ(view_last, 999);
    EXPECT_EQ(load_view_record(999, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 14) << "record 999 is SET.999, not SET.000";
    EXPECT_EQ(load_view_record(998, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 12);
}

TEST_F(FilesTest, single_file_records_load_in_any_order) {
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    for (int i = 0; i < 3; ++i) {
        state.timebase_index = int16_t(10 + i);
        state.vdiv_index = int16_t(i);
        log_sweep({uint8_t(10 * i), 128});
    }
    close_log_file();
    state = InstrumentState{};
    give_sample_buffer(27700);
    ASSERT_EQ(prepare_view_name("LOG.TXT"), 0);
    EXPECT_EQ(view_state, 1);
    EXPECT_EQ(count_view_records(), 3);
    EXPECT_EQ(view_last, 2);
    ASSERT_EQ(open_view_record(0), 0);
    for (int n : {0, 1, 2, 1, 0, 2, 2, 0}) {
        ASSERT_EQ(load_view_record(n, state.sample_buffer), 0) << n;
        EXPECT_EQ(state.timebase_index, 10 + n);
        EXPECT_EQ(state.vdiv_index, n);
        EXPECT_EQ(view_header.number, n + 1);
    }
    EXPECT_EQ(load_view_record(3, state.sample_buffer), -1);
    EXPECT_EQ(load_view_record(1, state.sample_buffer), 0); // still readable after the end
}

// A single log of more records than 16 bits count: every record is reached, in any order,
// past 32767 and through a damaged record, and each is the record asked for.
TEST_F(FilesTest, every_record_of_a_long_single_log_is_reached) {
    constexpr int records = 70000;
    const std::string one = record("SO", 12, 1, "1.0\n");
    std::string &text = file("LONG.TXT");
    text.reserve(size_t(records) * one.size());
    const size_t number_at = one.find("00001");
    for (int n = 0; n < records; ++n) {
        std::string r = one;
        r.replace(number_at, 5, std::to_string(100000 + n).substr(1)); // 5 digits, wrapping
        text += r;
    }
    const int damaged = 40000; // loses its data line
    const size_t at = text.find(", 40000,"), data = text.find(" footer\n", at) + 8;
    text.erase(data, text.find('\n', data) + 1 - data);

    ASSERT_EQ(prepare_view_name("LONG.TXT"), 0);
    ASSERT_EQ(count_view_records(), records);
    EXPECT_EQ(view_last, records - 1);
    ASSERT_EQ(open_view_record(0), 0);
    for (int n : {32766, 32767, 32768, 65535, 65536, 69999, 0, 69998, 32767, 39999, 40001, 5, 65535,
                  65534, 1, 0}) {
        ASSERT_EQ(load_view_record(n, state.sample_buffer), 0) << n;
        EXPECT_EQ(view_header.number, n % 100000) << n;
    }
    EXPECT_EQ(load_view_record(damaged, state.sample_buffer), -2);
    EXPECT_EQ(load_view_record(damaged - 1, state.sample_buffer), 0);
    EXPECT_EQ(view_header.number, damaged - 1);
    EXPECT_EQ(load_view_record(records, state.sample_buffer), -1);
}

// The count takes a line beginning with S as a header wherever the file's reads (64 KiB) cut
// it: a header at the first byte of a read is one, an S inside a line there is none.
TEST_F(FilesTest, records_are_counted_where_the_reads_cut_the_file) {
    const std::string one = record("SO", 12, 1, "1.0\n");
    // Blank lines up to size - 1, then the line end, so that the next line begins at size.
    auto pad_to = [](std::string &text, size_t size) {
        text += std::string(size - text.size() - 1, ' ') + "\n";
    };
    for (int cut : {-1, 0, 1}) {
        SCOPED_TRACE(cut);
        std::string &text = file("CUT.TXT");
        text = one;
        pad_to(text, size_t(65536 + cut));
        text += one.substr(1); // its header line begins at 65536 + cut
        pad_to(text, size_t(2 * 65536 + cut - 1));
        text += "xS is no header\n" + one; // the S at 131072 + cut
        ASSERT_EQ(prepare_view_name("CUT.TXT"), 0);
        EXPECT_EQ(count_view_records(), 3);
        for (int n : {2, 1, 0}) EXPECT_EQ(load_view_record(n, state.sample_buffer), 0) << n;
        EXPECT_EQ(load_view_record(3, state.sample_buffer), -1);
    }
}

TEST_F(FilesTest, every_sample_reads_back_as_itself_at_every_scale) {
    std::vector<uint8_t> all(256);
    for (int v = 0; v < 256; ++v) all[v] = uint8_t(v);
    for (int vdiv = 0; vdiv < vdiv_count; ++vdiv) {
        SCOPED_TRACE(vdiv_table[vdiv]);
        state.vdiv_index = int16_t(vdiv);
        ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
        log_sweep(all);
        close_log_file();
        std::fill(samples.begin(), samples.begin() + 256, 7);
        ASSERT_EQ(prepare_view_name("LOG.TXT"), 0);
        ASSERT_EQ(load_view_record(0, state.sample_buffer), 0);
        EXPECT_EQ(state.sweep_size, 256);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(samples[v], v);
        file("LOG.TXT").clear();
    }
}

TEST_F(FilesTest, spectrum_record_fills_spectrum_db_and_keeps_wide_values_in_place) {
    std::string values;
    for (int i = 0; i < 128; ++i) values += i == 5 ? "-130.0000\n" : std::to_string(-i) + ".5000\n";
    file("SPEC.TXT") = crlf(record("SS", 12, 128, values));
    ASSERT_EQ(prepare_view_name("SPEC.TXT"), 0);
    ASSERT_EQ(load_view_record(0, state.sample_buffer), 1);
    EXPECT_FLOAT_EQ(spectrum_db[4], -4.5f);
    EXPECT_FLOAT_EQ(spectrum_db[5], -130.0f);
    EXPECT_FLOAT_EQ(spectrum_db[6], -6.5f);
    EXPECT_FLOAT_EQ(spectrum_db[127], -127.5f);
    EXPECT_EQ(state.sweep_size, 128);
}

// Records taken at a driver's measured fastest time base (233 us per division over the
// table's nominal 200) are viewed without a driver at that time base, as their header lines
// give it: the sample interval, the bin width and the label follow it while log view lasts.
// A driver's own value, or a header's time far from its index, leave the table alone.
TEST_F(FilesTest, a_record_at_a_measured_time_base_is_viewed_at_it_without_a_driver) {
    timebase_table[18] = 233; // as the writer's driver measured it
    state.timebase_index = 18;
    ASSERT_EQ(prepare_log_name("FAST.TXT"), 0);
    log_sweep({100, 200});
    ASSERT_EQ(write_spectrum_record(), 0);
    close_log_file();
    file("FAST.TXT") += crlf(record("SO", 18, 1, "1.0\n")); // says 100000 us at index 18
    reset_instrument_state();
    give_sample_buffer(27700);
    ASSERT_EQ(prepare_view_name("FAST.TXT"), 0);
    for (int n : {0, 1}) {
        ASSERT_GE(read_view_record(n, state.sample_buffer), 0);
        EXPECT_EQ(timebase_table[18], 233) << "record " << n;
        EXPECT_NEAR(sweep_seconds_per_sample(), 233e-6 / 50, 1e-12) << "record " << n;
        EXPECT_NEAR(spectrum_hz_per_bin(), 50 / (256 * 233e-6), 1e-6) << "record " << n;
    }
    ASSERT_EQ(read_view_record(2, state.sample_buffer), 0);
    EXPECT_EQ(timebase_table[18], 200);
    ASSERT_EQ(read_view_record(0, state.sample_buffer), 0);
    end_log_view();
    EXPECT_EQ(timebase_table[18], 200);
    sample_interval[18] = float(238e-6 / 50); // a driver's, which stands
    timebase_table[18] = 238;
    ASSERT_EQ(read_view_record(1, state.sample_buffer), 1);
    EXPECT_EQ(timebase_table[18], 238);
}

// At the slow time bases a spectrum record's span in whole hertz does not give the time base
// back: the record is viewed at the time base its index names, as it was taken.
TEST_F(FilesTest, a_spectrum_record_at_a_slow_time_base_is_viewed_at_it_without_a_driver) {
    ASSERT_EQ(prepare_log_name("SLOW.TXT"), 0);
    const int indexes[] = {1, 2, 3, 5, 9};
    for (int index : indexes) {
        state.timebase_index = int16_t(index);
        log_sweep({100, 200}); // a signal record, then the spectrum's
        ASSERT_EQ(write_spectrum_record(), 0);
    }
    close_log_file();
    reset_instrument_state();
    give_sample_buffer(27700);
    ASSERT_EQ(prepare_view_name("SLOW.TXT"), 0);
    for (int n = 0; n < 5; ++n) {
        const int index = indexes[n];
        const int32_t us = timebase_table_nominal[index];
        ASSERT_EQ(read_view_record(2 * n + 1, state.sample_buffer), 1);
        EXPECT_EQ(timebase_table[index], us) << "time base " << index;
        EXPECT_NEAR(spectrum_hz_per_bin(), 50 / (256.0 * us * 1e-6), 1e-9) << "time base " << index;
    }
    end_log_view();
}

TEST_F(FilesTest, record_brings_its_settings_readings_and_texts) {
    std::strcpy(state.title, "live");
    file("R.TXT") = record("SO", 12, 2, "1.0\n-1.0\n");
    ASSERT_EQ(prepare_view_name("R.TXT"), 0);
    ASSERT_EQ(load_view_record(0, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 12);
    EXPECT_EQ(state.vdiv_index, 3);
    EXPECT_EQ(state.divisions, 12);
    EXPECT_EQ(state.delay_samples, 7);
    EXPECT_EQ(state.probe_factor, 10);
    EXPECT_FLOAT_EQ(state.volt_offset, 1.5f);
    EXPECT_EQ(state.vert_pos, -3);
    EXPECT_FLOAT_EQ(mean_volts, 0.5f);
    EXPECT_FLOAT_EQ(rms_volts, 0.7071f);
    EXPECT_FLOAT_EQ(period_seconds, 0.001f);
    // Shown, not applied.
    EXPECT_EQ(state.trigger_mode, 0);
    EXPECT_EQ(state.coupling, 0);
    EXPECT_STREQ(state.title, " T\n");
    EXPECT_STREQ(state.help_line, " footer\n");
    EXPECT_STREQ(view_header.time, "12:34:56");
    EXPECT_STREQ(view_header.date, "03/03/2001");
    EXPECT_STREQ(top_value_texts[7], "12");
    EXPECT_STREQ(top_value_texts[8], "34");
    EXPECT_STREQ(top_value_texts[9], "56");
    EXPECT_STREQ(top_value_texts[10], "03/03/2001");

    // Logged again, the title loses its line end.
    ASSERT_EQ(prepare_log_name("AGAIN.TXT"), 0);
    ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    EXPECT_EQ(lines_of(file("AGAIN.TXT"))[21], "  T");
    EXPECT_STREQ(state.title, " T");
}

// A record keeps the period to 4 significant digits, so the log viewer shows it as it was
// measured, from the 4.6 us of the fastest time base to seconds.
TEST_F(FilesTest, a_logged_period_reads_back_as_measured) {
    const float periods[] = {4.6e-6f, 6.667e-5f, 1.37e-3f, 0.0253f, 2.5f, 0.0f};
    for (float p : periods) {
        SCOPED_TRACE(p);
        ASSERT_EQ(prepare_log_name("P.TXT"), 0);
        period_seconds = p;
        frequency_hz = p > 0 ? 1 / p : 0;
        log_sweep({100, 200});
        close_log_file();
        period_seconds = -1;
        ASSERT_EQ(prepare_view_name("P.TXT"), 0);
        ASSERT_EQ(load_view_record(0, state.sample_buffer), 0);
        EXPECT_NEAR(period_seconds, p, 5e-4 * p);
        file("P.TXT").clear();
    }
}

// A sweep that reached an end of the scale is logged with its readings marked as bounds, and
// the log viewer brings the marks back (MEAS:* and the panel then say so as they did live). A
// record without marks, as files written before them, reads as not clipped.
TEST_F(FilesTest, a_clipped_sweep_s_readings_are_marked_in_the_record_and_read_back) {
    struct {
        int16_t high, low;
        bool vdc_marked, vpk_marked, vmin_marked;
    } cases[] = {{0, 0, false, false, false},
                 {1, 0, true, true, false},
                 {0, 1, true, false, true},
                 {1, 1, true, true, true}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "high " << c.high << " low " << c.low);
        ASSERT_EQ(prepare_log_name("C.TXT"), 0);
        clipped_high = c.high, clipped_low = c.low;
        max_volts = 2.977f;
        log_sweep({255, 0});
        close_log_file();
        const std::vector<std::string> lines = lines_of(file("C.TXT"));
        auto marked = [&](int line) { return lines[line].find(" # clipped") != std::string::npos; };
        EXPECT_EQ(marked(11), c.vdc_marked) << lines[11];
        EXPECT_EQ(marked(12), c.vpk_marked) << lines[12];
        EXPECT_EQ(marked(13), c.vmin_marked) << lines[13];
        EXPECT_EQ(marked(14), c.vdc_marked) << lines[14];
        EXPECT_EQ(lines[12].substr(0, 14), "   2.9770, Vpk") << "the number stays where it was";

        clipped_high = clipped_low = 7;
        ASSERT_EQ(prepare_view_name("C.TXT"), 0);
        ASSERT_EQ(load_view_record(0, state.sample_buffer), 0);
        EXPECT_EQ(clipped_high, c.high);
        EXPECT_EQ(clipped_low, c.low);
        EXPECT_FLOAT_EQ(max_volts, 2.977f);
        file("C.TXT").clear();
    }
    clipped_high = clipped_low = 0;
}

TEST_F(FilesTest, unusable_view_names) {
    file("VSTLLOG.BAK") = "x";
    struct {
        std::string name;
    } cases[] = {{""}, {std::string(80, 'a')}, {"MISSING.TXT"}, {"NOSUCH"}, {"NOSUCH.003"}};
    for (const auto &c : cases) {
        EXPECT_EQ(prepare_view_name(c.name.c_str()), -1) << c.name;
        EXPECT_EQ(view_state, 0);
        EXPECT_EQ(load_view_record(0, state.sample_buffer), -1);
        EXPECT_EQ(count_view_records(), -1);
    }
    // Only files whose extension is no number: numbered mode with nothing to show.
    ASSERT_EQ(prepare_view_name("VSTLLOG"), 0);
    EXPECT_EQ(view_last, -1);
    EXPECT_EQ(load_view_record(0, state.sample_buffer), -1);
}

// Whatever a damaged or edited file holds: the load answers what the table says, never writes
// beyond the sample buffer, and leaves every setting within its range.
TEST_F(FilesTest, damaged_files_are_read_safely) {
    const std::string good = record("SO", 12, 2, "1.0\n-1.0\n");
    const std::string cut_header = good.substr(0, good.find("Vrms"));
    const std::string cut_data = record("SO", 12, 3, "1.0\n-1.0\n");
    std::string binary = good;
    for (size_t i = 60; i < binary.size(); i += 7) binary[i] = char(i * 37);
    std::string nul_title = good;
    nul_title.replace(nul_title.find(" T\n"), 3, std::string(" \0\x01\xff\x1b[2J\n", 9));
    std::string long_lines = record("SO", 12, 2, std::string(5000, '9') + "\n-1.0\n",
                                    (" " + std::string(3000, 'x') + "\n").c_str());
    std::string ranges = record("SO", 99, 2, "1e300\nnan\n");
    for (const char *from : {"     3, volt scale", "    12, # div", "  10, Probe", "  -3, Vert",
                             "    1.500, Offset", "    7, delay"}) {
        size_t at = ranges.find(from);
        size_t end = ranges.find(',', at);
        ranges.replace(at, end - at, " 99999999999999999999");
    }
    const std::string negative_count = record("SO", 12, -5, "");
    const std::string huge_count = record("SO", 12, 2000000000, "1.0\n");
    const std::string zero_mv = [&] {
        std::string r = good;
        r.replace(r.find("0000001000"), 10, "0000000000");
        return r;
    }();
    constexpr int any = 99; // damaged beyond saying what it reads as; it must only be safe
    struct {
        const char *what;
        std::string text;
        int want;
    } cases[] = {
        {"whole, LF", good, 0},
        {"whole, CR LF", crlf(good), 0},
        {"ends in the header", cut_header, -2},
        {"ends in the data", cut_data, -2},
        {"binary bytes", binary, any},
        {"NUL and control bytes in the title", nul_title, 0},
        {"lines longer than any buffer", long_lines, 0},
        {"numbers out of range", ranges, 0},
        {"negative sample count", negative_count, 0},
        {"sample count beyond the file", huge_count, -2},
        {"zero millivolts in the header", zero_mv, 0},
        {"tabs around the numbers",
         [&] {
             std::string r = good;
             r.replace(r.find("     1, trigger mode"), 20, "\t1,\ttrigger mode");
             return r;
         }(),
         0},
        {"a data line that is no number", record("SO", 12, 2, "1.0\nxyz\n"), -2},
        {"a blank data line", record("SO", 12, 2, "\n1.0\n-1.0\n"), -2},
        {"no header at all", "just text\n\n", -1},
        {"empty", "", -1},
        {"header letter only", "S", -2},
    };
    for (const auto &c : cases) {
        reset_log_viewer();
        state = InstrumentState{};
        give_sample_buffer(20); // view-only mode without a larger buffer
        file("D.TXT") = c.text;
        ASSERT_EQ(prepare_view_name("D.TXT"), 0) << c.what;
        count_view_records();
        int got = load_view_record(0, state.sample_buffer);
        if (c.want != any) {
            EXPECT_EQ(got, c.want) << c.what;
        }
        EXPECT_TRUE(guard_intact()) << c.what;
        EXPECT_GE(state.timebase_index, 0);
        EXPECT_LE(state.timebase_index, state.timebase_max) << c.what;
        EXPECT_GE(state.vdiv_index, 0);
        EXPECT_LE(state.vdiv_index, 7) << c.what;
        EXPECT_GE(state.divisions, 10);
        EXPECT_LE(int(state.divisions), 655) << c.what;
        EXPECT_GE(state.probe_factor, 1);
        EXPECT_LE(state.probe_factor, 10000) << c.what;
        EXPECT_LE(std::abs(state.volt_offset), 1000.0f) << c.what;
        EXPECT_GE(state.vert_pos, -128);
        EXPECT_LE(state.vert_pos, 127) << c.what;
        if (got == 0) {
            EXPECT_GE(state.sweep_size, 0);
            EXPECT_LE(uint32_t(state.sweep_size), state.sample_buffer_bytes) << c.what;
        }
        EXPECT_LT(std::strlen(state.title), sizeof state.title);
        for (const char *p = state.title; *p; ++p)
            EXPECT_TRUE((*p >= 32 && *p < 127) || *p == '\n') << c.what;
        if (std::string(c.what).rfind("whole", 0) == 0) {
            EXPECT_STREQ(state.title, " T\n") << c.what;
            EXPECT_STREQ(state.help_line, " footer\n") << c.what;
        }
        if (got == -1) {
            EXPECT_EQ(state.timebase_index, 9) << c.what << ": nothing applied";
            EXPECT_STREQ(state.title, "  VISTREL M2") << c.what;
        }
    }
}

TEST_F(FilesTest, out_of_range_values_are_clamped) {
    std::string r = record("SO", 99, 2, "1e300\n-7\n");
    r.replace(r.find("    7, delay"), 5, " -400");
    r.replace(r.find("  10, Probe"), 4, "  0");
    file("R.TXT") = r;
    ASSERT_EQ(prepare_view_name("R.TXT"), 0);
    ASSERT_EQ(load_view_record(0, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 19);
    EXPECT_EQ(state.delay_samples, 0);
    EXPECT_EQ(state.probe_factor, 1);
    EXPECT_EQ(samples[0], 255); // beyond the top of the scale
    EXPECT_EQ(samples[1], 0);
}

TEST_F(FilesTest, a_cut_record_does_not_hide_the_records_after_it) {
    const std::string good = record("SO", 12, 2, "1.0\n-1.0\n");
    const std::string cut = record("SO", 8, 400, "1.0\n");
    file("LOG.TXT") = crlf(cut + good);
    ASSERT_EQ(prepare_view_name("LOG.TXT"), 0);
    EXPECT_EQ(count_view_records(), 2);
    EXPECT_EQ(load_view_record(0, state.sample_buffer), -2);
    EXPECT_EQ(load_view_record(1, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 12);
    EXPECT_EQ(load_view_record(0, state.sample_buffer), -2);
}

// A record damaged in its data lines, met after a whole one: the load fails and the buffer,
// the header and the settings are still the whole record's, never its samples with the
// damaged one's first ones over them.
TEST_F(FilesTest, a_record_damaged_in_its_samples_leaves_the_one_shown_whole) {
    const std::string shown = record("SO", 12, 4, "1.0\n1.0\n1.0\n1.0\n");
    struct {
        const char *what;
        std::string text; // the record after it
    } cases[] = {
        {"a data line that is no number", record("SO", 14, 4, "-1.0\n-1.0\nx\n-1.0\n")},
        {"cut in its samples", record("SO", 14, 4, "-1.0\n-1.0\n")},
        {"the next header in its samples", record("SO", 14, 4, "-1.0\n-1.0\n") + shown},
    };
    for (const auto &c : cases) {
        reset_log_viewer();
        file("CUT.TXT") = crlf(shown + c.text);
        ASSERT_EQ(prepare_view_name("CUT.TXT"), 0);
        count_view_records();
        ASSERT_EQ(load_view_record(0, state.sample_buffer), 0) << c.what;
        const std::vector<uint8_t> before(samples.begin(), samples.begin() + 4);
        EXPECT_EQ(load_view_record(1, state.sample_buffer), -2) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(samples.begin(), samples.begin() + 4), before) << c.what;
        EXPECT_EQ(view_header.time_scale, 12) << c.what;
        EXPECT_EQ(state.timebase_index, 12) << c.what;
        EXPECT_EQ(state.sweep_size, 4) << c.what;
    }
}

// A read error (EIO) in the middle of the file is not its end: the count says so, and the
// records it cuts short, or hides, are "cannot be read" rather than damaged or missing.
TEST_F(FilesTest, a_read_error_is_not_taken_for_the_end_of_the_file) {
    const std::string one = crlf(record("SO", 12, 2, "1.0\n-1.0\n"));
    const std::string two = crlf(record("SO", 13, 2, "0.5\n-0.5\n"));
    file("LOG.TXT") = one + two + one;
    disk->fail_read_from = long(one.size() + two.size() / 2);
    ASSERT_EQ(prepare_view_name("LOG.TXT"), 0);
    EXPECT_EQ(count_view_records(), -2);
    EXPECT_EQ(view_last, 1); // the headers before the error
    EXPECT_EQ(load_view_record(0, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 12);
    EXPECT_EQ(load_view_record(1, state.sample_buffer), -3);
    EXPECT_EQ(load_view_record(2, state.sample_buffer), -3);
    EXPECT_EQ(state.timebase_index, 12); // nothing of the cut record was applied

    // Numbered files: the file of the record fails to read.
    file("NUM.000") = two;
    disk->fail_read_from = long(two.size() / 2);
    ASSERT_EQ(prepare_view_name("NUM"), 0);
    EXPECT_EQ(load_view_record(0, state.sample_buffer), -3);
    disk->fail_read_from = 0;
    EXPECT_EQ(load_view_record(0, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 13);
}

TEST_F(FilesTest, a_record_larger_than_the_buffer_stores_what_fits) {
    ASSERT_EQ(prepare_log_name("BIG.TXT"), 0);
    state.sweep_size = 1000;
    std::fill(samples.begin(), samples.begin() + 1000, 200);
    ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    give_sample_buffer(300);
    ASSERT_EQ(prepare_view_name("BIG.TXT"), 0);
    ASSERT_EQ(load_view_record(0, state.sample_buffer), 0);
    EXPECT_TRUE(guard_intact());
    EXPECT_EQ(state.sweep_size, 300);
    EXPECT_EQ(samples[299], 200);
}

} // namespace

namespace {

// The time scale line's mark gives the mode a record is viewed in: the whole mark (X16 is not
// X1-something), none or one unknown is Sweep X1, and a spectrum record has none. Whatever mode
// was on before the load.
TEST_F(FilesTest, a_record_is_viewed_in_the_mode_its_time_scale_line_names) {
    struct {
        const char *line, *letters;
        int mode;
    } cases[] = {
        {"    16, time scale # DSP X2\n", "SO", 1},   {"    16, time scale # DSP X16\n", "SO", 4},
        {"    16, time scale # DSP X8  \n", "SO", 3}, {"    16, time scale # Sweep X5\n", "SO", 5},
        {"    16, time scale # Sweep X2\n", "SO", 6}, {"    16, time scale #\n", "SO", 0},
        {"    16, time scale # DSP X3\n", "SO", 0},   {"    16, time scale # DSP X4\n", "SS", 0},
    };
    for (const auto &c : cases) {
        std::string text = record(c.letters, 16, 2, "1.0\n-1.0\n");
        const size_t at = text.find("    16, time scale #\n");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen("    16, time scale #\n"), c.line);
        file("MARK.TXT") = text;
        state.dsp_mode = 2;
        ASSERT_EQ(prepare_view_name("MARK.TXT"), 0);
        ASSERT_GE(load_view_record(0, state.sample_buffer), 0) << c.line;
        EXPECT_EQ(state.dsp_mode, c.mode) << c.letters << c.line;
        EXPECT_EQ(state.timebase_index, 16) << c.line;
        close_view_file();
    }
}

// The writer names the mode the sweep was shown in, only on a sweep record and at a time base
// where the mode applies (the DSP modes only on the fast ones).
TEST_F(FilesTest, a_sweep_record_names_the_mode_it_was_shown_in) {
    struct {
        int mode, timebase;
        const char *line;
    } cases[] = {{1, 16, "    16, time scale # DSP X2"},   {4, 16, "    16, time scale # DSP X16"},
                 {4, 5, "     5, time scale #"},           {6, 5, "     5, time scale # Sweep X2"},
                 {5, 16, "    16, time scale # Sweep X5"}, {0, 16, "    16, time scale #"}};
    for (const auto &c : cases) {
        disk->files.erase("W.TXT");
        ASSERT_EQ(prepare_log_name("W.TXT"), 0);
        state.dsp_mode = int16_t(c.mode);
        state.timebase_index = int16_t(c.timebase);
        log_sweep({100, 200});
        close_log_file();
        EXPECT_EQ(lines_of(file("W.TXT"))[5], c.line);
        state.timebase_index = 16;
        ASSERT_EQ(write_spectrum_record(), 0);
        close_log_file();
        EXPECT_EQ(lines_of(file("W.TXT"))[25 + 5], "    16, time scale #") << "spectrum";
    }
}

} // namespace
