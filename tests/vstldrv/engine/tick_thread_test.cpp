// The tick on the real clock: one millisecond counted for every millisecond, none lost behind
// the lock, none after the stop; the thread wakes at the sample periods of a tick-mode sweep
// and not while nothing is sampled; a source whose samples carry their own time is woken for
// in batches and gives the same sweep.
#include "tests/vstldrv/engine/engine_fixture.h"
#include "tests/vstldrv/port/fake_port.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/source_ops.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> wakeups{0};
void count_wakeup(int64_t, int) {
    wakeups++;
}

uint16_t locked_call(int fn, int al = 0, int bx = 0) {
    std::lock_guard<std::mutex> hold(driver_lock);
    return call(fn, al, bx);
}

// A tick-mode sweep of length samples, ms_per_sample apart, started on the real clock with
// its wake-ups counted.
void start_counted_tick_sweep(int ms_per_sample, int length) {
    locked_call(fn_set_time_base, 2, ms_per_sample);
    locked_call(fn_set_sweep_length, 0, length);
    wakeups = 0;
    tick_set_observer(count_wakeup);
    locked_call(fn_start_tick_timer);
    locked_call(fn_start_sweep, 0, 0);
}

TEST(TickThread, counts_every_millisecond_even_behind_the_lock_and_stops_dead) {
    reset_driver();
    use_fake_port();
    clock_ops = &system_clock;
    locked_call(fn_set_time_base, 1, 100); // loop mode: the tick only counts
    wakeups = 0;
    tick_set_observer(count_wakeup);
    auto t0 = std::chrono::steady_clock::now();
    locked_call(fn_start_tick_timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> hold(driver_lock); // a long service call
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    uint16_t counted;
    double elapsed_ms;
    int woken = wakeups.load(); // the stop itself wakes the thread to end it
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        elapsed_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        counted = call(fn_read_ms_counter);
        call(fn_stop_tick_timer);
    }
    // Every millisecond since the thread started, the 60 behind the lock included; the
    // thread's own start may take a few.
    EXPECT_LE(counted, elapsed_ms + 1.0);
    EXPECT_GE(counted, elapsed_ms - 10.0);
    EXPECT_EQ(woken, 0); // nothing to sample: the counter alone needs no wake-up
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(locked_call(fn_read_ms_counter), counted);
    tick_set_observer(nullptr);
}

TEST(TickThread, wakes_once_a_sample_period_and_sleeps_once_the_sweep_is_complete) {
    reset_driver();
    use_fake_port();
    clock_ops = &system_clock;
    fake_script_samples(std::vector<int>(100, 0x40));
    start_counted_tick_sweep(5, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(locked_call(fn_get_state), 1);
    EXPECT_EQ(driver_state.write_count, 20);
    int during = wakeups.load();
    // 20 samples and the period that completes the sweep; a late wake-up may merge two.
    EXPECT_LE(during, 23);
    EXPECT_GE(during, 15);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakeups.load(), during);
    locked_call(fn_stop_tick_timer);
    tick_set_observer(nullptr);
}

// A stream's samples are its own whenever they are taken: the tick takes them every 20 ms,
// not every 2 ms, and the sweep holds the same samples in the same order.
TEST(TickThread, a_source_that_times_its_samples_is_taken_in_batches_with_the_same_sweep) {
    std::vector<int> script;
    for (int k = 0; k < 60; ++k) script.push_back(k * 4);
    std::vector<uint8_t> swept[2];
    int woken[2] = {0, 0};
    for (int batched = 0; batched < 2; ++batched) {
        reset_driver();
        use_fake_port();
        clock_ops = &system_clock;
        SourceOps ops = *source_ops;
        ops.tick_batch_ns = batched ? 20000000 : 0;
        const SourceOps *kept = source_ops;
        source_ops = &ops;
        fake_script_samples(script);
        start_counted_tick_sweep(2, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(250)); // no call meanwhile
        woken[batched] = wakeups.load();
        EXPECT_EQ(locked_call(fn_get_state), 1);
        swept[batched].assign(driver_state.buffer, driver_state.buffer + driver_state.write_count);
        locked_call(fn_stop_tick_timer);
        tick_set_observer(nullptr);
        source_ops = kept;
    }
    ASSERT_EQ(swept[0].size(), 50u);
    EXPECT_EQ(swept[1], swept[0]);
    EXPECT_GE(woken[0], 40); // 51 sample periods, a late wake-up may merge two
    EXPECT_LE(woken[1], 8);  // 51 periods in batches of 10
    EXPECT_GE(woken[1], 4);
}

} // namespace
