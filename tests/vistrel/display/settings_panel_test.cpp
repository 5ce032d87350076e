#include <cstring>

#include "display_fixture.h"
#include "vistrel/core/setting_labels.h"

namespace {

const char *panel_value(int k) {
    return settings_values[k].text;
}

TEST_F(DisplayTest, settings_panel_start_values) {
    open_test_screen(VGA);
    EXPECT_STREQ(panel_value(0), "  10");
    EXPECT_STREQ(panel_value(1), "   0");
    EXPECT_STREQ(panel_value(2), "  0.0000");
    EXPECT_STREQ(panel_value(3), "  1");
    EXPECT_STREQ(panel_value(4), "  0.000");
    EXPECT_STREQ(panel_value(5), "Sweep");
    EXPECT_STREQ(delay_text, "  0.0000");
    EXPECT_EQ(highlighted_setting, 0);
    for (const TextField &f : settings_values) EXPECT_GT(f.drawn_width, 0);
    for (const TextField &f : settings_labels) EXPECT_GT(f.drawn_width, 0);
}

TEST_F(DisplayTest, delay_adds_the_divisions_the_location_skips) {
    open_test_screen(VGA);
    sample_interval[9] = 0.002f; // 2 ms per sample at 100 ms per division
    state.delay_samples = 100;
    show_settings();
    EXPECT_STREQ(panel_value(2), "  0.2000");
    EXPECT_STREQ(delay_text, "  0.2000");
    state.divisions = 20;
    state.view_location = 2;
    show_settings();
    EXPECT_STREQ(panel_value(1), "   2");
    EXPECT_STREQ(panel_value(2), "  0.4000");
    EXPECT_STREQ(delay_text, "  0.2000");
}

// Without a driver (log view of a record) the delay is read at 50 samples a division: it read
// 0.0000 whatever the record's delay.
TEST_F(DisplayTest, delay_without_a_driver_reads_the_time_base) {
    open_test_screen(VGA);
    ASSERT_EQ(sample_interval[15], 0.0f);
    state.timebase_index = 15; // 1 ms per division: 20 us a sample
    state.delay_samples = 50;
    show_settings();
    EXPECT_STREQ(delay_text, "  0.0010");
    EXPECT_STREQ(panel_value(2), "  0.0010");
}

// 100 s per division and 30 divisions skipped: 3000 s, beyond what 32-bit products hold on the
// way there.
TEST_F(DisplayTest, delay_of_a_far_location_on_the_slowest_time_base) {
    open_test_screen(VGA);
    state.timebase_index = 0;
    state.divisions = 40;
    state.view_location = 30;
    show_settings();
    EXPECT_STREQ(panel_value(2), "3000.0000");
}

TEST_F(DisplayTest, status_word_is_redrawn_only_when_it_changes) {
    open_test_screen(VGA);
    EXPECT_EQ(show_status(status_word_count), -1);
    EXPECT_EQ(state.status_index, 1);
    const auto before = window_colours(window_settings);
    EXPECT_EQ(show_status(1), 0);
    EXPECT_EQ(window_colours(window_settings), before);
    EXPECT_EQ(show_status(6), 0);
    EXPECT_STREQ(panel_value(settings_status_value), "Roll Mode");
    EXPECT_NE(window_colours(window_settings), before);
    show_status(1);
    EXPECT_EQ(window_colours(window_settings), before);
}

TEST_F(DisplayTest, panel_redraw_drops_a_highlight_until_the_selection_changes) {
    open_test_screen(VGA);
    redraw_settings_panel();
    const auto plain = window_colours(window_settings);
    state.selected_field = 12;
    highlight_setting(12);
    EXPECT_NE(window_colours(window_settings), plain);
    redraw_settings_panel();
    EXPECT_EQ(highlighted_setting, 0);
    EXPECT_EQ(settings_labels[3].highlighted, 0);
    EXPECT_EQ(settings_labels[3].foreground, panel_colour);
    EXPECT_EQ(window_colours(window_settings), plain)
        << differences(window_colours(window_settings), plain, 63);
    highlight_setting(13);
    EXPECT_EQ(settings_labels[4].highlighted, 1);
    EXPECT_EQ(settings_labels[3].highlighted, 0);
}

TEST_F(DisplayTest, top_window_settings_texts) {
    open_test_screen(VGA);
    show_timebase(9);
    EXPECT_STREQ(top_value_texts[top_value_timebase], " 100");
    EXPECT_STREQ(top_fields[2].text, "mSec/Div:");
    state.dsp_mode = 6;
    show_timebase(13);
    EXPECT_EQ(state.expand_factor, 2);
    EXPECT_STREQ(top_value_texts[top_value_timebase], " 2.50");
    show_vdiv(4);
    EXPECT_STREQ(top_value_texts[top_value_vdiv], " 500");
    EXPECT_STREQ(top_fields[1].text, "mV/Div");
    show_trigger_level(-1);
    EXPECT_EQ(state.trigger_counts, 127);
    EXPECT_STREQ(top_value_texts[top_value_trigger], "  -1");
    show_trigger_mode(4);
    EXPECT_STREQ(top_fields[4].text, "Ext. Trigger - ");
    show_hold_time(9990);
    EXPECT_STREQ(top_value_texts[top_value_hold], "9990");
    show_vert_pos(-128);
    EXPECT_STREQ(top_value_texts[top_value_vert_pos], "-128");
    show_coupling(1);
    EXPECT_STREQ(top_fields[7].text, "DC");
    state.timebase_index = 16; // a block time base
    show_dsp_mode(4);
    EXPECT_STREQ(top_fields[8].text, "DSP  X16");
    state.dsp_mode = 4;
    state.timebase_index = 9; // streaming: the mode works, and reads, as Sweep X1
    show_timebase(9);
    EXPECT_STREQ(top_fields[8].text, "Sweep X1");
    EXPECT_STREQ(top_value_texts[top_value_timebase], " 100");
    state.timebase_index = 16;
    show_timebase(16);
    EXPECT_STREQ(top_fields[8].text, "DSP  X16");
    show_disk_log();
    EXPECT_STREQ(top_fields[9].text, "Disk Log");
    // The record number is never cut: the label's 14 characters hold it whole at any size.
    struct {
        int record;
        const char *shown;
    } records[] = {{42, "log swp=00042"},
                   {65536, "log swp=65536"},
                   {999999, "log swp=999999"},
                   {1000000, "swp=1000000"},
                   {2147483646, "swp=2147483646"}};
    for (const auto &r : records) {
        show_log_sweep(r.record);
        EXPECT_STREQ(top_fields[9].text, r.shown);
        EXPECT_LE(std::strlen(top_fields[9].text), 14u);
    }
    clear_disk_log();
    EXPECT_STREQ(top_fields[9].text, "           ");
}

// The marker against the graph's left edge sits at the row of the trigger level and follows
// the vertical position; the old one is removed.
TEST_F(DisplayTest, trigger_marker_follows_level_and_position) {
    open_test_screen(VGA);
    const Window &panel = windows[window_settings];
    const int h = panel.y2 - panel.y1, right = panel.x2 - panel.x1;
    auto marker_at = [&](int y) { return window_pixel(window_settings, right, y) == trace_colour; };
    show_trigger_level(0);
    const int y0 = (255 - 128) * h / 255;
    EXPECT_TRUE(marker_at(y0));
    state.vert_pos = 40;
    show_trigger_level(0);
    EXPECT_FALSE(marker_at(y0));
    EXPECT_TRUE(marker_at((255 - 168) * h / 255));
    EXPECT_EQ(marker_counts, 128);
    EXPECT_EQ(marker_vert_pos, 40);
    show_trigger_level(100);
    EXPECT_TRUE(marker_at(0)); // 255 + 40 clamps to the top
}

// Under a vertical calibration (-R) the trace's samples go through the row table: the marker
// stands at the row where the trace shows the trigger level, and only there.
TEST_F(DisplayTest, trigger_marker_stands_where_the_calibrated_trace_shows_the_level) {
    for (int gain : {191, 200, 300, 309}) {
        open_test_screen(VGA);
        state.gain_cal = static_cast<int16_t>(gain);
        state.vert_pos = -20;
        build_row_table(0);
        const Window &panel = windows[window_settings];
        const int right = panel.x2 - panel.x1;
        for (int level : {50, -60}) {
            show_trigger_level(level);
            const int want = row_table[0][trigger_counts_for(level)];
            for (int y = 0; y <= panel.y2 - panel.y1; y++)
                EXPECT_EQ(window_pixel(window_settings, right, y) == trace_colour, y == want)
                    << "gain " << gain << ", level " << level << ", row " << y;
        }
        close_graphics();
    }
}

} // namespace
