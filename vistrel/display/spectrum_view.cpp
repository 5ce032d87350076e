#include "vistrel/display/spectrum_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/average_readout.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/peak_hold.h"
#include "vistrel/display/persistence.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/sweep_values.h"

uint8_t spectrum_rows[spectrum_points] = {spectrum_rows_none};
float db_range;
int16_t db_range_whole;
int16_t range_high;
int16_t range_low;
int16_t rescale_hold;
uint8_t cursors_stale;
int16_t spectrum_low_bin;
int16_t spectrum_high_bin;

namespace {

constexpr int spectrum_window = window_graph;
constexpr int axis_x = 89;       // the dB axis; point i lies at 90 + 3 i
constexpr int axis_right = 471;  // end of the frequency axis
constexpr int tick_spacing = 76; // five frequency intervals over 380 pixels
constexpr int hold_spectra = 10;

// A scale to take at the next plot instead of choosing one (plot_spectrum_on_scale).
SpectrumScale scale_to_restore;

int point_x(int i) {
    return 90 + 3 * i;
}

void draw_polyline() {
    xor_spectrum_polyline(spectrum_rows, spectrum_points);
}

// The rows a segment from row a to row b three columns on crosses in its column k (0..3):
// those within half a column of it, the ends at the points themselves.
void segment_rows(int a, int b, int k, int *lo, int *hi) {
    const int d = b - a;
    const int from = a + int(std::lround(d * std::max(2 * k - 1, 0) / 6.0));
    const int to = a + int(std::lround(d * std::min(2 * k + 1, 6) / 6.0));
    *lo = std::min({*lo, from, to});
    *hi = std::max({*hi, from, to});
}

void draw_axes() {
    const int h = spectrum_height;
    char text[24];
    setwritemode(COPY_PUT);
    select_style(trace_colour, 1);
    const int w_height = textheight("W");
    put_text(5, 0, "0dB");
    std::snprintf(text, sizeof text, "-%3d", range_high);
    put_text(5, spectrum_label_y - w_height / 2, text);
    std::snprintf(text, sizeof text, "-%3d", range_high / 2);
    put_text(5, (spectrum_label_y - w_height) / 2, text);
    line(axis_x, h + 1, axis_right, h + 1);
    line(axis_x, 1, axis_x, h + 1);
    put_text(70, spectrum_label_y + 1, "D.C.");
    half_rate_label(text, sizeof text);
    put_text(421, spectrum_label_y + 1, text);
    for (int x = axis_x; x <= axis_x + 5 * tick_spacing; x += tick_spacing)
        line(x, h - 1, x, h + 3);
    const int step = h / 4 > 0 ? h / 4 : 1;
    for (int y = 1; y < h + 1; y += step) line(86, y, axis_x, y);
}

// A clear graph with the axes of the present scale.
void new_axes() {
    clearviewport();
    ++graph_clears;
    cursors_stale = 1;
    // The level cursors' readouts depend on the scale. Other pending requests are kept.
    state.redraw_flags |= redraw_vertical;
    draw_axes();
}

// Chooses the scale for the present spectrum; clears the graph and draws the axes when it
// changes.
void choose_scale() {
    if (spectrum_axes_stale) {
        cursors_stale = 1;
        spectrum_axes_stale = 0;
        spectrum_rows[0] = spectrum_rows_none;
        db_range = 0.0f;
        db_range_whole = range_high = range_low = rescale_hold = 0;
    }
    int low = 0, high = 0;
    for (int k = 1; k < spectrum_bins; ++k) {
        if (spectrum_db[k] < spectrum_db[low]) low = k;
        if (spectrum_db[k] > spectrum_db[high]) high = k;
    }
    spectrum_low_bin = int16_t(low);
    spectrum_high_bin = int16_t(high);

    if (scale_to_restore.high > 0) {
        const SpectrumScale s = scale_to_restore;
        scale_to_restore = SpectrumScale{};
        db_range = s.db_range;
        db_range_whole = s.whole;
        range_high = s.high;
        range_low = s.low;
        rescale_hold = s.hold;
        new_axes();
        return;
    }
    const int d = static_cast<int>(spectrum_scale_top(spectrum_db[high]) - spectrum_db[low]);
    const int lo = d / 10 * 10;
    const int hi = lo + 10;
    if (d < range_low && rescale_hold > 0) --rescale_hold;
    if (rescale_hold != 0 && d < range_high) return;

    db_range = float(hi);
    db_range_whole = int16_t(hi);
    range_low = int16_t(lo);
    range_high = int16_t(hi);
    rescale_hold = hold_spectra;
    new_axes();
}

} // namespace

SpectrumScale spectrum_scale() {
    return {db_range, db_range_whole, range_high, range_low, rescale_hold};
}

void plot_spectrum_on_scale(const SpectrumScale &scale) {
    scale_to_restore = scale;
    spectrum_axes_stale = 1;
    plot_spectrum();
    scale_to_restore = SpectrumScale{};
}

void layout_spectrum() {
    layout_spectrum_geometry();
    spectrum_rows[0] = spectrum_rows_none;
}

void plot_spectrum() {
    if (spectrum_axes_stale) {
        spectrum_rows[0] = spectrum_rows_none;
        forget_peak_line();
    }
    erase_peak_line();
    open_window(spectrum_window);
    setcolor(trace_colour);
    setwritemode(XOR_PUT);
    if (spectrum_rows[0] != spectrum_rows_none) {
        draw_polyline();
        keep_spectrum(spectrum_rows, spectrum_points);
    }

    hold_peaks();
    choose_scale();
    setcolor(trace_colour);

    // A bin d dB below the highest lies d / db_range of the way down (the held peaks may
    // lie higher still).
    const float top = spectrum_scale_top(spectrum_db[spectrum_high_bin]);
    const double depth = double(db_range) + 1.0e-12;
    for (int i = 0; i < spectrum_points; ++i) {
        const float below = float(spectrum_height) * (spectrum_db[i] - top);
        const long y = std::labs(long(below / depth));
        spectrum_rows[i] =
            static_cast<uint8_t>(y < spectrum_rows_none ? y : spectrum_rows_none - 1);
    }
    draw_polyline();
    draw_peak_line(top, depth);

    setwritemode(XOR_PUT);
    if (cursors_stale == 1) {
        cursors_stale = 0;
        redraw_cursors();
    }
    show_peak_readout();
    show_average_readout();
}

void xor_spectrum_polyline(const uint8_t *rows, int points) {
    if (points < 2) return;
    // Column by column, the rows of the one or two segments through it: a column with a
    // point gets the end of the segment before and the start of the one after as one run.
    for (int x = point_x(0); x <= point_x(points - 1); ++x) {
        const int i = (x - point_x(0)) / 3, k = (x - point_x(0)) % 3;
        int lo = 255, hi = -1;
        if (i + 1 < points) segment_rows(rows[i], rows[i + 1], k, &lo, &hi);
        if (k == 0 && i > 0) segment_rows(rows[i - 1], rows[i], 3, &lo, &hi);
        line(x, lo, x, hi);
    }
}

void half_rate_label(char *text, int size) {
    // Of the interval the spectrum was taken at (a held one keeps its own), as the cursors
    // and the Peak readout have it: 25e6 / us in whole hertz read 0 at 100 s/div.
    const int64_t centi = spectrum_half_rate_centihertz();
    if (centi < 10000 && centi % 100 != 0)
        std::snprintf(text, size_t(size), "%5.2f", double(centi) / 100.0);
    else
        std::snprintf(text, size_t(size), "%5lld", (long long)((centi + 50) / 100));
}
