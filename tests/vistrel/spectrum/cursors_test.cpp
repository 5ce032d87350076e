// Cursor lines, their readouts and the panel highlight.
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
    EXPECT_EQ(cursor_voltage[0], -23); // 1000 * (255 - 127 - 129) / 43
    EXPECT_EQ(value(0), "- 0.023");
    EXPECT_EQ(cursor_time[0], 50000);
    EXPECT_EQ(value(1), "  0.50000");

    // Both pairs placed: differences and the slope.
    cursors[2].pos = 60;
    cursors[3].pos = 125;
    update_readouts();
    // Row 60: 255 - 63 - 129 = 63 counts, 1465 mV; dv = -23 - 1465.
    EXPECT_EQ(cursor_voltage[1], 1465);
    EXPECT_EQ(value(4), "- 1.488");
    EXPECT_EQ(value(5), "  0.25000");  // 25000 units apart
    EXPECT_EQ(value(6), "     5.952"); // 1488 mV in 0.25 s
    // A cursor on row 0 reads the top of the screen but takes no part in Delta V.
    cursors[2].pos = 0;
    update_readouts();
    EXPECT_EQ(value(2), "  2.930"); // 1000 * 126 / 43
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

// The cursors and the axis read half the sample rate of the spectrum's own interval, as the
// Peak readout does: at the slowest time bases, and where the driver measured an interval
// finer than whole microseconds a division. They read 0 Hz at 100 s/div, 2 for 2.5 Hz at
// 10 s/div, and 0.2 % high at the fastest time base.
TEST_F(Cursors, frequency_cursors_and_axis_read_the_spectrum_s_own_half_rate) {
    state.spectrum_mode = 1;
    struct Case {
        int timebase;
        float interval; // the driver's, 0: none
        int32_t half_rate_centi;
        const char *label;
    };
    const Case cases[] = {
        {0, 0, 25, " 0.25"},
        {3, 0, 250, " 2.50"},
        {5, 0, 1250, "12.50"},
        {15, 0, 2500000, "25000"},
        {18, 4.55e-6f, 10989011, "109890"},
    };
    for (const Case &c : cases) {
        state.timebase_index = int16_t(c.timebase);
        sample_interval[c.timebase] = c.interval;
        cursors[5].pos = 474;         // half the sample rate
        cursors[7].pos = 90 + 3 * 64; // bin 64
        update_readouts();
        EXPECT_NEAR(cursor_frequency[0], c.half_rate_centi, 1) << "time base " << c.timebase;
        EXPECT_NEAR(cursor_frequency[1], c.half_rate_centi / 2, 1) << "time base " << c.timebase;
        char label[16];
        half_rate_label(label, sizeof label);
        EXPECT_STREQ(label, c.label) << "time base " << c.timebase;
        sample_interval[c.timebase] = 0;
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
