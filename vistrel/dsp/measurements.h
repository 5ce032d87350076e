// The waveform measurement after each completed time-domain sweep: RMS, mean, extremes,
// frequency and period of the sweep in sample_buffer, written into the readings.
#pragma once

// Measures the first min(sweep_request, 1000) samples of state.sample_buffer with the
// present calibration, volts per division, probe factor, offset, time base and DSP mode, and
// writes rms_volts, mean_volts, max_volts, min_volts, frequency_hz and period_seconds.
void measure_sweep();

// The horizontal interpolation the DSP modes apply: 2^dsp_mode for modes 1..4, else 1.
int interp_factor(int dsp_mode);
