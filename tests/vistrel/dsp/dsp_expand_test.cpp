// The DSP expansion: band-limited interpolation through the fixed-point transforms, and the
// trigger scan that chooses the first shown sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/dsp_expand.h"
#include "vistrel/dsp/fft.h"

namespace {

const double pi = std::acos(-1.0);

class Expand : public testing::Test {
  protected:
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1024, 128);
    void SetUp() override {
        if (!work_cplx) dsp_buffers_alloc();
        reset_instrument_state();
    }
    // Raw samples of a sine of `cycles` periods in `n` samples, amplitude 100.
    void periodic_sine(int cycles, int n) {
        for (int i = 0; i < n; ++i)
            buffer[i] = uint8_t(std::lround(128 + 100 * std::sin(2 * pi * cycles * i / n)));
    }
};

// Interpolated samples at multiples of 2^k are the raw samples themselves.
TEST_F(Expand, shown_samples_pass_through_the_raw_samples_in_every_mode) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int k = 1; k <= 4; ++k) {
        std::vector<uint8_t> raw(1024);
        for (auto &v : raw) v = uint8_t(sample(rng));
        buffer = raw;
        ASSERT_EQ(dsp_expand(buffer.data(), k), 100); // trigger off: starts at index 100
        const int factor = 1 << k;
        for (int i = 0; i < 500; ++i) {
            if ((100 + i) % factor != 0) continue;
            ASSERT_EQ(buffer[i], raw[(100 + i) / factor]) << "k " << k << " i " << i;
        }
    }
}

// Amplitude of the sine of `cycles` per unit of t fitted to values[i] at t = t0 + i * step
// (with its cosine and a constant), by least squares.
double fitted_amplitude(const std::vector<double> &values, double t0, double step, double cycles) {
    double m[3][4] = {};
    for (size_t i = 0; i < values.size(); ++i) {
        const double a = 2 * pi * cycles * (t0 + double(i) * step);
        const double basis[3] = {std::sin(a), std::cos(a), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * values[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r) {
            if (r == p) continue;
            const double f = m[r][p] / m[p][p];
            for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
        }
    return std::hypot(m[0][3] / m[0][0], m[1][3] / m[1][1]);
}

// Against the band-limited signal the raw samples were taken from: sines from slow ones to a
// third of the raw sample rate, in random phases, are shown within 2 counts of the sine at
// every sample and factor, with the amplitude of the raw samples over the same time within 1%
// (a 10-count sine included), and with "Trigger Slope +" the shown trace starts where the
// sine rises through the level, or at the sweep's start where it does not in the scan.
TEST_F(Expand, follows_the_band_limited_signal_at_every_factor) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> phase(0, 2 * pi);
    for (int k = 1; k <= 4; ++k) {
        const int factor = 1 << k;
        for (double cycles : {0.013, 0.07, 0.19, 0.33}) // per raw sample
            for (double amplitude : {100.0, 10.0})
                for (int trial = 0; trial < 4; ++trial) {
                    SCOPED_TRACE(testing::Message() << "X" << factor << ", " << cycles
                                                    << " cycles, amplitude " << amplitude);
                    const double start = phase(rng);
                    auto sine = [&](double t) {
                        return 128 + amplitude * std::sin(2 * pi * cycles * t + start);
                    };
                    for (int i = 0; i < 1024; ++i) buffer[i] = uint8_t(std::lround(sine(i)));
                    const std::vector<uint8_t> raw = buffer;
                    state.trigger_mode = 1;
                    state.trigger_counts = 128;
                    const int f = dsp_expand(buffer.data(), k);
                    ASSERT_GE(f, 0);
                    ASSERT_LT(f, 400);

                    double worst = 0;
                    std::vector<double> shown(500);
                    for (int i = 0; i < 500; ++i) {
                        shown[i] = buffer[i];
                        worst = std::max(worst, std::abs(buffer[i] - sine(double(f + i) / factor)));
                    }
                    EXPECT_LE(worst, 2.0);
                    // The raw samples from the first to the last shown position.
                    const int first_raw = (f + factor - 1) / factor, last_raw = (f + 499) / factor;
                    std::vector<double> captured(raw.begin() + first_raw,
                                                 raw.begin() + last_raw + 1);
                    const double want = fitted_amplitude(captured, first_raw, 1.0, cycles);
                    EXPECT_NEAR(fitted_amplitude(shown, double(f) / factor, 1.0 / factor, cycles),
                                want, 0.01 * want);

                    if (amplitude < 50) continue;
                    // Where the sine itself would trigger the same scan (with no crossing in
                    // it, the sweep is shown from its start).
                    int expected = 0;
                    bool armed = false;
                    for (int i = 100; i < 400; ++i) {
                        const double v = sine(double(i) / factor);
                        if (v + 4 < 128) armed = true;
                        if (armed && v >= 128) {
                            expected = i;
                            break;
                        }
                    }
                    // Within the time the sine takes to rise 2 counts, and a step.
                    const double counts_per_step = 2 * pi * cycles * amplitude / factor;
                    EXPECT_LE(std::abs(f - expected), 1 + 2 / counts_per_step);
                }
    }
}

TEST_F(Expand, slow_sine_is_followed_smoothly_between_raw_samples) {
    periodic_sine(4, 512); // DSP X2: 512 raw samples, one period per 128 of them
    dsp_expand(buffer.data(), 1);
    for (int i = 0; i < 500; ++i)
        ASSERT_NEAR(buffer[i], 128 + 100 * std::sin(2 * pi * 4 * (100 + i) / 1024.0), 3) << i;
}

TEST_F(Expand, a_slow_triggered_sweep_is_shown_from_its_start_at_every_factor) {
    // A sweep that began on its rising crossing of the level, too slow to cross it again in
    // the scan: shown from its first sample, which is the trigger's.
    for (int k = 1; k <= 4; ++k) {
        for (double level_phase : {0.0, 0.5, -0.6}) {
            const double cycles = 0.004; // per raw sample
            auto sine = [&](double t) {
                return 128 + 100 * std::sin(2 * pi * cycles * t + level_phase);
            };
            for (int i = 0; i < 1024; ++i) buffer[i] = uint8_t(std::lround(sine(i)));
            const uint8_t first = buffer[0];
            state.trigger_mode = 1;
            state.trigger_counts = first;
            ASSERT_EQ(dsp_expand(buffer.data(), k), 0) << "k " << k;
            EXPECT_EQ(buffer[0], first);
            for (int i = 0; i < 500; ++i)
                ASSERT_NEAR(buffer[i], sine(double(i) / (1 << k)), 2.0)
                    << "k " << k << ", phase " << level_phase << ", i " << i;
        }
    }
}

TEST_F(Expand, trigger_scan_chooses_the_first_shown_index) {
    // DSP X4 of 4 periods in 256 raw samples: the interpolated sine has a period of 256, so
    // it rises through mid-scale at 256 and falls through it at 128.
    struct {
        const char *name;
        int mode;
        int level; // trigger_counts
        int first; // expected first shown index
    } cases[] = {
        {"slope + at mid-scale", 1, 128, 256},
        {"slope - at mid-scale", 2, 128, 128},
        // Above the signal's range: never reached after arming, so the sweep's start.
        {"slope + above the signal", 1, 250, 0},
        // Below the range: never armed (no sample more than 4 counts below): the start too.
        {"slope + below the signal", 1, 20, 0},
        {"external +", 3, 128, 100},
        {"off", 0, 128, 100},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        periodic_sine(4, 256);
        state.trigger_mode = int16_t(c.mode);
        state.trigger_counts = int16_t(c.level);
        dsp_expand(buffer.data(), 2);
        // The shown sweep is the interpolated one (work_long_b) from some index f near the
        // expected one; the rounding of the transforms can move a crossing by a sample.
        const int32_t *v = work_long_b;
        int f = -1;
        for (int cand = c.first - 2; cand <= c.first + 2 && f < 0; ++cand) {
            bool same = cand >= 0;
            for (int i = 0; same && i < 500; ++i) same = buffer[i] == uint8_t(v[cand + i] + 128);
            if (same) f = cand;
        }
        ASSERT_GE(f, 0);
        if (c.first == 100 || c.first == 0) {
            EXPECT_EQ(f, c.first);
        } else if (c.mode == 1) {
            EXPECT_GE(v[f] + 128, c.level);
            EXPECT_LT(v[f - 1] + 128, c.level);
        } else {
            EXPECT_LE(v[f] + 128, c.level);
            EXPECT_GT(v[f - 1] + 128, c.level);
        }
    }
}

} // namespace
