// Making a time base's samples from a stream: the resampler against the tone it should give,
// the time bases a source's own rate offers, and the gain onto the sample scale.
#include "vstldrv/rate_calibration.h"
#include "vstldrv/resampler.h"
#include "vstldrv/stream_source.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// Feeds seconds of a sine (amplitude 1, freq Hz) at rate in blocks of 480 and returns what
// comes out.
std::vector<float> resample_sine(double rate, int64_t interval_ns, double freq, double seconds) {
    Resampler r;
    resampler_setup(&r, rate, interval_ns);
    std::vector<float> out, block(480);
    int64_t n = 0;
    for (int64_t total = int64_t(rate * seconds); n < total;) {
        for (float &v : block) v = float(std::sin(2 * pi * freq * double(n++) / rate));
        resampler_feed(&r, block.data(), int(block.size()), &out);
    }
    return out;
}

TEST(Resampler, a_tone_in_the_passband_keeps_its_amplitude_and_phase) {
    struct {
        double rate;
        int64_t interval_ns;
        double freq;
    } cases[] = {
        {48000, 40000, 3000},  // 2 ms/div: 25 kHz, not a whole ratio
        {44100, 100000, 1000}, // 5 ms/div
        {48000, 1000000, 100}, // 50 ms/div: one in 48
        {192000, 2000000, 50}, // 100 ms/div
        {48000, 20833, 5000},  // the card's own rate: passed through
    };
    for (auto c : cases) {
        std::vector<float> out = resample_sine(c.rate, c.interval_ns, c.freq, 1.0);
        // Passed through, the samples keep the card's own period (20833.3 ns).
        double T = c.interval_ns == 20833 ? 1 / c.rate : c.interval_ns / 1e9;
        ASSERT_GT(out.size(), 200u) << c.interval_ns;
        // Past the start, output k is the sine at time k x T (within the passband ripple).
        double worst = 0;
        for (size_t k = 100; k < out.size(); ++k) {
            double want = std::sin(2 * pi * c.freq * double(k) * T);
            worst = std::max(worst, std::fabs(out[k] - want));
        }
        EXPECT_LT(worst, 0.01) << "rate " << c.rate << " interval " << c.interval_ns;
    }
}

TEST(Resampler, a_tone_beyond_the_new_nyquist_is_removed) {
    // 48 kHz to 1 kHz: 1.7 kHz would alias to 300 Hz without the filter.
    std::vector<float> out = resample_sine(48000, 1000000, 1700, 1.0);
    double peak = 0;
    for (size_t k = 100; k < out.size(); ++k) peak = std::max(peak, double(std::fabs(out[k])));
    EXPECT_LT(peak, 0.001);
}

// Far below the input's rate (a sigrok device at megahertz, a slow time base), the input
// is averaged in blocks before the kernel: the tone still comes out where it was, at its
// amplitude, what lies near the block rate does not fold into the band, and what the
// resampler keeps stays bounded however long its window in input samples.
TEST(Resampler, far_below_the_input_rate_it_stays_true_and_bounded) {
    struct {
        double rate;
        int64_t interval_ns;
        double freq;
        double want_amplitude;
    } cases[] = {
        {1e6, 10000000, 10, 1},      // 10 ms from 1 MHz: 10000 inputs an output
        {2e6, 4000000, 25, 1},       // 4 ms from 2 MHz, not a whole number of blocks
        {1e6, 10000000, 12840.5, 0}, // 20 Hz off the block rate (78 inputs a block)
    };
    for (auto c : cases) {
        Resampler r;
        resampler_setup(&r, c.rate, c.interval_ns);
        std::vector<float> out, block(4096);
        size_t longest = 0;
        for (int64_t n = 0, total = int64_t(c.rate * 3); n < total;) {
            for (float &v : block) v = float(std::sin(2 * pi * c.freq * double(n++) / c.rate));
            resampler_feed(&r, block.data(), int(block.size()), &out);
            longest = std::max(longest, r.history.size());
        }
        ASSERT_GT(out.size(), 250u) << c.rate;
        const double T = c.interval_ns / 1e9;
        double worst = 0;
        for (size_t k = 100; k < out.size(); ++k) {
            double want = c.want_amplitude * std::sin(2 * pi * c.freq * double(k) * T);
            worst = std::max(worst, std::fabs(out[k] - want));
        }
        // A block mean placed at its block's start would be 0.0024 off.
        EXPECT_LT(worst, c.want_amplitude ? 0.001 : 0.004) << c.rate << " " << c.freq;
        // The kernel's window is 32 outputs wide: 320000 inputs here, held as block means.
        EXPECT_LT(longest, 40000u) << c.rate << " " << c.freq;
    }
}

TEST(RateTables, a_sound_card_offers_the_time_bases_it_can_reach) {
    struct {
        int64_t interval_ns;
        int max_index;
        int32_t fastest_us;
    } cases[] = {
        {20833, 15, 1041}, // 48 kHz: 1 ms/div is the first at or below 1.04 ms
        {5208, 17, 260},   // 192 kHz
        {22676, 15, 1133}, // 44.1 kHz
        {5000, 17, 250},   // 200 kHz: exactly 250 us/div
        {1000000, 10, 50000},
    };
    for (auto c : cases) {
        CalibrationTables t;
        for (int i = 0; i < tb_count; ++i) t.tb_us_per_div[i] = nominal_tb_us_per_div[i];
        ASSERT_EQ(rate_tables(&t, c.interval_ns), 0);
        EXPECT_EQ(t.max_tb_index, c.max_index) << c.interval_ns;
        EXPECT_EQ(t.tb_us_per_div[c.max_index], c.fastest_us) << c.interval_ns;
        EXPECT_EQ(t.ns_per_sample[c.max_index], c.interval_ns);
        EXPECT_EQ(t.loop_table[c.max_index], 1);
        for (int i = 0; i < c.max_index; ++i)
            EXPECT_EQ(t.ns_per_sample[i], nominal_tb_us_per_div[i] * 20) << i;
    }
    CalibrationTables t;
    EXPECT_EQ(rate_tables(&t, 0), -1);
}

TEST(StreamSample, volts_on_a_range_and_clipping) {
    struct {
        double volts;
        int range;
        int want, clipped;
    } cases[] = {
        {0, 0, 128, 0},   {1, 3, 171, 0},  {-1, 3, 85, 0},    {2.98, 3, 255, 0},
        {3.1, 3, 255, 1}, {-3.1, 3, 0, 1}, {0.05, 7, 171, 0}, {-20, 0, 43, 0},
    };
    for (auto c : cases) {
        int clipped = -1;
        EXPECT_EQ(stream_sample_code(c.volts, c.range, &clipped), c.want) << c.volts;
        EXPECT_EQ(clipped, c.clipped) << c.volts;
    }
}

} // namespace
