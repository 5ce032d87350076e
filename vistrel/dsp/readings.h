// What the signal processing leaves for the panels, the log writer and the configuration
// writer: the measurement readings of the last measured sweep and the spectrum state.
#pragma once

#include <cstdint>

// Written after each measured sweep and by the log viewer.
extern float mean_volts, rms_volts, max_volts, min_volts, frequency_hz, period_seconds;
// Nonzero when the highest (the lowest) reading of the last measured sweep lies at an end of
// the converter's scale: the signal went beyond it by an unknown amount, so that extreme, the
// swing, the RMS and the mean are not known. 1: at its own end (the highest at the top, 255;
// the lowest at the bottom, 0); 2: at the other one, the whole sweep beyond it (the lowest at
// the top, the highest at the bottom), so that the true value lies on the far side of it. The
// log viewer sets them from a record's marks.
constexpr int16_t clipped_own_end = 1, clipped_whole_sweep = 2;
extern int16_t clipped_high, clipped_low;

constexpr int spectrum_bins = 128;
constexpr int average_limit = 32000;

extern float spectrum_db[256];            // dB of bins 0..127; 128..255 scratch
extern float spectrum_sum[spectrum_bins]; // running sum of block power spectra
extern int16_t average_count;             // sweeps in the running average, 0..32000
extern int16_t averaging;                 // 1 while "Begin average" is on

// What a sweep's levels depend on: the same signal reads other counts at another range or
// coupling, and other frequencies lie in the bins at another time base. -1: not known.
struct SweepSettings {
    int16_t timebase = -1, range = -1, coupling = -1;
    bool operator==(const SweepSettings &) const = default;
};
extern SweepSettings average_settings; // those of the sweeps in spectrum_sum

// averaging = 1, average_count = 0, spectrum_sum cleared and average_settings not known.
void restart_average();
