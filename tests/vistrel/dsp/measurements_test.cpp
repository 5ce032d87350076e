// The waveform measurement on sweeps built from runs of equal samples, where crossings,
// windows and voltages can be worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/measurements.h"
#include "vistrel/dsp/readings.h"

namespace {

struct Stretch {
    int value;
    int count;
};

struct Case {
    const char *name;
    std::vector<Stretch> runs;
    // Settings (defaults: gain 250, probe 1, no offset, Sweep X1, sweep_request = samples).
    int gain_cal = 250;
    int probe = 1;
    float offset = 0.0f;
    int dsp_mode = 0;
    int request = 0;
    // Expected, voltages in calibrated counts from mid-scale (before the offset).
    double period = 0;    // seconds, at 2 ms per sample
    double frequency = 0; // Hz
    double mean_counts = 0;
    double rms_counts = 0; // RMS of the counts in the window (the offset is 0 where this is used)
    int max_counts = 0;
    int min_counts = 0;
};

class Measure : public testing::Test {
  protected:
    std::vector<uint8_t> buffer = std::vector<uint8_t>(2100, 128);
    void SetUp() override {
        reset_instrument_state();
        state.sample_buffer = buffer.data();
        sample_interval[9] = 0.002f; // 100 ms per division
    }
    void load(const Case &c) {
        int i = 0;
        for (const Stretch &r : c.runs)
            for (int k = 0; k < r.count; ++k) buffer[i++] = uint8_t(r.value);
        state.sweep_request = uint16_t(c.request ? c.request : i);
        state.gain_cal = int16_t(c.gain_cal);
        state.probe_factor = int16_t(c.probe);
        state.volt_offset = c.offset;
        state.dsp_mode = int16_t(c.dsp_mode);
    }
};

TEST_F(Measure, readings_follow_crossings_windows_and_scales) {
    const double rms_two_level = std::sqrt((100 * 28.0 * 28 + 400 * 72.0 * 72) / 500);
    const double rms_square = std::sqrt((100 * 72.0 * 72 + 100 * 28.0 * 28) / 200);
    const double rms_flip = std::sqrt((101 * 72.0 * 72 + 28.0 * 28) / 102);
    const Case cases[] = {
        // No crossing: the whole sweep; RMS is the magnitude of the constant.
        {"flat", {{150, 500}}, 250, 1, 0, 0, 0, 0, 0, 22, 22, 22, 22},
        {"flat below mid-scale", {{100, 500}}, 250, 1, 0, 0, 0, 0, 0, -28, 28, -28, -28},
        // Level 180; one crossing at 100: the period is the time to it, no frequency.
        {"one crossing",
         {{100, 100}, {200, 400}},
         250,
         1,
         0,
         0,
         0,
         0.2,
         0,
         52,
         rms_two_level,
         72,
         -28},
        // Level 140; crossings at 100 and 300: no period, and the window is the whole sweep
        // (the half period between them would read the half wave's mean).
        {"two crossings",
         {{100, 100}, {200, 200}, {100, 200}},
         250,
         1,
         0,
         0,
         0,
         0,
         0,
         12,
         std::sqrt((300 * 28.0 * 28 + 200 * 72.0 * 72) / 500),
         72,
         -28},
        // Crossings 50, 150, 250, 350: the fourth is dropped, one period of 200 samples.
        {"four crossings",
         {{100, 50}, {200, 100}, {100, 100}, {200, 100}, {100, 150}},
         250,
         1,
         0,
         0,
         0,
         0.4,
         2.5,
         22,
         rms_square,
         72,
         -28},
        // Level 140, starting above: samples on the level count as above, so the crossing
        // is where the samples fall below it (200), not where they reach it (100).
        {"tie starting above",
         {{200, 100}, {140, 100}, {120, 300}},
         250,
         1,
         0,
         0,
         0,
         0.4,
         0,
         12,
         std::sqrt((100 * 72.0 * 72 + 100 * 12.0 * 12 + 300 * 8.0 * 8) / 500),
         72,
         -8},
        // Level 140, starting below: samples on the level count as below.
        {"tie starting below",
         {{100, 100}, {140, 100}, {154, 300}},
         250,
         1,
         0,
         0,
         0,
         0.4,
         0,
         12.4,
         std::sqrt((100 * 28.0 * 28 + 100 * 12.0 * 12 + 300 * 26.0 * 26) / 500),
         26,
         -28},
        // Level 139. A one-sample dip at 200 is accepted, the return at 201 is not (too
        // close), so the run is taken again at 202: crossings 100, 200, 202, 300.
        {"one-sample flip",
         {{100, 100}, {200, 100}, {100, 1}, {200, 99}, {100, 200}},
         250,
         1,
         0,
         0,
         0,
         0.204,
         1 / 0.204,
         (101 * 72.0 - 28.0) / 102,
         rms_flip,
         72,
         -28},
        // Only the first 1000 of 2000 samples are measured.
        {"more than 1000 samples",
         {{150, 1000}, {250, 1000}},
         250,
         1,
         0,
         0,
         2000,
         0,
         0,
         22,
         22,
         22,
         22},
        // The sweep measured is the captured one in every mode: no mode scales its time.
        {"DSP X4",
         {{100, 50}, {200, 100}, {100, 100}, {200, 100}, {100, 150}},
         250,
         1,
         0,
         2,
         0,
         0.4,
         2.5,
         22,
         rms_square,
         72,
         -28},
        {"Sweep X5",
         {{100, 50}, {200, 100}, {100, 100}, {200, 100}, {100, 150}},
         250,
         1,
         0,
         5,
         0,
         0.4,
         2.5,
         22,
         rms_square,
         72,
         -28},
        // 255 * 309 / 250 + 128 - 128 * 309 / 250 = 315 + 128 - 158 = 285: no wrap-around.
        {"gain_cal 309", {{255, 500}}, 309, 1, 0, 0, 0, 0, 0, 157, 157, 157, 157},
        {"gain_cal 191", {{0, 500}}, 191, 1, 0, 0, 0, 0, 0, -97, 97, -97, -97},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c);
        measure_sweep();
        const double vpc = float(vdiv_table[0] * c.probe / 42660.0);
        EXPECT_NEAR(period_seconds, c.period, 1e-6);
        EXPECT_NEAR(frequency_hz, c.frequency, 1e-4);
        EXPECT_NEAR(mean_volts, c.mean_counts * vpc, 1e-4);
        EXPECT_NEAR(rms_volts, c.rms_counts * vpc, 1e-4);
        EXPECT_NEAR(max_volts, c.max_counts * vpc, 1e-4);
        EXPECT_NEAR(min_volts, c.min_counts * vpc, 1e-4);
    }
}

TEST_F(Measure, probe_and_offset_scale_and_shift_every_voltage) {
    // Four crossings: mean over the window 50..250 is 22 counts.
    Case square{"square", {{100, 50}, {200, 100}, {100, 100}, {200, 100}, {100, 150}}};
    load(square);
    measure_sweep();
    const float mean1 = mean_volts, max1 = max_volts, min1 = min_volts;

    load(square);
    state.probe_factor = 10;
    state.volt_offset = 1.5f;
    measure_sweep();
    EXPECT_NEAR(mean_volts, 10 * mean1 + 1.5, 1e-4);
    EXPECT_NEAR(max_volts, 10 * max1 + 1.5, 1e-4);
    EXPECT_NEAR(min_volts, 10 * min1 + 1.5, 1e-4);
    // The offset enters the RMS: a true RMS of the shifted window.
    const double vpc = float(10000 * 10 / 42660.0);
    const double high = 72 * vpc + 1.5, low = -28 * vpc + 1.5;
    EXPECT_NEAR(rms_volts, std::sqrt((100 * high * high + 100 * low * low) / 200), 1e-4);
    EXPECT_NEAR(period_seconds, 0.4, 1e-6);
}

TEST_F(Measure, every_result_is_rewritten_by_each_call) {
    load({"four", {{100, 50}, {200, 100}, {100, 100}, {200, 100}, {100, 150}}});
    measure_sweep();
    ASSERT_GT(frequency_hz, 0);
    load({"flat", {{128, 500}}});
    measure_sweep();
    EXPECT_EQ(frequency_hz, 0);
    EXPECT_EQ(period_seconds, 0);
    EXPECT_EQ(rms_volts, 0);
    EXPECT_EQ(mean_volts, 0);
    EXPECT_EQ(max_volts, 0);
    EXPECT_EQ(min_volts, 0);
}

TEST_F(Measure, a_sweep_at_either_end_of_the_scale_is_marked_clipped_there) {
    struct {
        const char *name;
        std::vector<Stretch> runs;
        int high, low;
    } cases[] = {
        {"within", {{1, 100}, {254, 100}, {1, 100}}, 0, 0},
        {"top", {{100, 100}, {255, 100}, {100, 100}}, 1, 0},
        {"bottom", {{0, 100}, {200, 100}, {0, 100}}, 0, 1},
        {"both", {{0, 100}, {255, 100}, {0, 100}}, 1, 1},
        // A level beyond the range: the other extreme is the same end, a bound from beyond.
        {"wholly above the top", {{255, 300}}, 1, 2},
        {"wholly below the bottom", {{0, 300}}, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load({c.name, c.runs});
        state.gain_cal = 200; // the raw samples decide, whatever the calibration makes of them
        measure_sweep();
        EXPECT_EQ(clipped_high, c.high);
        EXPECT_EQ(clipped_low, c.low);
    }
}

// A sampled 8-bit sine at three time bases reads its frequency within 0.5%.
TEST_F(Measure, sine_frequency_within_half_a_percent_at_three_time_bases) {
    struct {
        int timebase;
        float interval; // seconds per sample
        double hz;
    } cases[] = {{9, 0.002f, 4.7}, {13, 100e-6f, 137.0}, {16, 10e-6f, 1234.0}};
    const double pi = std::acos(-1.0);
    for (auto c : cases) {
        SCOPED_TRACE(c.timebase);
        reset_instrument_state();
        state.sample_buffer = buffer.data();
        state.timebase_index = int16_t(c.timebase);
        sample_interval[c.timebase] = c.interval;
        for (int i = 0; i < 500; ++i)
            buffer[i] =
                uint8_t(std::lround(128 + 90 * std::sin(2 * pi * c.hz * i * c.interval + 1)));
        measure_sweep();
        EXPECT_NEAR(frequency_hz, c.hz, 0.005 * c.hz);
        EXPECT_NEAR(period_seconds * frequency_hz, 1.0, 1e-6);
        EXPECT_NEAR(rms_volts, 90 / std::sqrt(2.0) * 10000 / 42660.0, 0.01 * 90 * 10000 / 42660.0);
    }
}

// Gaussian noise of up to a tenth of the signal's peak-to-peak (RMS) on a sine: no crossing is
// added or lost, so the frequency reads within 1.5% (an added or lost half period would move
// it by 5% or more) and the RMS within 2% of the noisy signal's own.
TEST_F(Measure, noise_adds_no_crossings) {
    struct {
        double periods; // in 500 samples
        double noise;   // RMS, as a fraction of the peak-to-peak
        int amplitude;  // counts
    } cases[] = {{10, 0.05, 90}, {10, 0.1, 90}, {19.3, 0.1, 60}, {40, 0.1, 90}, {6.5, 0.1, 20}};
    const double pi = std::acos(-1.0);
    std::mt19937 rng(12);
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.periods << " periods, noise " << c.noise);
        std::normal_distribution<double> noise(0, c.noise * 2 * c.amplitude);
        std::uniform_real_distribution<double> phase(0, 2 * pi);
        for (int sweep = 0; sweep < 20; ++sweep) {
            const double start = phase(rng);
            double sum_squares = 0;
            for (int i = 0; i < 500; ++i) {
                const double v =
                    c.amplitude * std::sin(2 * pi * c.periods * i / 500 + start) + noise(rng);
                buffer[i] = uint8_t(std::clamp(std::lround(128 + v), 0L, 255L));
                sum_squares += double(buffer[i] - 128) * (buffer[i] - 128);
            }
            state.sweep_request = 500;
            measure_sweep();
            const double hz = c.periods / (500 * 0.002);
            ASSERT_NEAR(frequency_hz, hz, 0.015 * hz) << "sweep " << sweep;
            const double vpc = float(10000 / 42660.0);
            ASSERT_NEAR(rms_volts, std::sqrt(sum_squares / 500) * vpc, 0.02 * c.amplitude * vpc);
        }
    }
}

// Above a quarter of the sample rate a half period is under 2 samples. Up to about a third of
// the rate every sample sequence still shows each half period, and the frequency reads true;
// nearer half the rate some half periods leave no sample beyond the crossing levels, and the
// frequency must read unknown (0) rather than a lower one. Sine, triangle and square, at many
// phases.
TEST_F(Measure, a_signal_above_a_quarter_of_the_sample_rate_reads_true_or_unknown) {
    struct {
        double rate; // cycles per sample
        bool known;  // must read a frequency
    } cases[] = {{0.26, true}, {0.3, true},   {0.35, true},
                 {0.4, false}, {0.44, false}, {0.47, false}};
    const double pi = std::acos(-1.0);
    for (const char *shape : {"sine", "triangle", "square"})
        for (auto c : cases) {
            SCOPED_TRACE(testing::Message() << shape << " at " << c.rate);
            int known = 0;
            for (int phase = 0; phase < 16; ++phase) {
                for (int i = 0; i < 500; ++i) {
                    const double x = c.rate * i + phase / 16.0, f = x - std::floor(x);
                    const double v = shape[1] == 'i'   ? std::sin(2 * pi * x)
                                     : shape[1] == 'q' ? (f < 0.5 ? 1 : -1)
                                                       : (f < 0.5 ? 4 * f - 1 : 3 - 4 * f);
                    buffer[i] = uint8_t(std::lround(128 + 90 * v));
                }
                state.sweep_request = 500;
                measure_sweep();
                if (frequency_hz == 0) continue;
                ++known;
                EXPECT_NEAR(frequency_hz * 0.002, c.rate, 0.002 * c.rate) << "phase " << phase;
                EXPECT_NEAR(period_seconds * frequency_hz, 1.0, 1e-6);
            }
            if (c.known || shape[1] == 'q') {
                EXPECT_EQ(known, 16);
            }
        }
}

// Noise of two fifths of the amplitude (RMS) on a small sine adds crossings in many sweeps. The
// crossings then no longer follow one period, and the frequency reads unknown (0) rather than
// a wrong one; a sweep whose crossings do follow it reads true.
TEST_F(Measure, crossings_that_follow_no_one_period_give_no_frequency) {
    const double pi = std::acos(-1.0);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 8);
    int known = 0;
    for (int sweep = 0; sweep < 60; ++sweep) {
        for (int i = 0; i < 500; ++i)
            buffer[i] = uint8_t(std::lround(128 + 20 * std::sin(2 * pi * i / 25.0) + noise(rng)));
        state.sweep_request = 500;
        measure_sweep();
        if (frequency_hz == 0) continue;
        ++known;
        EXPECT_NEAR(frequency_hz, 20.0, 0.02 * 20) << "sweep " << sweep;
    }
    EXPECT_GT(known, 0);
}

} // namespace
