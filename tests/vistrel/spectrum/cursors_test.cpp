// Cursor lines, their readouts and the panel highlight.
#include <cmath>
#include <string>

#include "screen_fixture.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/display/trace.h"

namespace {

using Cursors = ScreenTest;

std::string value(int i) {
    return cursor_value_texts[i];
}

TEST_F(Cursors, readouts_before_any_cursor_is_placed) {
    update_readouts();
    EXPECT_EQ(value(0), " 31.999");
    EXPECT_EQ(value(1), "  0.00000");
    EXPECT_EQ(value(2), " 31.999");
    EXPECT_EQ(value(3), "  0.00000");
    EXPECT_EQ(value(4), "  0.000");
    EXPECT_EQ(value(5), "  0.00000");
    EXPECT_EQ(value(6), "     0.000");
}

// The slope divides by the time between the columns, not by the Delta T readout's 10 us
// steps: at the fastest time base (4.55 us a column) those read 0 or 10 us for cursors a
// column or three apart, and the slope read 0 or a third low.
TEST_F(Cursors, the_slope_takes_the_columns_own_time) {
    state.vdiv_index = 3;
    state.timebase_index = 18;
    interval_table[18] = 4550;
    cursors[0].pos = 120; // -23 mV
    cursors[2].pos = 60;  // 1477 mV
    const struct {
        int from, to;
        const char *slope;
    } cases[] = {{100, 101, "329670.329"}, {100, 103, "109890.109"}, {100, 122, "14985.014"}};
    for (auto c : cases) {
        cursors[1].pos = int16_t(c.from);
        cursors[3].pos = int16_t(c.to);
        update_readouts();
        EXPECT_EQ(value(6), std::string(" ") + c.slope) << c.from << " to " << c.to;
    }
    interval_table[18] = 0;
}

TEST_F(Cursors, first_moves_enter_at_the_lower_limit) {
    move_cursor(7, +1); // Right on "Time 1": enters at 0, moves to 1
    EXPECT_EQ(cursors[1].pos, 1);
    move_cursor(6, +1); // Right on "Volts 1": upwards from nowhere, ignored
    EXPECT_EQ(cursors[0].pos, -1);
    move_cursor(6, -1); // Left: enters at 0, moves down to row 1
    EXPECT_EQ(cursors[0].pos, 1);
    move_cursor(9, +10); // PgDn on "Time 2": 0 + 10
    EXPECT_EQ(cursors[3].pos, 10);
    move_cursor(9, -10); // back onto the lower limit
    EXPECT_EQ(cursors[3].pos, 0);
    move_cursor(9, -10); // more than one pixel below the range: ignored
    EXPECT_EQ(cursors[3].pos, 0);
    move_cursor(9, -1); // just below: removed
    EXPECT_EQ(cursors[3].pos, -1);

    cursors[1].pos = 500;
    move_cursor(7, +1); // beyond the maximum: ignored
    EXPECT_EQ(cursors[1].pos, 500);

    state.spectrum_mode = 1; // the spectrum's own cursors, the frequency line from column 90
    move_cursor(7, +1);
    EXPECT_EQ(cursors[5].pos, 91);
    EXPECT_EQ(cursors[1].pos, 500);
}

TEST_F(Cursors, lines_are_xor_and_leave_nothing_behind) {
    const Pixels empty = window_pixels(window_graph);
    move_cursor(7, +1);
    move_cursor(6, -10);
    move_cursor(8, -1);
    move_cursor(9, +10);
    EXPECT_NE(window_pixels(window_graph), empty);
    const int width = windows[window_graph].x2 - windows[window_graph].x1 + 1;
    EXPECT_NE(window_pixel(window_graph, 1, 100), empty[100 * width + 1]);
    // Back onto the lower limit, away again and back out of range.
    move_cursor(7, -1);
    move_cursor(7, +1);
    for (int i = 0; i < 2; ++i) move_cursor(7, -1);
    move_cursor(6, +10);
    move_cursor(6, +1);
    move_cursor(8, +1);
    move_cursor(8, +1);
    move_cursor(9, -10);
    move_cursor(9, -1);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(cursors[r].pos, -1) << r;
    EXPECT_EQ(window_pixels(window_graph), empty);

    // Lines already on the graph are left alone: never drawn twice, so never erased by it.
    move_cursor(7, +5);
    const Pixels with_line = window_pixels(window_graph);
    redraw_cursors();
    redraw_cursors();
    EXPECT_EQ(window_pixels(window_graph), with_line);
}

TEST_F(Cursors, time_display_readouts) {
    state.vdiv_index = 3;        // 1 V per division
    interval_table[9] = 2000000; // 100 ms per division: 2 ms per sample
    cursors[0].pos = 120;
    cursors[1].pos = 250;
    update_readouts();
    EXPECT_EQ(cursor_voltage[0], -23); // count 127, the one the trace draws on row 120
    EXPECT_EQ(value(0), "- 0.023");
    EXPECT_EQ(cursor_time[0], 500000000); // ns
    EXPECT_EQ(value(1), "  0.50000");

    // Both pairs placed: differences and the slope.
    cursors[2].pos = 60;
    cursors[3].pos = 125;
    update_readouts();
    // Row 60 shows count 191: 63 counts over 128, 1477 mV; dv = -23 - 1477.
    EXPECT_EQ(cursor_voltage[1], 1477);
    EXPECT_EQ(value(4), "- 1.500");
    EXPECT_EQ(value(5), "  0.25000");  // 125 columns of 2 ms apart
    EXPECT_EQ(value(6), "     6.000"); // 1500 mV in 0.25 s
    // A cursor on row 0 reads the top of the screen but takes no part in Delta V.
    cursors[2].pos = 0;
    update_readouts();
    EXPECT_EQ(value(2), "  2.977"); // count 255: 1000 * 127 / 42.66
    EXPECT_EQ(value(4), "  0.000");
    EXPECT_EQ(value(6), "     0.000");

    // Slow time bases divide first: 2e8 ns per sample is 20000 units per pixel.
    interval_table[0] = 200000000;
    state.timebase_index = 0;
    cursors[1].pos = 3;
    update_readouts();
    EXPECT_EQ(value(1), "  0.60000");
    // DSP modes spread fewer nanoseconds over each pixel.
    state.timebase_index = 9;
    state.expand_factor = 4;
    cursors[1].pos = 250;
    update_readouts();
    EXPECT_EQ(value(1), "  0.12500");
}

// At 10 V per division with the position far off centre the screen's edges lie beyond
// 32.767 V: the top read "- 6.467" for 59.069 V.
TEST_F(Cursors, volts_cursors_read_the_whole_screen_at_any_position) {
    state.vdiv_index = 0; // 10 V per division
    struct Case {
        int vert_pos, row;
        const char *text;
    } cases[] = {
        {-128, 0, " 59.775"},  // 10000 * (255 + 128 - 128) / 42.66
        {127, 240, "-59.775"}, // 10000 * (0 - 127 - 128) / 42.66
        {-15, 0, " 33.286"},   // just past 16 bits: 142 counts
        {0, 119, "  0.000"},
    };
    for (const Case &c : cases) {
        state.vert_pos = int16_t(c.vert_pos);
        cursors[0].pos = int16_t(c.row);
        update_readouts();
        EXPECT_EQ(value(0), c.text) << c.vert_pos << " " << c.row;
    }
    state.vert_pos = -128;
    cursors[0].pos = 1;   // count 253: 10000 * 253 / 42.66 = 59306
    cursors[2].pos = 239; // count 1: 10000 * 1 / 42.66 = 234
    update_readouts();
    EXPECT_EQ(value(4), " 59.072");
}

// Without a driver (log view of records) the driver's table is empty: the time cursors read
// the time base on screen at 50 samples a division, not 0.
TEST_F(Cursors, time_cursors_read_the_time_base_without_a_driver) {
    ASSERT_EQ(interval_table[15], 0u);
    struct Case {
        int timebase, expand, column;
        const char *text;
    } cases[] = {
        {15, 1, 250, "  0.00500"}, // 1 ms per division: 20 us a pixel
        {15, 5, 250, " 0.001000"}, // Sweep X5: 4 us a pixel, in 1 us steps
        {0, 1, 500, "1000.00000"}, // 100 s per division: 2 s a pixel
        {9, 2, 100, "  0.10000"},  // 100 ms per division, Sweep X2
    };
    for (const Case &c : cases) {
        state.timebase_index = int16_t(c.timebase);
        state.expand_factor = int16_t(c.expand);
        cursors[1].pos = int16_t(c.column);
        update_readouts();
        EXPECT_EQ(value(1), c.text) << c.timebase << " " << c.expand;
    }
}

// A volts cursor on the row of a sample's dot reads that sample's voltage as the readings and
// the log give it ((s - 128) x mV per division / 42.66), for every count and vertical position
// whose dot is on the screen: it read up to 47 mV low at 1 V/div above the centre line (43
// counts a division about 129). Where a row holds two counts it reads the higher one.
TEST_F(Cursors, a_volts_cursor_on_a_sample_s_row_reads_that_sample) {
    state.vdiv_index = 3; // 1 V per division
    const int height = windows[window_graph].y2 - windows[window_graph].y1;
    int checked = 0;
    for (int vert : {0, -40, 37}) {
        state.vert_pos = int16_t(vert);
        build_row_table(0);
        for (int s = 0; s < 256; ++s) {
            const int v = s + vert;
            if (v < 0 || v > 255) continue; // off the screen: its dot stands at the edge
            const int row = row_table[0][s];
            // Only the highest count on a row is the cursor's own; the other lies a count
            // below it.
            if (v < 255 && (255 - (v + 1)) * height / 255 == row) continue;
            cursors[0].pos = int16_t(row);
            update_readouts();
            const long want = std::lround((s - 128) * 1000 / 42.66);
            EXPECT_EQ(cursor_voltage[0], want) << "count " << s << " position " << vert;
            ++checked;
        }
    }
    EXPECT_GT(checked, 600);
    state.vert_pos = 0;
    build_row_table(0);
}

// The time readouts step by no more than a column: 10 us where a column is that long or
// longer, 1 us or 0.1 us below, in the same nine characters. At 200 us per division (4 us a
// column) or at the fastest time base neighbouring columns read alike, or 10 us apart.
TEST_F(Cursors, time_readouts_resolve_a_column_at_every_time_base) {
    struct Case {
        int timebase, expand;
        uint32_t interval_ns;
        int column;
        const char *text;
    } cases[] = {
        {16, 1, 10000, 1, "  0.00001"}, // 500 us per division: 10 us a column
        {17, 1, 5000, 1, " 0.000005"},  // 250 us
        {17, 1, 5000, 2, " 0.000010"},
        {18, 1, 4000, 3, " 0.000012"},    // 200 us
        {19, 1, 4550, 500, " 0.002275"},  // the fastest, as the driver measured it
        {19, 1, 4550, 1, " 0.000004"},    // 4.55 us, truncated to the step as before
        {19, 16, 4550, 500, "0.0001421"}, // DSP X16: 284 ns a column
        {19, 16, 4550, 1, "0.0000002"},
        {15, 5, 20000, 1, " 0.000004"}, // 1 ms per division, Sweep X5
        {15, 1, 20000, 1, "  0.00002"},
    };
    for (const Case &c : cases) {
        interval_table[c.timebase] = c.interval_ns;
        state.timebase_index = int16_t(c.timebase);
        state.expand_factor = int16_t(c.expand);
        cursors[1].pos = int16_t(c.column);
        cursors[3].pos = int16_t(c.column + 1);
        update_readouts();
        EXPECT_EQ(value(1), c.text) << c.timebase << " X" << c.expand << " column " << c.column;
        EXPECT_NE(value(1), value(3)) << "neighbouring columns " << c.timebase << " X" << c.expand;
        interval_table[c.timebase] = 0;
    }
}

TEST_F(Cursors, hiding_a_cursor_keeps_its_readouts_until_the_next_update) {
    state.vdiv_index = 3;
    cursors[0].pos = 10;
    cursors[2].pos = 20;
    update_readouts();
    const std::string dv = value(4);
    ASSERT_NE(dv, "  0.000");
    cursors[2].pos = 0;
    move_cursor(8, +1); // Right moves a horizontal line up: row 0 to -1, hidden
    EXPECT_EQ(cursors[2].pos, -1);
    EXPECT_EQ(value(4), dv);
    update_readouts();
    EXPECT_EQ(value(2), " 31.999");
    EXPECT_EQ(value(4), "  0.000");
}

TEST_F(Cursors, spectrum_display_readouts) {
    state.spectrum_mode = 1;
    range_high = 40;
    ASSERT_EQ(spectrum_height, 214);
    cursors[4].pos = 107;
    cursors[5].pos = 474; // half the sample rate: 250 Hz at 100 ms per division
    cursors[7].pos = 90;  // direct current
    update_readouts();
    EXPECT_EQ(value(0), " 20.00");
    EXPECT_EQ(value(1), "  250.00");
    EXPECT_EQ(value(2), "  0.00");
    EXPECT_EQ(value(3), "    0.00");
    // At 200 us per division half the sample rate is 125 kHz: beyond 32 bits in hundredths
    // times the column offset, still read correctly.
    state.timebase_index = 18;
    update_readouts();
    EXPECT_EQ(value(1), "125000.00");
}

// A frequency cursor on the column where a bin's point is drawn reads that bin's frequency
// (the spectrum draws bin k at column 90 + 3 k): it read 1 % high.
TEST_F(Cursors, a_frequency_cursor_on_a_bin_reads_its_frequency) {
    state.spectrum_mode = 1;
    for (int bin : {1, 40, 100, 126}) {
        cursors[5].pos = static_cast<int16_t>(90 + 3 * bin);
        update_readouts();
        // 250 Hz half the rate at 100 ms per division: bin k is at k x 250 / 128 Hz.
        EXPECT_EQ(cursor_frequency[0], bin * 25000 / 128) << "bin " << bin;
    }
}

// The frequency scale is the spectrum's own sample rate: the driver's measured interval at
// the fastest time base (the whole microseconds per division read 0.2 % high there), and
// under a hertz at the slowest (whole hertz read 0 at 100 s per division).
TEST_F(Cursors, frequency_cursors_read_the_spectrum_s_own_rate) {
    state.spectrum_mode = 1;
    struct Case {
        int timebase;
        float interval; // the driver's seconds per sample, 0 without a driver
        int column;
        const char *text;
    } cases[] = {
        {18, 4.55e-6f, 474, "109890.11"}, // 1 / (2 x 4.55 us)
        {18, 4.55e-6f, 282, "54945.05"},  // bin 64
        {0, 0.0f, 474, "    0.25"},       // 100 s per division: 2 s a sample
        {2, 0.0f, 474, "    1.25"},       // 20 s per division
        {13, 0.0f, 474, " 5000.00"},      // 5 ms per division
    };
    for (const Case &c : cases) {
        state.timebase_index = int16_t(c.timebase);
        sample_interval[c.timebase] = c.interval;
        cursors[5].pos = int16_t(c.column);
        update_readouts();
        EXPECT_EQ(value(1), c.text) << c.timebase << " " << c.column;
    }
}

TEST_F(Cursors, label_highlight_follows_the_selection_and_the_display) {
    highlight_cursor_label(7);
    EXPECT_EQ(highlighted_cursor_label, 7);
    EXPECT_EQ(cursor_time_labels[2].highlighted, 1);
    highlight_cursor_label(9);
    EXPECT_EQ(cursor_time_labels[2].highlighted, 0);
    EXPECT_EQ(cursor_time_labels[4].highlighted, 1);
    highlight_cursor_label(3);
    EXPECT_EQ(highlighted_cursor_label, 0);
    EXPECT_EQ(cursor_time_labels[4].highlighted, 0);

    // Switching displays with a label highlighted: the spectrum panel highlights its own
    // label; the time label is restored when its panel is rebuilt.
    state.selected_field = 6;
    highlight_cursor_label(6);
    state.spectrum_mode = 1;
    state.redraw_flags = redraw_display_switched;
    apply_redraw_flags();
    EXPECT_EQ(state.redraw_flags, 0);
    EXPECT_EQ(cursor_spectrum_labels[1].highlighted, 1);
    EXPECT_EQ(cursor_time_labels[1].highlighted, 1);
    state.spectrum_mode = 0;
    state.selected_field = 0;
    rebuild_cursor_panel();
    EXPECT_EQ(cursor_time_labels[1].highlighted, 0);
    EXPECT_EQ(cursor_time_labels[1].foreground, panel_colour);
    EXPECT_EQ(highlighted_cursor_label, 0);
}

TEST_F(Cursors, redraw_flags_redraw_lines_and_readouts) {
    move_cursor(7, +20);
    // The graph was cleared by the graticule redraw: the line comes back, once, however
    // many redraw requests follow.
    draw_graticule();
    state.vdiv_index = 3;
    state.redraw_flags = redraw_clear_trace | redraw_vertical;
    apply_redraw_flags();
    state.redraw_flags = redraw_display_switched;
    apply_redraw_flags();
    EXPECT_EQ(state.redraw_flags, 0);
    EXPECT_NE(window_pixel(window_graph, 20, 50), window_pixel(window_graph, 23, 50));
}

} // namespace
