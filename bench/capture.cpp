// How true the block captures are on this machine: the machine's own stalls (a bare loop that
// only reads the clock), then at every block time base of the calibrated simulated adapter
// the share of sweeps of a sine that lie within 2 converter steps of a fitted sine, samples
// repaired and captures retaken a second, and sweeps a second; idle, and again with half the
// processors kept busy. Figures only; bench/run puts them in its table.
#include "platform/ports/simulated_port.h"
#include "platform/system/clock.h"
#include "platform/system/realtime.h"
#include "vstldrv/calibration.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/service.h"
#include "tests/support/sine_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> buffer(65536);

uint16_t call(int fn, int al = 0, int bx = 0) {
    ServiceRegs r;
    r.ax = uint16_t(fn << 8 | (al & 0xFF));
    r.bx = uint16_t(bx);
    service_call(&r, nullptr, 0);
    return r.ax;
}

// Stalls of more than 2 us that a loop reading only the clock sees in `seconds`, at the
// capture's own scheduling.
void report_machine_stalls(double seconds) {
    std::vector<int64_t> stalls;
    std::thread([&] {
        RealtimeSaved saved = realtime_enter(40);
        int64_t start = monotonic_ns(), last = start, end = start + int64_t(seconds * 1e9);
        while (last < end) {
            int64_t now = monotonic_ns();
            if (now - last > 2000) stalls.push_back(now - last);
            last = now;
        }
        realtime_leave(saved);
    }).join();
    std::sort(stalls.begin(), stalls.end());
    auto at = [&](double q) {
        return stalls.empty() ? 0.0 : stalls[size_t(q * double(stalls.size() - 1))] / 1000.0;
    };
    size_t over_100 =
        size_t(std::count_if(stalls.begin(), stalls.end(), [](int64_t s) { return s > 100000; }));
    std::printf("machine stalls: %.0f a second over 2 us; median %.1f us, p99 %.1f us, "
                "max %.1f us; %.1f a second over 100 us\n",
                double(stalls.size()) / seconds, at(0.5), at(0.99), at(1.0),
                double(over_100) / seconds);
}

// Sweeps of 500 samples of a sine with 5 periods a sweep at time base `index`, for at least
// `seconds` and 10 sweeps.
void report_time_base(int index, double seconds, const char *load) {
    DriverState &d = driver_state;
    GeneratorSettings g;
    g.vpp = 2;
    g.freq_hz = 5 / (500 * d.ns_per_sample[index] * 1e-9);
    port_ops = simulated_port_open(g, default_io_ns);
    port_init();
    std::lock_guard<std::mutex> hold(driver_lock);
    call(fn_set_range, 0, 4);
    call(fn_set_coupling, 0x80);
    call(fn_set_time_base, 0, index);
    call(fn_set_sweep_length, 0, 500);
    call(fn_set_trigger, 1, 0);
    CaptureCounters before = capture_counters;
    int sweeps = 0, true_sweeps = 0, called_true = 0, called_true_within = 0;
    double worst = 0, worst_called_true = 0;
    int64_t start = monotonic_ns();
    while (sweeps < 10 || monotonic_ns() - start < int64_t(seconds * 1e9)) {
        call(fn_start_sweep, 1, 0);
        double w = worst_from_fitted_sine(d.buffer, 500, 100);
        true_sweeps += w <= 2.0;
        worst = std::fmax(worst, w);
        sweeps++;
        // The instrument measures only the sweeps the driver calls true.
        if (call(fn_query, query_sweep_unsound) == 0) {
            called_true++;
            called_true_within += w <= 2.0;
            worst_called_true = std::fmax(worst_called_true, w);
        }
    }
    double elapsed = double(monotonic_ns() - start) * 1e-9;
    std::printf("time base %d (%d us/div, %s): %d sweeps, %.1f %% within 2 steps (worst %.1f), "
                "%.1f sweeps/s, %.0f samples repaired/s, %.1f captures retaken/s, "
                "%.1f given out with a long gap/s; of the %d the driver calls true, %.1f %% "
                "within 2 steps (worst %.1f)\n",
                index, d.tb_us_per_div[index], load, sweeps, 100.0 * true_sweeps / sweeps, worst,
                sweeps / elapsed,
                double(capture_counters.samples_repaired - before.samples_repaired) / elapsed,
                double(capture_counters.retaken - before.retaken) / elapsed,
                double(capture_counters.delivered_unsound - before.delivered_unsound) / elapsed,
                called_true, called_true ? 100.0 * called_true_within / called_true : 0.0,
                worst_called_true);
}

} // namespace

int main() {
    report_machine_stalls(2.0);
    driver_state = DriverState{};
    driver_state.buffer = buffer.data();
    driver_state.buffer_size = 27680;
    port_ops = simulated_port_open(GeneratorSettings{}, default_io_ns);
    port_init();
    if (calibrate_time_bases() != 0) {
        std::printf("calibration failed\n");
        return 1;
    }
    std::printf("fastest time base: index %d, %d us/div, %d ns a sample\n",
                driver_state.max_tb_index, driver_state.tb_us_per_div[driver_state.max_tb_index],
                driver_state.ns_per_sample[driver_state.max_tb_index]);
    // The label of the fastest time base over several calibrations, as over driver starts.
    int lo = driver_state.ns_per_sample[driver_state.max_tb_index], hi = lo;
    for (int k = 0; k < 5; ++k) {
        DriverState fresh;
        for (int i = 0; i < driver_tb_count; ++i)
            driver_state.tb_us_per_div[i] = fresh.tb_us_per_div[i];
        if (calibrate_time_bases() != 0) break;
        int ns = driver_state.ns_per_sample[driver_state.max_tb_index];
        lo = std::min(lo, ns);
        hi = std::max(hi, ns);
    }
    std::printf("fastest interval over 6 calibrations: %d .. %d ns (spread %.2f %%)\n", lo, hi,
                100.0 * (hi - lo) / lo);
    for (int i = first_loop_tb_index; i <= driver_state.max_tb_index; ++i)
        report_time_base(i, 1.0, "idle");
    // As the instrument runs the driver: its tick timer going beside the captures.
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        call(fn_start_tick_timer);
    }
    report_time_base(driver_state.max_tb_index, 1.0, "tick running");
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        call(fn_stop_tick_timer);
    }
    // Half the processors kept busy by ordinary threads, as a build beside the instrument.
    std::atomic<int> stop{0};
    std::vector<std::thread> busy;
    unsigned n = std::max(1u, std::thread::hardware_concurrency() / 2);
    for (unsigned k = 0; k < n; ++k)
        busy.emplace_back([&] {
            volatile unsigned x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    std::printf("with %u processors busy\n", n);
    for (int i = first_loop_tb_index; i <= driver_state.max_tb_index; ++i)
        report_time_base(i, 1.0, "half busy");
    stop = 1;
    for (auto &t : busy) t.join();
    return 0;
}
