// The instrument as a whole, in this process, against the real driver daemon on its
// simulated adapter: how many sweeps a second it shows at the fastest time base with hold
// time 0, against the limit of capture time plus the 1 ms hold-off quantum. The instrument
// runs its own start-up and main loop on the headless screen, its keys from a script; the
// driver calls are counted on their way through the link, which is otherwise untouched.
// Google Benchmark then times the instrument's own work on one shown sweep.
#include "platform/link/link_client.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/command_line.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/main_loop.h"
#include "vistrel/core/platform_options.h"
#include "vistrel/core/startup.h"
#include "vistrel/display/measurement_panel.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/measurements.h"
#include "vistrel/files/log_viewer.h"
#include "vstldrv/service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Key script: time field, to the fastest time base; down to the hold time, to 0; then let
// the instrument sweep for a while. Esc follows the end of the script.
constexpr int settle_ms = 1000, measure_ms = 5000;
const char script[] = "H<PgDn><PgDn><Down><Down><Down><PgUp><wait 6000>";

struct Sweep {
    double end_s;     // when the driver's block capture returned
    double capture_s; // how long the start_sweep request took
};
std::vector<Sweep> sweeps;
Clock::time_point t_start;

int counting_open(int service_interrupt) {
    return socket_link.open(service_interrupt);
}

// Every request goes to the socket link unchanged; a start_sweep at the fastest time base
// with hold time 0 is recorded.
int counting_run(LinkCall *calls, int count, int timeout_ms, int (*key_peek)()) {
    auto t0 = Clock::now();
    int rc = socket_link.run(calls, count, timeout_ms, key_peek);
    auto t1 = Clock::now();
    bool started = false;
    for (int i = 0; i < count; ++i)
        if ((calls[i].in.ax >> 8) == fn_start_sweep) started = true;
    if (rc == 0 && started && state.timebase_index == state.timebase_max && state.hold_time == 0)
        sweeps.push_back({std::chrono::duration<double>(t1 - t_start).count(),
                          std::chrono::duration<double>(t1 - t0).count()});
    return rc;
}

void counting_close() {
    socket_link.close();
}

const LinkOps counting_link = {counting_open, counting_run, counting_close};

pid_t start_daemon(const char *dir) {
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
    for (int k = 0; k < 2000; ++k) {
        LinkConnection c;
        if (link_open(&c, socket_path.c_str()) == 0) {
            link_close(&c);
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

int report_sweep_rate() {
    char script_path[] = "/tmp/vbench-keys-XXXXXX";
    int fd = mkstemp(script_path);
    if (fd < 0 || write(fd, script, sizeof script - 1) != ssize_t(sizeof script - 1)) return -1;
    close(fd);
    std::string keys = std::string("--keys=") + script_path;
    char arg0[] = "vistrel", arg1[] = "--headless";
    char *argv[] = {arg0, arg1, keys.data(), nullptr};
    int argc = 3;

    reset_instrument_state();
    if (parse_platform_options(&argc, argv) != 0) return -1;
    StartOptions options;
    parse_command_line(argc, argv, &options);
    driver_link = &counting_link;
    start_instrument(options);
    unlink(script_path);
    if (state.run_state & run_no_driver) {
        std::printf("sweep rate: the driver did not answer\n");
        return -1;
    }
    t_start = Clock::now();
    main_loop();

    std::vector<Sweep> counted;
    for (const Sweep &s : sweeps)
        if (s.end_s >= settle_ms / 1000.0 && s.end_s <= (settle_ms + measure_ms) / 1000.0)
            counted.push_back(s);
    if (counted.size() < 2) {
        std::printf("sweep rate: too few sweeps counted (%zu)\n", counted.size());
        return -1;
    }
    const double span = counted.back().end_s - counted.front().end_s;
    const double rate = double(counted.size() - 1) / span;
    std::vector<double> captures;
    for (const Sweep &s : counted) captures.push_back(s.capture_s * 1e6);
    std::sort(captures.begin(), captures.end());
    std::vector<double> cycles;
    for (size_t i = 1; i < counted.size(); ++i)
        cycles.push_back((counted[i].end_s - counted[i - 1].end_s) * 1e6);
    std::sort(cycles.begin(), cycles.end());
    const double interval_s = sample_interval[state.timebase_max];
    const double capture_s = double(state.sweep_request) * interval_s;
    const double limit = 1.0 / (capture_s + 0.001);
    std::printf("\nfastest time base: index %d, %ld us/div, %.0f ns/sample; sweep %u samples, "
                "trigger mode %d, hold time %u ms\n",
                state.timebase_max, long(timebase_table[state.timebase_max]), interval_s * 1e9,
                state.sweep_request, state.trigger_mode, state.hold_time);
    std::printf("start_sweep request (capture): median %.0f us, p99 %.0f us\n",
                captures[captures.size() / 2], captures[size_t(captures.size() * 0.99)]);
    std::printf("sweep cycle (capture end to capture end): median %.0f us\n",
                cycles[cycles.size() / 2]);
    std::printf("sweeps per second: %.1f (%zu sweeps in %.2f s); limit 1 / (%.0f us capture "
                "+ 1000 us) = %.1f; ratio %.2f\n",
                rate, counted.size(), span, capture_s * 1e6, limit, rate / limit);
    // What the rest of the turn costs beside the capture (the hold-off, the fetch, the
    // drawing): the ratio it allows on a capture of its nominal length, whatever retakes a
    // loaded machine made the driver take.
    std::vector<double> turns;
    for (size_t i = 1; i < counted.size(); ++i)
        turns.push_back((counted[i].end_s - counted[i - 1].end_s - counted[i].capture_s) * 1e6);
    std::sort(turns.begin(), turns.end());
    const double turn_us = turns[turns.size() / 2];
    std::printf("turn beside the capture: median %.0f us; with the nominal capture: (%.0f us + "
                "1000 us) / (%.0f us + %.0f us) = ratio %.2f\n",
                turn_us, capture_s * 1e6, capture_s * 1e6, turn_us,
                (capture_s * 1e6 + 1000) / (capture_s * 1e6 + turn_us));
    return 0;
}

// The instrument's own work on one shown sweep at a block time base: the trace erased and
// plotted, the sweep measured and the readings shown.
void BM_show_one_sweep(benchmark::State &st) {
    if (!state.sample_buffer || state.sample_buffer_bytes < 500) {
        st.SkipWithError("no instrument");
        return;
    }
    for (int i = 0; i < 500; ++i)
        state.sample_buffer[i] = uint8_t(128 + 100 * ((i / 25) % 2 ? 1 : -1) * (i % 25) / 25);
    for (auto _ : st) {
        erase_trace(500, 0);
        plot_trace(state.sample_buffer, 500, 0, 0);
        measure_sweep();
        show_measurements();
    }
}
BENCHMARK(BM_show_one_sweep)->Unit(benchmark::kMicrosecond);

// Counting the records of a large single log file, as V does before it shows one (and -V
// and -L at start): 64 MiB of records of 500 samples, or of one line of zeros (a damaged or
// foreign file), read through the line reader. The instrument does nothing else meanwhile.
void count_log_of(benchmark::State &st, bool records) {
    char name[] = "/tmp/vbench-log-XXXXXX.TXT";
    const int fd = mkstemps(name, 4);
    if (fd < 0) {
        st.SkipWithError("no file");
        return;
    }
    std::string block;
    if (records) {
        block = "\r\nSO, 00001,size= 500, 0000001000, 0000001000\r\n";
        for (int i = 0; i < 522; ++i) block += "  0.1234\r\n";
    } else {
        block.assign(1 << 16, '\0');
    }
    const long size = 64L << 20;
    long written = 0;
    while (written < size && write(fd, block.data(), block.size()) == long(block.size()))
        written += long(block.size());
    close(fd);
    for (auto _ : st) {
        prepare_view_name(name);
        benchmark::DoNotOptimize(count_view_records());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * written);
    unlink(name);
}
void BM_count_log_records(benchmark::State &st) {
    count_log_of(st, true);
}
void BM_count_log_of_one_long_line(benchmark::State &st) {
    count_log_of(st, false);
}
BENCHMARK(BM_count_log_records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_count_log_of_one_long_line)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    char dir[] = "/tmp/vbench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    pid_t daemon = start_daemon(dir);
    int rc = report_sweep_rate();
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_tick_timer();
    socket_link.close();
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    std::system((std::string("rm -rf ") + dir).c_str());
    shut_down_instrument();
    return rc == 0 ? 0 : 1;
}
