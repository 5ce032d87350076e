#include "vstldrv/resampler.h"

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double cutoff = 0.45;  // of the output rate
constexpr int table_steps = 512; // kernel samples per output period
// The fewest block means an output is made from: a ratio of twice this or more is averaged in
// blocks down to between this and twice this. A block mean lets through, folded into the
// output's band, at most 0.45 / stage ratio of what lies near a multiple of the block rate:
// at 128 or more, under -49 dB, below one step of the 8-bit samples.
constexpr double least_stage_ratio = 128;

// The kernel over -reach..reach output periods, tabulated once.
struct KernelTable {
    float v[2 * resampler_reach * table_steps + 2] = {};
    KernelTable() {
        const int n = 2 * resampler_reach * table_steps;
        for (int i = 0; i <= n; ++i) {
            double u = double(i) / table_steps - resampler_reach; // output periods
            double x = 2 * cutoff * u;
            double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
            // Blackman window over the whole reach.
            double w = 0.42 + 0.5 * std::cos(pi * u / resampler_reach) +
                       0.08 * std::cos(2 * pi * u / resampler_reach);
            v[i] = float(sinc * w);
        }
        v[n + 1] = 0;
    }
};
const KernelTable kernel;

// The kernel at table position t (0 .. 2 x reach x table_steps), interpolated.
inline float kernel_at(double t) {
    constexpr int last = 2 * resampler_reach * table_steps;
    int i = int(t);
    i = i < 0 ? 0 : i > last ? last : i;
    float f = float(t) - float(i);
    return kernel.v[i] + (kernel.v[i + 1] - kernel.v[i]) * f;
}

} // namespace

void resampler_setup(Resampler *r, double input_rate_hz, int64_t interval_ns) {
    *r = Resampler{};
    r->input_rate_hz = input_rate_hz;
    double ratio = input_rate_hz * double(interval_ns) / 1e9;
    // An interval within a part in a thousand of the input period is the input itself.
    r->ratio = ratio < 1.001 ? 1 : ratio;
    r->decimation = r->ratio >= 2 * least_stage_ratio ? int(r->ratio / least_stage_ratio) : 1;
    r->stage_ratio = r->ratio / r->decimation;
    // A block mean stands for the middle of its block, (decimation - 1) / 2 inputs in.
    r->stage_offset = (r->decimation - 1) / (2.0 * r->decimation);
    r->half_width = r->ratio == 1 ? 0 : resampler_reach * r->stage_ratio;
}

namespace {

// The weights of taps inputs from table position t0 on, step apart: from the set kept for
// that position, or worked out into it. The position is taken to 2^-16 of a table step, far
// finer than the table's own linear interpolation resolves.
const ResamplerWeights &weights_at(Resampler *r, double t0, double step, int taps) {
    const int64_t key = std::llround(t0 * 65536.0);
    if (r->weights.empty()) r->weights.resize(resampler_weight_sets);
    ResamplerWeights &w = r->weights[size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 59)];
    if (w.key == key && w.taps == taps) return w;
    w.key = key;
    w.taps = taps;
    w.w.resize(size_t(taps));
    const double t = double(key) / 65536.0;
    float sum = 0;
    for (int k = 0; k < taps; ++k) sum += w.w[size_t(k)] = kernel_at(t + k * step);
    w.sum = sum;
    return w;
}

// The kernel over n inputs at the stage's rate.
void kernel_feed(Resampler *r, const float *in, int n, std::vector<float> *out) {
    r->history.insert(r->history.end(), in, in + n);
    r->input_count += n;
    for (;;) {
        // Output k sits at input position k x ratio; it needs the inputs up to half_width
        // beyond. The first outputs see a window that starts before the stream did: the
        // missing inputs count as absent, and the weights are normalised over those present.
        double centre = double(r->next_output) * r->stage_ratio - r->stage_offset;
        if (centre + r->half_width >= double(r->input_count)) break;
        int64_t lo = int64_t(std::ceil(centre - r->half_width));
        int64_t hi = int64_t(std::floor(centre + r->half_width));
        if (lo < r->history_start) lo = r->history_start;
        // The table position of input lo, and its step from one input to the next: no
        // division in the loop, which runs some 32 times for every input sample.
        const double step = table_steps / r->stage_ratio;
        const double t0 = (double(lo) - centre) * step + resampler_reach * table_steps;
        const float *x = r->history.data() + (lo - r->history_start);
        const int taps = int(hi - lo + 1);
        const ResamplerWeights &w = weights_at(r, t0, step, taps);
        // Four sums, so that the products do not wait on each other.
        float part[4] = {0, 0, 0, 0};
        int k = 0;
        for (; k + 4 <= taps; k += 4)
            for (int j = 0; j < 4; ++j) part[j] += w.w[size_t(k + j)] * x[k + j];
        for (; k < taps; ++k) part[0] += w.w[size_t(k)] * x[k];
        const float total = (part[0] + part[1]) + (part[2] + part[3]);
        const float weights = w.sum;
        out->push_back(weights != 0 ? total / weights : 0.0f);
        r->next_output++;
    }
    // Keep only what the next output's window still reaches.
    int64_t keep_from = int64_t(std::floor(double(r->next_output) * r->stage_ratio -
                                           r->stage_offset - r->half_width)) -
                        1;
    // Dropped in large steps, so that a long window is not moved on every feed.
    if (keep_from - r->history_start > int64_t(r->history.size() / 2) + 4096) {
        size_t drop = size_t(keep_from - r->history_start);
        if (drop > r->history.size()) drop = r->history.size();
        r->history.erase(r->history.begin(), r->history.begin() + long(drop));
        r->history_start += int64_t(drop);
    }
}

} // namespace

void resampler_feed(Resampler *r, const float *in, int n, std::vector<float> *out) {
    if (r->ratio == 1) {
        out->insert(out->end(), in, in + n);
        return;
    }
    if (r->decimation == 1) {
        kernel_feed(r, in, n, out);
        return;
    }
    // Each block's sum starts from zero, so that no rounding builds up over a long stream.
    r->means.clear();
    for (int i = 0; i < n; ++i) {
        r->block_sum += in[i];
        if (++r->block_fill == r->decimation) {
            r->means.push_back(float(r->block_sum / r->decimation));
            r->block_sum = 0;
            r->block_fill = 0;
        }
    }
    if (!r->means.empty()) kernel_feed(r, r->means.data(), int(r->means.size()), out);
}
