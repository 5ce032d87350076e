// Block sweeps of a sine from the simulated adapter on a machine that stalls the capture as
// a virtual machine does: 20 to 30 us every millisecond and 100 us now and then. Every sweep
// given out must be the sine, within 2 converter steps of a fitted one, at every block pace.
#include "platform/ports/simulated_port.h"
#include "platform/system/clock.h"
#include "tests/support/sine_fit.h"
#include "tests/vstldrv/engine/engine_fixture.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/sampling_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// A clock that moves 30 ns a reading (what a reading costs) and jumps to a wait's deadline;
// once a millisecond the machine takes the processor away for 20 to 30 us, every seventh time
// for 100 us, at whatever reading that millisecond ends on.
struct StallingClock {
    int64_t now = 0;
    int64_t next_stall = 1000000;
    unsigned stalls = 0;
};
StallingClock machine;

void maybe_stall() {
    while (machine.now >= machine.next_stall) {
        unsigned n = machine.stalls++;
        machine.now += n % 7 == 6 ? 100000 : 20000 + int64_t(n * 2654435761u % 10001);
        machine.next_stall += 1000000;
    }
}
int64_t stalling_now() {
    machine.now += 30;
    maybe_stall();
    return machine.now;
}
void stalling_sleep(int64_t when) {
    if (when > machine.now) machine.now = when;
    maybe_stall();
}
LocalTime fixed_local() {
    return LocalTime{};
}
const ClockOps stalling_clock = {stalling_now, stalling_sleep, fixed_local};

struct Case {
    const char *name;
    int64_t pace_ns;
    double periods; // in a sweep of 500
    int triggered;
    double worst = 2.0; // counts from the fitted sine
};

TEST(StalledCapture, every_sweep_is_the_sine_within_two_steps) {
    const Case cases[] = {
        {"100 us a sample", 100000, 5, 0},
        {"20 us a sample", 20000, 5, 1},
        // A 10 ms sweep meets a 100 us stall every time, taken again or not: five slots of a
        // sine with 29 samples a period are bridged within about 2 counts, not better.
        {"20 us, 17 periods", 20000, 17, 0, 2.5},
        {"5 us a sample", 5000, 5, 1},
        {"4.4 us, the fastest", 4400, 4, 0},
        {"4.4 us, triggered", 4400, 10, 1},
    };
    for (const Case &c : cases) {
        reset_driver(2000);
        machine = StallingClock{};
        clock_ops = &stalling_clock;
        GeneratorSettings g;
        g.signal = signal_sine;
        g.vpp = 2;
        g.freq_hz = c.periods / (500 * c.pace_ns * 1e-9);
        port_ops = simulated_port_open(g, default_io_ns);
        port_init();
        call(fn_set_range, 0, 4); // 500 mV/div: the sine spans 170 counts
        call(fn_set_coupling, 0x80);
        full_speed_pace_ns = c.pace_ns == 4400 ? 4400 : 0;
        call(fn_set_time_base, 1, c.pace_ns == 4400 ? 1 : int(capture_loops_for(c.pace_ns)));
        call(fn_set_sweep_length, 0, 500);
        call(fn_set_trigger, c.triggered, 0);
        capture_counters = CaptureCounters{};
        double worst = 0;
        for (int sweep = 0; sweep < 12; ++sweep) {
            call(fn_start_sweep, c.triggered, 0);
            ASSERT_EQ(call(fn_get_state), 1);
            // Bridged, so true (a triggered sweep that a stall started late is not where its
            // trigger put it, and may be given out so).
            if (!c.triggered) {
                EXPECT_EQ(call(fn_query, query_sweep_unsound), 0) << c.name << ", sweep " << sweep;
            }
            worst =
                std::fmax(worst, worst_from_fitted_sine(driver_state.buffer, 500, 500 / c.periods));
        }
        EXPECT_LE(worst, c.worst) << c.name;
        EXPECT_GT(machine.stalls, 0u) << c.name;
        EXPECT_GT(capture_counters.samples_repaired, 0u) << c.name;
    }
    full_speed_pace_ns = 0;
    clock_ops = &system_clock;
    port_ops = nullptr;
}

// A machine that takes 2 ms away from the first capture, once (too long a gap to give out,
// even from a period away: it is taken again), and a key that comes while the retake waits for
// its trigger.
int64_t long_stall_now() {
    machine.now += 30;
    if (machine.stalls == 0 && machine.now >= machine.next_stall) {
        machine.stalls++;
        machine.now += 2000000;
    }
    if (capture_counters.retaken > 0) key_pending = 1;
    return machine.now;
}
void long_stall_sleep(int64_t when) {
    if (when > machine.now) machine.now = when;
    long_stall_now();
}
const ClockOps long_stall_clock = {long_stall_now, long_stall_sleep, fixed_local};

TEST(StalledCapture, a_key_during_a_retake_gives_out_the_triggered_sweep_before_it) {
    reset_driver(2000);
    machine = StallingClock{};
    machine.next_stall = 6000000; // in the middle of the first capture
    capture_counters = CaptureCounters{};
    key_pending = 0;
    clock_ops = &long_stall_clock;
    GeneratorSettings g;
    g.signal = signal_sine;
    g.vpp = 2;
    g.freq_hz = 5.25 / (500 * 20000 * 1e-9); // a retake at once would start a quarter off
    port_ops = simulated_port_open(g, default_io_ns);
    port_init();
    call(fn_set_range, 0, 4);
    call(fn_set_coupling, 0x80);
    call(fn_set_time_base, 1, int(capture_loops_for(20000)));
    call(fn_set_sweep_length, 0, 500);
    call(fn_set_trigger, 1, 0);
    call(fn_start_sweep, 1, 0);
    key_pending = 0;
    ASSERT_EQ(call(fn_get_state), 1);
    EXPECT_EQ(capture_counters.retaken, 1u);
    // It is the one with the gap: the instrument is told so.
    EXPECT_EQ(call(fn_query, query_sweep_unsound), 1);
    // The sweep starts at the level on the rising slope, as its trigger set it.
    const uint8_t *b = driver_state.buffer;
    EXPECT_NEAR(b[0], 128, 8);
    EXPECT_GT(b[10], b[0] + 20);
    clock_ops = &system_clock;
    port_ops = nullptr;
}

} // namespace
