#include "vistrel/dsp/dsp_expand.h"

#include <cstring>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/fft.h"

namespace {

constexpr int expanded_length = 1024;
constexpr int shown_samples = 500;
constexpr int scan_first = 100;
constexpr int scan_end = 400;     // one past the last index scanned
constexpr int trigger_margin = 4; // counts beyond the level that arm the trigger scan

// First shown index of the interpolated sweep v (centred values) for the trigger mode.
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
    return scan_first;
}

} // namespace

void interpolate_x2(int n, const int32_t *src, int32_t *dst) {
    COMPLEXI *x = work_cplx;
    for (int k = 0; k < n; ++k) x[k] = {src[k], 0};
    // Only the 2n points of the longer transform are used.
    std::memset(x + n, 0, sizeof(COMPLEXI) * n);
    const int16_t log2n = ceil_log2(static_cast<uint16_t>(n));
    fft_int(x, log2n);

    // The Nyquist term is shared between the two halves of the longer spectrum.
    x[n / 2].re /= 2;
    x[n / 2].im /= 2;
    x[3 * n / 2] = x[n / 2];
    // The negative frequencies move to the top; the middle stays zero.
    for (int k = n / 2 + 1; k < n; ++k) {
        x[k + n] = x[k];
        x[k] = {0, 0};
    }
    ifft_int(x, static_cast<int16_t>(log2n + 1));
    // The longer inverse divided by 2n where the amplitude needs n.
    for (int m = 0; m < 2 * n; ++m) dst[m] = 2 * x[m].re;
}

void dsp_expand(uint8_t *p, int k) {
    if (k < 1 || k > 4 || !work_cplx) return;
    int n = expanded_length >> k;
    // Start in the array that makes the last step write work_long_b.
    int32_t *src = (k % 2 == 1) ? work_long_a : work_long_b;
    int32_t *other = (k % 2 == 1) ? work_long_b : work_long_a;
    for (int i = 0; i < n; ++i) src[i] = int32_t(p[i]) - 128;
    for (; n < expanded_length; n *= 2) {
        interpolate_x2(n, src, other);
        int32_t *t = src;
        src = other;
        other = t;
    }
    const int32_t *v = work_long_b;
    const int f = first_shown(v);
    for (int i = 0; i < shown_samples; ++i) p[i] = static_cast<uint8_t>(v[f + i] + 128);
}
