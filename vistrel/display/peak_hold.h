// The spectrum display's peak hold (Q key), a second line with the highest level of every
// bin since Q, and the peak readout in the cursor panel: the strongest line's frequency,
// interpolated between bins, and its level, after every spectrum.
#pragma once

#include <cstdint>

#include "vistrel/dsp/readings.h"

extern int16_t peak_hold_on;
// The highest level of each bin since peak hold was switched on (or the time base changed).
extern float held_db[spectrum_bins];

// Q: peak hold on (from the next spectrum) or off (its line removed).
void toggle_peak_hold();

// Takes the latest spectrum_db into held_db while peak hold is on.
void hold_peaks();

// The top of the scale the spectrum is drawn against: the strongest bin of the latest
// spectrum, or of the held peaks when they lie higher.
float spectrum_scale_top(float latest_top);

// XOR-removes the held line drawn last (nothing when none is drawn); forget_peak_line when
// the graph was cleared under it.
void erase_peak_line();
void forget_peak_line();

// XOR-draws the held line, a bin d dB below `top` at d / depth of spectrum_height down.
void draw_peak_line(float top, double depth);

// Frequency of the strongest line of spectrum_db in hertz, -1 when there is none.
double spectrum_peak_hz(double *level_db);

// Draws "Peak", its frequency and its level in the cursor panel (spectrum display only).
void show_peak_readout();
