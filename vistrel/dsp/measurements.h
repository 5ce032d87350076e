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

// Carries the readings of the last sweep measured over to the probe factor and offset now
// set, as measuring its samples again would give them: the volts scale by the ratio of the
// probe factors and move with the offset; the frequency and the period stay. A held sweep's
// readings then agree with the settings shown beside them. Nothing before the first
// measured sweep or in log view (the readings there are the record's).
void follow_probe_and_offset();
