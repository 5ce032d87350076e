#include "vistrel/display/measurement_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"
#include "vistrel/display/top_window.h"
#include "vistrel/dsp/readings.h"

int32_t shown_measurements[measurement_count];

namespace {

// reading x scale in single precision, to the nearest whole number as the shown text rounds
// its last digit (truncated, -0.0006 V and then +0.0009 V were both 0 and left "-0.001"
// standing), and held within 32 bits (tens of MHz times 100 would not fit).
int32_t scaled(float reading, float scale) {
    const float v = reading * scale;
    if (!(v == v)) return 0; // not a number
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(std::lround(double(v)));
}

// Pixels a value of the first row may take: the RMS value ends a blank before the "Vpp"
// label, the peak-to-peak value at the window's edge. 0: any width (the rows below have
// nothing to the right of their values).
int room_for(int field) {
    if (field != 0 && field != 1) return 0;
    select_style(trace_colour, measure_values[field].style);
    const int x = grid_x(window_measure, measure_values[field].style, measure_values[field].column);
    if (field == 0)
        return grid_x(window_measure, measure_labels[1].style, measure_labels[1].column) - x -
               textwidth(" ");
    return windows[window_measure].x2 - windows[window_measure].x1 - x;
}

// The reading with `decimals` places, or fewer where that would not fit its room: a probe
// factor of 1000 gives thousands of volts, which ran into the "Vpp" label.
void format_reading(char *text, size_t size, const char *lead, int width, int decimals, float value,
                    int room) {
    for (int d = decimals;; --d) {
        // A reading that rounds to 0 in the places shown is written 0, without the sign of
        // the tiny value it came from: the field is not redrawn while it stays 0, so a
        // "-0.000" stood beside a mean that was now exactly 0 V.
        const double shown_value =
            std::fabs(double(value)) < 0.5 * std::pow(10.0, -d) ? 0.0 : value;
        std::snprintf(text, size, "%s%*.*f", lead, width, d, shown_value);
        if (room <= 0 || d == 0) return;
        // What the field keeps of it.
        char cut[value_text_size];
        const size_t n = std::min(std::strlen(text), sizeof cut - 1);
        std::memcpy(cut, text, n);
        cut[n] = '\0';
        if (textwidth(cut) <= room) return;
    }
}

// A volts reading whose field has never been drawn: shown_measurements then holds no reading,
// and its 0 kept a first reading of 0 V (the mean of any AC-coupled signal) off the screen
// for good. A frequency (and period) of 0 is no reading (none found) and stays empty.
bool volts_never_shown(int field) {
    return field != 5 && measure_value_texts[field][0] == '\0';
}

// Marks in front of a reading of a sweep that reached an end of the converter's scale: the
// signal went beyond the trace by an unknown amount, so the number is a bound, not a value.
// '>' the signal's value is at least the number (the peak at the top, the swing, the minimum
// of a sweep wholly above the top), '<' at most (the minimum at the bottom, the peak of a
// sweep wholly below it), '?' either way (the RMS and the mean).
constexpr char at_least = '>', at_most = '<', unknown = '?';

// The mark the field's text now starts with, 0 for none.
char shown_mark(int field) {
    const char c = measure_value_texts[field][0];
    return c == at_least || c == at_most || c == unknown ? c : 0;
}

// A reading formatted as lead, then width places with `decimals` of them after the point. A
// mark takes the place of the lead's blank, or of the first place where there is no lead, so
// the reading keeps its width on the panel.
void show_one(int field, float value, float scale, const char *lead, int width, int decimals,
              bool every_call, char mark = 0) {
    const int32_t s = scaled(value, scale);
    const bool changed =
        s != shown_measurements[field] || volts_never_shown(field) || shown_mark(field) != mark;
    if (changed || (every_call && !(s == 0 && shown_measurements[field] == 0))) {
        char marked[2] = {mark, '\0'};
        if (mark && !*lead) --width;
        char text[64];
        format_reading(text, sizeof text, mark ? marked : lead, width, decimals, value,
                       room_for(field));
        set_measure_value(field, text);
    }
    shown_measurements[field] = s;
}

} // namespace

void show_measurements() {
    if (state.no_measure) return;
    setcolor(trace_colour);
    const bool clipped = clipped_high || clipped_low;
    show_one(0, rms_volts, 1000, " ", 6, 3, true, clipped ? unknown : 0);
    // A sweep wholly beyond one end bounds its other extreme from the far side.
    const char high_mark = clipped_high == clipped_whole_sweep ? at_most : at_least;
    const char low_mark = clipped_low == clipped_whole_sweep ? at_least : at_most;
    show_one(2, max_volts, 1000, " ", 6, 3, false, clipped_high ? high_mark : 0);
    show_one(3, min_volts, 1000, " ", 6, 3, false, clipped_low ? low_mark : 0);
    show_one(4, mean_volts, 1000, " ", 6, 3, false, clipped ? unknown : 0);
    // A frequency of 0 is none found (a flat line, under one period on screen, crossings
    // that follow no period): the field is left empty, as before the first frequency, and
    // not "0.00" Hz, which the control port and the trend file give as no reading either.
    // The period follows the same rule; with one crossing it holds the time up to it.
    if (frequency_hz > 0) {
        show_one(5, frequency_hz, 100, " ", 8, 2, false);
    } else {
        if (measure_value_texts[5][0]) set_measure_value(5, "");
        shown_measurements[5] = 0;
    }
    // The period is shown in milliseconds with two places and compared on those digits: in
    // tenths of a millisecond every period under 0.1 ms (above 10 kHz) compared as 0, so the
    // field stayed empty, or kept an older period's text.
    const int32_t period_scaled = scaled(period_seconds, 100000);
    if (period_scaled != shown_measurements[6]) {
        char text[64];
        if (period_seconds > 0)
            std::snprintf(text, sizeof text, " %6.2f", period_seconds * 1000.0);
        else
            text[0] = '\0';
        set_measure_value(6, text);
    }
    shown_measurements[6] = period_scaled;
    show_one(1, max_volts - min_volts, 1000, "", 6, 3, false, clipped ? at_least : 0);
}
