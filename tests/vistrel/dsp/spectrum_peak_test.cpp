// The strongest line of a computed spectrum, placed between bins.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/fft.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"
#include "vistrel/dsp/spectrum_peak.h"

namespace {

TEST(SpectrumPeak, tone_between_bins_is_placed_within_a_tenth_of_a_bin) {
    if (!work_cplx) dsp_buffers_alloc();
    reset_instrument_state();
    std::vector<uint8_t> buffer(1045, 128);
    state.sample_buffer = buffer.data();
    state.sample_buffer_bytes = uint32_t(buffer.size());
    state.sweep_request = 1025;
    averaging = 0;
    const double pi = std::acos(-1.0);
    // The lowest ones share their bins with their mirror images below 0 Hz, the highest with
    // theirs above half the sample rate: the sweep places them.
    for (double bins : {0.8, 1.2, 1.5, 2.3, 3.45, 5.5, 12.25, 20.37, 47.8, 63.5, 101.13, 120.9,
                        125.6, 126.4, 126.8, 127.3}) {
        for (int amplitude : {20, 110}) {
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] =
                    uint8_t(std::lround(128 + amplitude * std::sin(2 * pi * bins * i / 256 + 0.3)));
            compute_spectrum();
            SpectrumPeak p = find_spectrum_peak(spectrum_db, spectrum_bins, buffer.data(), 1025);
            ASSERT_GE(p.bin, 1);
            EXPECT_NEAR(p.position, bins, 0.1) << "amplitude " << amplitude << ", tone at " << bins;
            EXPECT_GE(p.level_db, spectrum_db[p.bin] - 0.01) << "tone at " << bins;
        }
    }
}

// Where no bin stands above its neighbours there is no line to name (the Peak readout is
// blank): a falling spectrum, or one flat at the floor with or without the mean in bin 0.
// A line's top spread evenly over two bins is still one, between them.
TEST(SpectrumPeak, a_spectrum_with_no_bin_above_its_neighbours_has_no_peak) {
    std::vector<float> falling(128), floor(128, -130.0f), floor_and_mean(128, -130.0f),
        flat_top(128, -130.0f), last_bin_level(128, -130.0f);
    for (int k = 0; k < 128; ++k) falling[size_t(k)] = k == 0 ? 10.0f : float(-k);
    floor_and_mean[0] = 20.0f;
    flat_top[40] = flat_top[41] = -20.0f;
    last_bin_level[126] = last_bin_level[127] = -50.0f;
    struct {
        const char *what;
        const std::vector<float> &db;
        int bin;
        double position;
    } cases[] = {
        {"falling from the mean", falling, -1, 0},
        {"flat at the floor", floor, -1, 0},
        {"flat at the floor beside the mean", floor_and_mean, -1, 0},
        {"a line's top over two bins", flat_top, 40, 40.5},
        {"a line's top over the two highest bins", last_bin_level, 126, 126.5},
    };
    for (const auto &c : cases) {
        const SpectrumPeak p = find_spectrum_peak(c.db.data(), 128);
        EXPECT_EQ(p.bin, c.bin) << c.what;
        if (c.bin >= 0) {
            EXPECT_NEAR(p.position, c.position, 1e-9) << c.what;
        }
    }
}

} // namespace
