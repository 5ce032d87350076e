/*
 * Checks the layout worked out at start-up for VGA, EGA and Hercules: window corners, screen
 * class, colours, text styles, text grids and the places of the top window's fields. Most tests
 * call open_test_screen, which resets the shared globals and lays out the panels, and then read
 * those globals or the pixels drawn. Two tests need no screen: they call the layout functions
 * directly and reset the layout again at the end, because the globals outlive a test. The last
 * test makes the opening fail and expects the program to exit.
 */
#include <cstring>
#include <string>
#include <unistd.h>

#include "display_fixture.h"
#include "vistrel/display/text_fields.h"

namespace {

// The layout one screen must produce. The rows of table are indexed by window number and give x1,
// y1, x2, y2 and clip, with both corners belonging to the window.
struct ScreenCase {
    const char *name;
    int driver;
    int16_t klass;
    Window table[window_count];
};

// Window 0 is the graph: on all three screens x2 - x1 is 500 and y2 - y1 is 240 (VGA: 569 - 69 and
// 473 - 233), and only its position changes. The zero corners of window 3 are a placeholder that
// the test skips.
const ScreenCase screens[] = {
    {"VGA",
     VGA,
     0,
     {{69, 233, 569, 473, 1},
      {3, 3, 636, 225, 1},
      {3, 233, 65, 473, 1},
      {0, 0, 0, 0, 1},
      {573, 233, 636, 473, 1},
      {319, 33, 636, 185, 1},
      {0, 0, 639, 479, 1}}},
    {"EGA",
     EGA,
     4,
     {{69, 103, 569, 343, 1},
      {3, 3, 636, 95, 1},
      {3, 103, 65, 343, 1},
      {0, 0, 0, 0, 1},
      {573, 103, 636, 343, 1},
      {319, 21, 636, 80, 1},
      {0, 0, 639, 349, 1}}},
    {"Hercules",
     HERCMONO,
     4,
     {{109, 101, 609, 341, 1},
      {3, 3, 716, 93, 1},
      {3, 101, 105, 341, 1},
      {0, 0, 0, 0, 1},
      {613, 101, 716, 341, 1},
      {359, 21, 716, 78, 1},
      {0, 0, 719, 347, 1}}},
};

TEST_F(DisplayTest, window_table_and_screen_class_on_each_screen) {
    for (const ScreenCase &c : screens) {
        open_test_screen(c.driver);
        EXPECT_EQ(screen_class, c.klass) << c.name;
        EXPECT_EQ(graph_width, 500) << c.name;
        EXPECT_EQ(graph_height, 240) << c.name;
        for (int w = 0; w < window_count; w++) {
            if (w == 3) continue;
            const Window &got = windows[w], &want = c.table[w];
            EXPECT_EQ(got.x1, want.x1) << c.name << " window " << w;
            EXPECT_EQ(got.y1, want.y1) << c.name << " window " << w;
            EXPECT_EQ(got.x2, want.x2) << c.name << " window " << w;
            EXPECT_EQ(got.y2, want.y2) << c.name << " window " << w;
            EXPECT_EQ(got.clip, 1) << c.name << " window " << w;
        }
        // The tables number the windows 0 to 6, so 7 is the first index that open_window must
        // refuse.
        EXPECT_EQ(open_window(7), -1);
        // Each screen is closed before the next one opens. TearDown closes once more after the
        // loop, so close_graphics has to accept a screen that is already closed.
        close_graphics();
    }
}

// A small screen sets all three class bits together and halves the graph both ways, from 500 x 240
// to 250 x 120.
TEST(screen_layout, narrow_and_short_screens_shrink_the_graph) {
    reset_screen_layout();
    compute_window_table(399, 279);
    EXPECT_EQ(screen_class, screen_low | screen_narrow | screen_short);
    EXPECT_EQ(graph_width, 250);
    EXPECT_EQ(graph_height, 120);
    EXPECT_EQ(windows[0].x2 - windows[0].x1, 250);
    EXPECT_EQ(windows[0].y2 - windows[0].y1, 120);
    reset_screen_layout();
}

// background is the colour index the program draws with, while bk is what the graphics library
// reports as its background register; the two can differ, as on Hercules without M. On VGA, M
// changes only these two, and trace and frame stay 15 and 7.
TEST_F(DisplayTest, colours_follow_the_screen_and_option_m) {
    struct {
        const char *name;
        int driver, monochrome;
        int16_t trace, frame, background;
        int bk;
    } cases[] = {
        {"VGA", VGA, 0, 15, 7, 1, 1},
        {"EGA", EGA, 0, 15, 7, 1, 1},
        // The background register was set before the colours were reduced.
        {"Hercules", HERCMONO, 0, 1, 1, 0, 1},
        {"VGA with M", VGA, 1, 15, 7, 0, 0},
        {"Hercules with M", HERCMONO, 1, 1, 1, 0, 0},
    };
    for (const auto &c : cases) {
        open_test_screen(c.driver, c.monochrome);
        EXPECT_EQ(trace_colour, c.trace) << c.name;
        EXPECT_EQ(frame_colour, c.frame) << c.name;
        EXPECT_EQ(background_colour, c.background) << c.name;
        EXPECT_EQ(getbkcolor(), c.bk) << c.name;
        EXPECT_EQ(panel_colour, 63) << c.name;
        close_graphics();
    }
}

TEST_F(DisplayTest, text_styles_per_screen_class_with_measured_cells) {
    struct {
        int driver;
        int16_t font[3], size[3], bar[3];
    } cases[] = {
        {VGA, {TRIPLEX_FONT, COMPLEX_FONT, SMALL_FONT}, {2, 1, 4}, {4, 5, 2}},
        {EGA, {SMALL_FONT, SMALL_FONT, SMALL_FONT}, {6, 4, 4}, {4, 2, 2}},
        {HERCMONO, {SMALL_FONT, SMALL_FONT, SMALL_FONT}, {6, 4, 4}, {4, 2, 2}},
    };
    for (const auto &c : cases) {
        open_test_screen(c.driver);
        for (int k = 0; k < style_count; k++) {
            const TextStyle &s = text_styles[k];
            EXPECT_EQ(s.font, c.font[k]) << "driver " << c.driver << " style " << k;
            EXPECT_EQ(s.size, c.size[k]) << "driver " << c.driver << " style " << k;
            EXPECT_EQ(s.bar_offset, c.bar[k]) << "driver " << c.driver << " style " << k;
            EXPECT_EQ(s.direction, HORIZ_DIR);
            EXPECT_EQ(s.horizontal, LEFT_TEXT);
            EXPECT_EQ(s.vertical, TOP_TEXT);
            // textwidth and textheight measure in the current font, so the style has to be
            // selected before its stored cell is compared. "Tp" spans both a capital and a
            // descender.
            select_style(trace_colour, k);
            EXPECT_EQ(s.cell_width, textwidth("W"));
            EXPECT_EQ(s.cell_height, textheight("Tp"));
            EXPECT_EQ(current_style, k);
        }
        close_graphics();
    }
    // Opened again because the loop left the styles of the Hercules screen behind.
    open_test_screen(VGA);
    EXPECT_NEAR(text_styles[2].cell_width, 6, 1);
    EXPECT_GE(text_styles[2].cell_height, 8);
    EXPECT_LE(text_styles[2].cell_height, 10);
}

// The expected x_margin is half the width left beside max_col cells: (60 - 9 * 6) / 2 = 3, (60 - 8
// * 7) / 2 = 2 and (60 - 0) / 2 = 30.
TEST(screen_layout, grid_rows_and_columns_never_touch_the_window_edge) {
    reset_screen_layout();
    windows[2] = {10, 20, 70, 100, 1}; // 60 x 80
    struct {
        int16_t cw, ch, max_col, max_row;
        uint8_t x_margin;
    } cases[] = {
        {6, 10, 9, 7, 3},  // exact divisions are lowered by one; the spare cell is centred
        {7, 9, 8, 8, 2},   // 60 = 8 * 7 + 4; 80 = 8 * 9 + 8
        {61, 81, 0, 0, 30} // a cell larger than the window still gives cell 0
    };
    for (const auto &c : cases) {
        // Only style 1 gets a cell here, which leaves style 0 unmeasured for the last check in the
        // loop.
        text_styles[1].cell_width = c.cw;
        text_styles[1].cell_height = c.ch;
        ASSERT_EQ(layout_grid(2, 5), 0);
        const WindowGrid &g = window_grids[2];
        EXPECT_EQ(g.background, 5);
        EXPECT_EQ(g.width, 60);
        EXPECT_EQ(g.height, 80);
        EXPECT_EQ(g.max_col[1], c.max_col) << "cell " << c.cw;
        EXPECT_EQ(g.max_row[1], c.max_row) << "cell " << c.ch;
        EXPECT_EQ(g.x_margin[1], c.x_margin) << "cell " << c.cw;
        // Spare height is not centred as spare width is: rows start at the window's top even when
        // 8 pixels are left over.
        EXPECT_EQ(g.y_margin[1], 0);
        // A style that was never measured has no cell to draw in.
        EXPECT_EQ(g.max_row[0], -1);
    }
    EXPECT_EQ(layout_grid(7, 0), -1);
    reset_screen_layout();
}

// Every text of the top window, the measurement area and the settings panel fits its window's
// grid on every screen, with the longest texts the fields get.
TEST_F(DisplayTest, every_field_is_drawn_on_every_screen) {
    for (int driver : {VGA, EGA, HERCMONO}) {
        open_test_screen(driver);
        SCOPED_TRACE(driver);
        for (int i = 0; i < top_label_count; i++)
            EXPECT_EQ(draw_field(1, &top_fields[i]), 0) << "top label " << i;
        // top_fields holds the labels first and the values after them, so value v is at
        // top_label_count + v.
        for (int v = 0; v < top_value_count; v++)
            EXPECT_EQ(draw_field(1, &top_fields[top_label_count + v]), 0) << "top value " << v;
        for (int m : {top_marker_blank, top_marker})
            for (int sel = 0; sel <= 5; sel++) {
                // Selection sel is marked on row sel + 1, because row 0 holds the title.
                top_fields[m].row = static_cast<int16_t>(sel + 1);
                EXPECT_EQ(draw_field(1, &top_fields[m]), 0) << "marker at " << sel;
            }
        for (int i = 0; i < measure_field_count; i++) {
            EXPECT_EQ(draw_field(5, &measure_labels[i]), 0) << "measure label " << i;
            // Eleven characters, the most a value field keeps, so nothing is cut before the width
            // is tested.
            EXPECT_EQ(set_measure_value(i, " 1234567.89"), 0) << "measure value " << i;
        }
        for (int i = 0; i < settings_label_count; i++)
            EXPECT_EQ(draw_field(2, &settings_labels[i]), 0) << "settings label " << i;
        for (int i = 0; i < settings_value_count; i++)
            EXPECT_EQ(draw_field(2, &settings_values[i]), 0) << "settings value " << i;
        EXPECT_EQ(set_top_value(top_value_date, "22-12-2026"), 0);
        EXPECT_EQ(set_top_label(9, "log swp=00999"), 0);
        close_graphics();
    }
}

TEST_F(DisplayTest, title_is_centred_and_an_overlong_title_is_not_drawn) {
    open_test_screen(VGA);
    const int max_col = window_grids[1].max_col[0];
    // The start-up title counts as 12 characters.
    EXPECT_EQ(top_fields[0].column, (max_col - 12) / 2 + 1);
    EXPECT_EQ(top_fields[0].row, 0);

    // A title of max_col characters gives (max_col - max_col) / 2 + 1 = 1 and fills columns 1 to
    // max_col, the last one of the grid.
    std::string exact(static_cast<size_t>(max_col), 'T');
    std::strcpy(state.title, exact.c_str());
    setup_top_window();
    EXPECT_EQ(top_fields[0].column, 1);
    EXPECT_EQ(draw_field(1, &top_fields[0]), 0);

    // Two letters more need max_col + 2 columns, but the grid has only 0 to max_col, so draw_field
    // must refuse the title and leave the window's pixels alone.
    std::strcpy(state.title, (exact + "TT").c_str());
    setup_top_window();
    const Pixels before = window_pixels(1);
    EXPECT_EQ(draw_field(1, &top_fields[0]), -1);
    EXPECT_EQ(window_pixels(1), before);
}

TEST_F(DisplayTest, help_line_sits_on_the_second_lowest_small_row) {
    open_test_screen(EGA);
    const TextField &help = top_fields[top_label_count + top_value_help];
    EXPECT_EQ(help.row, window_grids[1].max_row[2] - 1);
    EXPECT_EQ(help.column, 0);
    // This compares pointers, not letters: the field refers to the buffer in state itself, so a
    // new help text needs no new field setup.
    EXPECT_EQ(help.text, state.help_line);
}

TEST_F(DisplayTest, frames_are_drawn_only_in_mode_2) {
    open_test_screen(VGA);
    const Window &top = windows[1];
    // The frame runs one pixel outside the window's corners, where drawing inside the window does
    // not reach it.
    EXPECT_EQ(screen_pixel(top.x1 - 1, top.y1 - 1), frame_colour);
    EXPECT_EQ(screen_pixel(top.x2 + 1, top.y2 + 1), frame_colour);
    for (int mode : {0, 1}) {
        // The whole screen is cleared first, or the frame left from start-up would still be found
        // below.
        open_window(window_full);
        cleardevice();
        // Set to 0 so that the 1 expected next can only come from draw_screen_frame.
        spectrum_axes_stale = 0;
        draw_screen_frame(mode);
        EXPECT_EQ(spectrum_axes_stale, 1);
        EXPECT_NE(screen_pixel(top.x1 - 1, top.y1 - 1), frame_colour) << "mode " << mode;
        // The graticule is there in every mode.
        EXPECT_EQ(window_pixel(0, 49, 10), frame_colour) << "mode " << mode;
    }
}

TEST_F(DisplayTest, spectrum_geometry_follows_the_graph_and_style_1) {
    open_test_screen(VGA);
    // The label position depends on the height of style 1, and textheight below measures whichever
    // style is current.
    select_style(trace_colour, 1);
    EXPECT_EQ(spectrum_height, 214);
    EXPECT_EQ(spectrum_label_y, 240 - textheight("W") - 6);
}

int refuse_to_open(int, int) {
    return -1;
}
// Only the opening entry is filled in, since start-up is expected to end when it fails.
const PresentOps no_window = {refuse_to_open, nullptr, nullptr};

TEST(graphics_start, a_screen_that_cannot_open_ends_the_program_with_255) {
    // EXPECT_EXIT runs the block in a child process, so the replaced presenter and the redirected
    // output do not reach other tests. It matches only standard error, hence the dup2.
    reset_screen_layout();
    EXPECT_EXIT(
        {
            dup2(2, 1); // the messages go to standard output; let the matcher see them
            graphics_set_presenter(&no_window);
            start_graphics(0);
        },
        ::testing::ExitedWithCode(255), "Graphics error: .*\nPress any key to halt:");
}

} // namespace
