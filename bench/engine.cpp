// The sampling engine on the simulated adapter: the fastest time base, the sample interval
// every loop-mode time base really reaches against the published one, the tick's lateness
// and lost ticks, and the driver's processor use while a tick-mode sweep runs. The figures
// are printed first; Google Benchmark then times one conversion and one full-speed capture.
#include "platform/link/link_client.h"
#include "platform/ports/simulated_port.h"
#include "platform/system/realtime.h"
#include "platform/system/tick_timer.h"
#include "platform/system/clock.h"
#include "vstldrv/calibration.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/service.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "platform/ports/signal_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

void open_driver() {
    driver_state = DriverState{};
    driver_state.buffer = buffer.data();
    driver_state.buffer_size = 27680;
    port_ops = simulated_port_open(GeneratorSettings{}, default_io_ns);
    port_init();
}

void report_time_bases() {
    open_driver();
    if (calibrate_time_bases() != 0) {
        std::printf("calibration failed\n");
        return;
    }
    DriverState &d = driver_state;
    std::printf("Fastest time base on the simulated adapter (--io-ns=%d): index %d, %d us/div, "
                "%d ns/sample\n",
                default_io_ns, d.max_tb_index, d.tb_us_per_div[d.max_tb_index],
                d.ns_per_sample[d.max_tb_index]);
    std::printf("\n%5s %10s %14s %14s %9s\n", "index", "us/div", "ns_per_sample", "measured ns",
                "error %");
    static int64_t holds[2100];
    const int count = 1000;
    double worst = 0;
    for (int i = first_loop_tb_index; i <= d.max_tb_index; ++i) {
        std::lock_guard<std::mutex> hold(driver_lock);
        call(fn_set_time_base, 0, i);
        call(fn_set_sweep_length, 0, count);
        simulated_record_holds(holds, 2100);
        call(fn_start_sweep, 0, 0);
        int n = simulated_hold_count();
        simulated_record_holds(nullptr, 0);
        if (n < count / 2) continue;
        // The median interval between conversions of neighbouring slots: a deadline the
        // machine made the capture miss has no conversion and does not count.
        std::vector<int64_t> steps;
        for (int k = 2; k < n; ++k) {
            int64_t step = holds[k] - holds[k - 1];
            if (step < d.ns_per_sample[i] * 3 / 2) steps.push_back(step);
        }
        if (steps.empty()) continue;
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        double measured = double(steps[steps.size() / 2]);
        double error = (measured - d.ns_per_sample[i]) * 100.0 / d.ns_per_sample[i];
        worst = std::max(worst, error < 0 ? -error : error);
        std::printf("%5d %10d %14d %14.1f %+9.3f\n", i, d.tb_us_per_div[i], d.ns_per_sample[i],
                    measured, error);
    }
    std::printf("worst interval error %.3f %% (target 0.5 %%)\n", worst);
}

std::vector<int64_t> lateness;
std::atomic<int64_t> ticks_run{0};
std::atomic<int> catch_ups{0};
int64_t first_deadline = 0, last_deadline = 0;
int first_ticks = 0;

// Runs on the tick thread once it has run the wake-up's ticks; the deadline of a wake-up is
// about its clock reading less its lateness (the ticks take microseconds).
void observe(int64_t late_ns, int ticks) {
    int64_t deadline = monotonic_ns() - late_ns;
    if (lateness.empty()) {
        first_deadline = deadline;
        first_ticks = ticks;
    }
    last_deadline = deadline;
    if (lateness.size() < lateness.capacity()) lateness.push_back(late_ns);
    ticks_run += ticks;
    if (ticks > 1) catch_ups++;
}

double process_cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void report_tick(double seconds) {
    open_driver();
    lateness.clear();
    lateness.reserve(size_t(seconds * 1000) + 1000);
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        call(fn_set_time_base, 0, 10); // 50 ms/div: one sample every tick
        call(fn_set_sweep_length, 0, 27000);
        call(fn_start_sweep, 0, 0);
        call(fn_reset_ms_counter);
    }
    tick_set_observer(observe);
    double cpu0 = process_cpu_s();
    auto t0 = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        call(fn_start_tick_timer);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    uint16_t counted, stored;
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        call(fn_stop_tick_timer);
        counted = driver_state.ms_counter;
        stored = driver_state.write_count;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = process_cpu_s() - cpu0;
    tick_set_observer(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<int64_t> sorted = lateness;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) {
        if (sorted.empty()) return 0.0;
        size_t k = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
        return sorted[k] / 1000.0;
    };
    // Every millisecond between the first and the last deadline the thread saw must have run
    // one tick, and every tick run must have reached ms_counter.
    long expected = long((last_deadline - first_deadline + 500000) / 1000000) + first_ticks;
    std::printf("\nTick over %.2f s (%s scheduling): %zu wake-ups, %lld ticks run, "
                "ms_counter %u, %d late wake-ups caught up\n",
                wall, tick_thread_realtime() ? "real-time" : "normal", lateness.size(),
                (long long)ticks_run.load(), counted, catch_ups.load());
    std::printf("ticks lost: %ld (%ld milliseconds from first to last deadline, %lld ticks run, "
                "ms_counter %u)\n",
                std::max(expected - long(ticks_run.load()), expected - long(counted)), expected,
                (long long)ticks_run.load(), counted);
    std::printf("lateness: median %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us "
                "(target p99 <= 60 us)\n",
                pct(0.5), pct(0.99), pct(0.999), sorted.empty() ? 0.0 : sorted.back() / 1000.0);
    std::printf("tick-mode sweep: %u samples stored; driver CPU %.3f s of %.2f s = %.2f %% of "
                "one core (target <= 2 %%)\n\n",
                stored, cpu, wall, cpu * 100.0 / wall);
}

// Processor time of every thread of process pid so far, in seconds (from schedstat).
double daemon_cpu_s(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return -1;
    double total = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name + "/schedstat";
        FILE *f = std::fopen(path.c_str(), "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) total += double(ns) * 1e-9;
        std::fclose(f);
    }
    closedir(d);
    return total;
}

// The real daemon on the simulated adapter, a tick-mode sweep running, measured twice: with
// no client calls, and with a client polling get_state and read_samples every millisecond
// as the instrument's main loop does.
void report_daemon_cpu(double seconds) {
    char dir[] = "/tmp/vbench-XXXXXX";
    if (!mkdtemp(dir)) return;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(VSTLDRV_BIN, VSTLDRV_BIN, "--foreground", "--sim", (char *)nullptr);
        _exit(127);
    }
    std::string socket_path = std::string(dir) + "/vstldrv/int78";
    bool up = false;
    for (int k = 0; k < 2000 && !up; ++k) {
        LinkConnection c;
        if (link_open(&c, socket_path.c_str()) == 0) {
            link_close(&c);
            up = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    reset_instrument_state();
    driver_link = &socket_link;
    if (up && presence() == 0 && query() == 0) {
        start_tick_timer();
        set_time_base(10);
        set_trigger(0, 0);
        set_sweep_length(26999);
        start_sweep_free();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double c0 = daemon_cpu_s(pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double quiet = (daemon_cpu_s(pid) - c0) * 100.0 / seconds;
        static uint8_t samples[27000];
        unsigned got = 0;
        long polls = 0;
        c0 = daemon_cpu_s(pid);
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
            get_state();
            got += read_samples(samples, sizeof samples);
            polls++;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double polled = (daemon_cpu_s(pid) - c0) * 100.0 / wall;
        stop_tick_timer();
        std::printf("vstldrv daemon, tick-mode sweep at 1 ms a sample: %.2f %% of one core with no "
                    "calls; %.2f %% with a client polling (%ld polls, %u samples read in %.1f s)"
                    "\n\n",
                    quiet, polled, polls, got, wall);
    } else {
        std::printf("vstldrv daemon did not start\n\n");
    }
    socket_link.close();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}

double thread_cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// What waking at a rate costs on this machine by itself: the floor under the driver's
// figures (1 kHz, the old tick; 500 a second, a sample every 2 ms at 100 ms/div; one every
// 200 ms, a sample at 10 s/div), and how late such a thread wakes, the floor under the
// tick's lateness.
void report_wakeup_floor(double seconds) {
    for (double rate : {1000.0, 500.0, 5.0}) {
        double result = -1;
        std::vector<int64_t> late;
        late.reserve(size_t(seconds * rate) + 1);
        std::thread([&] {
            RealtimeSaved saved = realtime_enter(50);
            TickTimer timer;
            if (tick_timer_open(&timer, int64_t(1e9 / rate)) != 0) return;
            double c0 = thread_cpu_s();
            for (int k = 0; k < int(seconds * rate);) {
                int64_t ns = 0;
                int n = tick_timer_wait(&timer, &ns);
                if (n < 0) break;
                k += n;
                late.push_back(ns);
            }
            result = (thread_cpu_s() - c0) * 100 / seconds;
            tick_timer_close(&timer);
            realtime_leave(saved);
        }).join();
        std::printf("floor: a thread that only wakes %g times a second uses %.3f %% of one core "
                    "here\n",
                    rate, result);
        if (rate == 1000.0 && !late.empty()) {
            std::sort(late.begin(), late.end());
            std::printf("floor: such a thread wakes late by median %.1f us, p99 %.1f us\n",
                        late[late.size() / 2] / 1e3, late[late.size() * 99 / 100] / 1e3);
        }
    }
    std::printf("\n");
}

// A trigger wait that never fires (a steady signal, a level it never reaches), ended by a
// key after `seconds`: the processor time of the thread that waits, at the slowest block
// time base (it sleeps between checks) and at the fastest (it spins, as it must).
void report_trigger_wait(double seconds) {
    GeneratorSettings g;
    g.signal = signal_dc;
    for (int fastest : {0, 1}) {
        open_driver();
        port_ops = simulated_port_open(g, default_io_ns);
        port_init();
        if (calibrate_time_bases() != 0) return;
        int index = fastest ? driver_state.max_tb_index : first_loop_tb_index;
        double cpu = 0, wall = 0;
        key_pending = 0;
        std::thread waiter([&] {
            std::lock_guard<std::mutex> hold(driver_lock);
            call(fn_set_time_base, 0, index);
            call(fn_set_trigger, 1, 90);
            call(fn_set_sweep_length, 0, 1000);
            double c0 = thread_cpu_s();
            auto t0 = std::chrono::steady_clock::now();
            call(fn_start_sweep, 1, 0);
            cpu = thread_cpu_s() - c0;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        key_pending = 1;
        waiter.join();
        key_pending = 0;
        std::printf("trigger wait that never fires at %d us/div: %.3f s of processor in %.2f s = "
                    "%.2f %% of one core\n",
                    driver_state.tb_us_per_div[index], cpu, wall, cpu * 100 / wall);
    }
    std::printf("\n");
}

void BM_read_sample(benchmark::State &state) {
    open_driver();
    for (auto _ : state) benchmark::DoNotOptimize(read_sample());
}
BENCHMARK(BM_read_sample);

void BM_capture_1000_full_speed(benchmark::State &state) {
    open_driver();
    for (auto _ : state) capture(buffer.data(), 1000, 1);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_capture_1000_full_speed)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    report_time_bases();
    report_tick(5.0);
    report_daemon_cpu(5.0);
    report_wakeup_floor(3.0);
    report_trigger_wait(10.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
