// Accuracy of the whole chain: a sine from the simulated adapter, captured in the driver's
// block sweeps in this process, measured and transformed by the instrument. The frequency
// must read true within 0.5 % and the spectrum must peak at the sine's bin.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "in_process_link.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/startup.h"
#include "vistrel/dsp/readings.h"

namespace {

// A clock that moves 10 ns with every reading and jumps to a wait's deadline: a block capture
// spins on it through its paced deadlines as on a real machine, so the simulated adapter
// converts at the intervals the driver publishes. (On a clock that moves a microsecond a
// reading, each of a sample's four port accesses costs a microsecond or two, and the capture
// at 250 us/div, 5 us a sample, falls behind its pace.)
int64_t clock_now = 0;
int64_t clock_read() {
    return clock_now += 10;
}
void clock_sleep_until(int64_t when) {
    if (when > clock_now) clock_now = when;
}
LocalTime clock_local() {
    return LocalTime{2001, 3, 3, 14, 5, 9};
}
const ClockOps fine_clock = {clock_read, clock_sleep_until, clock_local};

// One millisecond of the driver's time: the clock moves on and the tick runs.
void tick() {
    clock_now += 1000000;
    run_ticks(1);
}

int no_key() {
    tick();
    return 0;
}
int read_space() {
    return ' ';
}
int peek_nothing() {
    return 0;
}
const KeyOps no_keys = {no_key, read_space, peek_nothing};

struct Case {
    int timebase_index; // a block time base
    double freq_hz;
    int bin; // freq_hz * 256 * seconds per sample
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << "time base " << c.timebase_index << ", " << c.freq_hz << " Hz, bin " << c.bin;
}

class Accuracy : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        clock_ops = &fine_clock;
        key_ops = &no_keys;
        switch_pending = 0;
        std::string freq = "--freq=" + std::to_string(GetParam().freq_hz);
        const char *generator[] = {"--signal=sine", freq.c_str(), "--vpp=8"};
        ASSERT_EQ(in_process_driver_start(generator, 3), 0);
        StartOptions options;
        start_instrument(options);
    }
    void TearDown() override {
        shut_down_instrument();
        in_process_driver_stop();
        clock_ops = &system_clock;
        key_ops = nullptr;
    }

    // Steps until a sweep is processed (measured, or its spectrum computed).
    bool sweep_processed(int limit) {
        for (int i = 0; i < limit; ++i) {
            acquire_step();
            if (state.sweep_state == -1) return true;
            tick();
        }
        return false;
    }
};

TEST_P(Accuracy, sine_reads_its_frequency_and_peaks_at_its_bin) {
    const Case c = GetParam();
    ASSERT_GE(c.timebase_index, state.timebase_fast);
    ASSERT_LE(c.timebase_index, state.timebase_max);
    const double seconds_per_sample = sample_interval[c.timebase_index];
    ASSERT_NEAR(c.freq_hz * 256 * seconds_per_sample, c.bin, 1e-6) << "the case's own bin";

    state.vdiv_index = 2; // 2 V/div: the 8 V p-p sine spans four of the six divisions
    set_range(state.channel, state.vdiv_index);
    state.timebase_index = int16_t(c.timebase_index);
    set_time_base(state.timebase_index);
    state.restart_sweep = 1;
    ASSERT_TRUE(sweep_processed(100));
    EXPECT_EQ(state.received, 500);
    EXPECT_NEAR(frequency_hz, c.freq_hz, 0.005 * c.freq_hz);

    // The spectrum display takes over after the hold-off and asks for its longer sweep.
    dispatch_key('F');
    for (int i = 0; i < 200 && !state.spectrum_mode; ++i) {
        tick();
        acquire_step();
    }
    ASSERT_EQ(state.spectrum_mode, 1);
    ASSERT_TRUE(sweep_processed(100));
    EXPECT_EQ(state.sweep_request, 1025);
    int peak = 0;
    for (int k = 1; k < spectrum_bins; ++k)
        if (spectrum_db[k] > spectrum_db[peak]) peak = k;
    EXPECT_EQ(peak, c.bin);
}

// 5 ms, 1 ms and 250 us per division: 100, 20 and 5 us per sample. Bin k lies at
// k / (256 T); these put 51, 28 and 13 samples in a period.
INSTANTIATE_TEST_SUITE_P(block_time_bases, Accuracy,
                         ::testing::Values(Case{13, 195.3125, 5}, Case{15, 1757.8125, 9},
                                           Case{17, 15625.0, 20}));

} // namespace
