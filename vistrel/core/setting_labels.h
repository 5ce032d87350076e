// The numbers and unit labels of the volts and time settings, the trigger level on the sample
// scale, and the derived sweep geometry. Pure arithmetic over `state`; the display shows them.
#pragma once

#include <cstdint>

struct SettingLabel {
    char number[12] = "";
    const char *unit = "";
};

// The DSP modes that interpolate a sweep: 1..4 (X2..X16).
inline bool interpolating_mode(int dsp_mode) {
    return dsp_mode >= 1 && dsp_mode <= 4;
}

// Horizontal factor of a DSP mode: 0 gives 1, 1..4 give 2..16, 5 gives 5, 6 gives 2.
int expand_factor_for(int dsp_mode);

// The mode a sweep at time base `timebase_index` is processed, labelled and scaled with. The
// interpolating modes 1..4 act on whole-sweep captures only (index >= state.timebase_fast):
// at the streaming time bases they work as 0 ("Sweep X1"), while dsp_mode keeps the choice
// for when a block time base comes back. Every other mode is itself.
int applied_dsp_mode(int dsp_mode, int timebase_index);

// Time per division label of a time base index: clamps the index to state.timebase_max, sets
// state.expand_factor from the mode applied there (applied_dsp_mode of state.dsp_mode), and
// formats "%4ld" or "%2ld.%2.2ld" with its unit ("uSec/Div:", "mSec/Div:" or " Sec/Div:").
SettingLabel timebase_label(int index);

// Volts per division label: index clamped to 7, "%4d" with "mV/Div" or "V/Div ".
SettingLabel vdiv_label(int index);

// A trigger level in percent (-100..100) on the 0..255 sample scale, truncating toward zero:
// -100 gives 1, 0 gives 128, 100 gives 255.
int16_t trigger_counts_for(int level);

// Whole microseconds per division (50 samples) of a sample interval in seconds, to the nearest:
// the fastest time base's entry from the interval the driver measured.
int32_t us_per_division_of(float seconds_per_sample);

// Index in the sample buffer of the first sample shown: view_location * 50 / expand_factor,
// formed in 32 bits (a long sweep's location reaches past 32767 samples).
int32_t view_offset_for(int view_location, int expand_factor);

// How many of `wanted` samples from sample_buffer + offset lie inside the sample buffer.
int view_samples(int32_t offset, int wanted);

// How many of `wanted` samples from sample_buffer + offset belong to the sweep that is held
// there (sweep_request samples long; in log view the record's sweep_size) and lie inside the
// sample buffer: past the sweep's end
// the buffer holds an older, longer sweep's samples, or none.
int held_view_samples(int32_t offset, int wanted);

// A sample taken at mv_taken millivolts per division as the count it reads at mv_shown: the
// same volts, (s - 128) x mv_taken / mv_shown from the centre, rounded, clipped to 0..255
// as the converter clips. A held sweep is drawn so at a range changed since it was taken.
uint8_t count_at_range(uint8_t s, int32_t mv_taken, int32_t mv_shown);

// Most divisions any sweep may have: their 50 samples each must fit the 16-bit sweep size.
constexpr int division_ceiling = 32767 / 50; // 655

// Most divisions a sweep may have with a driver buffer of buffer_size samples, at most
// division_ceiling (a buffer of 60000 would allow 1200, whose sweep size does not fit).
int16_t max_divisions_for(uint16_t buffer_size);

// Samples a division of the sweep takes: 26 in expansion X2 (DSP mode 6), 11 in X5 (mode 5),
// else 50.
int division_samples_at(int dsp_mode);

// Most samples a sweep may be delayed by with a driver buffer of buffer_size samples: the
// driver discards a delay in its buffer and holds no more of it than the buffer does. 65535
// for 0 (no driver).
int max_delay_for(uint16_t buffer_size);
