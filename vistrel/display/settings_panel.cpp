#include "vistrel/display/settings_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"

char settings_value_texts[settings_value_count - 1][value_text_size];
int16_t highlighted_setting = 0;
char delay_text[value_text_size] = "";
int16_t marker_counts = 128;
int16_t marker_vert_pos = 0;

// {column, row, drawn width, text, foreground, background, highlighted, style}
TextField settings_labels[settings_label_count] = {
    {0, 0, 0, "Sweep Size", 0, 0, 0, 2}, {0, 3, 0, "#divisions", 0, 0, 0, 2},
    {0, 6, 0, "Location  ", 0, 0, 0, 2}, {0, 9, 0, "Delay Time", 0, 0, 0, 2},
    {0, 12, 0, "Probe X", 0, 0, 0, 2},   {0, 15, 0, "V offset", 0, 0, 0, 2},
    {0, 18, 0, "Status", 0, 0, 0, 2},
};

TextField settings_values[settings_value_count] = {
    {0, 4, 0, settings_value_texts[0], 0, 0, 0, 2},
    {0, 7, 0, settings_value_texts[1], 0, 0, 0, 2},
    {0, 10, 0, settings_value_texts[2], 0, 0, 0, 2},
    {0, 13, 0, settings_value_texts[3], 0, 0, 0, 2},
    {0, 16, 0, settings_value_texts[4], 0, 0, 0, 2},
    {0, 19, 0, status_words[1], 0, 0, 0, 2},
};

namespace {

constexpr int first_panel_field = 10, last_panel_field = 14;

char log_sweep_text[24] = "";
constexpr char log_sweep_blanks[] = "              "; // 14
constexpr char disk_log_blanks[] = "           ";     // 11

// The word shown while status_index is status_word_count (one outside the table).
const char *status_extra = "";

const char *status_word(int i) {
    if (i == status_word_count) return status_extra;
    return status_words[std::clamp(i, 0, status_word_count - 1)];
}

// A level on the sample scale, shifted by the position, as a row of window 2: through the
// vertical calibration too, as the row table maps samples, so that the trace crosses the
// marker where it triggers (gain_cal is set once, at start).
int marker_row(int counts, int pos, int height) {
    return level_row(counts, state.gain_cal, pos, height);
}

// The short line against the graph's left edge at the height of the trigger level; the old
// one is first cleared to the background. Uses the text style in force (the level's style 1).
void draw_trigger_marker() {
    const Window &panel = windows[window_settings];
    const int h = panel.y2 - panel.y1, w = panel.x2 - panel.x1;
    const int t = textwidth("-");
    const int x0 = w - t / 3;
    open_window(window_settings);
    int y = marker_row(marker_counts, marker_vert_pos, h);
    setcolor(background_colour);
    setwritemode(COPY_PUT);
    line(x0, y, x0 + t, y);
    y = marker_row(state.trigger_counts, state.vert_pos, h);
    setcolor(trace_colour);
    line(x0, y, x0 + t, y);
    setwritemode(XOR_PUT);
    marker_counts = state.trigger_counts;
    marker_vert_pos = state.vert_pos;
}

void show_number(int value_index, int number) {
    char text[value_text_size];
    std::snprintf(text, sizeof text, "%4d", number);
    set_top_value(value_index, text);
}

// Seconds with four decimals from a count of 100-microsecond units, cut to the field's
// 11 characters.
void format_seconds(char *text, int64_t d) {
    char wide[32];
    std::snprintf(wide, sizeof wide, "%3ld.%4.4ld", static_cast<long>(d / 10000),
                  static_cast<long>(d % 10000));
    int i = 0;
    for (; i < value_text_size - 1 && wide[i]; i++) text[i] = wide[i];
    text[i] = '\0';
}

} // namespace

void show_vdiv(int index) {
    const SettingLabel label = vdiv_label(index);
    set_top_value(top_value_vdiv, label.number);
    set_top_label(1, label.unit);
}

void show_timebase(int index) {
    const SettingLabel label = timebase_label(index);
    set_top_value(top_value_timebase, label.number);
    set_top_label(2, label.unit);
    // Crossing between streaming and block time bases changes the mode that applies.
    show_dsp_mode(state.dsp_mode);
}

void show_trigger_level(int level) {
    state.trigger_counts = trigger_counts_for(level);
    show_number(top_value_trigger, level);
    draw_trigger_marker();
}

void show_trigger_mode(int mode) {
    if (mode < 0 || mode > 4) return;
    // The label field keeps a pointer: the text with the auto trigger's mark lives here.
    static char text[24];
    std::snprintf(text, sizeof text, "%s%s", trigger_mode_labels[mode],
                  state.auto_trigger ? " A" : "");
    set_top_label(4, text);
}

void show_hold_time(int ms) {
    show_number(top_value_hold, ms);
}

void show_vert_pos(int pos) {
    show_number(top_value_vert_pos, pos);
}

void show_coupling(int value) {
    set_top_label(7, coupling_labels[value ? 1 : 0]);
}

void show_dsp_mode(int mode) {
    if (mode < 0 || mode > 6) return;
    set_top_label(8, dsp_mode_labels[applied_dsp_mode(mode, state.timebase_index)]);
}

void show_disk_log() {
    set_top_label(9, "Disk Log");
}

void show_log_sweep(int record) {
    set_top_label(9, log_sweep_blanks);
    // The label has room for 14 characters: from a million on the words give way to the
    // number, which is never cut.
    if (record < 1000000)
        std::snprintf(log_sweep_text, sizeof log_sweep_text, "log swp=%5.5d", record);
    else
        std::snprintf(log_sweep_text, sizeof log_sweep_text, "swp=%d", record);
    set_top_label(9, log_sweep_text);
}

void clear_disk_log() {
    set_top_label(9, disk_log_blanks);
}

void setup_settings_panel() {
    state.max_divisions = max_divisions_for(state.buffer_size);
    const int previous = current_style;
    select_style(panel_colour, panel_style);
    open_window(window_settings);
    layout_grid(window_settings, background_colour);
    for (TextField &f : settings_labels) prepare_panel_field(f);
    for (int k = 0; k < settings_value_count; k++) {
        prepare_panel_field(settings_values[k]);
        settings_values[k].text =
            k == settings_status_value ? status_word(state.status_index) : settings_value_texts[k];
    }
    redraw_settings_panel();
    select_style(trace_colour, previous);
}

void redraw_settings_panel() {
    open_window(window_settings);
    clearviewport();
    for (TextField &f : settings_labels) {
        if (f.highlighted) {
            std::swap(f.foreground, f.background);
            f.highlighted = 0;
        }
        draw_field(window_settings, &f);
    }
    highlighted_setting = 0;
    show_settings();
}

void show_settings() {
    select_style(panel_colour, panel_style);
    open_window(window_settings);
    std::snprintf(settings_value_texts[0], value_text_size, "%4d", state.divisions);
    std::snprintf(settings_value_texts[1], value_text_size, "%4d", state.view_location);

    const int tb = std::clamp<int>(state.timebase_index, 0, timebase_count - 1);
    // 100-microsecond units from the trigger to the first stored sample, to the nearest: the
    // intervals are 32-bit floats, so 10 samples of 0.1 ms make 9.9999997 units, not 10...
    // Without a driver (log view of a record) the intervals are 0: 50 samples a division.
    const double interval =
        sample_interval[tb] > 0 ? double(sample_interval[tb]) : timebase_table[tb] * 1e-6 / 50.0;
    int64_t d = std::llround(state.delay_samples * interval * 10000.0);
    format_seconds(delay_text, d);
    // ...and to the left edge of the screen, past the divisions the location skips. 64-bit:
    // a slow time base times a far location does not fit 32 bits.
    const int expand = state.expand_factor > 0 ? state.expand_factor : 1;
    d += static_cast<int64_t>(timebase_table[tb] / expand) * state.view_location / 100;
    format_seconds(settings_value_texts[2], d);

    std::snprintf(settings_value_texts[3], value_text_size, "%3d", state.probe_factor);
    std::snprintf(settings_value_texts[4], value_text_size, "%7.3f",
                  static_cast<double>(state.volt_offset));
    settings_values[settings_status_value].text = status_word(state.status_index);
    for (TextField &f : settings_values) draw_field(window_settings, &f);
}

int16_t show_status(int i) {
    if (i < 0 || i >= status_word_count) return -1;
    if (i == state.status_index) return 0;
    state.status_index = static_cast<int16_t>(i);
    TextField &f = settings_values[settings_status_value];
    f.text = status_words[i];
    draw_field(window_settings, &f);
    return 0;
}

int16_t show_status_text(const char *text) {
    TextField &f = settings_values[settings_status_value];
    if (state.status_index == status_word_count && status_extra == text) return 0;
    state.status_index = status_word_count;
    status_extra = text;
    f.text = text;
    draw_field(window_settings, &f);
    return 0;
}

void highlight_setting(int sel) {
    const int previous = current_style;
    select_style(panel_colour, panel_style);
    open_window(window_settings);
    if (highlighted_setting != 0)
        unhighlight_field(window_settings, &settings_labels[highlighted_setting - 9]);
    if (sel >= first_panel_field && sel <= last_panel_field) {
        highlighted_setting = static_cast<int16_t>(sel);
        highlight_field(window_settings, &settings_labels[sel - 9]);
    } else {
        highlighted_setting = 0;
    }
    select_style(trace_colour, previous);
}
