// The sweep on display as numbers, shared by the log, the export and the control port:
// its samples as volts at the adapter input, the time between them and the spectrum's
// bin spacing.
#pragma once

#include <cstdint>

// Samples of the sweep: state.sweep_size, never more than the sample buffer holds nor, outside
// log view, than the sweep taken brought.
int sweep_sample_count();

// The samples that the export and the control port give out: *first and the count from it.
// The whole sweep, but in an interpolating DSP mode only the 500 interpolated samples on
// display, the only ones at the interpolated spacing (the sweep's samples before and after
// them, where it is longer than the screen, are as captured). The spectrum display's sweep
// is never interpolated: there it is the whole sweep, as captured.
int given_sweep_samples(int *first);

// Millivolts per division of the volts setting (its index clamped to the table).
int32_t sweep_mv_per_division();

// Notes the volts and time settings as the ones the samples in the buffer were taken at, and
// the number of samples the sweep brought: the acquisition calls it for each sweep it takes
// (a range, time base or length changed while the display is held applies to the next sweep,
// not to the samples on display). The times below are those of the samples so taken.
void note_sweep_range(int samples);

// Notes the divisions, delay, trigger and coupling a sweep starts with; note_sweep_range gives them
// to the samples it brought.
void note_sweep_start();
// A streaming sweep still waiting for its trigger when the trigger (or auto trigger) changes
// follows the new one: the driver's wait takes it at once, and so does the sweep's note.
void note_sweep_trigger();

// The divisions and the delay (in samples) of the sweep given out: as asked for when it was
// taken, or the record's in log view and before any sweep.
int given_divisions();
int given_delay_samples();

// Live (not in log view) and no sweep taken yet, or no driver; or log view with no record
// loaded: the buffer holds no sweep's samples, and what it holds would pass for a flat 0 V
// sweep.
bool no_sweep_taken_yet();

// The trigger mode, level, auto trigger and coupling of the sweep given out: those it started
// with, or the settings in log view and before any sweep.
int given_trigger_mode();
int given_trigger_level();
int given_auto_trigger();
int given_coupling();

// The probe factor and offset the readings of the sweep given out were worked out with (the
// settings in log view and before any sweep).
int given_probe_factor();
float given_volt_offset();

// The volts and time settings of the samples given out: as they were taken, or the record's
// (the settings') in log view and before any sweep.
int given_vdiv_index();
int given_timebase_index();

// Millivolts per division of the samples that the export and the control port give out: as
// they were taken, or as the record in log view says.
int32_t given_sweep_mv_per_division();

// A raw sample as volts at the adapter input: (s - 128) x mV per division / 42660, as the
// log's data lines carry it (no probe factor, calibration or offset).
double sample_volts(uint8_t s, int32_t mv_per_division);

// Seconds per sample of the sweep: the time base's interval (from the driver, else the
// nominal 50 samples a division), divided by the interpolation factor in the DSP modes (not
// in the spectrum display).
// 0 when the time base has no known interval.
double sweep_seconds_per_sample();

// Hertz per spectrum bin: bin k lies at k / (256 x the time base's interval).
double spectrum_hz_per_bin();

// Half the sample rate of the spectrum (the 128 bins' span), in hundredths of a hertz to the
// nearest: the right end of the spectrum axis and of the frequency cursors' scale.
int64_t spectrum_half_rate_centihertz();
