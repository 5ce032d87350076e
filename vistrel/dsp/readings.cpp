/*
 * Defines the shared globals that measure_sweep and compute_spectrum fill, and resets the running
 * average.
 */
#include "vistrel/dsp/readings.h"

#include <cstring>

float mean_volts, rms_volts, max_volts, min_volts, frequency_hz, period_seconds;
int16_t clipped_high, clipped_low;
float spectrum_db[256];
float spectrum_sum[spectrum_bins];
int16_t average_count;
int16_t averaging;
SweepSettings average_settings;

// The zero count is no divisor: compute_spectrum raises it to 1 first.
void restart_average() {
    averaging = 1;
    average_count = 0;
    std::memset(spectrum_sum, 0, sizeof spectrum_sum);
    average_settings = SweepSettings{};
}
