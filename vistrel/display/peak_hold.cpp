#include "vistrel/display/peak_hold.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/dsp/spectrum_peak.h"
#include "vistrel/files/sweep_values.h"

int16_t peak_hold_on = 0;
float held_db[spectrum_bins];

namespace {

constexpr float nothing_held = -1e30f;
// The held line's colour: light red where there are 16 colours.
int peak_colour() {
    return getmaxcolor() >= 15 ? 12 : trace_colour;
}

uint8_t peak_rows[spectrum_points];
bool line_drawn = false;
int held_timebase = -1; // the time base the held levels belong to
int held_range = -1;    // and the range

// The range of the sweep the spectrum on display came from: the record's in log view.
int spectrum_range() {
    return given_vdiv_index();
}

void clear_held() {
    for (float &v : held_db) v = nothing_held;
}

void draw_rows() {
    open_window(window_graph);
    setcolor(peak_colour());
    setwritemode(XOR_PUT);
    xor_spectrum_polyline(peak_rows, spectrum_points);
    setcolor(trace_colour);
}

// Panel fields below the spectrum cursors' readouts.
TextField peak_label = {1, 15, 0, "Peak"};
TextField peak_values[2] = {{1, 16}, {1, 17}};
char peak_texts[2][value_text_size];

} // namespace

void toggle_peak_hold() {
    erase_peak_line();
    peak_hold_on = static_cast<int16_t>(!peak_hold_on);
    clear_held();
    held_timebase = given_timebase_index();
    held_range = spectrum_range();
}

void hold_peaks() {
    // A record in log view is no spectrum of the signal: the held levels stay the live ones.
    if (!peak_hold_on || state.log_view) return;
    // Another time base puts other frequencies in the bins: the held levels start again. It
    // is the one the spectrum was taken at (a held spectrum keeps its own).
    const int timebase = given_timebase_index();
    if (held_timebase != timebase) {
        clear_held();
        held_timebase = timebase;
    }
    // Another range reads the same volts as other counts: the held levels are converted, as
    // a spectrum taken at the new range would show them (the levels are counts squared).
    const int range = spectrum_range();
    if (held_range >= 0 && held_range < vdiv_count && range != held_range &&
        held_db[0] != nothing_held) {
        const float shift =
            float(20.0 * std::log10(double(vdiv_table[held_range]) / vdiv_table[range]));
        for (float &v : held_db) v += shift;
    }
    held_range = range;
    for (int k = 0; k < spectrum_bins; ++k)
        if (spectrum_db[k] > held_db[k]) held_db[k] = spectrum_db[k];
}

float spectrum_scale_top(float latest_top) {
    if (!peak_hold_on || state.log_view) return latest_top;
    float top = latest_top;
    for (int k = 0; k < spectrum_points; ++k)
        if (held_db[k] > top) top = held_db[k];
    return top;
}

void erase_peak_line() {
    if (!line_drawn) return;
    draw_rows();
    line_drawn = false;
}

void forget_peak_line() {
    line_drawn = false;
}

void draw_peak_line(float top, double depth) {
    // A record in log view is shown alone: the live held levels may be of another range
    // or time base.
    if (!peak_hold_on || state.log_view || held_db[0] == nothing_held) return;
    for (int i = 0; i < spectrum_points; ++i) {
        const float below = float(spectrum_height) * (held_db[i] - top);
        const long y = std::labs(long(below / depth));
        peak_rows[i] = static_cast<uint8_t>(y < spectrum_rows_none ? y : spectrum_rows_none - 1);
    }
    draw_rows();
    line_drawn = true;
}

double spectrum_peak_hz(double *level_db) {
    // The sweep in the buffer is the one the spectrum came from, except in log view.
    const bool live = !state.log_view && state.sample_buffer;
    unsigned count = live ? state.sweep_request : 0;
    if (state.sample_buffer_bytes != 0 && count > state.sample_buffer_bytes)
        count = state.sample_buffer_bytes;
    const SpectrumPeak p = find_spectrum_peak(spectrum_db, spectrum_bins,
                                              live ? state.sample_buffer : nullptr, int(count));
    if (p.bin < 0) return -1;
    if (level_db) *level_db = p.level_db;
    // Bin k lies at k / (256 T), T the interval the sweep was taken at (a held spectrum's
    // too), as the driver gave it: the time base in whole microseconds a division is not it
    // where the driver gave a finer one (a stream's own rate: 260 us/div for 260.417 at
    // 192 kHz).
    const double hz_per_bin = spectrum_hz_per_bin();
    if (hz_per_bin <= 0) return -1;
    return p.position * hz_per_bin;
}

void show_peak_readout() {
    if (!state.spectrum_mode) return;
    double level = 0;
    const double hz = spectrum_peak_hz(&level);
    if (hz < 0)
        std::snprintf(peak_texts[0], value_text_size, "%s", "   --- Hz");
    else if (hz < 1000)
        std::snprintf(peak_texts[0], value_text_size, "%7.2f Hz", hz);
    else if (hz < 100000)
        std::snprintf(peak_texts[0], value_text_size, "%7.1f Hz", hz);
    else
        std::snprintf(peak_texts[0], value_text_size, "%7.0f Hz", hz);
    // No line (a spectrum flat at the floor): the level is blank as the frequency is, rather
    // than a 0 dB that reads as a level.
    if (hz < 0)
        std::snprintf(peak_texts[1], value_text_size, "%s", "   --- dB");
    else
        std::snprintf(peak_texts[1], value_text_size, "%7.1f dB", level);
    const int previous = current_style;
    select_style(panel_colour, panel_style);
    prepare_panel_field(peak_label);
    draw_field(window_cursors, &peak_label);
    for (int i = 0; i < 2; ++i) {
        prepare_panel_field(peak_values[i]);
        peak_values[i].text = peak_texts[i];
        draw_field(window_cursors, &peak_values[i]);
    }
    select_style(trace_colour, previous);
}
