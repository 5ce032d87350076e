// Peak hold and persistence over the spectrum display, and the time display's kept traces.
#include <algorithm>
#include <cmath>

#include "screen_fixture.h"
#include "vistrel/display/peak_hold.h"
#include "vistrel/display/persistence.h"
#include "vistrel/display/trace.h"

namespace {

class PeakHold : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        state.spectrum_mode = 1;
        spectrum_axes_stale = 1;
        peak_hold_on = 0;
        persistence_on = 0;
    }
    void TearDown() override {
        peak_hold_on = 0;
        persistence_on = 0;
        ScreenTest::TearDown();
    }
    static void noise_floor() {
        for (int k = 0; k < 256; ++k) spectrum_db[k] = float(-60 - (k * 7) % 5);
    }
    static void tone_at(int bin) {
        noise_floor();
        spectrum_db[bin - 1] = -12.0f;
        spectrum_db[bin] = 0.0f;
        spectrum_db[bin + 1] = -12.0f;
    }
    static int count_colour(int colour) {
        Pixels p = window_pixels(window_graph);
        return int(std::count(p.begin(), p.end(), uint8_t(colour)));
    }
};

TEST_F(PeakHold, held_line_keeps_a_tone_that_has_stopped) {
    toggle_peak_hold();
    tone_at(30);
    plot_spectrum();
    for (int i = 0; i < 3; ++i) {
        noise_floor();
        plot_spectrum();
    }
    EXPECT_EQ(held_db[30], 0.0f);
    EXPECT_LT(spectrum_db[30], -50.0f);
    // The held line stands at the top of the scale at the tone's column, above the floor.
    EXPECT_GT(count_colour(12), 0);
    EXPECT_EQ(window_pixel(window_graph, 90 + 3 * 30, 0), 12);
    // Off again: the line goes, the latest spectrum stays.
    toggle_peak_hold();
    EXPECT_EQ(count_colour(12), 0);
}

TEST_F(PeakHold, readout_follows_every_spectrum) {
    state.timebase_index = 13; // 5 ms/div: 10 kHz sampling, 39.06 Hz a bin
    tone_at(64);
    plot_spectrum();
    double level = 0;
    EXPECT_NEAR(spectrum_peak_hz(&level), 64 * 10000.0 / 256, 0.01);
    EXPECT_NEAR(level, 0.0, 0.01);
}

TEST_F(PeakHold, persistence_keeps_earlier_spectra_until_a_setting_changes) {
    toggle_persistence();
    tone_at(20);
    plot_spectrum();
    tone_at(80);
    plot_spectrum();
    EXPECT_GT(count_colour(persistence_colour()), 0);
    state.vdiv_index = 3; // any change of the settings
    tone_at(40);
    plot_spectrum();
    EXPECT_EQ(count_colour(persistence_colour()), 0);
    toggle_persistence();
}

TEST_F(PeakHold, kept_trace_is_dim_and_erasing_the_new_one_restores_it) {
    state.spectrum_mode = 0;
    draw_graticule();
    build_row_table(0);
    toggle_persistence();
    std::vector<uint8_t> low(500, 60), high(500, 200);
    plot_trace(low.data(), 500, 0, 0);
    erase_trace_persisting(500);
    const int kept = count_colour(persistence_colour());
    EXPECT_GT(kept, 400);
    Pixels with_kept = window_pixels(window_graph);
    plot_trace(high.data(), 500, 0, 0);
    erase_trace(500, 0);
    EXPECT_EQ(window_pixels(window_graph), with_kept);
    toggle_persistence(); // O again clears
    EXPECT_EQ(count_colour(persistence_colour()), 0);
}

// O off while a trace and a cursor line lie over kept traces and grid lines: what was kept
// goes, what is XORed over it stays, so that erasing the trace and the cursor afterwards
// gives the bare graticule back.
TEST_F(PeakHold, clearing_kept_traces_under_the_trace_and_a_cursor_leaves_nothing_behind) {
    state.spectrum_mode = 0;
    state.connect_dots = 1;
    draw_graticule();
    build_row_table(0);
    const Pixels bare = window_pixels(window_graph);
    toggle_persistence();
    std::vector<uint8_t> wave(500), shifted(500);
    for (int i = 0; i < 500; ++i) {
        wave[i] = uint8_t(128 + 100 * std::sin(i / 16.0));
        shifted[i] = uint8_t(128 + 100 * std::sin(i / 16.0 + 0.05));
    }
    plot_trace(wave.data(), 500, 0, 0);
    erase_trace_persisting(500);
    plot_trace(shifted.data(), 500, 0, 0);
    move_cursor(7, 100);
    toggle_persistence();
    erase_trace(500, 0);
    move_cursor(7, -101);
    const Pixels left = window_pixels(window_graph);
    int differ = 0;
    for (size_t i = 0; i < left.size(); ++i) differ += left[i] != bare[i];
    EXPECT_EQ(differ, 0);
}

} // namespace
