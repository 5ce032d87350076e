// The spectrum pipeline against a double-precision computation of the same pipeline with a
// direct DFT, and its averaging counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/fft.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"

namespace {

// Tests load 8-bit samples into the fixture's buffer, call compute_spectrum and read its results
// from the globals spectrum_db, spectrum_sum and average_count. The expected levels come from
// reference_block_power, which works in linear power; averages are formed there and to_db is
// applied last. Because the averaging globals outlive a test, the fixture clears them first, and
// tests that average then call restart_average or preset the count.
const double pi = std::acos(-1.0);

// Mean power over the two windowed segments of block b, bins 0..127, all in double.
std::vector<double> reference_block_power(const std::vector<uint8_t> &s, int b) {
    std::vector<double> power(128, 0.0);
    for (int seg = 0; seg < 2; ++seg) {
        // A block is 452 samples: segments of 256 starting at 0 and 196 overlap by 60, and 196 +
        // 256 = 452. Block 1 covers samples 452 to 903, so a sweep of 1025 holds two whole blocks.
        const int start = b * 452 + seg * 196;
        std::vector<double> x(256);
        for (int i = 0; i < 256; ++i) {
            const double a = 2 * pi * i / 256;
            const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                             0.01168 * std::cos(3 * a);
            // The tiny bias is part of the pipeline being modelled. It keeps the power at DC above
            // zero for a silent input.
            x[i] = ((int(s[start + i]) - 128) + 0.000001) * w;
        }
        for (int k = 0; k < 128; ++k) {
            std::complex<double> sum = 0;
            // The product k * i is reduced modulo 256, a whole turn, so the angle stays small and
            // keeps its precision.
            for (int i = 0; i < 256; ++i)
                sum += x[i] * std::polar(1.0, -2 * pi * double((k * i) % 256) / 256);
            // Dividing by 256 squared makes the level independent of the transform length. A sine
            // of amplitude 100 centred on a bin gives (100 / 2 * 0.35875)^2 = 322, about 25 dB.
            power[k] += std::norm(sum) / 65536.0;
        }
    }
    for (double &p : power) p /= 2;
    return power;
}

// The floor of 1e-13 gives -130 dB and keeps a zero power away from the logarithm.
double to_db(double p) {
    return 10 * std::log10(std::max(p, 1e-13));
}

class Spectrum : public testing::Test {
  protected:
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1045, 128);
    void SetUp() override {
        // The work buffers are allocated once and shared by later tests.
        if (!work_cplx) dsp_buffers_alloc();
        reset_instrument_state();
        state.sample_buffer = buffer.data();
        state.sample_buffer_bytes = uint32_t(buffer.size());
        state.sweep_request = 1025;
        averaging = 0;
        average_count = 0;
        average_settings = SweepSettings{};
        std::fill(std::begin(spectrum_sum), std::end(spectrum_sum), 0.0f);
    }
    // Frequency is in cycles per 256 samples, so it equals the bin position and may be fractional.
    // The same seed repeats the same noise.
    void sine(double bins, double amplitude, double noise = 0, unsigned seed = 1) {
        std::mt19937 rng(seed);
        // The distribution needs a positive deviation, so 1 stands in when no noise is wanted; n
        // is then never drawn from.
        std::normal_distribution<double> n(0, noise > 0 ? noise : 1);
        for (size_t i = 0; i < buffer.size(); ++i) {
            double v = 128 + amplitude * std::sin(2 * pi * bins * double(i) / 256 + 0.3);
            if (noise > 0) v += n(rng);
            buffer[i] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    // Compares bins 0..127 with the reference levels: within 0.01 dB above -100 dB.
    void expect_matches(const std::vector<double> &want_db) {
        int compared = 0;
        for (int k = 0; k < 128; ++k) {
            if (want_db[k] <= -100) continue;
            ++compared;
            ASSERT_NEAR(spectrum_db[k], want_db[k], 0.01) << "bin " << k;
        }
        // Without this check, a reference lying wholly at or below -100 dB would pass with nothing
        // compared.
        EXPECT_GT(compared, 0);
    }
};

int loudest_bin() {
    return int(std::max_element(spectrum_db, spectrum_db + 128) - spectrum_db);
}

TEST_F(Spectrum, sine_peaks_at_its_bin_and_a_constant_at_dc) {
    for (int m : {3, 37, 100, 127}) {
        sine(m, 100);
        compute_spectrum();
        EXPECT_EQ(loudest_bin(), m);
    }
    std::fill(buffer.begin(), buffer.end(), 160);
    compute_spectrum();
    EXPECT_EQ(loudest_bin(), 0);
}

TEST_F(Spectrum, silence_is_clamped_at_minus_130_db) {
    compute_spectrum();
    // Only the bias term remains: just above the floor at DC, below it elsewhere.
    EXPECT_LT(spectrum_db[0], -128.0f);
    // The bias alone gives (0.000001 * 0.35875)^2 = 1.29e-13 at DC, which is -128.9 dB.
    EXPECT_GT(spectrum_db[0], -130.0f);
    for (int k = 2; k < 128; ++k) ASSERT_EQ(spectrum_db[k], -130.0f) << k;
}

TEST_F(Spectrum, matches_double_precision_dft_of_the_last_block) {
    struct {
        double bins, amplitude, noise;
    } signals[] = {{20.5, 120, 0}, {7.25, 60, 3}, {101, 20, 0.5}, {0, 0, 40}};
    unsigned seed = 1;
    for (auto sig : signals) {
        SCOPED_TRACE(sig.bins);
        sine(sig.bins, sig.amplitude, sig.noise, seed++);
        compute_spectrum();
        // With averaging off the spectrum shown is that of the last whole block, block 1, not the
        // mean of both.
        std::vector<double> want = reference_block_power(buffer, 1);
        for (double &p : want) p = to_db(p);
        expect_matches(want);
    }
}

TEST_F(Spectrum, averaging_is_the_mean_over_sweeps_of_their_block_means) {
    restart_average();
    std::vector<double> sum(128, 0.0);
    for (int sweep = 1; sweep <= 3; ++sweep) {
        // The tone moves to bins 13, 16 and 19, so a sweep that was dropped or weighted wrongly
        // would show in the levels.
        sine(10 + 3 * sweep, 80, 2, sweep);
        compute_spectrum();
        EXPECT_EQ(average_count, sweep);
        const auto b0 = reference_block_power(buffer, 0);
        const auto b1 = reference_block_power(buffer, 1);
        std::vector<double> want(128);
        for (int k = 0; k < 128; ++k) {
            sum[k] += (b0[k] + b1[k]) / 2;
            // The mean is taken over powers and converted afterwards; averaging the decibel values
            // would give a different level.
            want[k] = to_db(sum[k] / sweep);
        }
        SCOPED_TRACE(sweep);
        expect_matches(want);
    }
}

TEST_F(Spectrum, averaging_keeps_a_steady_signals_level) {
    sine(30, 100);
    compute_spectrum();
    const float plain = spectrum_db[30];
    restart_average();
    for (int sweep = 0; sweep < 5; ++sweep) compute_spectrum();
    // The plain level comes from one block and the averaged one from ten, whose segments meet the
    // tone at different phases, hence the small tolerance.
    EXPECT_NEAR(spectrum_db[30], plain, 0.05);
}

// However the settings changed (an auto-set and a configuration file change them without a
// key), a sweep taken at another range, time base or coupling starts the average again: its
// levels would otherwise mix with the old ones for as many sweeps as the average held.
TEST_F(Spectrum, a_sweep_taken_at_other_settings_starts_the_average_again) {
    struct Change {
        const char *what;
        int16_t InstrumentState::*field;
        int16_t to;
    } changes[] = {{"range", &InstrumentState::taken_vdiv_index, 4},
                   {"time base", &InstrumentState::taken_timebase_index, 12},
                   {"coupling", &InstrumentState::taken_coupling, 0}};
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        // Run again for each change, so that the count, sum and settings left by the previous one
        // don't carry over.
        SetUp();
        state.taken_vdiv_index = 3;
        state.taken_timebase_index = 15;
        state.taken_trigger_mode = 0;
        state.taken_coupling = 1;
        restart_average();
        sine(20, 20);
        for (int sweep = 0; sweep < 5; ++sweep) compute_spectrum();
        ASSERT_EQ(average_count, 5);
        // The new value differs from the one set above, and just this one field changes.
        state.*c.field = c.to;
        sine(20, 80); // the same signal, 12 dB up at the new setting
        compute_spectrum();
        EXPECT_EQ(average_count, 1);
        const auto b0 = reference_block_power(buffer, 0);
        const auto b1 = reference_block_power(buffer, 1);
        std::vector<double> want(128);
        // Four times the amplitude is 16 times the power. Had the five old sweeps stayed in, the
        // mean would be (5 + 16) / 6 = 3.5 times, or 5.4 dB up instead of 12.
        for (int k = 0; k < 128; ++k) want[k] = to_db((b0[k] + b1[k]) / 2);
        expect_matches(want);
        compute_spectrum(); // and goes on from there
        EXPECT_EQ(average_count, 2);
        expect_matches(want);
    }
}

TEST_F(Spectrum, average_count_stops_at_32000_and_the_level_stays) {
    sine(30, 100);
    const auto b0 = reference_block_power(buffer, 0);
    const auto b1 = reference_block_power(buffer, 1);
    std::vector<double> want(128);
    averaging = 1;
    // Presetting the count and a matching sum reaches the limit on the first call without running
    // 32000 sweeps. The second and third calls then run with the count already there.
    average_count = 31999;
    for (int k = 0; k < 128; ++k) {
        spectrum_sum[k] = float(31999 * (b0[k] + b1[k]) / 2); // 31999 sweeps of this signal
        want[k] = to_db((b0[k] + b1[k]) / 2);
    }
    for (int call = 1; call <= 3; ++call) {
        compute_spectrum();
        EXPECT_EQ(average_count, 32000);
        SCOPED_TRACE(call);
        expect_matches(want);
    }
}

TEST_F(Spectrum, count_is_at_least_one_and_short_sweeps_change_nothing) {
    compute_spectrum();
    EXPECT_EQ(average_count, 1); // set to 1 even without averaging
    EXPECT_EQ(spectrum_sum[5], 0.0f);

    sine(30, 100);
    compute_spectrum();
    const float before = spectrum_db[30];
    // One sample short of the 452 a block needs. The buffer is silenced as well, so a spectrum
    // computed in spite of that would drop bin 30 far below its earlier level.
    state.sweep_request = 451; // no whole block
    std::fill(buffer.begin(), buffer.end(), 128);
    compute_spectrum();
    EXPECT_EQ(spectrum_db[30], before);
}

} // namespace
