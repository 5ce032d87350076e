// The DSP expansion: band-limited interpolation through the fixed-point transforms, and the
// trigger scan that chooses the first shown sample.
#include <gtest/gtest.h>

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

// Interpolated samples at multiples of 2^k are the raw samples (the zero-padded spectrum
// keeps them), up to the fixed-point rounding of the transforms: each doubling truncates
// to an even value and shifts products down, about 2 counts per step.
TEST_F(Expand, shown_samples_pass_through_the_raw_samples_in_every_mode) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int k = 1; k <= 4; ++k) {
        std::vector<uint8_t> raw(1024);
        for (auto &v : raw) v = uint8_t(sample(rng));
        buffer = raw;
        dsp_expand(buffer.data(), k); // trigger off: starts at index 100
        const int factor = 1 << k;
        int checked = 0;
        for (int i = 0; i < 500; ++i) {
            if ((100 + i) % factor != 0) continue;
            ASSERT_NEAR(buffer[i], raw[(100 + i) / factor], 2 * k + 1) << "k " << k << " i " << i;
            ++checked;
        }
        EXPECT_GE(checked, 500 / factor);
    }
}

TEST_F(Expand, slow_sine_is_followed_smoothly_between_raw_samples) {
    periodic_sine(4, 512); // DSP X2: 512 raw samples, one period per 128 of them
    dsp_expand(buffer.data(), 1);
    for (int i = 0; i < 500; ++i)
        ASSERT_NEAR(buffer[i], 128 + 100 * std::sin(2 * pi * 4 * (100 + i) / 1024.0), 3) << i;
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
        // Above the signal's range: never reached after arming, so 100.
        {"slope + above the signal", 1, 250, 100},
        // Below the range: never armed (no sample more than 4 counts below), so 100.
        {"slope + below the signal", 1, 20, 100},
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
            bool same = cand >= 100;
            for (int i = 0; same && i < 500; ++i) same = buffer[i] == uint8_t(v[cand + i] + 128);
            if (same) f = cand;
        }
        ASSERT_GE(f, 0);
        if (c.first == 100) {
            EXPECT_EQ(f, 100);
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
