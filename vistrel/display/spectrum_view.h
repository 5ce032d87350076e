// The spectrum display in the graph window: a 127-point XOR polyline of spectrum_db on a
// relative dB scale whose depth follows the dynamic range in steps of 10 dB, with a hold-off of
// ten spectra before it shrinks; the axes, their labels and ticks.
#pragma once

#include <cstdint>

constexpr int spectrum_points = 127;
constexpr uint8_t spectrum_rows_none = 255; // first byte: no polyline on the screen

// Row of each drawn point; spectrum_rows[0] == 255 when nothing is drawn.
extern uint8_t spectrum_rows[spectrum_points];
// Scale state, all 0 after the axes were marked stale: the depth in dB, its integer copy,
// range_high = depth, range_low = depth - 10, and spectra left before the scale may shrink.
extern float db_range;
extern int16_t db_range_whole;
extern int16_t range_high;
extern int16_t range_low;
extern int16_t rescale_hold;
// 1 = the spectrum cursors must be drawn again after the polyline (the graph was cleared).
extern uint8_t cursors_stale;
// Bins of the lowest and highest level of the latest spectrum.
extern int16_t spectrum_low_bin;
extern int16_t spectrum_high_bin;

// At start, after the text styles are measured: the spectrum geometry (spectrum_height,
// spectrum_label_y, style 1 selected in trace_colour) and no polyline on the screen.
void layout_spectrum();

// The scale as it stands, hold-off included; all 0 before the first spectrum.
struct SpectrumScale {
    float db_range = 0;
    int16_t whole = 0, high = 0, low = 0, hold = 0;
};
SpectrumScale spectrum_scale();

// Draws spectrum_db on a clear graph as plot_spectrum does after its axes were marked stale,
// but on the scale given, with its hold-off, where one is given (high > 0): a display left
// for a while (log view) comes back as it was, not on a scale chosen afresh.
void plot_spectrum_on_scale(const SpectrumScale &scale);

// XOR-draws the polyline through point i at (90 + 3 i, rows[i]), i < points, in the current
// colour, every pixel of it once: segments drawn end to end would XOR their shared point (the
// bin's own level) and the overlap of their runs in that column away. Drawing it again
// removes it.
void xor_spectrum_polyline(const uint8_t *rows, int points);

// Erases the previous polyline, chooses the scale (clearing the graph and drawing the axes
// when it changes, which sets redraw_flags bit 0), draws spectrum_db[0..126] and, after a
// clear, the spectrum cursors again.
void plot_spectrum();

// The frequency axis's end label: half the sample rate of the spectrum's own interval, in
// whole hertz, or with its hundredths below 100 Hz where it has any (" 2.50" at 10 s/div).
void half_rate_label(char *text, int size);
