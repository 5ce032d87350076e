#include <gtest/gtest.h>

#include <cstring>

#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"

namespace {

struct LabelCase {
    int dsp_mode, index;
    const char *number, *unit;
};

TEST(setting_labels, time_per_division) {
    const LabelCase cases[] = {
        {0, 9, " 100", "mSec/Div:"},
        {0, 0, " 100", " Sec/Div:"},
        {0, 18, " 200", "uSec/Div:"},
        {6, 13, " 2.50", "mSec/Div:"},
        {0, 15, "   1", "mSec/Div:"},
        {0, 17, " 250", "uSec/Div:"},
        {5, 14, " 400", "uSec/Div:"},
        // Microseconds the factor does not divide keep their hundredths (they read 31, 15 and
        // 62: 4 % off).
        {4, 16, "31.25", "uSec/Div:"},
        {4, 17, "15.62", "uSec/Div:"},
        {3, 16, "62.50", "uSec/Div:"},
        {1, 16, " 250", "uSec/Div:"},
    };
    for (const auto &c : cases) {
        reset_instrument_state();
        state.dsp_mode = static_cast<int16_t>(c.dsp_mode);
        SettingLabel l = timebase_label(c.index);
        EXPECT_STREQ(l.number, c.number) << "mode " << c.dsp_mode << " index " << c.index;
        EXPECT_STREQ(l.unit, c.unit) << "mode " << c.dsp_mode << " index " << c.index;
    }
}

TEST(setting_labels, measured_fastest_time_base_keeps_its_fraction_when_expanded) {
    // The driver writes what it measured over the fastest entry; divided by the expansion
    // it rarely comes out whole, and three whole digits still leave room for tenths.
    const struct {
        int dsp_mode;
        const char *number;
    } cases[] = {{0, " 227"}, {6, "113.5"}, {1, "113.5"}, {5, "45.40"}, {2, "56.75"}, {4, "14.18"}};
    for (const auto &c : cases) {
        reset_instrument_state();
        state.timebase_max = 18;
        timebase_table[18] = 227;
        state.dsp_mode = static_cast<int16_t>(c.dsp_mode);
        EXPECT_STREQ(timebase_label(18).number, c.number) << "mode " << c.dsp_mode;
    }
    reset_instrument_state();
}

// The fastest time base from the driver's measured interval: to the nearest microsecond per
// division (the float of 4.66 us lies just under it).
TEST(setting_labels, measured_interval_gives_the_nearest_us_per_division) {
    const struct {
        float seconds;
        int32_t us;
    } cases[] = {
        {4.66e-6f, 233}, {4.64e-6f, 232}, {5.44e-6f, 272}, {4.0e-6f, 200}, {4.669e-6f, 233}};
    for (const auto &c : cases) EXPECT_EQ(us_per_division_of(c.seconds), c.us) << c.seconds;
}

TEST(setting_labels, time_label_sets_expand_factor_and_clamps_index) {
    // At a block time base (16) every mode applies; at a streaming one (9) the interpolating
    // modes work as Sweep X1, and so does the label.
    const int block[] = {1, 2, 4, 8, 16, 5, 2};
    const int streaming[] = {1, 1, 1, 1, 1, 5, 2};
    for (int m = 0; m < 7; ++m) {
        reset_instrument_state();
        state.dsp_mode = static_cast<int16_t>(m);
        timebase_label(16);
        EXPECT_EQ(state.expand_factor, block[m]) << "mode " << m;
        EXPECT_STREQ(timebase_label(9).number, m >= 5 ? (m == 5 ? "  20" : "  50") : " 100");
        EXPECT_EQ(state.expand_factor, streaming[m]) << "mode " << m;
        EXPECT_EQ(state.dsp_mode, m);
    }
    reset_instrument_state();
    state.timebase_max = 17;
    EXPECT_STREQ(timebase_label(19).number, " 250");
}

TEST(setting_labels, volts_per_division) {
    const char *numbers[] = {"  10", "   5", "   2", "   1", " 500", " 200", " 100", "  50"};
    for (int i = 0; i < 8; ++i) {
        SettingLabel l = vdiv_label(i);
        EXPECT_STREQ(l.number, numbers[i]) << i;
        EXPECT_STREQ(l.unit, i < 4 ? "V/Div " : "mV/Div") << i;
    }
    EXPECT_STREQ(vdiv_label(9).number, "  50");
}

TEST(setting_labels, trigger_counts_truncate_toward_zero) {
    struct {
        int level, want;
    } cases[] = {{-100, 1}, {-1, 127}, {0, 128}, {1, 129}, {100, 255}, {50, 191}, {-50, 65}};
    for (auto c : cases) EXPECT_EQ(trigger_counts_for(c.level), c.want) << "level " << c.level;
}

TEST(setting_labels, sweep_geometry) {
    EXPECT_EQ(view_offset_for(3, expand_factor_for(5)), 30);
    EXPECT_EQ(view_offset_for(2, 1), 100);
    EXPECT_EQ(max_divisions_for(27680), 553);
    EXPECT_EQ(max_divisions_for(0), 0);
    // A large driver buffer: no more divisions than a 16-bit sweep size holds.
    EXPECT_EQ(max_divisions_for(32799), 655);
    EXPECT_EQ(max_divisions_for(60000), 655);
}

} // namespace
