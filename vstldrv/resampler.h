// Making one time base's samples from a stream at the source's own rate: a low-pass
// (windowed sinc, cut at 0.45 of the output rate) evaluated at each output instant, so any
// ratio of rates works, whole or not. Pure arithmetic over the samples it is fed.
#pragma once

#include <cstdint>
#include <vector>

// The kernel's weights for one position of an output between its inputs. Where the ratio
// of rates is a whole number, or a fraction with a small denominator (44.1 kHz to 2 ms is
// 88.2: five positions), outputs fall at a few such positions over and over, and their
// weights are looked up rather than worked out afresh for every output.
struct ResamplerWeights {
    int64_t key = -1; // the position, quantised; -1 none yet
    int taps = 0;
    float sum = 0;
    std::vector<float> w;
};
constexpr int resampler_weight_sets = 32; // the hash below takes 5 bits

struct Resampler {
    double input_rate_hz = 0;
    double ratio = 1; // input samples per output sample; 1 passes samples through
    // Far below the input's rate, the input is first averaged over blocks of `decimation`
    // samples, so that the kernel's window (and the history it keeps) spans a bounded number
    // of them whatever the ratio; the kernel then works on those block means.
    int decimation = 1;
    double stage_ratio = 1;   // kernel inputs (block means) per output sample
    double stage_offset = 0;  // how far input 0 lies before block mean 0, in block means
    double half_width = 0;    // the kernel's reach either side, in kernel inputs
    double block_sum = 0;     // of the block being averaged
    int block_fill = 0;       // inputs in it so far
    std::vector<float> means; // block means made by one feed
    std::vector<float> history;
    int64_t history_start = 0;             // kernel input index of history[0]
    int64_t input_count = 0;               // kernel inputs fed since setup
    int64_t next_output = 0;               // index of the next output sample
    std::vector<ResamplerWeights> weights; // resampler_weight_sets, by the position's hash
};

// Output periods the kernel reaches either side of an output instant: the delay, in output
// samples, between an input and the output that first sees it.
constexpr int resampler_reach = 16;

// Starts afresh: output samples interval_ns apart from input at input_rate_hz. interval_ns of
// 0 (or one input period) passes the input through unchanged.
void resampler_setup(Resampler *r, double input_rate_hz, int64_t interval_ns);

// Feeds n input samples and appends to out every output sample whose window is complete.
void resampler_feed(Resampler *r, const float *in, int n, std::vector<float> *out);
