// The measurement readings: formats and the rule that redraws a reading only when its
// shown digits change.
#include <cstdio>
#include <cstring>
#include <string>

#include "screen_fixture.h"
#include "vistrel/display/text_fields.h"

namespace {

using MeasurementPanel = ScreenTest;

std::string shown(int field) {
    return measure_value_texts[field];
}

void readings(float rms, float max, float min, float mean, float f, float period) {
    rms_volts = rms, max_volts = max, min_volts = min, mean_volts = mean;
    frequency_hz = f, period_seconds = period;
}

TEST_F(MeasurementPanel, formats_of_each_reading) {
    readings(1.0f, 1.5f, -0.5f, 0.25f, 400.0f, 0.0025f);
    show_measurements();
    EXPECT_EQ(shown(0), "  1.000");
    EXPECT_EQ(shown(1), " 2.000"); // peak-to-peak without the leading blank
    EXPECT_EQ(shown(2), "  1.500");
    EXPECT_EQ(shown(3), " -0.500");
    EXPECT_EQ(shown(4), "  0.250");
    EXPECT_EQ(shown(5), "   400.00");
    EXPECT_EQ(shown(6), "   2.50");
    // 10 MHz and more is cut to 11 characters.
    readings(1.0f, 1.5f, -0.5f, 0.25f, 12345678.0f, 0.0025f);
    show_measurements();
    EXPECT_EQ(shown(5), " 12345678.0");
}

// Thousands of volts (a probe factor of 1000 and more) keep the readings of the first row
// apart: the RMS value ends before the "Vpp" label, the peak-to-peak value inside the window,
// each with as many decimals as fit.
TEST_F(MeasurementPanel, large_readings_of_the_first_row_fit_beside_each_other) {
    readings(7073.975f, 9962.494f, -9962.494f, -1.758f, 1000.0f, 0.001f);
    show_measurements();
    const int rms_x = grid_x(window_measure, 1, measure_values[0].column);
    const int vpp_label_x = grid_x(window_measure, 1, measure_labels[1].column);
    const int vpp_x = grid_x(window_measure, 1, measure_values[1].column);
    EXPECT_LT(rms_x + measure_values[0].drawn_width, vpp_label_x) << shown(0);
    EXPECT_LE(vpp_x + measure_values[1].drawn_width,
              windows[window_measure].x2 - windows[window_measure].x1)
        << shown(1);
    EXPECT_NEAR(std::stod(shown(0)), 7073.975, 0.5) << shown(0);
    EXPECT_NEAR(std::stod(shown(1)), 19924.988, 0.5) << shown(1);
    EXPECT_EQ(shown(2), " 9962.494") << "nothing stands right of the rows below";
}

// The period is redrawn when its shown hundredths of a millisecond change, also under
// 0.1 ms (above 10 kHz), where comparing tenths left the field empty or an older text standing.
TEST_F(MeasurementPanel, period_redraws_on_its_shown_digits) {
    readings(1.0f, 1.0f, -1.0f, 0.0f, 400.0f, 0.0025f);
    show_measurements();
    EXPECT_EQ(shown(6), "   2.50");
    period_seconds = 0.00255f;
    show_measurements();
    EXPECT_EQ(shown(6), "   2.55");
    period_seconds = 0.002555f; // the same hundredths: not redrawn
    show_measurements();
    EXPECT_EQ(shown(6), "   2.55");
    period_seconds = 0.00261f;
    show_measurements();
    EXPECT_EQ(shown(6), "   2.61");
    for (float period : {0.00008f, 0.00002f}) { // 12.5 kHz, then 50 kHz
        period_seconds = period;
        show_measurements();
        char text[16];
        std::snprintf(text, sizeof text, " %6.2f", double(period) * 1000.0);
        EXPECT_EQ(shown(6), text);
    }
}

// A reading is redrawn when its text would change: the last digit rounds, so a change
// within one truncated unit can still change it (and its sign).
TEST_F(MeasurementPanel, the_last_digit_follows_the_rounded_reading) {
    struct Case {
        float *reading;
        int field;
        float before, after;
        const char *text;
    } cases[] = {
        {&mean_volts, 4, -0.0006f, 0.0009f, "  0.001"},
        {&max_volts, 2, 0.1234f, 0.1236f, "  0.124"},
        {&frequency_hz, 5, 999.991f, 999.996f, "  1000.00"},
        {&period_seconds, 6, 0.002544f, 0.002546f, "   2.55"},
    };
    for (const Case &c : cases) {
        readings(1.0f, 1.0f, -1.0f, 0.0f, 400.0f, 0.0025f);
        *c.reading = c.before;
        show_measurements();
        *c.reading = c.after;
        show_measurements();
        EXPECT_EQ(shown(c.field), c.text) << c.field;
    }
}

TEST_F(MeasurementPanel, a_period_under_a_tenth_of_a_millisecond_is_shown_from_the_start) {
    readings(1.0f, 1.0f, -1.0f, 0.0f, 15000.0f, 1.0f / 15000);
    show_measurements();
    EXPECT_EQ(shown(6), "   0.07");
}

TEST_F(MeasurementPanel, unchanged_readings_are_not_redrawn_but_rms_is) {
    readings(0.5f, 1.0f, -1.0f, 0.1f, 50.0f, 0.02f);
    show_measurements();
    // Spoil the texts: only a redraw puts them back.
    for (int i = 0; i < 7; ++i) measure_value_texts[i][0] = 'x';
    show_measurements();
    EXPECT_EQ(shown(0), "  0.500");
    for (int i = 1; i < 7; ++i) EXPECT_EQ(measure_value_texts[i][0], 'x') << i;
    // A reading that changes by its last digit is redrawn.
    mean_volts = 0.101f;
    show_measurements();
    EXPECT_EQ(shown(4), "  0.101");
}

// A sweep that reached an end of the converter's scale: the readings that side leaves unknown
// are marked in the place of their leading blank, '>' for at least (the peak at the top, the
// swing), '<' for at most (the minimum at the bottom), '?' for the RMS and the mean; the
// others stay as they are. The mark comes and goes with the clipping, even when the numbers
// stay the same, and the width on the panel does not change.
TEST_F(MeasurementPanel, readings_of_a_clipped_sweep_are_marked_as_bounds) {
    struct {
        int16_t high, low;
        const char *texts[5]; // Vrms, Vpp, Vpeak, Vmin, Vdc
    } cases[] = {
        {0, 0, {"  1.000", " 4.000", "  2.977", " -1.023", "  0.250"}},
        {1, 0, {"? 1.000", ">4.000", "> 2.977", " -1.023", "? 0.250"}},
        {0, 1, {"? 1.000", ">4.000", "  2.977", "<-1.023", "? 0.250"}},
        {1, 1, {"? 1.000", ">4.000", "> 2.977", "<-1.023", "? 0.250"}},
        // The whole sweep above the top: its minimum is at least what it reads; below the
        // bottom, its peak at most.
        {1, 2, {"? 1.000", ">4.000", "> 2.977", ">-1.023", "? 0.250"}},
        {2, 1, {"? 1.000", ">4.000", "< 2.977", "<-1.023", "? 0.250"}},
        {0, 0, {"  1.000", " 4.000", "  2.977", " -1.023", "  0.250"}},
    };
    for (auto c : cases) {
        clipped_high = c.high, clipped_low = c.low;
        readings(1.0f, 2.977f, -1.023f, 0.25f, 1000.0f, 0.001f);
        show_measurements();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(shown(i), c.texts[i])
                << "field " << i << " high " << c.high << " low " << c.low;
        EXPECT_EQ(shown(5), "  1000.00");
    }
    clipped_high = 1;
    readings(1.0f, 12.5f, -10.0f, 0.25f, 1000.0f, 0.001f);
    show_measurements();
    EXPECT_EQ(shown(1), ">22.500");
    clipped_high = 0;
}

// A volts reading of 0 from the first sweep on is shown (the mean of an AC-coupled sine stayed
// empty for good, as its field held 0 before anything was drawn); a frequency and period of 0
// mean none was found and stay empty.
// A sweep with no frequency (a flat line, or too little of a period) after one with a
// frequency: F(Hz) and P(ms) are emptied, not "0.00", as the control port and the trend file
// have no reading there either; with one crossing P(ms) keeps the time up to it. A mean that
// rounds to 0 mV reads 0.000 without the sign of the tiny value, also when it then becomes
// exactly 0 (the field is not redrawn while it stays 0).
TEST_F(MeasurementPanel, no_frequency_empties_its_fields_and_a_zero_has_no_sign) {
    struct Case {
        float f, period;
        const char *f_text, *period_text;
    } cases[] = {
        {0.0f, 0.0f, "", ""},
        {0.0f, 0.00043f, "", "   0.43"},
        {250.0f, 0.004f, "   250.00", "   4.00"},
    };
    for (const Case &c : cases) {
        readings(0.707f, 1.0f, -1.0f, -0.00002f, 1000.0f, 0.001f);
        show_measurements();
        EXPECT_EQ(shown(5), "  1000.00");
        EXPECT_EQ(shown(4), "  0.000");
        readings(0.0f, 0.0f, 0.0f, 0.0f, c.f, c.period);
        show_measurements();
        EXPECT_EQ(shown(5), c.f_text) << c.f;
        EXPECT_EQ(shown(6), c.period_text) << c.period;
        EXPECT_EQ(shown(4), "  0.000");
    }
}

TEST_F(MeasurementPanel, zero_volts_are_drawn_from_the_first_sweep_and_option_n_shows_nothing) {
    readings(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    show_measurements();
    const char *zero[7] = {"  0.000", " 0.000", "  0.000", "  0.000", "  0.000", "", ""};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(shown(i), zero[i]) << i;
    std::memset(measure_value_texts, 0, sizeof measure_value_texts);
    std::memset(shown_measurements, 0, sizeof shown_measurements);
    readings(0.707f, 1.0f, -1.0f, 0.0002f, 1000.0f, 0.001f); // a sine under AC coupling
    show_measurements();
    EXPECT_EQ(shown(4), "  0.000");
    std::memset(measure_value_texts, 0, sizeof measure_value_texts);
    state.no_measure = 1;
    readings(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    show_measurements();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(shown(i), "") << i;
}

} // namespace
