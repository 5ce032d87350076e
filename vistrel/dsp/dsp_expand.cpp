#include "vistrel/dsp/dsp_expand.h"

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/fft.h"

// The interpolation is a windowed-sinc filter applied once, from the raw samples straight to
// the 1024 interpolated ones, in fixed point: each output is the sum of the 14 raw samples
// around it weighted by a Kaiser-windowed sinc in Q14, rounded once to the nearest count.
//
// It replaces a chain of zero-padded transforms, one per doubling, whose arithmetic did not
// hold the signal: each doubling divided by twice the length, truncating toward zero, and
// doubled the result, so every value came out even and pulled toward zero (a 10-count sine
// kept 87% of its amplitude at X2 and half of it at X16), and each transform took the block
// as one period of a periodic signal, so the jump from its last sample back to its first
// rang into the shown part. The filter here passes a sine up to 0.35 of the raw sample rate
// within 0.1% in every phase, gives back each raw sample exactly at the positions that
// coincide with one, and at every factor it reads only captured samples for the indexes a
// trigger scan can show (100 .. 898), so no edge of the block enters such a trace.
//
// The factors, the 1024 interpolated samples in work_long_b, the trigger scan over indexes
// 100..399 and the 500 shown samples are as before. A shown value outside 0..255 (the
// overshoot of a clipped edge) is held at the nearest end of the scale instead of wrapping.

namespace {

constexpr int expanded_length = 1024;
constexpr int shown_samples = 500;
constexpr int scan_first = 100;
constexpr int scan_end = 400;     // one past the last index scanned
constexpr int trigger_margin = 4; // counts beyond the level that arm the trigger scan

constexpr int phases = 16;                // positions between raw samples at X16
constexpr int taps_before = 6;            // raw samples weighed before an output's position
constexpr int taps = 2 * taps_before + 2; // with the one at or before it and 7 after
constexpr int coefficient_one = 16384;    // Q14
constexpr double kaiser_beta = 6.5;

constexpr double pi = 3.14159265358979323846;

constexpr double series_sin(double x) { // |x| <= pi
    double term = x, sum = x;
    for (int n = 1; n < 20; ++n) {
        term *= -x * x / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr double newton_sqrt(double x) {
    if (x <= 0) return 0;
    double r = x > 1 ? x : 1;
    for (int i = 0; i < 60; ++i) r = 0.5 * (r + x / r);
    return r;
}

constexpr double bessel_i0(double x) {
    double term = 1, sum = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Weights of the raw samples m - 6 .. m + 7 for the output at m + p / 16, Q14, each phase's
// weights summing to exactly 1 so that a constant passes unchanged.
struct Kernel {
    int32_t weight[phases][taps];
    constexpr Kernel() : weight() {
        const double half_width = taps / 2.0;
        for (int p = 0; p < phases; ++p) {
            const double d = double(p) / phases;
            const double sin_pd = series_sin(pi * d);
            int32_t sum = 0;
            int centre = taps_before;
            for (int j = 0; j < taps; ++j) {
                const double t = d - double(j - taps_before); // distance to raw sample j
                double h = 1.0;
                if (p != 0 || j != taps_before) {
                    // sin(pi (d - n)) = (-1)^n sin(pi d): the sinc needs only sin(pi d).
                    const double sign = ((j - taps_before) % 2 == 0) ? 1.0 : -1.0;
                    h = sign * sin_pd / (pi * t);
                }
                const double u = t / half_width;
                h *= bessel_i0(kaiser_beta * newton_sqrt(1.0 - u * u)) / bessel_i0(kaiser_beta);
                const double scaled = h * coefficient_one;
                weight[p][j] = int32_t(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
                sum += weight[p][j];
                if (weight[p][j] > weight[p][centre]) centre = j;
            }
            weight[p][centre] += coefficient_one - sum;
        }
    }
};
constexpr Kernel kernel;

// The interpolation by 2^k of the n = 1024 / 2^k centred samples in raw, into out[0..1023].
void interpolate(const int32_t *raw, int k, int32_t *out) {
    const int n = expanded_length >> k;
    for (int i = 0; i < expanded_length; ++i) {
        const int m = i >> k;
        const int32_t *w = kernel.weight[(i & ((1 << k) - 1)) << (4 - k)];
        int32_t sum = 0; // the weights' magnitudes add up to 1.3: within +-2^22
        const int first = m - taps_before;
        if (first >= 0 && first + taps <= n) {
            for (int j = 0; j < taps; ++j) sum += w[j] * raw[first + j];
        } else {
            // Before the block the sweep is continued as its own start mirrored through its
            // first sample (odd), which keeps a smooth signal's value and slope there; past
            // its end, which is never shown, the last sample is repeated.
            for (int j = 0; j < taps; ++j) {
                const int at = first + j;
                if (at < 0)
                    sum += w[j] * (2 * raw[0] - raw[-at < n ? -at : n - 1]);
                else
                    sum += w[j] * raw[at < n ? at : n - 1];
            }
        }
        out[i] = (sum + coefficient_one / 2) >> 14; // to the nearest count, halves upward
    }
}

// First shown index of the interpolated sweep v (centred values) for the trigger mode. A slope
// trigger with no crossing in the scan (a signal too slow to cross again in it) shows the sweep
// from its start, which follows the trigger, as the trace without DSP does: from index 100 it
// began up to 100 / 2^k samples after its trigger, the level nowhere near the left edge.
int first_shown(const int32_t *v) {
    const int level = state.trigger_counts;
    bool armed = false;
    if (state.trigger_mode == 1) {
        for (int i = scan_first; i < scan_end; ++i) {
            if (v[i] + 128 + trigger_margin < level) armed = true;
            if (armed && v[i] + 128 >= level) return i;
        }
    } else if (state.trigger_mode == 2) {
        for (int i = scan_first; i < scan_end; ++i) {
            if (v[i] + 128 - trigger_margin > level) armed = true;
            if (armed && v[i] + 128 <= level) return i;
        }
    }
    return state.trigger_mode == 1 || state.trigger_mode == 2 ? 0 : scan_first;
}

} // namespace

int dsp_expand(uint8_t *p, int k) {
    if (k < 1 || k > 4 || !work_long_a || !work_long_b) return -1;
    const int n = expanded_length >> k;
    int32_t *raw = work_long_a;
    for (int i = 0; i < n; ++i) raw[i] = int32_t(p[i]) - 128;
    int32_t *v = work_long_b;
    interpolate(raw, k, v);
    const int f = first_shown(v);
    for (int i = 0; i < shown_samples; ++i) {
        const int32_t s = v[f + i] + 128;
        p[i] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    }
    return f;
}
