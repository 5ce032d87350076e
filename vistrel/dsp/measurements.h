// The waveform measurement after each completed time-domain sweep: RMS, mean, extremes,
// frequency and period of the sweep in sample_buffer, written into the readings.
#pragma once

// Measures the first min(sweep_request, 1000) samples of state.sample_buffer with the
// present calibration, volts per division, probe factor, offset and time base, and writes
// rms_volts, mean_volts, max_volts, min_volts, frequency_hz and period_seconds, and whether
// the sweep reached either end of the converter's scale (clipped_high, clipped_low). The samples
// must be the captured ones, one per sample_interval[timebase_index]: in the DSP modes the
// capture measures a sweep before it is interpolated, so the readings of every mode are those
// of the signal (an interpolated part mixed with captured samples has no one time scale).
void measure_sweep();
