#include "vistrel/dsp/measurements.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/readings.h"

namespace {

constexpr int most_samples = 1000;
constexpr int unit_gain = 250;
constexpr int mid_scale = 128;
constexpr double counts_per_division_mv = 42660.0; // 42.66 counts per division, in mV

// The accepted crossings of one sweep: the first, the last, the one before the last, in half
// samples, and how many there were. lost: the 2-sample spacing refused a crossing and the trace
// confirmed its side again before the crossing could be taken, so a half period was missed.
// regular: every crossing lies within a quarter period and a sample of where the mean period puts
// it from the one two before (same direction); a sweep that misses or adds crossings is not.
// wavered: the trace went past L and came back to confirm its side without crossing.
struct Crossings {
    int count = 0;
    int first = 0;
    int last = 0;
    int before_last = 0;
    bool lost = false;
    bool wavered = false;
    bool regular = true;
    float period = 0; // mean period in half samples over the same-direction crossings, or 0
};

// The mean period of the crossings at[0..count-1] (half samples) and whether every
// same-direction distance between them agrees with it.
void rate_crossings(const int16_t *at, Crossings &c) {
    if (c.count < 3) return;
    const int odd = c.count % 2 ? c.count : c.count - 1;
    c.period = float(std::abs(at[odd - 1] - at[0])) / float((odd - 1) / 2);
    const float allowed = c.period / 4.0f + 2.0f;
    for (int k = 0; k + 2 < c.count; ++k)
        if (std::fabs(float(at[k + 2] - at[k]) - c.period) > allowed) c.regular = false;
}

// Crossings of the level L, with a hysteresis. The side of the first sample decides the ties:
// starting above (y[0] > L), a sample on the level counts as above; starting on or below, as
// below. A crossing away from the present side is taken only once the trace has gone on to
// a confirming level beyond L, a third of the way from L to the sweep's extreme on that side
// (highest or lowest), and, when `spaced`, only if it starts at least 2 samples after the
// crossing before.
// It is placed halfway between the first sample past L since the trace last stood at the
// confirming level of its present side and the last sample that entered the far side before
// the confirmation: noise around L then neither adds crossings nor pulls them to one end.
// On a clean edge both are the same sample, and on a signal of a few counts the confirming
// levels fall on L, so the crossing is the sample where the side changes.
Crossings find_crossings(const int16_t *y, int n, int level, int highest, int lowest, bool spaced) {
    const bool starts_above = y[0] > level;
    auto above = [&](int v) { return starts_above ? v >= level : v > level; };
    const int rise_confirmed = level + (highest - level) / 3;
    const int fall_confirmed = level - (level - lowest) / 3;
    Crossings c;
    bool side = above(y[0]);
    int candidate = -1;   // first sample past L since the trace last confirmed its side
    int entered = -1;     // the latest sample that entered the far side
    int last_at = 0;      // sample of the previous accepted crossing's start
    bool refused = false; // the far side's present run was refused for spacing
    int16_t at_list[most_samples];
    for (int i = 1; i < n; ++i) {
        if (above(y[i]) == side) {
            if (side ? y[i] >= rise_confirmed : y[i] <= fall_confirmed) {
                if (candidate >= 0) c.wavered = true;
                candidate = -1;
                if (refused) c.lost = true;
                refused = false;
            }
            continue;
        }
        if (above(y[i - 1]) == side) entered = i;
        if (candidate < 0) {
            if (c.count == 0 || !spaced || i > last_at + 1)
                candidate = i;
            else
                refused = true;
        }
        if (candidate < 0 || (side ? y[i] > fall_confirmed : y[i] < rise_confirmed)) continue;
        const int at = candidate + (entered > candidate ? entered : candidate);
        side = !side;
        if (c.count == 0) c.first = at;
        c.before_last = c.last;
        c.last = at;
        at_list[c.count] = int16_t(at);
        ++c.count;
        last_at = candidate;
        candidate = -1;
        refused = false;
    }
    rate_crossings(at_list, c);
    return c;
}

} // namespace

void measure_sweep() {
    const int n = state.sweep_request < most_samples ? state.sweep_request : most_samples;
    if (n < 1 || !state.sample_buffer) return;

    // Calibrated samples, 128 = 0 V.
    int16_t y[most_samples];
    const int32_t gain = state.gain_cal;
    const int32_t mid_shift = mid_scale - mid_scale * gain / unit_gain;
    int16_t at_top = 0, at_bottom = 0;
    uint8_t highest_raw = 0, lowest_raw = 255;
    for (int i = 0; i < n; ++i) {
        const uint8_t s = state.sample_buffer[i];
        if (s == 255) at_top = 1;
        if (s == 0) at_bottom = 1;
        if (s > highest_raw) highest_raw = s;
        if (s < lowest_raw) lowest_raw = s;
        y[i] = static_cast<int16_t>(int32_t(s) * gain / unit_gain + mid_shift);
    }

    const int32_t mv_times_probe = vdiv_table[state.vdiv_index] * int32_t(state.probe_factor);
    const float volts_per_count = static_cast<float>(mv_times_probe / counts_per_division_mv);
    const float offset = state.volt_offset;

    int highest = y[0] - mid_scale;
    int lowest = highest;
    int32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        const int v = y[i] - mid_scale;
        if (v > highest) highest = v;
        if (v < lowest) lowest = v;
        sum += v;
    }
    const int level = sum / n + mid_scale;

    // The 2-sample spacing keeps a one-sample spike from counting as two crossings. A trace
    // that changes sides faster than that (above a quarter of the sample rate) loses whole
    // half periods to it, so where it lost one and the sweep measured without it has periods
    // under 8 samples (16 half samples), the sweep is measured without it; a slow sweep that
    // lost one to noise keeps the spacing. A sweep whose crossings do not follow one period
    // has no frequency that can be told from it.
    Crossings c = find_crossings(y, n, level, highest + mid_scale, lowest + mid_scale, true);
    if (c.lost) {
        Crossings fast =
            find_crossings(y, n, level, highest + mid_scale, lowest + mid_scale, false);
        if (fast.period > 0 && fast.period < 16.0f) {
            // So fast a trace wavers about L only where the samples miss a half period's
            // peak, and the half period with it.
            if (fast.wavered) fast.regular = false;
            c = fast;
        }
    }

    const float interval = sample_interval[state.timebase_index];
    float period = 0.0f;
    float frequency = 0.0f;
    if (c.count >= 3 && c.regular) {
        // First and last crossing must run in the same direction: they then span
        // (count - 1) / 2 whole periods.
        if (c.count % 2 == 0) {
            c.last = c.before_last;
            --c.count;
        }
        const float samples_per_period =
            static_cast<float>(std::abs(c.last - c.first)) / 2.0f / float((c.count - 1) / 2);
        period = interval * samples_per_period;
        // Without a driver the intervals are all zero; a zero period has no frequency.
        if (period > 0.0f) frequency = 1.0f / period;
    } else if (c.count == 1) {
        period = interval * float(c.first) / 2.0f;
    }

    // Whole periods with three or more crossings (from the first sample at or after the first
    // crossing to the last one before the last), else the sweep. The half period between two
    // crossings is no window: its mean is the half wave's (a zero-mean sine read 0.64 of its
    // amplitude), and so is its RMS wherever there is a mean.
    int a = 0, b = n;
    if (c.count >= 3 && c.regular) {
        a = (c.first + 1) / 2;
        b = (c.last + 1) / 2;
    }
    double sum_squares = 0.0;
    int32_t window_sum = 0;
    for (int i = a; i < b; ++i) {
        const float v = float(y[i] - mid_scale) * volts_per_count + offset;
        sum_squares += double(v) * v;
        window_sum += y[i] - mid_scale;
    }
    const int w = b - a;

    rms_volts = static_cast<float>(std::sqrt(sum_squares / w));
    mean_volts = float(window_sum) * volts_per_count / float(w) + offset;
    max_volts = float(highest) * volts_per_count + offset;
    min_volts = float(lowest) * volts_per_count + offset;
    frequency_hz = frequency;
    period_seconds = period;
    // A sweep wholly beyond one end (a level above the range) has its other extreme there
    // too: the lowest sample of a sweep at 255 is no minimum of the signal, only a bound.
    const int16_t all_top = at_top && !at_bottom && lowest_raw == 255;
    const int16_t all_bottom = at_bottom && !at_top && highest_raw == 0;
    clipped_high = at_top ? clipped_own_end : all_bottom ? clipped_whole_sweep : 0;
    clipped_low = at_bottom ? clipped_own_end : all_top ? clipped_whole_sweep : 0;
}

void follow_probe_and_offset() {
    if (state.log_view || state.taken_probe_factor < 1) return;
    const double old_offset = state.taken_volt_offset, offset = state.volt_offset;
    const double scale = double(state.probe_factor) / double(state.taken_probe_factor);
    if (scale == 1.0 && old_offset == offset) return;
    // Over the same window: mean and RMS of the volts without the old offset, then with the
    // new scale and offset (the RMS holds the mean: E[(s u + o)^2] = s^2 E[u^2] + 2 s o E[u]
    // + o^2).
    const double mean_u = double(mean_volts) - old_offset;
    double square_u =
        double(rms_volts) * rms_volts - 2.0 * old_offset * mean_u - old_offset * old_offset;
    if (square_u < 0.0) square_u = 0.0;
    const double square =
        scale * scale * square_u + 2.0 * scale * offset * mean_u + offset * offset;
    rms_volts = float(std::sqrt(square > 0.0 ? square : 0.0));
    mean_volts = float(scale * mean_u + offset);
    max_volts = float(scale * (double(max_volts) - old_offset) + offset);
    min_volts = float(scale * (double(min_volts) - old_offset) + offset);
    state.taken_probe_factor = state.probe_factor;
    state.taken_volt_offset = state.volt_offset;
}
