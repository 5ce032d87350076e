// The tick thread on the real clock: one tick a millisecond, none lost behind the lock,
// none after the stop.
#include "tests/vstldrv/engine/engine_fixture.h"
#include "tests/vstldrv/port/fake_port.h"
#include "vstldrv/sampling_engine.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> wakeups{0};
void count_wakeup(int64_t, int) {
    wakeups++;
}

TEST(TickThread, counts_every_millisecond_even_behind_the_lock_and_stops_dead) {
    reset_driver();
    use_fake_port();
    clock_ops = &system_clock;
    call(fn_set_time_base, 1, 100); // loop mode: the tick only counts
    tick_set_observer(count_wakeup);
    auto t0 = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        tick_start();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> hold(driver_lock); // a long service call
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    uint16_t counted;
    double elapsed_ms;
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        elapsed_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        counted = driver_state.ms_counter;
        tick_stop();
    }
    // Every millisecond since the thread started, the 60 behind the lock included; the
    // thread's own start may take a few.
    EXPECT_LE(counted, elapsed_ms + 1.0);
    EXPECT_GE(counted, elapsed_ms - 10.0);
    EXPECT_GT(wakeups.load(), 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(driver_state.ms_counter, counted);
    tick_set_observer(nullptr);
}

} // namespace
