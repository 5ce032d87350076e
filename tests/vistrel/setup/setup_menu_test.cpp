#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/system/fake_files.h"
#include "platform/system/shell.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/files/config_file.h"
#include "vistrel/setup/edit_line.h"
#include "vistrel/setup/setup_menu.h"
#include "vistrel/setup/setup_page.h"

namespace {

// Scripted keys; once the script is used up, Esc and 0 by turns, so any edit and the menu end.
std::deque<int> keys;
int keys_read = 0;
// In the script: the screen as it is when the next key is read is kept in `seen`.
constexpr int look = -1000;
std::vector<uint8_t> seen;
int fake_read() {
    ++keys_read;
    if (!keys.empty() && keys.front() == look) {
        keys.pop_front();
        const uint8_t *p = framebuffer_pixels();
        seen.assign(p, p + framebuffer_width() * framebuffer_height());
    }
    if (keys.empty()) return keys_read % 2 ? key_esc : '0';
    int k = keys.front();
    keys.pop_front();
    return k;
}
int fake_waiting() {
    return keys.empty() ? 0 : 1;
}
const KeyOps fake_keys = {fake_waiting, fake_read, fake_waiting};

void type(const std::string &text) {
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
}
void press(std::initializer_list<int> codes) {
    for (int c : codes) keys.push_back(c);
}
constexpr int bs = key_backspace, enter = key_enter, esc = key_esc;

int shell_runs = 0;
int shell_here = 1;
int fake_shell_available() {
    return shell_here;
}
int fake_run_shell() {
    return ++shell_runs, 0;
}
const ShellOps fake_shell = {fake_shell_available, fake_run_shell};

class SetupTest : public ::testing::Test {
  protected:
    FakeFiles *disk = nullptr;

    void SetUp() override {
        reset_instrument_state();
        reset_screen_layout();
        reset_log_writer();
        reset_log_viewer();
        disk = &install_fake_files();
        key_ops = &fake_keys;
        shell_ops = &fake_shell;
        keys.clear();
        keys_read = 0;
        shell_runs = 0;
        shell_here = 1;
        state.buffer_size = 27680; // a driver's buffer: 553 divisions
        sample_interval[9] = 0.002f;
        graphics_choose_screen(VGA);
        start_graphics(0);
        setup_cursor_panel();
        setup_top_window();
        layout_setup_page();
        setup_settings_panel();
    }
    void TearDown() override {
        close_graphics();
        restore_system_files();
        key_ops = nullptr;
        shell_ops = &system_shell;
    }

    // Runs the menu with the scripted keys, then 0.
    void run_menu() {
        keys.push_back('0');
        setup_menu();
    }

    // Runs the menu on one item with its offered text erased and `entered` typed in its place.
    void enter_at_item(int item, const std::string &entered) {
        keys.clear();
        keys.push_back(item);
        press({bs, bs, bs, bs, bs, bs, bs, bs, bs, bs});
        type(entered);
        press({enter});
        run_menu();
    }
};

TEST_F(SetupTest, edit_line_replaces_the_offered_text_or_edits_it_at_its_end) {
    struct {
        const char *start;
        std::vector<int> keys;
        int limit;
        const char *want;
        int result;
    } cases[] = {
        {"", {bs, bs, 'a', bs, bs, 'b', enter}, 16, "b", 1},         // Backspace on empty
        {"abc", {0, scan_end, 'd', 'e', 'f', enter}, 5, "abcde", 1}, // End keeps; the limit
        {"abc", {0, scan_right, 'x', enter}, 16, "abcx", 1},         // Right keeps
        {"VSTLCFG", {'m', 'y', enter}, 13, "my", 1},                 // typing replaces
        {"abc", {0, scan_del, 127, 7, 200, 'x', enter}, 16, "x", 1}, // Delete and others
        {"abc", {bs, 'z', esc}, 16, "abz", 0},                       // Backspace keeps
        {"abc", {enter}, 16, "abc", 1},
    };
    for (const auto &c : cases) {
        std::strcpy(edit_buffer, c.start);
        keys.assign(c.keys.begin(), c.keys.end());
        EXPECT_EQ(edit_line(edit_buffer, c.limit), c.result) << c.want;
        EXPECT_STREQ(edit_buffer, c.want);
    }
}

TEST_F(SetupTest, text_items_keep_to_their_limits_and_esc_changes_nothing) {
    type("1");
    press({bs, bs, bs, bs, bs, bs, bs, bs, bs, bs, bs, bs});
    type(std::string(20, 't'));
    press({enter});
    run_menu();
    EXPECT_STREQ(state.title, std::string(16, 't').c_str());

    type("2" + std::string(140, 'f'));
    press({enter});
    run_menu();
    EXPECT_EQ(std::strlen(state.help_line), 131u);

    type("1xyz");
    press({esc, 0, scan_del}); // Delete in the menu does nothing either
    run_menu();
    EXPECT_STREQ(state.title, std::string(16, 't').c_str());
}

TEST_F(SetupTest, number_items_accept_only_values_in_range) {
    struct {
        const char *what;
        int16_t divisions, location;
        char item;
        const char *entered;
        int16_t want_divisions, want_sweep, want_location;
        uint16_t want_delay;
        float want_offset;
    } cases[] = {
        {"9 divisions", 10, 0, '5', "9", 10, 500, 0, 0, 0},
        {"above the buffer", 10, 0, '5', "554", 10, 500, 0, 0, 0},
        {"20 divisions", 10, 0, '5', "20", 20, 1000, 0, 0, 0},
        {"fewer divisions lower the location", 30, 15, '5', "20", 20, 1000, 10, 0, 0},
        {"beyond 16 bits, not its low bits", 10, 0, '5', "65556", 10, 500, 0, 0, 0},
        {"divisions with blanks around", 10, 0, '5', " 20 ", 20, 1000, 0, 0, 0},
        {"divisions of a fraction", 10, 0, '5', "20.5", 10, 500, 0, 0, 0},
        {"not a number", 10, 0, '5', "x", 10, 500, 0, 0, 0},
        {"location beyond divisions - 10", 20, 3, '6', "11", 20, 500, 3, 0, 0},
        {"location at the end", 20, 3, '6', "10", 20, 500, 10, 0, 0},
        {"text for a location", 20, 3, '6', "abc", 20, 500, 3, 0, 0},
        {"a location with text after it", 20, 3, '6', "4xyz", 20, 500, 3, 0, 0},
        {"an empty location", 20, 3, '6', "", 20, 500, 3, 0, 0},
        {"location 0", 20, 3, '6', "0", 20, 500, 0, 0, 0},
        {"delay 0", 10, 0, '7', "0", 10, 500, 0, 0, 0},
        {"delay of 65535 samples", 10, 0, '7', "131.07", 10, 500, 0, 0, 0},
        {"delay beyond the driver's buffer", 10, 0, '7', "55.362", 10, 500, 0, 0, 0},
        {"delay of the driver's buffer", 10, 0, '7', "55.36", 10, 500, 0, 27680, 0},
        {"delay of 100 samples", 10, 0, '7', "0.2", 10, 500, 0, 100, 0},
        {"delay of 500 samples", 10, 0, '7', "1", 10, 500, 0, 500, 0},
        {"delay of 7500 samples", 10, 0, '7', "15", 10, 500, 0, 7500, 0},
        {"delay of 5 samples", 10, 0, '7', "0.01", 10, 500, 0, 5, 0},
        {"delay below a sample", 10, 0, '7', "0.0019", 10, 500, 0, 0, 0},
        {"delay with text after it", 10, 0, '7', "0.2s", 10, 500, 0, 0, 0},
        {"offset 1000.5", 10, 0, '8', "1000.5", 10, 500, 0, 0, 0},
        {"offset -1000", 10, 0, '8', "-1000", 10, 500, 0, 0, -1000.0f},
        {"offset of more decimals than a file keeps", 10, 0, '8', "1.23456", 10, 500, 0, 0, 1.235f},
        {"offset below a thousandth", 10, 0, '8', "-0.0004", 10, 500, 0, 0, 0},
    };
    for (const auto &c : cases) {
        state.divisions = c.divisions, state.sweep_size = 500, state.view_location = c.location;
        state.delay_samples = 0, state.volt_offset = 0;
        show_settings();
        enter_at_item(c.item, c.entered);
        EXPECT_EQ(state.divisions, c.want_divisions) << c.what;
        EXPECT_EQ(state.sweep_size, c.want_sweep) << c.what;
        EXPECT_EQ(state.view_location, c.want_location) << c.what;
        EXPECT_EQ(state.delay_samples, c.want_delay) << c.what;
        EXPECT_FLOAT_EQ(state.volt_offset, c.want_offset) << c.what;
        // The page's location text follows a location that fewer divisions lowered.
    }
}

// A driver buffer of 60000 samples would hold 1199 divisions, but a sweep of 1000 divisions
// is 50000 samples, more than the sweep size can count: such an entry must be refused.
TEST_F(SetupTest, divisions_entered_while_expanded_keep_the_expansion) {
    state.dsp_mode = 6; // X2: 26 samples a division
    type("5");
    type("20");
    press({enter});
    run_menu();
    EXPECT_EQ(state.divisions, 20);
    EXPECT_EQ(state.sweep_size, 520);
}

TEST_F(SetupTest, divisions_stay_within_what_the_sweep_size_counts) {
    state.buffer_size = 60000;
    setup_settings_panel();
    struct {
        const char *entered;
        int16_t want;
    } cases[] = {{"1000", 10}, {"656", 10}, {"655", 655}};
    for (auto c : cases) {
        type("5");
        type(c.entered);
        press({enter});
        run_menu();
        EXPECT_EQ(state.divisions, c.want) << c.entered;
        EXPECT_EQ(state.sweep_size, c.want * 50) << c.entered;
    }
}

// Fewer divisions lower the location, and the page (and the location's edit) then offers the
// lowered one: Enter on it keeps it rather than being refused as beyond the divisions.
TEST_F(SetupTest, a_location_lowered_by_fewer_divisions_is_offered_as_lowered) {
    state.divisions = 30, state.sweep_size = 1500, state.view_location = 15;
    show_settings();
    type("5");
    type("20");
    press({enter});
    type("6");
    press({enter});
    run_menu();
    EXPECT_EQ(state.view_location, 10);
    EXPECT_EQ(std::atoi(edit_buffer), 10) << edit_buffer;
}

// A refused entry changes nothing and says on the edit line what the item takes.
TEST_F(SetupTest, refused_entries_say_what_the_item_takes) {
    struct {
        char item;
        const char *entered;
        const char *message;
    } cases[] = {
        {'5', "554", "divisions: a whole number from 10 to 553"},
        {'6', "x", "view location: a whole number from 0 to 10"},
        {'7', "0", "delay: 0.002 to 55.36 seconds (1 to 27680 samples)"},
        {'8', "nan", "volt offset: a number from -1000 to 1000"},
        {'8', "", "volt offset: a number from -1000 to 1000"},
        {'8', "1.5V", "volt offset: a number from -1000 to 1000"},
    };
    for (auto c : cases) {
        state.divisions = 20, state.sweep_size = 1000, state.view_location = 3;
        state.delay_samples = 7, state.volt_offset = 2.5f;
        show_settings();
        enter_at_item(c.item, c.entered);
        EXPECT_STREQ(edit_buffer, c.message) << c.item << " " << c.entered;
        EXPECT_EQ(state.divisions, 20);
        EXPECT_EQ(state.view_location, 3);
        EXPECT_EQ(state.delay_samples, 7);
        EXPECT_FLOAT_EQ(state.volt_offset, 2.5f) << c.entered;
    }
    // Without the driver there is no buffer to give a range of divisions from.
    state.run_state = run_no_driver;
    state.buffer_size = 0;
    setup_settings_panel();
    type("5");
    type("20");
    press({enter});
    run_menu();
    EXPECT_STREQ(edit_buffer, "no divisions to set without the driver's buffer");
    EXPECT_EQ(state.divisions, 20);
}

// The panel shows what the samples stand for: 10 samples of 0.1 ms are 0.0010 s, although the
// float interval times 10 is a hair below 1 ms.
TEST_F(SetupTest, delay_entered_shows_as_its_samples_make_it) {
    sample_interval[9] = 0.0001f;
    type("70.001");
    press({enter});
    run_menu();
    EXPECT_EQ(state.delay_samples, 10);
    EXPECT_STREQ(delay_text, "  0.0010");
}

// The delay is offered as the page shows it, without the divisions the view location skips:
// Enter on it unchanged keeps the delay.
TEST_F(SetupTest, delay_offered_unchanged_keeps_the_delay) {
    state.divisions = 20, state.sweep_size = 1000, state.view_location = 4;
    state.delay_samples = 100; // 0.2 s at 2 ms; the panel says 0.2 s + 4 divisions of 100 ms
    show_settings();
    type("7");
    press({enter});
    run_menu();
    EXPECT_EQ(state.delay_samples, 100);
    EXPECT_STREQ(delay_text, "  0.2000");
}

TEST_F(SetupTest, delay_without_the_driver_changes_nothing) {
    state.run_state = run_no_driver;
    sample_interval[9] = 0.0f;
    enter_at_item('7', "0.2");
    EXPECT_EQ(state.delay_samples, 0);
}

TEST_F(SetupTest, file_items_show_their_messages) {
    disk->files["GOOD.CFG"] = "\nSO, 00000\n t\n 1\n 2\n 3\n 4\n 1\n 12\n 600\n 0\n";
    struct {
        char item;
        const char *entered;
        const char *message; // what the edit line holds afterwards
    } cases[] = {
        {'3', "", "no file name"},
        {'s', "", "no file name"},
        {'3', "RUN.TXT", "RUN.TXT"},
        {'4', "NOPE", "file not found"},
        {'l', "NOPE", "file not found: NOPE.CFG"},
        {'L', "GOOD", "bad file: GOOD.CFG wrong at line 3"}, // no time line
        {'s', "MINE.TXT", "MINE.TXT"},
        // Refused whole rather than cut short or turned into "DIR/.CFG".
        {'3', "FOURTEEN_CHARS", "name too long (13 characters at most)"},
        {'s', "LOGS/", "no file name after the /"},
        {'l', "LOGS/", "no file name after the /"},
    };
    for (auto c : cases) {
        keys.clear();
        keys.push_back(c.item);
        for (int i = 0; i < 20; ++i) keys.push_back(bs);
        type(c.entered);
        press({enter});
        keys.push_back('0');
        setup_menu();
        EXPECT_STREQ(edit_buffer, c.message) << c.item << " " << c.entered;
    }
    EXPECT_EQ(log_state, 1);
    EXPECT_STREQ(state.log_name, "RUN.TXT");
    EXPECT_EQ(disk->files.count("MINE.CFG"), 1u);
    EXPECT_EQ(disk->files.count("LOGS/.CFG"), 0u);
    EXPECT_STREQ(state.config_save_name, "MINE.CFG");
    // A save the disk refuses names the file, not a bad name.
    disk->fail_open_for_writing = true;
    keys.assign({'s'});
    for (int i = 0; i < 20; ++i) keys.push_back(bs);
    type("FULL");
    press({enter});
    keys.push_back('0');
    setup_menu();
    EXPECT_STREQ(edit_buffer, "not written: FULL.CFG");
    disk->fail_open_for_writing = false;
}

// What a saved configuration gives back is the offset that was typed, not a neighbour of it.
TEST_F(SetupTest, a_typed_offset_is_the_one_its_saved_file_gives_back) {
    for (const char *typed : {"2.71828", "-0.0125", "999.9996", "0.0005"}) {
        enter_at_item('8', typed);
        const float kept = state.volt_offset;
        ASSERT_EQ(save_config("OFS"), 0);
        state.volt_offset = 7;
        ASSERT_EQ(read_config("OFS"), 0);
        EXPECT_EQ(state.volt_offset, kept) << typed;
    }
}

// A spectrum configuration loaded with a driver buffer too small for the spectrum: the rest is
// taken, and the refusal is on the edit line while the menu covers the message line.
TEST_F(SetupTest, a_refused_spectrum_display_is_told_on_the_edit_line) {
    state.run_state = 0;
    state.buffer_size = 1000;
    state.spectrum_mode = 1;
    state.timebase_index = 12;
    ASSERT_EQ(save_config("SPEC"), 0);
    state.spectrum_mode = 0, state.timebase_index = 9;
    keys.assign({'l'});
    for (int i = 0; i < 20; ++i) keys.push_back(bs);
    type("SPEC");
    press({enter});
    run_menu();
    EXPECT_STREQ(edit_buffer, "Spectrum needs a driver buffer of 1026 samples or more");
    EXPECT_EQ(state.spectrum_mode, 0);
    EXPECT_EQ(state.timebase_index, 12);
}

TEST_F(SetupTest, edit_line_message_stands_whole_on_the_screen) {
    for (int driver : {VGA, EGA, HERCMONO}) {
        close_graphics();
        reset_screen_layout();
        graphics_choose_screen(driver);
        start_graphics(0);
        setup_top_window();
        layout_setup_page();
        setup_settings_panel();
        draw_setup_page();
        show_edit_message("file not found");
        // The text's highest inked row in the bottom 30 rows of the screen: a message cut by
        // the screen edge would show only its top few pixels there.
        const int w = framebuffer_width(), h = framebuffer_height();
        int top = h;
        for (int y = h - 30; y < h; ++y)
            for (int x = 0; x < 120; ++x)
                if (framebuffer_pixels()[y * w + x] == (trace_colour & getmaxcolor()) && y < top)
                    top = y;
        EXPECT_LT(top, h - 6) << "driver " << driver;
    }
}

TEST_F(SetupTest, a_footer_of_wide_characters_stops_where_the_screen_ends) {
    for (int driver : {VGA, EGA, HERCMONO}) {
        close_graphics();
        reset_screen_layout();
        graphics_choose_screen(driver);
        start_graphics(0);
        setup_cursor_panel();
        setup_top_window();
        layout_setup_page();
        setup_settings_panel();
        type("2" + std::string(131, 'W'));
        press({enter});
        run_menu(); // leaving it redraws the top window with the new help line
        const size_t n = std::strlen(state.help_line);
        EXPECT_LT(n, 131u) << "driver " << driver;
        EXPECT_GT(n, 60u) << "driver " << driver;
        EXPECT_TRUE(edit_text_fits(state.help_line)) << "driver " << driver;

        // The help line's last glyph is on the screen whole: its ink ends where the text's
        // width says, not cut at the window's edge.
        const TextField &help = top_fields[top_label_count + top_value_help];
        select_style(trace_colour, help.style);
        const Window &t = windows[window_top];
        const int x0 = t.x1 + grid_x(window_top, help.style, 0);
        const int y0 = t.y1 + grid_y(window_top, help.style, help.row);
        const int end = x0 + textwidth(state.help_line);
        const int w = framebuffer_width(), ink = trace_colour & getmaxcolor();
        int right = -1;
        for (int y = y0; y < y0 + text_styles[help.style].cell_height; ++y)
            for (int x = x0; x <= t.x2; ++x) // the frame stands beyond x2
                if (framebuffer_pixels()[y * w + x] == ink && x > right) right = x;
        EXPECT_LE(end, t.x2 + 1) << "driver " << driver;
        EXPECT_GT(right, end - text_styles[help.style].cell_width) << "driver " << driver;
        EXPECT_LE(right, end) << "driver " << driver;
    }
}

// The mark stands just after the text as drawn, whatever its glyphs' widths, on every screen;
// a text that fits has its mark on the screen too, and Backspace takes it back with the text.
TEST_F(SetupTest, the_edit_mark_stands_just_after_the_text) {
    struct {
        int driver;
        std::string text;
        int backspaces;
    } cases[] = {
        {VGA, std::string(20, 'i'), 0},       {VGA, std::string(110, 'i'), 0},
        {VGA, std::string(131, 'f'), 0},      {VGA, std::string(40, 'W'), 0},
        {VGA, std::string(140, 'W'), 0},      {VGA, std::string(60, 'l'), 30},
        {EGA, std::string(120, 'i'), 0},      {EGA, "a.b,c;i", 1},
        {HERCMONO, std::string(125, 't'), 0},
    };
    for (const auto &c : cases) {
        close_graphics();
        reset_screen_layout();
        graphics_choose_screen(c.driver);
        start_graphics(0);
        setup_cursor_panel();
        setup_top_window();
        layout_setup_page();
        setup_settings_panel();
        seen.clear();
        keys.clear();
        type("2" + c.text);
        for (int i = 0; i < c.backspaces; ++i) keys.push_back(bs);
        press({look, esc});
        run_menu();
        ASSERT_FALSE(seen.empty());

        // The text as it stands: a long one stops where the line is full.
        std::string text = c.text;
        while (!text.empty() && !(edit_text_fits(text.c_str()) && help_line_fits(text.c_str())))
            text.pop_back();
        text.resize(text.size() - size_t(c.backspaces));
        select_style(trace_colour, 2);
        const Window &f = windows[window_full];
        const int end = f.x1 + grid_x(window_full, 2, 0) + textwidth(text.c_str());
        const int mark = textwidth("_");
        // The edit line is the page's last row, far below the last item's.
        const int w = framebuffer_width(), ink = trace_colour & getmaxcolor();
        int right = -1;
        for (int y = framebuffer_height() - 2 * text_styles[2].cell_height;
             y < framebuffer_height(); ++y)
            for (int x = f.x1; x < w; ++x)
                if (seen[size_t(y * w + x)] == ink && x > right) right = x;
        const std::string what = std::to_string(c.driver) + " " + c.text.substr(0, 8) + " x" +
                                 std::to_string(c.text.size());
        EXPECT_GT(right, end) << what;
        EXPECT_LE(right, end + mark) << what;
        EXPECT_LT(right, w) << what;
    }
}

TEST_F(SetupTest, shell_runs_only_with_a_terminal) {
    type("9");
    run_menu();
    EXPECT_EQ(shell_runs, 1);
    shell_here = 0;
    type("9");
    run_menu();
    EXPECT_EQ(shell_runs, 1);
    EXPECT_STREQ(edit_buffer, "no terminal to run a shell in");
}

TEST_F(SetupTest, leaving_rebuilds_the_instrument_screen) {
    setbkcolor(background_colour);
    cleardevice();
    run_menu();
    const Window &g = windows[window_graph];
    const uint8_t *p = framebuffer_pixels();
    EXPECT_EQ(p[(g.y1 - 1) * framebuffer_width() + g.x1 + 10], frame_colour & getmaxcolor());
    for (const TextField &f : settings_values) EXPECT_GT(f.drawn_width, 0);
    EXPECT_GT(top_fields[0].drawn_width, 0); // the title of the redrawn top window
}

} // namespace
