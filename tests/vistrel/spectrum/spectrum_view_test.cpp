// The spectrum polyline, its scale with the hold-off, and the cursors over it.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "screen_fixture.h"

namespace {

class SpectrumView : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        state.spectrum_mode = 1;
        spectrum_axes_stale = 1;
    }
    // A spectrum whose levels span `range` dB: bin 10 at the top, bin 60 at the bottom.
    static void spectrum_of_range(double range) {
        for (int k = 0; k < 256; ++k) spectrum_db[k] = float(-0.3 * range - (k % 7));
        spectrum_db[10] = 5.0f;
        spectrum_db[60] = float(5.0 - range);
    }
};

TEST_F(SpectrumView, scale_grows_at_once_and_shrinks_after_ten_spectra) {
    spectrum_of_range(37.5);
    plot_spectrum();
    EXPECT_EQ(range_high, 40);
    EXPECT_EQ(range_low, 30);
    EXPECT_EQ(db_range, 40.0f);
    EXPECT_EQ(rescale_hold, 10);
    EXPECT_EQ(spectrum_low_bin, 60);
    EXPECT_EQ(spectrum_high_bin, 10);

    spectrum_of_range(45);
    plot_spectrum();
    EXPECT_EQ(range_high, 50);
    for (int i = 1; i <= 9; ++i) {
        spectrum_of_range(35);
        plot_spectrum();
        EXPECT_EQ(range_high, 50) << "spectrum " << i;
    }
    spectrum_of_range(35);
    plot_spectrum();
    EXPECT_EQ(range_high, 40);
}

TEST_F(SpectrumView, hold_counts_only_spectra_below_depth_minus_ten) {
    spectrum_of_range(37);
    plot_spectrum(); // 40 dB, hold 10
    for (int i = 0; i < 5; ++i) {
        spectrum_of_range(25); // below 30: counts
        plot_spectrum();
        spectrum_of_range(33); // within the scale: does not count
        plot_spectrum();
    }
    EXPECT_EQ(range_high, 40);
    EXPECT_EQ(rescale_hold, 5);
}

TEST_F(SpectrumView, rows_put_the_highest_bin_on_top) {
    spectrum_of_range(20);
    plot_spectrum();
    EXPECT_EQ(range_high, 30);
    EXPECT_EQ(spectrum_rows[10], 0);
    // 20 dB below the top of a 30 dB scale of 214 rows.
    EXPECT_EQ(spectrum_rows[60], 142);
    EXPECT_EQ(state.redraw_flags & redraw_vertical, redraw_vertical);

    // Bin 127 takes part in the scale, though it is not drawn.
    spectrum_axes_stale = 1;
    spectrum_of_range(20);
    spectrum_db[127] = -80.0f; // 85 dB below the top
    plot_spectrum();
    EXPECT_EQ(spectrum_low_bin, 127);
    EXPECT_EQ(range_high, 90);

    // All bins equal: a 10 dB scale and a flat line on row 0.
    spectrum_axes_stale = 1;
    std::fill(spectrum_db, spectrum_db + 256, -42.0f);
    plot_spectrum();
    EXPECT_EQ(range_high, 10);
    for (int i = 0; i < spectrum_points; ++i) ASSERT_EQ(spectrum_rows[i], 0) << i;
}

TEST_F(SpectrumView, polyline_is_erased_by_drawing_it_again) {
    spectrum_of_range(37);
    plot_spectrum();
    const Pixels first = window_pixels(window_graph);
    spectrum_of_range(36); // same scale: only the polyline changes
    for (int k = 20; k < 40; ++k) spectrum_db[k] = -20.0f;
    plot_spectrum();
    EXPECT_NE(window_pixels(window_graph), first);
    spectrum_of_range(37);
    plot_spectrum();
    EXPECT_EQ(window_pixels(window_graph), first);
}

TEST_F(SpectrumView, every_bin_s_level_is_lit_and_the_line_is_unbroken) {
    // A flat floor, a one-bin line and a one-bin notch: the points where segments meet, at a
    // peak, a trough and along the floor.
    std::fill(spectrum_db, spectrum_db + 256, -50.0f);
    spectrum_db[30] = 0.0f;
    spectrum_db[80] = -70.0f;
    for (int k = 100; k < 110; ++k) spectrum_db[k] = float(-40 - 3 * (k % 2));
    plot_spectrum();
    std::vector<std::vector<int>> lit(500);
    for (int x = 90; x <= 90 + 3 * (spectrum_points - 1); ++x)
        for (int y = 0; y <= spectrum_height; ++y)
            if (window_pixel(window_graph, x, y) == trace_colour) lit[size_t(x)].push_back(y);
    for (int i = 0; i < spectrum_points; ++i) {
        const auto &c = lit[size_t(90 + 3 * i)];
        EXPECT_NE(std::find(c.begin(), c.end(), spectrum_rows[i]), c.end()) << "bin " << i;
    }
    // Each column's pixels touch the column before's.
    for (int x = 91; x <= 90 + 3 * (spectrum_points - 1); ++x) {
        bool touches = false;
        for (int a : lit[size_t(x)])
            for (int b : lit[size_t(x - 1)]) touches = touches || std::abs(a - b) <= 1;
        EXPECT_TRUE(touches) << "column " << x;
    }
}

TEST_F(SpectrumView, entering_clears_the_graph_and_draws_axes_and_cursors_once) {
    open_window(window_graph);
    setcolor(trace_colour);
    line(300, 205, 400, 205); // left over from the time display
    cursors[5].pos = 300;     // "Hz 1" placed earlier
    spectrum_of_range(37);
    plot_spectrum();
    const int width = windows[window_graph].x2 - windows[window_graph].x1 + 1;
    const Pixels after = window_pixels(window_graph);
    const int background = after[5 * width + 495];
    EXPECT_NE(after[150 * width + 300], background); // the cursor line
    EXPECT_NE(after[150 * width + 89], background);  // the dB axis
    EXPECT_EQ(after[205 * width + 350], background); // the old trace is gone
    // The next spectrum on the same scale leaves the cursor as it is.
    plot_spectrum();
    EXPECT_EQ(window_pixels(window_graph), after);
}

// The axis ends at half the spectrum's own sample rate: the driver's measured interval at the
// fastest time base, and under a hertz with its places at the slowest.
TEST_F(SpectrumView, the_frequency_axis_ends_at_half_the_spectrum_s_rate) {
    struct Case {
        int timebase;
        float interval;
        const char *text;
    } cases[] = {
        {18, 4.55e-6f, "109890"}, // not 25000000 / 227 = 110132
        {0, 0.0f, " 0.25"},       // 100 s per division, not 0
        {9, 0.0f, "  250"},
    };
    const int width = windows[window_graph].x2 - windows[window_graph].x1 + 1;
    const int top = spectrum_label_y + 1;
    select_style(trace_colour, 1);
    const int bottom =
        std::min(top + textheight("W") + 2, windows[window_graph].y2 - windows[window_graph].y1);
    for (const Case &c : cases) {
        state.timebase_index = int16_t(c.timebase);
        sample_interval[c.timebase] = c.interval;
        spectrum_axes_stale = 1;
        spectrum_of_range(37);
        plot_spectrum();
        const Pixels drawn = window_pixels(window_graph);
        // The same place with the expected text alone.
        open_window(window_graph);
        select_style(trace_colour, 1);
        setfillstyle(SOLID_FILL, 0); // pixel value 0 is the background
        // Up to the axis' last tick, which stands over the text's end.
        const int right = std::min(421 + textwidth(c.text) - 1, 465);
        bar(421, top, right, bottom);
        put_text(421, top, c.text);
        setwritemode(COPY_PUT); // and the axis line through it
        line(421, spectrum_height + 1, right, spectrum_height + 1);
        setwritemode(XOR_PUT);
        const Pixels expected = window_pixels(window_graph);
        for (int y = top; y <= bottom; ++y)
            for (int x = 421; x <= right; ++x)
                ASSERT_EQ(drawn[y * width + x], expected[y * width + x])
                    << c.text << " at " << x << "," << y;
    }
}

} // namespace
