#include "vistrel/dsp/spectrum.h"

#include <cmath>
#include <cstring>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/fft.h"
#include "vistrel/dsp/readings.h"

namespace {

constexpr int segment_length = 256;
constexpr int segment_step = 196; // 60 samples of overlap
constexpr int block_length = 452; // two segments
constexpr double sample_bias = 0.000001;
constexpr double power_normaliser = 65536.0;
constexpr double power_floor = 1e-13;

// The centred, biased value of each sample byte as the transform takes it.
struct BiasedSamples {
    float value[256];
    constexpr BiasedSamples() : value() {
        for (int s = 0; s < 256; ++s) value[s] = static_cast<float>((s - 128) + sample_bias);
    }
};
constexpr BiasedSamples biased;

// Adds the power of one windowed segment starting at `samples` to spectrum_db[0..255].
void add_segment_power(const uint8_t *samples, COMPLEX *x) {
    for (int k = 0; k < segment_length; ++k) x[k] = {biased.value[samples[k]], 0.0f};
    window_blackman_harris(x, segment_length);
    fft_float(x, ceil_log2(segment_length));
    for (int k = 0; k < segment_length; ++k) {
        const double re = x[k].re, im = x[k].im;
        spectrum_db[k] =
            static_cast<float>(spectrum_db[k] + (re * re + im * im) / power_normaliser);
    }
}

// Those of the sweep in the buffer as it was taken (the settings now where it says none).
SweepSettings taken_settings() {
    SweepSettings s;
    s.timebase =
        state.taken_timebase_index >= 0 ? state.taken_timebase_index : state.timebase_index;
    s.range = state.taken_vdiv_index >= 0 ? state.taken_vdiv_index : state.vdiv_index;
    s.coupling = state.taken_trigger_mode >= 0 ? state.taken_coupling : state.coupling;
    return s;
}

} // namespace

void compute_spectrum() {
    // An average holds one setting's sweeps. A sweep taken at others starts it again, however
    // the settings came to change (a key, the control port, an auto-set, a configuration
    // loaded in the setup menu): mixed in, the old levels would fade over as many sweeps as
    // the average held.
    if (averaging == 1) {
        const SweepSettings taken = taken_settings();
        if (average_count > 0 && average_settings.timebase >= 0 && !(taken == average_settings))
            restart_average();
        average_settings = taken;
    }
    // A sweep that finds the average full replaces an average sweep's worth of the sum, so
    // that the level stays where the signal is once the count has stopped.
    const bool average_full = averaging == 1 && average_count >= average_limit;
    if (averaging == 1 && average_count < average_limit) ++average_count;
    if (average_count == 0) average_count = 1;
    if (!state.sample_buffer || !work_cplx) return;

    unsigned length = state.sweep_request;
    // Never read past the buffer, whatever length a record asked for.
    if (state.sample_buffer_bytes != 0 && length > state.sample_buffer_bytes)
        length = state.sample_buffer_bytes;
    const int blocks = int(length / block_length);
    COMPLEX *x = reinterpret_cast<COMPLEX *>(work_cplx);
    if (average_full && blocks > 0)
        for (float &sum : spectrum_sum) sum -= sum / float(average_count);

    for (int b = 0; b < blocks; ++b) {
        std::memset(spectrum_db, 0, sizeof spectrum_db);
        const uint8_t *block = state.sample_buffer + b * block_length;
        add_segment_power(block, x);
        add_segment_power(block + segment_step, x);
        // Every block starts from a cleared spectrum, so only the last block's levels are
        // ever seen: the logarithms are taken for it alone.
        const bool last_block = b == blocks - 1;
        for (int k = 0; k < spectrum_bins; ++k) {
            float p = spectrum_db[k] / 2.0f; // the mean over the two segments
            if (averaging == 1) {
                // Each sweep adds the mean of its blocks, so that the sum divided by the
                // number of sweeps is the level of one block (the sum of all blocks over the
                // sweeps stood 3 dB high with two blocks a sweep).
                spectrum_sum[k] = spectrum_sum[k] + p / float(blocks);
                p = spectrum_sum[k] / float(average_count);
            }
            if (last_block)
                spectrum_db[k] =
                    static_cast<float>(10.0 * std::log10(p > power_floor ? p : power_floor));
            else
                spectrum_db[k] = p;
        }
    }
}
