#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files_fixture.h"
#include "vistrel/display/text_fields.h"
#include "vistrel/files/record_format.h"

namespace {

const std::string default_footer =
    " Ac, Begin average, Connect, Dc, Erase, Freq., Log, dsP, eXpand, Menu,View, UP/DWN Select, "
    "L/R Adjust";

// Three bare records, as an earlier run could have left them.
const std::string three_records = crlf("\nSO, 00001,size= 1\n 1\n\nSS, 00002,size= 1\n 2\n"
                                       "\nSO, 00003,size= 1\n 3\n");

TEST_F(FilesTest, signal_record_is_written_line_for_line_with_cr_lf) {
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    state.sweep_size = 3;
    samples[0] = 128, samples[1] = 255, samples[2] = 0;
    ASSERT_EQ(open_log_file(), 0);
    ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    const std::string want = crlf("\n"
                                  "SO, 00001,size= 3, 0000010000, 0000100000\n"
                                  " 00:00:00,  00/00/0000   Time, Date \n"
                                  "     0, trigger mode #\n"
                                  "     0, trigger level \n"
                                  "     9, time scale #\n"
                                  "     0, volt scale #\n"
                                  "     0, ac/dc mode #\n"
                                  "    10, # divisions in sweep \n"
                                  "     3, # samples in sweep \n"
                                  "     0, delay time in ms \n"
                                  "   0.0000, Vmedian\n"
                                  "   0.0000, Vpk\n"
                                  "   0.0000, Vmin\n"
                                  "   0.0000, Vrms\n"
                                  "    0.000, Frequency\n"
                                  "    0.0000, Period\n"
                                  "   1, Probe X\n"
                                  "    0.000, Offset Voltage Setting\n"
                                  "   0, Vert. Offset\n"
                                  " Signal Sweep =     2 mS/Samp.     10 V/Div.  \n"
                                  "   VISTREL M2\n" +
                                  default_footer +
                                  "\n"
                                  "  0.0000\n"
                                  " 29.7703\n"
                                  "-30.0047\n");
    EXPECT_EQ(file("LOG.TXT"), want);
}

TEST_F(FilesTest, spectrum_record_header_line_20_and_values) {
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    state.timebase_index = 18; // 200 us per division: span 1000000 / 8
    state.vdiv_index = 0;      // 10000 mV per division
    spectrum_db[0] = -130.0f;
    spectrum_db[127] = 12.5f;
    ASSERT_EQ(write_spectrum_record(), 0);
    close_log_file();
    auto lines = lines_of(file("LOG.TXT"));
    ASSERT_EQ(lines.size(), 151u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "SS, 00001,size= 500, 0000010000, 0000125000");
    EXPECT_EQ(lines[2], " 00:00:00,  00/00/0000  Time, Date");
    EXPECT_EQ(lines[9], " 128, # sample pts");
    EXPECT_EQ(lines[20], " Spectrum Sweep = 125000 Hz     10 V/Div.  dB(rel) ");
    EXPECT_EQ(lines[23], "-130.0000");
    EXPECT_EQ(lines[150], " 12.5000");
}

// The span is half the sampling rate to the nearest hertz on any time base, the driver's
// measured fastest one included, not only on those of whole 25 us steps.
TEST_F(FilesTest, spectrum_span_is_half_the_sampling_rate) {
    const struct {
        int32_t us_per_div, hz;
    } cases[] = {{200, 125000}, {238, 105042},  {242, 103306}, {1000, 25000},
                 {10, 2500000}, {100000000, 0}, {0, 0}};
    for (auto c : cases) EXPECT_EQ(frequency_span_hz(c.us_per_div), c.hz) << c.us_per_div;
}

TEST_F(FilesTest, line_20_numbers_and_units) {
    struct {
        int timebase, vdiv;
        const char *want;
    } cases[] = {
        {9, 7, " Signal Sweep =     2 mS/Samp.     50 mV/Div. "},  // 100 ms, 50 mV
        {0, 3, " Signal Sweep =     2 S/Samp.       1 V/Div.  "},  // 100 s, 1000 mV
        {18, 4, " Signal Sweep =     4 uS/Samp.    500 mV/Div. "}, // 200 us, 500 mV
    };
    for (auto c : cases) {
        reset_log_writer();
        disk->files.clear();
        state.timebase_index = int16_t(c.timebase);
        state.vdiv_index = int16_t(c.vdiv);
        ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
        ASSERT_EQ(write_signal_record(), 0);
        close_log_file();
        EXPECT_EQ(lines_of(file("LOG.TXT"))[20], c.want) << "time base " << c.timebase;
    }
}

TEST_F(FilesTest, sample_values_are_volts_at_the_adapter_input) {
    struct {
        int vdiv, raw;
        const char *want;
    } cases[] = {
        {3, 128, "  0.0000"}, {3, 255, "  2.9770"}, {3, 0, " -3.0005"}, {0, 0, "-30.0047"}};
    state.probe_factor = 10; // not part of the logged value
    state.volt_offset = 5.0f;
    for (auto c : cases) {
        reset_log_writer();
        disk->files.clear();
        state.vdiv_index = int16_t(c.vdiv);
        state.sweep_size = 1;
        samples[0] = uint8_t(c.raw);
        ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
        ASSERT_EQ(write_signal_record(), 0);
        close_log_file();
        EXPECT_EQ(lines_of(file("LOG.TXT"))[23], c.want) << "raw " << c.raw;
    }
}

TEST_F(FilesTest, a_held_sweep_logged_after_a_change_of_scale_is_written_as_taken) {
    // Taken at 1 V/div and 1 ms/div, then held and set to 500 mV/div and 500 us/div.
    state.taken_vdiv_index = 3;
    state.taken_timebase_index = 15;
    state.vdiv_index = 4;
    state.timebase_index = 16;
    // Triggered on slope + at 20 % with the auto trigger, DC; then slope - at -50 %, AC.
    state.taken_trigger_mode = 1;
    state.taken_trigger_level = 20;
    state.taken_auto_trigger = 1;
    state.taken_coupling = 1;
    state.taken_probe_factor = 1; // its readings at probe X1, offset 0; then X10, 2.5 V
    state.taken_volt_offset = 0.0f;
    state.probe_factor = 10;
    state.volt_offset = 2.5f;
    state.trigger_mode = 2;
    state.trigger_level = -50;
    state.coupling = 0;
    state.sweep_size = 1;
    samples[0] = 255;
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    const std::vector<std::string> lines = lines_of(file("LOG.TXT"));
    EXPECT_EQ(lines[1].substr(lines[1].size() - 22), "0000001000, 0000001000") << lines[1];
    EXPECT_EQ(lines[5], "    15, time scale #");
    EXPECT_EQ(lines[6], "     3, volt scale #");
    EXPECT_EQ(lines[3], "     1, trigger mode # auto");
    EXPECT_EQ(lines[4], "    20, trigger level ");
    EXPECT_EQ(lines[7], "     1, ac/dc mode #");
    EXPECT_EQ(lines[17], "   1, Probe X");
    EXPECT_EQ(lines[18], "    0.000, Offset Voltage Setting");
    EXPECT_EQ(lines[23], "  2.9770");
    EXPECT_EQ(state.vdiv_index, 4);
    EXPECT_EQ(state.timebase_index, 16);
    EXPECT_EQ(state.trigger_mode, 2);
    EXPECT_EQ(state.trigger_level, -50);
    EXPECT_EQ(state.auto_trigger, 0);
    EXPECT_EQ(state.coupling, 0);
    EXPECT_EQ(state.probe_factor, 10);
    EXPECT_FLOAT_EQ(state.volt_offset, 2.5f);
}

TEST_F(FilesTest, title_and_footer_lose_one_final_newline_for_good) {
    std::strcpy(state.title, " Run 4\n");
    std::strcpy(state.help_line, " note\n\n");
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    ASSERT_EQ(write_signal_record(), 0);
    close_log_file();
    auto lines = lines_of(file("LOG.TXT"));
    EXPECT_EQ(lines[21], "  Run 4");
    EXPECT_EQ(lines[22], "  note");
    EXPECT_EQ(lines[23], "");
    EXPECT_STREQ(state.title, " Run 4");
    EXPECT_STREQ(state.help_line, " note\n");
}

TEST_F(FilesTest, single_file_numbering_continues_after_the_records_in_it) {
    file("LOG.TXT") = three_records;
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    EXPECT_EQ(log_state, 1);
    count_log_records();
    EXPECT_EQ(log_records, 3);
    ASSERT_EQ(open_log_file(), 0);
    ASSERT_EQ(write_spectrum_record(), 0);
    close_log_file();
    const std::string &text = file("LOG.TXT");
    EXPECT_EQ(text.compare(0, three_records.size(), three_records), 0);
    EXPECT_EQ(lines_of(text.substr(three_records.size()))[1].substr(0, 9), "SS, 00004");
}

// The record numbers (the header lines' second field) of a log's text, in the file's order.
std::vector<std::string> record_numbers(const std::string &text) {
    std::vector<std::string> numbers;
    for (const std::string &line : lines_of(text))
        if (line.size() >= 9 && line[0] == 'S') numbers.push_back(line.substr(4, 5));
    return numbers;
}

// Another instrument appending to the same single file between this one's records: the
// numbers run on in the file's order (they clashed: 1, 1, 2, 2), and a file cut short
// (emptied, replaced) is counted again whole.
TEST_F(FilesTest, records_another_instrument_appends_are_counted_in_the_numbering) {
    file("LOG.TXT") = three_records;
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    count_log_records();
    ASSERT_EQ(write_signal_record(), 0);
    // The other instrument's two records, numbered on from the file as this one numbers.
    file("LOG.TXT") += crlf("\nSO, 00005,size= 1\n 1\n\nSO, 00006,size= 1\n 1\n");
    ASSERT_EQ(write_signal_record(), 0);
    ASSERT_EQ(write_spectrum_record(), 0);
    EXPECT_EQ(record_numbers(file("LOG.TXT")),
              (std::vector<std::string>{"00001", "00002", "00003", "00004", "00005", "00006",
                                        "00007", "00008"}));
    file("LOG.TXT") = crlf("\nSO, 00001,size= 1\n 1\n");
    ASSERT_EQ(write_signal_record(), 0);
    EXPECT_EQ(record_numbers(file("LOG.TXT")), (std::vector<std::string>{"00001", "00002"}));
}

// Two instruments on one numbered name: a number whose file the other is writing (its
// temporary exists), or whose file came while this one wrote, is passed over; neither
// instrument's file is written over or mixed with the other's.
TEST_F(FilesTest, two_instruments_on_one_numbered_name_never_share_a_file) {
    file("VSTLLOG.003") = "old";
    ASSERT_EQ(prepare_log_name("VSTLLOG"), 0);
    ASSERT_STREQ(state.log_name, "VSTLLOG.004");
    file("VSTLLOG.004.tmp") = "theirs, under way";
    ASSERT_EQ(write_signal_record(), 0);
    EXPECT_EQ(file("VSTLLOG.004.tmp"), "theirs, under way");
    EXPECT_EQ(disk->files.count("VSTLLOG.004"), 0u);
    EXPECT_EQ(record_numbers(file("VSTLLOG.005")), std::vector<std::string>{"00001"});
    EXPECT_STREQ(state.log_name, "VSTLLOG.006");

    disk->before_rename = [](FakeFiles &d) {
        if (!d.files.count("VSTLLOG.006")) d.files["VSTLLOG.006"] = "theirs, just placed";
    };
    ASSERT_EQ(write_signal_record(), 0);
    EXPECT_EQ(file("VSTLLOG.006"), "theirs, just placed");
    EXPECT_EQ(record_numbers(file("VSTLLOG.007")), std::vector<std::string>{"00002"});
    EXPECT_EQ(disk->files.count("VSTLLOG.006.tmp"), 0u);
    EXPECT_STREQ(state.log_name, "VSTLLOG.008");
}

TEST_F(FilesTest, numbered_files_one_record_each) {
    ASSERT_EQ(prepare_log_name("VSTLLOG"), 0);
    EXPECT_EQ(log_state, 2);
    EXPECT_STREQ(state.log_name, "VSTLLOG.000");
    count_log_records();
    ASSERT_EQ(write_signal_record(), 0);
    ASSERT_EQ(write_spectrum_record(), 0);
    EXPECT_STREQ(state.log_name, "VSTLLOG.002");
    EXPECT_EQ(lines_of(file("VSTLLOG.000"))[1].substr(0, 9), "SO, 00001");
    EXPECT_EQ(lines_of(file("VSTLLOG.001"))[1].substr(0, 9), "SS, 00002");
    EXPECT_EQ(disk->files.size(), 2u); // no temporary file left behind
    EXPECT_EQ(disk->open_handles, 0);
}

TEST_F(FilesTest, numbered_search_picks_one_past_the_highest_number) {
    struct {
        std::vector<std::string> present;
        const char *want;
    } cases[] = {
        {{}, "VSTLLOG.000"},
        {{"VSTLLOG.004", "VSTLLOG.130", "VSTLLOG.BAK"}, "VSTLLOG.131"},
        {{"VSTLLOG.BAK"}, "VSTLLOG.001"},
        {{"VSTLLOG.999"}, "VSTLLOG.000"},
        {{"VSTLLOG.7ab"}, "VSTLLOG.008"},
        // Not NAME.???: another base, a two- or four-letter extension, another directory.
        {{"VSTLLOGS.500", "VSTLLOG.12", "VSTLLOG.1234", "logs/VSTLLOG.300"}, "VSTLLOG.000"},
    };
    for (const auto &c : cases) {
        disk->files.clear();
        for (const auto &name : c.present) file(name) = "x";
        ASSERT_EQ(prepare_log_name("VSTLLOG"), 0);
        EXPECT_STREQ(state.log_name, c.want) << c.present.size() << " files";
    }
    file("logs/VSTLLOG.300") = "x";
    ASSERT_EQ(prepare_log_name("logs/VSTLLOG"), 0);
    EXPECT_STREQ(state.log_name, "logs/VSTLLOG.301");
}

TEST_F(FilesTest, numbered_files_advance_from_998_to_000) {
    file("VSTLLOG.997") = "x";
    ASSERT_EQ(prepare_log_name("VSTLLOG"), 0);
    EXPECT_STREQ(state.log_name, "VSTLLOG.998");
    ASSERT_EQ(write_signal_record(), 0);
    EXPECT_STREQ(state.log_name, "VSTLLOG.000");
    EXPECT_EQ(disk->files.count("VSTLLOG.998"), 1u);
}

// Going round from .998 finds old files at .000 and .001: the record takes .002 and the old
// ones stay. When all thousand exist, logging stops and nothing is written over.
TEST_F(FilesTest, numbered_log_never_writes_over_an_existing_file) {
    file("VSTLLOG.997") = "x";
    file("VSTLLOG.000") = "old 0";
    file("VSTLLOG.001") = "old 1";
    ASSERT_EQ(prepare_log_name("VSTLLOG"), 0);
    ASSERT_EQ(write_signal_record(), 0); // .998
    ASSERT_EQ(write_signal_record(), 0);
    EXPECT_EQ(file("VSTLLOG.000"), "old 0");
    EXPECT_EQ(file("VSTLLOG.001"), "old 1");
    EXPECT_EQ(lines_of(file("VSTLLOG.002"))[1].substr(0, 9), "SO, 00002");
    EXPECT_STREQ(state.log_name, "VSTLLOG.003");

    char name[16];
    for (int n = 0; n < 1000; ++n) {
        std::snprintf(name, sizeof name, "VSTLLOG.%3.3d", n);
        file(name) = "full";
    }
    const auto files = disk->files;
    state.disk_log = 1;
    EXPECT_EQ(write_signal_record(), -3);
    EXPECT_EQ(state.disk_log, 0);
    EXPECT_EQ(disk->files, files);
    EXPECT_EQ(log_records, 2);
}

TEST_F(FilesTest, unusable_names_leave_logging_off) {
    const std::string longest(79, 'a');
    struct {
        std::string name;
        int want;
    } cases[] = {{"", -1},
                 {longest + "b", -1},
                 {longest.substr(0, 75) + ".TXT", 0},
                 {longest.substr(0, 75), 0},  // 75 + ".000" still fits
                 {longest.substr(0, 76), -1}, // numbered, no room for ".nnn"
                 {"logs/", -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(prepare_log_name(c.name.c_str()), c.want) << c.name;
        if (c.want < 0) {
            EXPECT_EQ(log_state, 0);
            EXPECT_EQ(write_signal_record(), -1);
            EXPECT_EQ(open_log_file(), -1);
        }
    }
    EXPECT_EQ(disk->write_calls, 0);
}

// A disk that fills up in the middle of a record: the records before it stay as they were, no
// part of the failed one remains, its number goes to the next record once the disk has room.
TEST_F(FilesTest, full_disk_loses_no_record_and_logging_resumes) {
    file("LOG.TXT") = three_records;
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    count_log_records();
    ASSERT_EQ(open_log_file(), 0);
    disk->fail_on_write = disk->write_calls + 1;
    state.sweep_size = 5000; // several buffer loads, so the failure comes mid-record
    EXPECT_EQ(write_signal_record(), -2);
    EXPECT_EQ(file("LOG.TXT"), three_records);
    EXPECT_EQ(log_records, 3);
    EXPECT_EQ(log_failed, 1);
    EXPECT_EQ(write_signal_record(), -2); // still full: tries again, writes nothing
    EXPECT_EQ(file("LOG.TXT"), three_records);

    disk->fail_on_write = 0; // room again
    EXPECT_EQ(write_signal_record(), 0);
    EXPECT_EQ(log_failed, 0);
    close_log_file();
    const std::string &text = file("LOG.TXT");
    EXPECT_EQ(text.compare(0, three_records.size(), three_records), 0);
    auto added = lines_of(text.substr(three_records.size()));
    EXPECT_EQ(added[1].substr(0, 9), "SO, 00004");
    EXPECT_EQ(added.size(), 23u + 5000u);
    EXPECT_EQ(disk->open_handles, 0);
}

// Another instrument appending to the same log file: a record, which takes several writes,
// goes in whole before or after what the other writes while it holds the file.
TEST_F(FilesTest, a_record_goes_in_whole_between_another_writers_lines) {
    restore_system_files();
    char dir[] = "/tmp/vistrel_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/LOG.TXT";
    ASSERT_EQ(prepare_log_name(path.c_str()), 0);
    state.sweep_size = 5000; // several buffer loads
    const int other = file_ops->open(path.c_str(), file_append);
    ASSERT_GE(other, 0);
    ASSERT_EQ(file_ops->hold(other), 0);
    std::thread writer([] { EXPECT_EQ(write_signal_record(), 0); });
    const std::string first = "the other's first line\r\n", second = "its second\r\n";
    EXPECT_EQ(file_ops->write(other, first.data(), long(first.size())), long(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(file_ops->write(other, second.data(), long(second.size())), long(second.size()));
    EXPECT_EQ(file_ops->release(other), 0);
    writer.join();
    file_ops->close(other);
    close_log_file();
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.compare(0, first.size() + second.size(), first + second), 0)
        << text.substr(0, 200);
    EXPECT_EQ(lines_of(text).size(), 2u + 23u + 5000u);
    unlink(path.c_str());
    rmdir(dir);
}

TEST_F(FilesTest, numbered_file_is_whole_or_absent) {
    file("VSTLLOG.003") = "old";
    ASSERT_EQ(prepare_log_name("VSTLLOG"), 0);
    ASSERT_STREQ(state.log_name, "VSTLLOG.004");
    struct {
        const char *what;
        void (*fail)(FakeFiles &);
    } failures[] = {
        {"write", [](FakeFiles &d) { d.fail_on_write = d.write_calls + 1; }},
        {"open", [](FakeFiles &d) { d.fail_open_for_writing = true; }},
        {"rename", [](FakeFiles &d) { d.fail_rename = true; }},
    };
    for (auto f : failures) {
        *disk = FakeFiles{disk->files};
        f.fail(*disk);
        EXPECT_EQ(write_signal_record(), -2) << f.what;
        EXPECT_EQ(disk->files.size(), 1u) << f.what; // neither the file nor a temporary one
        EXPECT_EQ(file("VSTLLOG.003"), "old");
        EXPECT_STREQ(state.log_name, "VSTLLOG.004") << f.what;
        EXPECT_EQ(log_records, 0) << f.what;
    }
    *disk = FakeFiles{disk->files};
    EXPECT_EQ(write_signal_record(), 0);
    EXPECT_EQ(lines_of(file("VSTLLOG.004"))[1].substr(0, 9), "SO, 00001");
    EXPECT_STREQ(state.log_name, "VSTLLOG.005");
}

TEST_F(FilesTest, single_file_that_cannot_be_opened_is_tried_again) {
    disk->fail_open_for_writing = true;
    ASSERT_EQ(prepare_log_name("LOG.TXT"), 0);
    EXPECT_EQ(open_log_file(), -2);
    EXPECT_EQ(write_signal_record(), -2);
    EXPECT_EQ(disk->write_calls, 0); // nothing written to a stream that is not there
    EXPECT_EQ(log_records, 0);
    disk->fail_open_for_writing = false;
    EXPECT_EQ(write_signal_record(), 0);
    close_log_file();
    EXPECT_EQ(lines_of(file("LOG.TXT"))[1].substr(0, 9), "SO, 00001");
}

// The screen's pixels, as drawn so far.
std::vector<uint8_t> screen_copy() {
    const uint8_t *p = framebuffer_pixels();
    return std::vector<uint8_t>(p, p + framebuffer_width() * (getmaxy() + 1));
}

struct InkRows {
    int pixels = 0, top = 1 << 20, bottom = -1;
};

// Pixels that differ between two screens, and the rows they span.
InkRows changed(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after) {
    InkRows ink;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        int y = int(i) / framebuffer_width();
        ++ink.pixels;
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
    }
    return ink;
}

// Pixels of the top window from row y0 down that are ink (the text colour) on one screen and
// not on the other.
int changed_ink(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after, int y0) {
    const Window &top = windows[window_top];
    int n = 0;
    for (int y = y0; y <= top.y2; ++y) {
        for (int x = top.x1; x <= top.x2; ++x) {
            size_t i = size_t(y) * framebuffer_width() + x;
            n += (before[i] == trace_colour) != (after[i] == trace_colour);
        }
    }
    return n;
}

// The text in the small style drawn with nothing around it to clip it: its glyph rows
// relative to the text's own top.
InkRows free_standing(const char *text) {
    open_window(window_full);
    clearviewport();
    auto before = screen_copy();
    select_style(trace_colour, 2);
    setwritemode(COPY_PUT);
    outtextxy(100, 100, text);
    setwritemode(XOR_PUT);
    InkRows ink = changed(before, screen_copy());
    ink.top -= 100;
    ink.bottom -= 100;
    clearviewport();
    return ink;
}

// On every screen the failure message stands whole inside the top window in the help line's
// place: the glyph rows there are exactly those of the same text drawn free-standing, so
// neither the frame cuts it nor the help line shows through. Once a record is written again
// the help line's band is as it was.
TEST_F(FilesTest, failure_message_is_whole_in_the_top_window_on_every_screen) {
    const char *message = "Log not written: VSTLLOG.TXT";
    for (int screen : {VGA, EGA, HERCMONO}) {
        close_graphics();
        reset_screen_layout();
        graphics_choose_screen(screen);
        start_graphics(0);
        setup_top_window();
        setup_settings_panel();
        const InkRows alone = free_standing(message);
        ASSERT_GT(alone.pixels, 0);
        // The other fields' own glyphs (the measurement area's reach into the help line's band
        // on Hercules), which stay whole beside the message: they are not the message's ink.
        open_window(window_full);
        clearviewport();
        for (TextField f : measure_labels) draw_field(window_measure, &f);
        for (TextField f : measure_values) draw_field(window_measure, &f);
        for (int i = 0; i < top_field_count; i++)
            if (i != top_label_count + top_value_help) {
                TextField f = top_fields[i];
                draw_field(window_top, &f);
            }
        const auto labels = screen_copy();
        clearviewport();

        redraw_top_window();
        const auto before = screen_copy();
        disk->fail_open_for_writing = true;
        ASSERT_EQ(prepare_log_name("VSTLLOG.TXT"), 0);
        EXPECT_EQ(open_log_file(), -2);

        // Ink in the band of the help line's row, from its glyphs' top to the window's end.
        const Window &top = windows[window_top];
        const TextField &help = top_fields[top_label_count + top_value_help];
        InkRows shown;
        const auto after = screen_copy();
        const int band = top.y1 + grid_y(window_top, 2, help.row) + alone.top;
        for (int y = band; y <= top.y2; ++y) {
            for (int x = top.x1; x <= top.x2; ++x) {
                const int i = y * framebuffer_width() + x;
                if (after[i] != trace_colour || labels[i] == trace_colour) continue;
                ++shown.pixels;
                shown.top = std::min(shown.top, y);
                shown.bottom = std::max(shown.bottom, y);
            }
        }
        EXPECT_EQ(shown.pixels, alone.pixels) << "screen " << screen;
        EXPECT_EQ(shown.bottom - shown.top, alone.bottom - alone.top) << "screen " << screen;
        EXPECT_GE(shown.top, top.y1) << "screen " << screen;
        EXPECT_LE(shown.bottom, top.y2) << "screen " << screen;

        disk->fail_open_for_writing = false;
        EXPECT_EQ(write_signal_record(), 0);
        EXPECT_EQ(changed_ink(before, screen_copy(), band), 0) << "screen " << screen;
        reset_log_writer();
    }
}

} // namespace
