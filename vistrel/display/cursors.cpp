#include "vistrel/display/cursors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/average_readout.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/peak_hold.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/display/trace.h"
#include "vistrel/files/sweep_values.h"

Cursor cursors[cursor_count];
int16_t highlighted_cursor_label;

char cursor_value_texts[cursor_value_count][value_text_size];

// Columns and rows of the panel grid (small style).
TextField cursor_time_labels[cursor_time_label_count] = {
    {1, 0, 0, "Cursors"}, {1, 3, 0, "Volts 1"},  {1, 6, 0, "Time 1"},   {1, 9, 0, "Volts 2"},
    {1, 12, 0, "Time 2"}, {1, 15, 0, "Delta V"}, {1, 18, 0, "Delta T"}, {1, 21, 0, "DV/DT"},
};
TextField cursor_spectrum_labels[cursor_spectrum_label_count] = {
    {1, 0, 0, "Cursors"}, {2, 3, 0, "(dB) 1 "}, {3, 6, 0, "Hz 1"},
    {2, 9, 0, "(dB) 2 "}, {3, 12, 0, "Hz 2"},
};
TextField cursor_values[cursor_value_count] = {
    {1, 4}, {1, 7}, {1, 10}, {1, 13}, {1, 16}, {1, 19}, {0, 22},
};
TextField cursor_legends[2] = {{1, 1, 0, "_______"}, {1, 8, 0, "- - - -"}};

int32_t cursor_voltage[2] = {31999, 31999};
int64_t cursor_time[2];
int16_t cursor_level[2];
int32_t cursor_frequency[2];

namespace {

constexpr int first_cursor_field = 6;
constexpr int32_t not_placed_mv = 31999;
constexpr int spectrum_dc_column = 90;
// Half the sample rate: bin k of the 128 is drawn at column 90 + 3 k (spectrum_view), so the
// scale of the frequency cursors is 384 columns to half the rate.
constexpr int spectrum_top_column = 474;

// The display whose four lines are on the graph (0 time, 1 spectrum, -1 none), and the graph
// clear they were drawn after: a later clear took them away.
int lines_display = -1;
uint32_t lines_after_clear = 0;

int lines_on_graph() {
    return lines_after_clear == graph_clears ? lines_display : -1;
}

int first_record() {
    return state.spectrum_mode ? 4 : 0;
}

TextField *labels_of_display() {
    return state.spectrum_mode ? cursor_spectrum_labels : cursor_time_labels;
}
int label_count_of_display() {
    return state.spectrum_mode ? cursor_spectrum_label_count : cursor_time_label_count;
}

// The panel's colour and style for the duration of one panel operation; the trace colour and
// the style before it afterwards.
struct PanelStyle {
    int16_t previous = current_style;
    PanelStyle() { select_style(panel_colour, panel_style); }
    ~PanelStyle() { select_style(trace_colour, previous); }
};

// XOR-draws record r's line at position p in trace_colour; nothing when the record is not
// placed. Drawing it again at the same place removes it.
void draw_cursor_line(const Cursor &c, int p) {
    if (c.pos < c.min) return;
    open_window(window_graph);
    const int colour = getcolor();
    setcolor(trace_colour);
    linesettingstype saved;
    getlinesettings(&saved);
    setlinestyle(c.line_style, 1, 1);
    setwritemode(XOR_PUT);
    if (c.vertical)
        line(p, c.from, p, c.to);
    else
        line(c.from, p, c.to, p);
    setlinestyle(saved.linestyle, saved.upattern, saved.thickness);
    setcolor(colour);
}

void set_limits(Cursor &c, int min, int max, int from, int to, int style, int vertical) {
    c.min = int16_t(min);
    c.max = int16_t(max);
    c.from = int16_t(from);
    c.to = int16_t(to);
    c.line_style = int16_t(style);
    c.vertical = int16_t(vertical);
}

// Voltage in millivolts of a horizontal cursor at row p: that of the count the trace draws on
// that row (the highest one, where a row holds two), on the readings' scale of 42.66 counts a
// division about 128, with the vertical position taken off, to the nearest millivolt. A
// cursor put on a sample's dot then reads what Vpeak, Vmin and the log say for that sample.
// At 10 V per division with the position far off centre the edges of the screen lie beyond
// 32.767 V, so it takes 32 bits.
int32_t voltage_at(int p, int height) {
    if (p < 0) return not_placed_mv;
    // The trace puts count v on row (255 - v) * height / 255, truncated.
    const int32_t v = 255 - (int32_t(p) * 255 + height - 1) / height;
    const int64_t c = v - state.vert_pos - 128;
    const int64_t hundredths = int64_t(vdiv_table[state.vdiv_index]) * c * 100;
    const int64_t half = hundredths < 0 ? -2133 : 2133;
    return static_cast<int32_t>((hundredths + half) / 4266);
}

// Nanoseconds per sample of the time base on screen: the driver's, or without a driver (log
// view of a record) 50 samples to the division the screen shows (us x 1000 / 50).
uint32_t screen_interval_ns() {
    if (const uint32_t ns = time_base_interval_ns()) return ns;
    const int tb = state.timebase_index;
    if (tb < 0 || tb >= timebase_count) return 0;
    return timebase_table[tb] > 0 ? uint32_t(timebase_table[tb]) * 20u : 0;
}

// Screen columns per sample interval (the DSP factor), 1 where none is set.
int expansion() {
    return state.expand_factor > 0 ? state.expand_factor : 1;
}

// Time in nanoseconds of a vertical cursor at column p: p columns of the sample interval over
// the expansion, 0 when not placed.
int64_t time_at(int p) {
    if (p < 0) return 0;
    return int64_t(screen_interval_ns()) * p / expansion();
}

// Places after the point of the time readouts: 5 (10 us), as many more as make one step no
// longer than a column, at most 7 (0.1 us). At 200 us per division a column is 4 us, at the
// fastest time base in DSP X16 under 0.3 us; 10 us steps there read neighbouring columns alike.
int time_places() {
    const int64_t column_ns = int64_t(screen_interval_ns()) / expansion();
    int places = 5;
    for (int64_t step_ns = 10000; places < 7 && column_ns < step_ns; step_ns /= 10) ++places;
    return places;
}

char sign_of(int64_t v) {
    return v < 0 ? '-' : ' ';
}

// Formats into a value buffer, cut to its 11 characters.
template <typename... Args> void format_value(int i, const char *format, Args... args) {
    char text[48];
    std::snprintf(text, sizeof text, format, args...);
    const size_t n = std::min(std::strlen(text), size_t(value_text_size - 1));
    std::memcpy(cursor_value_texts[i], text, n);
    cursor_value_texts[i][n] = '\0';
}

// A time in seconds with `places` places, in the 9 characters of "%3ld.%5.5ld": the integer
// part loses one place for each place the fraction gains (fine steps come only with screens
// of a few milliseconds), truncated to the step as the 10 us readout was.
void format_time(int i, int64_t ns, int places) {
    int64_t step = 1;
    for (int k = places; k < 9; ++k) step *= 10;
    const int64_t units = ns / step;
    int64_t per_second = 1;
    for (int k = 0; k < places; ++k) per_second *= 10;
    format_value(i, "%*lld.%0*lld", 8 - places, (long long)(units / per_second), places,
                 (long long)(units % per_second));
}

void time_readouts() {
    const int height = windows[window_graph].y2 - windows[window_graph].y1;
    const int places = time_places();
    for (int k = 0; k < 2; ++k) {
        cursor_voltage[k] = voltage_at(cursors[2 * k].pos, height > 0 ? height : 1);
        cursor_time[k] = time_at(cursors[2 * k + 1].pos);
        const int mag = std::abs(int(cursor_voltage[k]));
        format_value(2 * k, "%c%2d.%3.3d", sign_of(cursor_voltage[k]), mag / 1000, mag % 1000);
        format_time(2 * k + 1, cursor_time[k], places);
    }
    int32_t dv = 0;
    char dv_sign = ' ';
    if (cursors[0].pos > 0 && cursors[2].pos > 0) {
        dv = int32_t(cursor_voltage[0]) - cursor_voltage[1];
        dv_sign = sign_of(dv);
    }
    int64_t dt_ns = 0;
    if (cursors[1].pos > 0 && cursors[3].pos > 0) {
        // The slope divides by the columns' own time, not by the readout's steps.
        dt_ns =
            int64_t(screen_interval_ns()) * std::abs(cursors[1].pos - cursors[3].pos) / expansion();
    }
    // Millivolts per second, in 64 bits.
    const int64_t q = (dv != 0 && dt_ns != 0) ? int64_t(std::abs(dv)) * 1000000000 / dt_ns : 0;
    const int32_t dv_mag = std::abs(dv);
    format_value(4, "%c%2ld.%3.3ld", dv_sign, long(dv_mag / 1000), long(dv_mag % 1000));
    format_time(5, dt_ns, places);
    format_value(6, "%c%5lld.%3.3lld", ' ', (long long)(q / 1000), (long long)(q % 1000));
}

void spectrum_readouts() {
    // Half the rate of the spectrum on screen, from its own sweep's interval: a held spectrum
    // stays on screen under a new time base, the fastest time base's interval is the driver's
    // measured one, and slow time bases have under a hertz (whole hertz read 0 at 100 s/div).
    const int64_t half_rate = spectrum_half_rate_centihertz();
    for (int k = 0; k < 2; ++k) {
        const int p = cursors[4 + 2 * k].pos;
        cursor_level[k] =
            (p < 0 || spectrum_height <= 0)
                ? 0
                : static_cast<int16_t>(int32_t(range_high) * p * 100 / spectrum_height);
        const int f = cursors[5 + 2 * k].pos;
        // Column 90 is direct current, 474 half the sample rate. In 64 bits: at the fastest
        // time bases the product exceeds 32 bits.
        cursor_frequency[k] = (f > spectrum_dc_column && half_rate > 0)
                                  ? static_cast<int32_t>(half_rate * (f - spectrum_dc_column) /
                                                         (spectrum_top_column - spectrum_dc_column))
                                  : 0;
        format_value(2 * k, "%3d.%2.2d", cursor_level[k] / 100, cursor_level[k] % 100);
        format_value(2 * k + 1, "%5ld.%2.2ld", long(cursor_frequency[k] / 100),
                     long(cursor_frequency[k] % 100));
    }
}

} // namespace

void move_cursor(int field, int d) {
    if (field < first_cursor_field || field > first_cursor_field + 3) return;
    // The move removes the line where it stands: it must be on the graph.
    redraw_cursors();
    Cursor &c = cursors[field - first_cursor_field + first_record()];
    const int s = c.vertical ? d : -d;
    const bool shown = c.pos >= c.min;
    if (c.pos < c.min && s > 0) c.pos = c.min;
    const int next = c.pos + s;
    if (next < c.min - 1 || next > c.max) return;
    if (next == c.min - 1) {
        if (shown) draw_cursor_line(c, c.pos);
        c.pos = int16_t(c.min - 1);
        return;
    }
    if (shown) draw_cursor_line(c, c.pos);
    draw_cursor_line(c, next);
    c.pos = int16_t(next);
    update_readouts();
}

void redraw_cursors() {
    const int shown = lines_on_graph();
    const int wanted = state.spectrum_mode ? 1 : 0;
    if (shown == wanted) return;
    const int colour = getcolor();
    setcolor(trace_colour);
    // The other display's lines, still on a graph that was not cleared, go first; their
    // positions have not moved since they were drawn.
    if (shown >= 0)
        for (int r = 4 * shown; r < 4 * shown + 4; ++r)
            draw_cursor_line(cursors[r], cursors[r].pos);
    for (int r = first_record(); r < first_record() + 4; ++r)
        draw_cursor_line(cursors[r], cursors[r].pos);
    lines_display = wanted;
    lines_after_clear = graph_clears;
    setcolor(colour);
}

void setup_cursor_panel() {
    PanelStyle panel;
    open_window(window_cursors);
    layout_grid(window_cursors, background_colour);
    for (TextField &f : cursor_time_labels) prepare_panel_field(f);
    for (TextField &f : cursor_spectrum_labels) prepare_panel_field(f);
    for (TextField &f : cursor_legends) prepare_panel_field(f);
    for (int i = 0; i < cursor_value_count; ++i) {
        prepare_panel_field(cursor_values[i]);
        cursor_values[i].text = cursor_value_texts[i];
    }
    const Window &g = windows[window_graph];
    const int w = g.x2 - g.x1, h = g.y2 - g.y1;
    for (int pair = 0; pair < 2; ++pair) {
        const int style = pair == 0 ? SOLID_LINE : DASHED_LINE;
        set_limits(cursors[2 * pair], 0, h, 0, w, style, 0);
        set_limits(cursors[2 * pair + 1], 0, w, 0, h, style, 1);
        set_limits(cursors[4 + 2 * pair], 0, h, spectrum_dc_column, w, style, 0);
        set_limits(cursors[5 + 2 * pair], spectrum_dc_column, spectrum_top_column, 0, h - 25, style,
                   1);
    }
    rebuild_cursor_panel();
}

void rebuild_cursor_panel() {
    {
        PanelStyle panel;
        open_window(window_cursors);
        clearviewport();
        highlighted_cursor_label = 0;
        TextField *labels = labels_of_display();
        for (int i = 0; i < label_count_of_display(); ++i) {
            TextField &f = labels[i];
            // A label left highlighted when the display changed comes back in normal colours.
            if (f.highlighted) {
                const int16_t fg = f.foreground;
                f.foreground = f.background;
                f.background = fg;
                f.highlighted = 0;
            }
            draw_field(window_cursors, &f);
        }
    }
    redraw_cursors();
    {
        PanelStyle panel;
        for (TextField &f : cursor_legends) draw_field(window_cursors, &f);
    }
    highlight_cursor_label(state.selected_field);
    update_readouts();
    show_peak_readout();
    show_average_readout();
}

void highlight_cursor_label(int sel) {
    PanelStyle panel;
    TextField *labels = labels_of_display();
    if (highlighted_cursor_label >= first_cursor_field &&
        highlighted_cursor_label <= first_cursor_field + 3)
        unhighlight_field(window_cursors, &labels[highlighted_cursor_label - 5]);
    if (sel >= first_cursor_field && sel <= first_cursor_field + 3) {
        select_style(panel_colour, panel_style);
        TextField &f = labels[sel - 5];
        if (!f.highlighted) highlight_field(window_cursors, &f);
        highlighted_cursor_label = int16_t(sel);
    } else {
        highlighted_cursor_label = 0;
    }
}

void update_readouts() {
    PanelStyle panel;
    if (state.spectrum_mode) {
        spectrum_readouts();
        for (int i = 0; i < 4; ++i) draw_field(window_cursors, &cursor_values[i]);
    } else {
        time_readouts();
        for (int i = 0; i < cursor_value_count; ++i) draw_field(window_cursors, &cursor_values[i]);
    }
}

void apply_redraw_flags() {
    if (state.redraw_flags & redraw_display_switched) {
        rebuild_cursor_panel();
    } else {
        if (state.redraw_flags & redraw_clear_trace) redraw_cursors();
        update_readouts();
    }
    state.redraw_flags = 0;
}
