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

TEST(SpectrumPeak, flat_spectrum_has_no_peak) {
    std::vector<float> db(128, -40.0f);
    db[0] = 10.0f; // the mean alone
    for (int k = 1; k < 128; ++k) db[k] = float(-k);
    EXPECT_EQ(find_spectrum_peak(db.data(), 128).bin, -1);
}

} // namespace
