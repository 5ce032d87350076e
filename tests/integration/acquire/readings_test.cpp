// Readings of block sweeps in every DSP mode and with noise added by the simulated adapter:
// the frequency and the RMS read what the generator makes, whatever the trace shows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "in_process_link.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/startup.h"
#include "vistrel/dsp/readings.h"

namespace {

// A clock that moves 10 ns a reading and jumps to a wait's deadline, so that block captures
// convert at the intervals the driver publishes.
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

int no_key() {
    clock_now += 1000000;
    run_ticks(1);
    return 0;
}
int read_space() {
    return ' ';
}
int peek_nothing() {
    return 0;
}
const KeyOps no_keys = {no_key, read_space, peek_nothing};

TEST(readings, right_in_every_dsp_mode_and_with_noise) {
    struct {
        int timebase_index; // a block time base
        double hz;
        int dsp_mode;
        double noise; // volts RMS on a sine of 8 V peak to peak
    } cases[] = {
        {15, 1000, 0, 0},   {15, 1000, 1, 0},   {15, 1000, 2, 0},  {15, 1000, 3, 0},
        {15, 1000, 4, 0},   {14, 700, 2, 0},    {17, 9000, 4, 0},  {15, 1000, 0, 0.4},
        {15, 1000, 4, 0.4}, {15, 1000, 2, 0.8}, {13, 180, 3, 0.8}, {16, 2500, 1, 0.8},
    };
    clock_ops = &fine_clock;
    key_ops = &no_keys;
    switch_pending = 0;
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "time base " << c.timebase_index << ", " << c.hz
                                        << " Hz, DSP mode " << c.dsp_mode << ", noise " << c.noise);
        const std::string freq = "--freq=" + std::to_string(c.hz);
        const std::string noise = "--noise=" + std::to_string(c.noise);
        const char *generator[] = {"--signal=sine", freq.c_str(), "--vpp=8", noise.c_str()};
        ASSERT_EQ(in_process_driver_start(generator, 4), 0);
        StartOptions options;
        start_instrument(options);
        state.vdiv_index = 2; // 2 V/div: the sine spans four of the six divisions
        set_range(state.channel, state.vdiv_index);
        state.timebase_index = int16_t(c.timebase_index);
        set_time_base(state.timebase_index);
        state.dsp_mode = int16_t(c.dsp_mode);
        for (int sweep = 0; sweep < 3; ++sweep) {
            state.restart_sweep = 1;
            state.sweep_state = 2;
            int steps = 0;
            do {
                acquire_step();
                no_key();
            } while (state.sweep_state != -1 && ++steps < 100);
            ASSERT_EQ(state.sweep_state, -1);
            EXPECT_NEAR(frequency_hz, c.hz, 0.01 * c.hz) << "sweep " << sweep;
            // (4 V)^2 / 2 + noise^2; one sweep's noise reads a few per cent either way.
            const double rms = std::sqrt(8.0 + c.noise * c.noise);
            EXPECT_NEAR(rms_volts, rms, (c.noise > 0 ? 0.06 : 0.01) * rms) << "sweep " << sweep;
        }
        shut_down_instrument();
        in_process_driver_stop();
    }
    clock_ops = &system_clock;
    key_ops = nullptr;
}

} // namespace
