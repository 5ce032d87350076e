#include <algorithm>
#include <cstring>

#include "display_fixture.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/text_fields.h"

namespace {

// A field redrawn with another text shows exactly what the new text drawn alone shows.
TEST_F(DisplayTest, a_redrawn_field_leaves_no_trace_of_its_old_text) {
    struct {
        int label; // top window label, or -1
        int value; // top window value, or -1
        const char *old_text, *new_text;
    } cases[] = {
        {-1, top_value_hold, "WWWW@@@@MMM", "  30"},
        {-1, top_value_timebase, " 2.50", " 100"},
        {2, -1, "mSec/Div:", " Sec/Div:"},
        {2, -1, "uSec/Div:", "mSec/Div:"},
        {4, -1, "Trigger Slope +", "Trigger Off    "},
        {9, -1, "log swp=00042", "           "},
    };
    for (int driver : {VGA, EGA, HERCMONO}) {
        open_test_screen(driver);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.old_text) + " -> " + c.new_text);
            TextField &f = top_fields[c.label >= 0 ? c.label : top_label_count + c.value];
            auto show = [&](const char *t) {
                if (c.label >= 0)
                    set_top_label(c.label, t);
                else
                    set_top_value(c.value, t);
            };
            open_window(window_top);
            clearviewport();
            f.drawn_width = 0;
            show(c.new_text);
            const auto fresh = window_colours(window_top);
            clearviewport();
            f.drawn_width = 0;
            show(c.old_text);
            EXPECT_NE(window_colours(window_top), fresh);
            show(c.new_text);
            EXPECT_EQ(window_colours(window_top), fresh)
                << "driver " << driver << ": "
                << differences(window_colours(window_top), fresh,
                               windows[1].x2 - windows[1].x1 + 1);
        }
        close_graphics();
    }
}

TEST_F(DisplayTest, values_are_cut_to_eleven_characters) {
    open_test_screen(VGA);
    set_top_value(top_value_vdiv, "123456789012345");
    EXPECT_STREQ(top_value_texts[top_value_vdiv], "12345678901");
    set_measure_value(5, " 12345678.90");
    EXPECT_STREQ(measure_value_texts[5], " 12345678.9");
    EXPECT_EQ(set_top_value(top_value_help, "x"), -1); // the help line has no value buffer
    EXPECT_EQ(set_measure_value(7, "x"), -1);
    EXPECT_EQ(set_top_label(10, "x"), -1);
}

TEST_F(DisplayTest, a_highlighted_field_unhighlights_to_the_pixels_it_had) {
    for (int driver : {VGA, EGA, HERCMONO}) {
        SCOPED_TRACE(driver);
        open_test_screen(driver);
        const auto before = screen_colours();
        TextField &delay = settings_labels[3];
        highlight_setting(12);
        EXPECT_EQ(highlighted_setting, 12);
        EXPECT_EQ(delay.highlighted, 1);
        EXPECT_EQ(delay.foreground, background_colour);
        EXPECT_NE(screen_colours(), before);
        highlight_setting(9);
        EXPECT_EQ(highlighted_setting, 0);
        EXPECT_EQ(delay.highlighted, 0);
        EXPECT_EQ(delay.foreground, panel_colour);
        EXPECT_EQ(screen_colours(), before) << differences(screen_colours(), before);
        close_graphics();
    }
}

TEST_F(DisplayTest, unhighlighting_a_plain_field_changes_nothing) {
    open_test_screen(VGA);
    const Pixels before = screen_pixels();
    TextField copy = settings_labels[1];
    EXPECT_EQ(unhighlight_field(window_settings, &settings_labels[1]), 0);
    EXPECT_EQ(screen_pixels(), before);
    EXPECT_EQ(std::memcmp(&copy, &settings_labels[1], sizeof copy), 0);
}

TEST_F(DisplayTest, a_field_outside_its_grid_is_refused) {
    open_test_screen(VGA);
    TextField f = top_fields[top_label_count + 1];
    const Pixels before = screen_pixels();
    f.row = static_cast<int16_t>(window_grids[1].max_row[1] + 1);
    EXPECT_EQ(draw_field(1, &f), -1);
    f.row = 1;
    f.column = static_cast<int16_t>(window_grids[1].max_col[1] + 1);
    EXPECT_EQ(draw_field(1, &f), -1);
    f.column = -1;
    EXPECT_EQ(draw_field(1, &f), -1);
    EXPECT_EQ(draw_field(7, &f), -1);
    EXPECT_EQ(screen_pixels(), before);
}

// The marker rows of the top window: selections 0..5 mark rows 1..6, any other removes it,
// and moving it leaves nothing behind.
TEST_F(DisplayTest, the_selection_marker_moves_without_residue) {
    open_test_screen(VGA);
    open_window(window_top);
    clearviewport();
    const auto empty = window_colours(window_top);
    show_marker(0);
    EXPECT_EQ(top_fields[top_marker].row, 1);
    const auto at_row_1 = window_colours(window_top);
    EXPECT_NE(at_row_1, empty);
    for (int sel : {1, 2, 5, 3}) {
        show_marker(sel);
        EXPECT_EQ(top_fields[top_marker].row, sel + 1);
    }
    show_marker(6);
    EXPECT_EQ(window_colours(window_top), empty);
    show_marker(9);
    EXPECT_EQ(window_colours(window_top), empty);
    show_marker(0);
    EXPECT_EQ(window_colours(window_top), at_row_1);
}

TEST_F(DisplayTest, top_window_redraw_skips_the_measurements_with_option_n) {
    open_test_screen(VGA);
    set_measure_value(0, "  1.000");
    redraw_top_window();
    const Pixels with = window_pixels(window_measure);
    state.no_measure = 1;
    open_window(window_measure);
    clearviewport();
    const Pixels empty = window_pixels(window_measure);
    EXPECT_NE(with, empty);
    redraw_top_window();
    EXPECT_EQ(window_pixels(window_measure), empty);
}

} // namespace

namespace {

// What redrawing a field relies on in the fonts: its clearing bar covers the rows bar_offset ..
// cell_height + bar_offset below its y and the columns of its drawn width, so every text that
// a field shows in turn must keep its ink inside them, or a new text leaves part of the old one.
// Texts by style: the title; the top window's changing labels and values and the measurement
// values; the clock, the date and the settings panel's values.
TEST_F(DisplayTest, changing_field_texts_keep_their_ink_inside_the_clearing_bar) {
    const std::vector<const char *> texts[style_count] = {
        {"  VISTREL M2", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", "0123456789"},
        {"uSec/Div:", "mSec/Div:", " Sec/Div:", "mV/Div", "V/Div ", "Trigger Slope +",
         "Ext. Trigger - ", "AC", "DC", "Sweep X5", "DSP  X16", "Disk Log", "log swp=00042",
         "-0123456789.", "*>"},
        {"14:", "22-12-2026", "Wait Trig.", "Pause/Rev.", "Log View", "Roll Mode", "Setup Mode",
         "  0.2000", "-1000.000", "0123456789"}};
    for (int driver : {VGA, EGA, HERCMONO}) {
        open_test_screen(driver);
        for (int k = 0; k < style_count; k++) {
            const TextStyle &s = text_styles[k];
            for (const char *t : texts[k]) {
                open_window(window_full);
                clearviewport();
                select_style(15, k);
                setwritemode(COPY_PUT);
                outtextxy(100, 100, t);
                int top = 1000, bottom = -1, overhang = -1000;
                for (int y = 0; y < framebuffer_height(); y++)
                    for (int x = 0; x < framebuffer_width(); x++)
                        if (screen_pixel(x, y)) {
                            top = std::min(top, y - 100);
                            bottom = std::max(bottom, y - 100);
                            overhang = std::max(overhang, x - 100 - textwidth(t));
                        }
                EXPECT_TRUE(top >= s.bar_offset && bottom <= s.cell_height + s.bar_offset &&
                            overhang <= 0)
                    << "driver " << driver << " style " << k << " \"" << t << "\": ink rows " << top
                    << ".." << bottom << ", the bar clears " << s.bar_offset << ".."
                    << s.cell_height + s.bar_offset << "; ink right of textwidth: " << overhang
                    << " (the stroked font's scale and leading in platform/graphics)";
            }
        }
        close_graphics();
    }
}

// A message stands whole in the help line's place on every screen, in inverse colours, and
// the help line comes back as it was when the message goes.
TEST_F(DisplayTest, a_message_is_whole_inside_the_top_window_and_leaves_nothing_behind) {
    const char *text = "Driver lost: only log files can be viewed (V)";
    for (int screen : {VGA, EGA, HERCMONO}) {
        open_test_screen(screen);
        reset_message_line();
        // The text's own ink, drawn alone.
        open_window(window_full);
        clearviewport();
        select_style(trace_colour, 2);
        setwritemode(COPY_PUT);
        outtextxy(0, 0, text);
        setwritemode(XOR_PUT);
        const Pixels alone = screen_pixels();
        const int ink = int(std::count(alone.begin(), alone.end(), uint8_t(trace_colour)));
        const int width = textwidth(text);
        // Twice: from the second time on, every field's bar covers its text.
        redraw_top_window();
        redraw_top_window();
        const std::vector<uint32_t> before = screen_colours();

        show_message(text);
        const Window &top = windows[window_top];
        const TextField &help = top_fields[top_label_count + top_value_help];
        const TextStyle &st = text_styles[2];
        const int x0 = top.x1 + grid_x(window_top, 2, help.column);
        const int y0 = top.y1 + grid_y(window_top, 2, help.row) + st.bar_offset;
        const int y1 = y0 + st.cell_height;
        EXPECT_LE(y1, top.y2) << "screen " << screen;
        int text_pixels = 0, bar_pixels = 0;
        for (int y = y0; y <= std::min(y1, int(top.y2)); ++y)
            for (int x = x0; x <= x0 + width; ++x) {
                const int p = screen_pixel(x, y);
                bar_pixels += p == trace_colour;
                text_pixels += p != trace_colour;
            }
        EXPECT_EQ(text_pixels, ink) << "screen " << screen;
        EXPECT_GT(bar_pixels, 2 * ink) << "screen " << screen;

        clear_passing_message();
        EXPECT_TRUE(screen_colours() == before)
            << "screen " << screen << ": " << differences(before, screen_colours());
        close_graphics();
    }
}

} // namespace

namespace {

// The ink of each field of the top window and the measurement area, drawn alone on an empty
// screen: the screen indexes it sets.
std::vector<std::vector<int>> ink_alone(const std::vector<TextField *> &fields,
                                        const std::vector<int> &windows_of) {
    std::vector<std::vector<int>> ink;
    for (size_t k = 0; k < fields.size(); k++) {
        open_window(window_full);
        clearviewport();
        const int16_t width = fields[k]->drawn_width;
        fields[k]->drawn_width = 0;
        draw_field(windows_of[k], fields[k]);
        fields[k]->drawn_width = width;
        const Pixels p = screen_pixels();
        ink.emplace_back();
        for (size_t i = 0; i < p.size(); i++)
            if (p[i] == uint8_t(fields[k]->foreground)) ink.back().push_back(int(i));
    }
    return ink;
}

// Glyphs with descenders or brackets reach into the clearing bar of the line below or above
// (by a row on EGA and Hercules, whose small font is a row taller than its line; brackets on
// VGA too). A full redraw shows every field whole, and redrawing any one field with its own
// text changes nothing on the screen.
TEST_F(DisplayTest, redrawing_a_top_window_field_keeps_its_neighbours_whole) {
    for (int screen : {VGA, EGA, HERCMONO}) {
        open_test_screen(screen);
        state.selected_field = 1;
        show_marker(state.selected_field);
        show_trigger_mode(1); // "Trigger Slope +" between "Trig. Lev. % FS" and "Hold Time (ms)"
        show_disk_log();
        const char *readings[measure_field_count] = {" 0.707", "1.992",    " 0.996", " -0.996",
                                                     " 0.001", " 1000.00", "   1.00"};
        for (int i = 0; i < measure_field_count; i++) set_measure_value(i, readings[i]);
        std::vector<TextField *> fields;
        std::vector<int> windows_of;
        for (int i = 0; i < top_field_count; i++)
            if (i != top_marker_blank) fields.push_back(&top_fields[i]), windows_of.push_back(1);
        for (TextField &f : measure_labels) fields.push_back(&f), windows_of.push_back(5);
        for (TextField &f : measure_values) fields.push_back(&f), windows_of.push_back(5);
        const std::vector<std::vector<int>> ink = ink_alone(fields, windows_of);

        redraw_top_window();
        const Pixels whole = screen_pixels();
        for (size_t k = 0; k < fields.size(); k++) {
            int lost = 0;
            for (int i : ink[k]) lost += whole[i] != uint8_t(fields[k]->foreground);
            EXPECT_EQ(lost, 0) << "screen " << screen << ": \"" << fields[k]->text << "\"";
        }

        std::vector<uint32_t> before = screen_colours();
        auto unchanged = [&](const char *what) {
            EXPECT_TRUE(screen_colours() == before)
                << "screen " << screen << ", " << what
                << " redrawn: " << differences(before, screen_colours());
            before = screen_colours(); // one report for each fault
        };
        for (int i = 0; i < top_label_count; i++) {
            set_top_label(i, top_fields[i].text);
            unchanged(top_fields[i].text);
        }
        for (int v = 0; v < top_value_count - 1; v++) {
            char text[value_text_size];
            std::strcpy(text, top_value_texts[v]);
            set_top_value(v, text);
            unchanged(text);
        }
        for (int i = 0; i < measure_field_count; i++) {
            set_measure_value(i, readings[i]);
            unchanged(readings[i]);
        }
        show_marker(state.selected_field);
        unchanged("the marker");
        close_graphics();
    }
}

} // namespace
