#include <cmath>
#include <cstdlib>

#include "display_fixture.h"
#include "vistrel/display/key_help.h"

namespace {

// A noisy sine with jumps of every size, so that dots and segments both occur.
std::vector<uint8_t> noisy_sweep(int n) {
    std::vector<uint8_t> s(static_cast<size_t>(n));
    std::srand(7);
    for (int i = 0; i < n; i++) {
        const double v = 128 + 110 * std::sin(i * 0.09) + (std::rand() % 41 - 20);
        s[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    s[100] = 255, s[101] = 0, s[102] = 255; // full-scale jumps across the grid lines
    return s;
}

// The graph window lit where the trace is, as a set of (x, y) relative to the window.
int lit_pixels(const Pixels &graticule) {
    const Pixels now = window_pixels(window_graph);
    int changed = 0;
    for (size_t i = 0; i < now.size(); i++) changed += now[i] != graticule[i];
    return changed;
}

class TraceTest : public DisplayTest {
  protected:
    void SetUp() override {
        open_test_screen(VGA);
        build_row_table(0);
        setcolor(frame_colour);
        draw_graticule();
        graticule = window_pixels(window_graph);
    }
    Pixels graticule;
};

TEST_F(TraceTest, row_table_maps_the_full_range_onto_the_graph) {
    EXPECT_EQ(row_table[0][255], 0);
    EXPECT_EQ(row_table[0][128], 119);
    EXPECT_EQ(row_table[0][0], 240);
    state.vert_pos = 10;
    build_row_table(0);
    EXPECT_EQ(row_table[0][118], 119); // the position moves by counts before the scaling
    // The highest calibration clamps instead of wrapping: 255 * 309 / 250 - 30 = 285 -> row 0.
    state.vert_pos = 0;
    state.gain_cal = 309;
    build_row_table(0);
    EXPECT_EQ(row_table[0][255], 0);
    for (int s = 1; s < 256; s++) EXPECT_LE(row_table[0][s], row_table[0][s - 1]) << s;
    state.gain_cal = 191;
    state.vert_pos = -128;
    build_row_table(0);
    EXPECT_EQ(row_table[0][0], 240);
}

TEST_F(TraceTest, graticule_lines_ticks_and_forgotten_trace) {
    const int grid = frame_colour;
    for (int x : {49, 99, 249, 449}) EXPECT_EQ(window_pixel(0, x, 3), grid) << "column " << x;
    for (int y : {39, 79, 119, 159, 199}) EXPECT_EQ(window_pixel(0, 3, y), grid) << "row " << y;
    EXPECT_NE(window_pixel(0, 499, 3), grid); // 9 vertical lines: none at the right edge
    EXPECT_NE(window_pixel(0, 3, 239), grid);
    // Centre-line ticks every 10 columns (rows 117..121) and every 8 rows (columns 247..251).
    EXPECT_EQ(window_pixel(0, 9, 117), grid);
    EXPECT_EQ(window_pixel(0, 9, 121), grid);
    EXPECT_NE(window_pixel(0, 9, 122), grid);
    EXPECT_EQ(window_pixel(0, 247, 7), grid);
    EXPECT_EQ(window_pixel(0, 251, 231), grid);
    EXPECT_NE(window_pixel(0, 246, 7), grid);
    for (int slot = 0; slot < trace_slots; slot++)
        for (int i = 0; i <= trace_columns; i++) ASSERT_EQ(trace_rows[slot][i], row_nothing);
}

TEST_F(TraceTest, plot_then_erase_restores_every_pixel_of_the_graph) {
    const auto sweep = noisy_sweep(500);
    for (int connect : {1, 0}) {
        state.connect_dots = static_cast<int16_t>(connect);
        EXPECT_EQ(plot_trace(sweep.data(), 500, 0, 0), 500);
        EXPECT_GT(lit_pixels(graticule), 400) << "connect " << connect;
        erase_trace(500, 0);
        EXPECT_EQ(window_pixels(window_graph), graticule) << "connect " << connect;
    }
}

TEST_F(TraceTest, a_sweep_drawn_in_pieces_equals_it_drawn_at_once) {
    const auto sweep = noisy_sweep(500);
    plot_trace(sweep.data(), 500, 0, 0);
    const Pixels at_once = window_pixels(window_graph);
    erase_trace(500, 0);
    int next = 0;
    for (int piece : {1, 37, 62, 100, 150, 200}) next = plot_trace(sweep.data(), piece, next, 0);
    EXPECT_EQ(next, 500);
    EXPECT_EQ(window_pixels(window_graph), at_once);
    erase_trace(500, 0);
    EXPECT_EQ(window_pixels(window_graph), graticule);
}

TEST_F(TraceTest, jumps_of_three_rows_stay_dots_and_four_rows_are_joined) {
    // Rows 240 - s * 240 / 255 for raw values chosen 3 and 4 rows apart near the top.
    const int y0 = row_table[0][250];
    int s3 = 250, s4 = 250;
    while (row_table[0][s3] - y0 < 3) s3--;
    while (row_table[0][s4] - y0 < 4) s4--;
    ASSERT_EQ(row_table[0][s3] - y0, 3);
    ASSERT_EQ(row_table[0][s4] - y0, 4);
    struct {
        uint8_t second;
        int lit;
    } cases[] = {{static_cast<uint8_t>(s3), 2}, {static_cast<uint8_t>(s4), 5}};
    for (const auto &c : cases) {
        const uint8_t pair[2] = {250, c.second};
        plot_trace(pair, 2, 0, 0);
        EXPECT_EQ(lit_pixels(graticule), c.lit) << "rows apart " << row_table[0][c.second] - y0;
        // The joined jump fills every row between the two points.
        if (c.lit == 5) {
            for (int y = y0; y <= y0 + 4; y++) {
                EXPECT_TRUE(window_pixel(0, 0, y) != graticule[y * 501u] ||
                            window_pixel(0, 1, y) != graticule[y * 501u + 1])
                    << "row " << y;
            }
        }
        erase_trace(500, 0);
        EXPECT_EQ(window_pixels(window_graph), graticule);
    }
}

TEST_F(TraceTest, sweep_x5_draws_a_point_every_five_columns) {
    state.dsp_mode = 5;
    erase_trace(500, 0); // the new step takes effect with an erase
    ASSERT_EQ(plot_step, 5);
    state.connect_dots = 0;
    std::vector<uint8_t> flat(500, 128);
    EXPECT_EQ(plot_trace(flat.data(), 500, 0, 0), 500);
    // Indexes 0..99 at columns 0..495 and index 100 on the window's last column, 500; the
    // other 399 are clipped.
    for (int x = 0; x <= 500; x++)
        EXPECT_EQ(window_pixel(0, x, 119) != graticule[119 * 501u + x], x % 5 == 0)
            << "column " << x;
    // Changing the mode before the erase still erases with the step the trace was drawn with.
    state.dsp_mode = 0;
    erase_trace(500, 0);
    EXPECT_EQ(window_pixels(window_graph), graticule);
    EXPECT_EQ(plot_step, 1);
    EXPECT_EQ(erase_step, 1);
}

// Expanded, joined dots are a line as at X1: points 2 or 5 columns apart that lie within 3
// rows are joined too, and the erase takes exactly those segments away.
TEST_F(TraceTest, an_expanded_trace_is_joined_in_every_column) {
    std::vector<uint8_t> slow(500);
    for (int i = 0; i < 500; i++)
        slow[size_t(i)] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.05));
    for (int mode : {6, 5}) { // Sweep X2, Sweep X5
        state.dsp_mode = static_cast<int16_t>(mode);
        erase_trace(500, 0);
        const int step = plot_step;
        plot_trace(slow.data(), 500, 0, 0);
        const Pixels now = window_pixels(window_graph);
        for (int x = 0; x <= 500; x++) {
            bool lit = false;
            for (int y = 0; y <= 240; y++) lit |= now[y * 501u + x] != graticule[y * 501u + x];
            EXPECT_TRUE(lit) << "step " << step << ", column " << x;
        }
        erase_trace(500, 0);
        EXPECT_EQ(window_pixels(window_graph), graticule) << "step " << step;
    }
    state.dsp_mode = 0;
    erase_trace(500, 0);
}

TEST_F(TraceTest, steps_follow_the_dsp_mode) {
    const int16_t want[7] = {1, 1, 1, 1, 1, 5, 2};
    for (int m = 0; m < 7; m++) {
        state.dsp_mode = static_cast<int16_t>(m);
        erase_trace(500, 0);
        EXPECT_EQ(plot_step, want[m]) << "mode " << m;
        EXPECT_EQ(erase_step, want[m]) << "mode " << m;
    }
}

TEST_F(TraceTest, plot_results_when_nothing_is_drawn) {
    const auto sweep = noisy_sweep(600);
    EXPECT_EQ(plot_trace(sweep.data(), 0, 17, 0), 17);
    EXPECT_EQ(plot_trace(sweep.data(), 30, 500, 0), 530);
    state.spectrum_mode = 1;
    EXPECT_EQ(plot_trace(sweep.data(), 30, 10, 0), 40);
    erase_trace(500, 0);
    state.spectrum_mode = 0;
    EXPECT_EQ(window_pixels(window_graph), graticule);
    EXPECT_EQ(plot_trace(sweep.data(), 600, 0, 0), 500); // nothing at or beyond column 500
}

// A trace erased and then plotted only in part (a sweep restarted before it filled) erases
// cleanly again: the points erased before are not drawn back.
TEST_F(TraceTest, erasing_a_partly_replotted_trace_leaves_no_ghost) {
    const auto sweep = noisy_sweep(500);
    plot_trace(sweep.data(), 500, 0, 0);
    erase_trace(500, 0);
    plot_trace(sweep.data(), 300, 0, 0);
    erase_trace(500, 0);
    EXPECT_EQ(window_pixels(window_graph), graticule);
    // A sweep that stops in the middle of a jump draws no segment towards the undrawn rest.
    plot_trace(sweep.data(), 101, 0, 0);
    erase_trace(500, 0);
    EXPECT_EQ(window_pixels(window_graph), graticule);
}

// A streaming sweep continued after the row table changed still erases exactly.
TEST_F(TraceTest, a_run_continued_after_a_new_row_table_erases_exactly) {
    const auto sweep = noisy_sweep(500);
    plot_trace(sweep.data(), 200, 0, 0);
    state.vert_pos = 30;
    build_row_table(0);
    plot_trace(sweep.data(), 300, 200, 0);
    erase_trace(500, 0);
    EXPECT_EQ(window_pixels(window_graph), graticule);
}

TEST_F(TraceTest, a_held_sweep_follows_a_new_position) {
    std::vector<uint8_t> buffer(520, 0);
    for (int i = 0; i < 520; i++) buffer[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    state.sample_buffer = buffer.data();
    state.sample_buffer_bytes = 520;
    plot_trace(buffer.data(), 500, 0, 0);
    state.run_state = run_held;
    state.sweep_state = 1;
    state.vert_pos = 20;
    build_row_table(0);
    const Pixels moved = window_pixels(window_graph);
    // The same as the sweep drawn fresh at the new rows.
    erase_trace(500, 0);
    EXPECT_EQ(window_pixels(window_graph), graticule);
    plot_trace(buffer.data(), 500, 0, 0);
    EXPECT_EQ(window_pixels(window_graph), moved);
    state.sample_buffer = nullptr;
}

} // namespace

// On a two-colour screen the trace is as visible over the grid as between its lines, and it is
// still erased exactly, also after the key help was shown over it.
TEST_F(DisplayTest, a_hercules_trace_stays_lit_where_it_runs_along_the_grid) {
    open_test_screen(HERCMONO);
    build_row_table(0);
    setcolor(frame_colour);
    draw_graticule();
    const Pixels graticule = window_pixels(window_graph);
    const int width = windows[window_graph].x2 - windows[window_graph].x1 + 1;
    const int centre = row_table[0][128];
    ASSERT_EQ(window_pixel(window_graph, 1, centre), 1) << "0 V lies on the centre grid line";

    std::vector<uint8_t> flat(500, 128);
    auto sweep = noisy_sweep(500);
    for (const auto *s : {&flat, &sweep}) {
        for (int connect : {1, 0}) {
            state.connect_dots = static_cast<int16_t>(connect);
            plot_trace(s->data(), 500, 0, 0);
            for (int i = 0; i < 500; ++i)
                ASSERT_EQ(window_pixel(window_graph, i, row_table[0][(*s)[size_t(i)]]), 1)
                    << "column " << i << ", connect " << connect;
            show_key_help(); // no keyboard: it is drawn and taken off at once
            erase_trace(500, 0);
            const Pixels now = window_pixels(window_graph);
            ASSERT_EQ(now, graticule)
                << differences(shown_colours(now), shown_colours(graticule), width);
        }
    }
}
