// The graph window's graticule and the trace over it: raw sample values are turned into rows
// through a lookup table, drawn in XOR and recorded per sample index, so the trace is removed
// point by point without touching the graticule.
#pragma once

#include <cstdint>

constexpr int trace_slots = 3;
constexpr int trace_columns = 500;   // sample indexes 0..499 can be drawn
constexpr uint8_t row_nothing = 250; // below the graph: an index with nothing drawn

// Screen row (0 = top of the graph window) of each raw value 0..255, per slot.
extern uint8_t row_table[trace_slots][256];
// The row last drawn at each sample index, per slot; row_nothing where nothing is drawn.
extern uint8_t trace_rows[trace_slots][trace_columns + 1];
// Pixels between consecutive samples for plotting and for erasing; set together from dsp_mode
// at the end of every erase (1 for modes 0..4, 5 for "Sweep X5", 2 for "Sweep X2").
extern int16_t plot_step;
extern int16_t erase_step;

// The row (0 = top) of a level on the sample scale in a graph `height` rows high, through the
// vertical calibration `gain` (250 nominal) and the position `pos`, clamped to the graph.
int level_row(int level, int gain, int pos, int height);

// Fills the slot's row table from gain_cal, vert_pos and graph_height. When the display is
// held with a sweep on it, the held sweep is then erased and redrawn at the new rows.
void build_row_table(int slot);

// Erases the trace and draws the held sweep from view_offset again, as far as it goes, at the
// present row table, expansion, range and time base: samples taken at another range are drawn
// as the same volts at the present one, and at another time base at their times on the
// present one (not at all where either is a DSP interpolation).
void replot_held_sweep();

// Draws samples first .. first + n - 1 in XOR (data[0] belongs to sample index 0), joining each
// to the one before it in connect_dots mode when they lie more than 3 rows apart. Returns first
// when n is 0, first + n when first >= 500 or in the spectrum display, else one past the last
// index drawn.
int16_t plot_trace(const uint8_t *data, int n, int first, int slot);

// The segment joining two trace points in connect_dots mode, in the current colour and mode,
// short of both points so that XOR leaves them alone: one pixel short in rows where they lie
// more than 3 rows apart; else, when they are columns apart (Sweep X2 and X5), the columns
// between them, so that the expanded trace is a line as at X1; else nothing, the points
// touching or nearly touching. Nothing when either row is row_nothing.
void xor_join(int x0, int y0, int x1, int y1);

// Removes the trace of sample indexes 0..n - 1 of the slot, drawn with the present
// connect_dots, by drawing it again; then takes the steps of the present dsp_mode.
void erase_trace(int n, int slot);

// Counts the clears of the graph window, so that what is drawn over the graph (the cursor
// lines) knows whether it is still there.
extern uint32_t graph_clears;

// Clears the graph window and draws the 10 x 6 division graticule with its centre-line ticks
// in frame_colour, in copy mode (the same picture whoever calls); forgets every drawn trace;
// puts the cursor lines of the present display back; leaves frame_colour and XOR mode on.
void draw_graticule();

// Pixels per sample of a DSP mode.
int16_t step_for_dsp_mode(int dsp_mode);
