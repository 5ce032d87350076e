#include "vistrel/files/sweep_values.h"

#include <cmath>

#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/view_dsp.h"

int given_timebase_index() {
    const int i = state.taken_timebase_index;
    return (state.log_view || i < 0 || i >= timebase_count) ? state.timebase_index : i;
}

int given_vdiv_index() {
    const int i = state.taken_vdiv_index;
    return (state.log_view || i < 0 || i >= vdiv_count) ? state.vdiv_index : i;
}

namespace {

double interval_seconds() {
    int i = given_timebase_index();
    if (i < 0 || i >= timebase_count) return 0;
    if (sample_interval[i] > 0) return sample_interval[i];
    return timebase_table[i] * 1e-6 / 50.0;
}

// The DSP mode the given samples are in. The spectrum display's sweep is never interpolated:
// the transform takes the samples as captured.
// In log view the record's samples are as captured, and only those that view_dsp interpolated
// on display are in its mode.
int given_dsp_mode() {
    if (state.spectrum_mode && !state.log_view) return 0;
    const int m = applied_dsp_mode(state.dsp_mode, given_timebase_index());
    if (state.log_view && interpolating_mode(m) && view_expanded_offset() < 0) return 0;
    return m;
}

} // namespace

int sweep_sample_count() {
    if (!state.sample_buffer || state.sweep_size <= 0) return 0;
    uint32_t n = uint32_t(state.sweep_size);
    // The sweep's own length: divisions lowered while it was taken (or held) leave it whole,
    // as its readings and its record's divisions are.
    if (!state.log_view && state.taken_sweep_size > 0) n = uint32_t(state.taken_sweep_size);
    // Divisions raised while held ask for more than the sweep brought: the buffer past it
    // holds an older sweep's samples, or none.
    if (!state.log_view && state.taken_samples >= 0 && uint32_t(state.taken_samples) < n)
        n = uint32_t(state.taken_samples);
    return int(n < state.sample_buffer_bytes ? n : state.sample_buffer_bytes);
}

int given_sweep_samples(int *first) {
    *first = 0;
    // The spectrum display's sweep is longer than the time display's: all of it, as the
    // spectrum was taken from it.
    if (state.spectrum_mode && !state.log_view && state.sample_buffer && state.taken_samples > 0)
        return int(uint32_t(state.taken_samples) < state.sample_buffer_bytes
                       ? uint32_t(state.taken_samples)
                       : state.sample_buffer_bytes);
    const int count = sweep_sample_count();
    const int m = given_dsp_mode();
    if (count == 0 || m < 1 || m > 4) return count;
    const int32_t at = state.log_view ? view_expanded_offset() : state.view_offset;
    const int shown = view_samples(at, 500);
    if (shown <= 0) return count;
    *first = at;
    return shown;
}

int32_t sweep_mv_per_division() {
    int i = state.vdiv_index < 0
                ? 0
                : (state.vdiv_index >= vdiv_count ? vdiv_count - 1 : state.vdiv_index);
    return vdiv_table[i];
}

namespace {
// The divisions, delay, trigger and coupling of the sweep under way, as it started: a change
// while it goes on applies to the next one.
struct SweepStart {
    int16_t divisions = -1, sweep_size = -1;
    int32_t delay = -1;
    int16_t trigger_mode = -1, trigger_level = 0, auto_trigger = 0, coupling = 0;
};
SweepStart started;

// The sweep given out is the one taken (not log view's record, and a sweep has been taken).
bool sweep_taken() {
    return !state.log_view && state.taken_trigger_mode >= 0;
}
} // namespace

bool no_sweep_taken_yet() {
    // Log view with no record loaded (none to view, or the first one missing or damaged)
    // draws nothing: the buffer then holds the view's zeros or a part read of a record.
    if (state.log_view) return view_header.type == 0;
    return state.taken_samples < 0;
}

void note_sweep_start() {
    started.divisions = state.divisions;
    started.sweep_size = state.sweep_size;
    started.delay = state.delay_samples;
    started.trigger_mode = state.trigger_mode;
    started.trigger_level = state.trigger_level;
    started.auto_trigger = state.auto_trigger;
    started.coupling = state.coupling;
}

void note_sweep_trigger() {
    started.trigger_mode = state.trigger_mode;
    started.trigger_level = state.trigger_level;
    started.auto_trigger = state.auto_trigger;
}

int given_divisions() {
    const int d = state.taken_divisions;
    return (state.log_view || d < 0) ? state.divisions : d;
}

int given_delay_samples() {
    const int32_t d = state.taken_delay;
    return (state.log_view || d < 0) ? int(state.delay_samples) : int(d);
}

int given_trigger_mode() {
    return sweep_taken() ? state.taken_trigger_mode : state.trigger_mode;
}
int given_trigger_level() {
    return sweep_taken() ? state.taken_trigger_level : state.trigger_level;
}
int given_auto_trigger() {
    return sweep_taken() ? state.taken_auto_trigger : state.auto_trigger;
}
int given_coupling() {
    return sweep_taken() ? state.taken_coupling : state.coupling;
}
int given_probe_factor() {
    const bool taken = !state.log_view && state.taken_probe_factor >= 1;
    return taken ? state.taken_probe_factor : state.probe_factor;
}
float given_volt_offset() {
    const bool taken = !state.log_view && state.taken_probe_factor >= 1;
    return taken ? state.taken_volt_offset : state.volt_offset;
}

void note_sweep_range(int samples) {
    state.taken_divisions = started.divisions >= 0 ? started.divisions : state.divisions;
    state.taken_delay = started.delay >= 0 ? started.delay : int32_t(state.delay_samples);
    state.taken_sweep_size = started.sweep_size > 0 ? started.sweep_size : state.sweep_size;
    const bool known = started.trigger_mode >= 0;
    state.taken_trigger_mode = known ? started.trigger_mode : state.trigger_mode;
    state.taken_trigger_level = known ? started.trigger_level : state.trigger_level;
    state.taken_auto_trigger = known ? started.auto_trigger : state.auto_trigger;
    state.taken_coupling = known ? started.coupling : state.coupling;
    // The readings are worked out now, with the probe and offset as they stand.
    state.taken_probe_factor = state.probe_factor;
    state.taken_volt_offset = state.volt_offset;
    state.taken_vdiv_index = state.vdiv_index;
    state.taken_timebase_index = state.timebase_index;
    state.taken_samples = samples;
    state.taken_dsp_mode = int16_t(applied_dsp_mode(state.dsp_mode, state.timebase_index));
}

int32_t given_sweep_mv_per_division() {
    const int i = given_vdiv_index();
    return (i >= 0 && i < vdiv_count) ? vdiv_table[i] : sweep_mv_per_division();
}

double sample_volts(uint8_t s, int32_t mv_per_division) {
    int32_t product = (int32_t(s) - 128) * mv_per_division;
    return product / 42660.0;
}

double sweep_seconds_per_sample() {
    // The interpolated samples of a DSP mode, where the time base applies one.
    const int m = given_dsp_mode();
    const int factor = interpolating_mode(m) ? 1 << m : 1;
    return interval_seconds() / factor;
}

double spectrum_hz_per_bin() {
    double t = interval_seconds();
    return t > 0 ? 1.0 / (256.0 * t) : 0;
}

int64_t spectrum_half_rate_centihertz() {
    return std::llround(spectrum_hz_per_bin() * 128.0 * 100.0);
}
