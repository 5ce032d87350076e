// The driver's processor use while it streams from each stream input (a sound file, the
// sigrok demo device, a sound card through a private sound server's null sink) at 100 ms per
// division (the tick), at the input's fastest time base (block sweeps back to back) and
// with nothing swept, and the input's overruns meanwhile. STREAM_BENCH_SECONDS (default 20) sets
// each run's length.
#include "platform/system/clock.h"
#include "vstldrv/adapter_select.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/rate_calibration.h"
#include "vstldrv/service.h"
#include "vstldrv/source_ops.h"
#include "vstldrv/stream_source.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One buffer serves every row; open_source hands it to the fresh driver state each time.
uint8_t buffer[27680];
std::string dir;

// Calls the driver directly in this process, with no link between. The function number goes into
// the high byte of ax and al into the low one, and ax comes back as the result. The lock is held
// for one call, not across the sleeps between polls.
uint16_t call(int fn, int al = 0, int bx = 0, uint8_t *dest = nullptr, unsigned size = 0) {
    std::lock_guard<std::mutex> hold(driver_lock);
    ServiceRegs r;
    r.ax = uint16_t(fn << 8 | (al & 0xFF));
    r.bx = uint16_t(bx);
    service_call(&r, dest, size);
    return r.ax;
}

// Processor time of the whole process, so threads the driver runs here count as well as the
// polling one.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double run_seconds() {
    const char *s = std::getenv("STREAM_BENCH_SECONDS");
    return s ? std::atof(s) : 20.0;
}

// Starts each row from a default driver state, so no setting carries over from the row before; the
// buffer is attached again after that reset. The argv pointers refer to the strings in options,
// which is this function's own copy and lives until it returns. Any result but 0 makes the row be
// skipped.
int open_source(std::vector<std::string> options) {
    driver_state = DriverState{};
    driver_state.buffer = buffer;
    driver_state.buffer_size = sizeof buffer;
    std::vector<char *> argv = {const_cast<char *>("vstldrv")};
    for (auto &o : options) argv.push_back(o.data());
    char err[300] = "";
    if (adapter_options_parse(int(argv.size()), argv.data(), err, sizeof err) != 0 ||
        adapter_open(0, err, sizeof err) != 0)
        return -1;
    std::lock_guard<std::mutex> hold(driver_lock);
    source_ops->init();
    return calibrate_source_time_bases();
}

void stream(benchmark::State &st, std::vector<std::string> options, int fastest) {
    if (open_source(options) != 0) {
        st.SkipWithError("input not available");
        return;
    }
    // Read after open_source, which resets driver_state and so decides max_tb_index. Index 9 is
    // the 100 ms per division row.
    int index = fastest ? driver_state.max_tb_index : 9;
    call(fn_set_range, 0, 3);
    call(fn_set_coupling, 0x80);
    call(fn_set_time_base, 0, index);
    call(fn_set_sweep_length, 0, 1000);
    call(fn_start_tick_timer);
    uint8_t got[1100];
    // Declared outside the loop because the counters are set after it; with one iteration they
    // describe the whole run.
    double seconds = run_seconds(), cpu = 0, wall = 0;
    long sweeps = 0;
    for (auto _ : st) {
        double c0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        auto end = t0 + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            call(fn_start_sweep, 0, 0);
            // As the instrument polls a streaming sweep: every 20 ms at most.
            while (call(fn_get_state) != 1 && std::chrono::steady_clock::now() < end) {
                call(fn_read_samples, 0, 1000, got, sizeof got);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Takes what came in since the last poll; for a sweep already finished at the first
            // poll it is the only read. A sweep cut off by the end of the run is counted too.
            call(fn_read_samples, 0, 1000, got, sizeof got);
            sweeps++;
        }
        cpu = cpu_seconds() - c0;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Read while the input is still open.
    StreamCounters c = stream_counters();
    call(fn_stop_tick_timer);
    adapter_close();
    // One second of processor time in a 20 s run is 5 percent; several busy threads can bring it
    // above 100.
    st.counters["cpu_percent"] = 100.0 * cpu / wall;
    st.counters["overruns"] = double(c.overruns);
    st.counters["sweeps"] = double(sweeps);
    st.counters["time_base"] = index;
    st.counters["seconds"] = wall;
}

// The input open and nothing swept (no instrument, or its display held): the driver reads
// the stream on, and that is all it costs.
void idle(benchmark::State &st, std::vector<std::string> options) {
    if (open_source(options) != 0) {
        st.SkipWithError("input not available");
        return;
    }
    double seconds = run_seconds(), cpu = 0, wall = 0;
    for (auto _ : st) {
        double c0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        // This thread uses next to no processor time asleep, so what is measured is the driver
        // reading its input.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu = cpu_seconds() - c0;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    StreamCounters c = stream_counters();
    adapter_close();
    st.counters["cpu_percent"] = 100.0 * cpu / wall;
    st.counters["overruns"] = double(c.overruns);
    st.counters["seconds"] = wall;
}

void file_idle(benchmark::State &st) {
    idle(st, {"--wav=" + dir + "/tone.flac"});
}
void card_idle(benchmark::State &st) {
    // "tone" is the ALSA device that main defines in asound.conf.
    idle(st, {"--alsa=tone"});
}
void file_tick(benchmark::State &st) {
    stream(st, {"--wav=" + dir + "/tone.flac"}, 0);
}
void file_fastest(benchmark::State &st) {
    stream(st, {"--wav=" + dir + "/tone.flac"}, 1);
}
void sigrok_tick(benchmark::State &st) {
    // 48000 samples a second is also the rate main gives the sound file and the null sink, so the
    // inputs compare at equal rates.
    stream(st, {"--sigrok=demo:samplerate=48000", "--sigrok-channel=A1"}, 0);
}
void sigrok_fastest(benchmark::State &st) {
    stream(st, {"--sigrok=demo:samplerate=48000", "--sigrok-channel=A1"}, 1);
}
void card_tick(benchmark::State &st) {
    stream(st, {"--alsa=tone"}, 0);
}
void card_fastest(benchmark::State &st) {
    stream(st, {"--alsa=tone"}, 1);
}

} // namespace

// One iteration already lasts the full run length, so the count is fixed at 1. All eight rows take
// about 160 s at the default 20 s each.
BENCHMARK(file_tick)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(file_fastest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(sigrok_tick)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(sigrok_fastest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(card_tick)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(card_fastest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(file_idle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(card_idle)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/stream-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    // Put before the shell commands, so the private server and its clients meet in the temporary
    // directory and not in the user's own session. The setenv below does the same for this
    // process.
    std::string env = "HOME=" + dir + " PULSE_RUNTIME_PATH=" + dir + " ";
    setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
    std::system(
        ("sox -n -r 48000 -b 16 -c 1 " + dir + "/tone.flac synth 10 sine 1000 vol 0.5").c_str());
    // A sound card for the ALSA rows: a private sound server's null sink, fed by pacat.
    std::system((env + "pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disable-shm "
                       "-L 'module-null-sink sink_name=tone rate=48000 channels=1' "
                       "-L module-native-protocol-unix 2>/dev/null")
                    .c_str());
    // pacat starts playing before the first row, so these 600 s must outlast every row up to the
    // last card one.
    std::system(
        ("sox -n -r 48000 -b 16 -c 1 " + dir + "/long.wav synth 600 sine 1000 vol 0.5").c_str());
    // Runs in the background so that system() returns; the saved process id lets the clean-up at
    // the end stop it.
    std::system((env + "pacat --playback --file-format=wav -d tone " + dir +
                 "/long.wav & echo $! > " + dir + "/pacat.pid")
                    .c_str());
    // Maps the ALSA name to the sink's monitor, the side that records what pacat plays. The
    // configuration path is set before any row opens the device.
    std::system(
        ("printf 'pcm.tone { type pulse device \"tone.monitor\" }\\n' > " + dir + "/asound.conf")
            .c_str());
    setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The directory goes last, since the pid file and the server's runtime files are in it.
    std::system(("kill $(cat " + dir + "/pacat.pid) 2>/dev/null; " + env +
                 "pactl exit 2>/dev/null; rm -rf " + dir)
                    .c_str());
    return 0;
}
