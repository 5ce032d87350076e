#include "in_process_link.h"

#include <vector>

#include "platform/link/link_client.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "vstldrv/adapter_select.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/service.h"
#include "vstldrv/source_ops.h"

namespace {

uint8_t driver_buffer[65536];
bool killed = false;
bool untrue = false;
bool failing = false;

// The source in use with captures that fail, as a stream's do once its input has gone.
SourceOps failing_ops;
int failed_capture(uint8_t *, unsigned, int64_t) {
    return -1;
}

// The source in use as a stream that loses frames all the time (a sound card overrunning
// at every block): every tick-mode sweep runs through a loss.
SourceOps losing_ops;
int64_t taken = 0;
int64_t next_index() {
    return taken++;
}
int always_broken(int64_t, int64_t) {
    return 1;
}

// The source as the test has it act now: the real one, or one of the fakes above over it.
const SourceOps *acting_source(const SourceOps *real) {
    if (failing) {
        failing_ops = *real;
        failing_ops.capture = failed_capture;
        return &failing_ops;
    }
    if (untrue) {
        losing_ops = *real;
        losing_ops.sample_index = next_index;
        losing_ops.samples_broken = always_broken;
        return &losing_ops;
    }
    return real;
}

int open_in_process(int) {
    return 0;
}

int run_in_process(LinkCall *calls, int count, int, int (*)()) {
    if (killed) return -1; // as a socket whose peer has gone
    std::lock_guard<std::mutex> hold(driver_lock);
    for (int i = 0; i < count; ++i) {
        ServiceRegs r;
        r.ax = calls[i].in.ax;
        r.bx = calls[i].in.bx;
        r.cx = calls[i].in.cx;
        r.dx = calls[i].in.dx;
        r.si = calls[i].in.si;
        r.di = calls[i].in.di;
        // The tick timer is this test's own: starting and stopping it only flips the flag.
        int function = r.ax >> 8;
        if (function == fn_start_tick_timer || function == fn_stop_tick_timer) {
            int want = function == fn_start_tick_timer;
            r.ax = driver_state.timer_running == want ? 0xFFFF : 0;
            driver_state.timer_running = uint8_t(want);
            calls[i].written = 0;
        } else {
            const SourceOps *was = source_ops;
            source_ops = acting_source(was);
            calls[i].written = service_call(&r, calls[i].dest, calls[i].dest_size);
            source_ops = was;
            if (function == fn_start_sweep && untrue) last_sweep_unsound = 1;
        }
        calls[i].ax = r.ax;
        calls[i].bx = r.bx;
        calls[i].dx = r.dx;
    }
    return 0;
}

void close_in_process() {}

const LinkOps in_process_link = {open_in_process, run_in_process, close_in_process};

} // namespace

void in_process_sweeps_untrue(bool on) {
    untrue = on;
}

void in_process_captures_fail(bool on) {
    failing = on;
}

int in_process_driver_start(const char *const *generator_options, int count, uint16_t buffer_size) {
    reset_instrument_state();
    killed = false;
    untrue = false;
    failing = false;
    driver_state = DriverState{};
    driver_state.buffer = driver_buffer;
    driver_state.buffer_size = buffer_size;
    std::vector<char *> argv;
    static char program[] = "vstldrv";
    argv.push_back(program);
    std::vector<std::vector<char>> keep;
    for (int i = 0; i < count; ++i) {
        std::string s = generator_options[i];
        keep.emplace_back(s.begin(), s.end());
        keep.back().push_back('\0');
    }
    for (auto &k : keep) argv.push_back(k.data());
    char err[200];
    if (adapter_options_parse(int(argv.size()), argv.data(), err, sizeof err) != 0) return -1;
    if (adapter_open(0, err, sizeof err) != 0) return -1;
    printer_port = PrinterPort{0, 1, 2, 0};
    port_init();
    driver_state.max_tb_index = 19;
    for (int i = 0; i < 20; ++i) driver_state.ns_per_sample[i] = driver_state.tb_us_per_div[i] * 20;
    driver_state.ns_per_sample[19] = 4000;
    // Block captures paced as calibration paces them: the loop count that gives each time
    // base its published interval.
    for (int i = 0; i < 20; ++i)
        driver_state.loop_table[i] =
            uint16_t(capture_loops_for(int64_t(driver_state.ns_per_sample[i])));
    driver_link = &in_process_link;
    if (presence() != 0) return -1;
    return query();
}

void in_process_driver_kill() {
    killed = true;
}

void in_process_driver_revive(int max_tb_index, uint16_t buffer_size) {
    killed = false;
    driver_state.timer_running = 0;
    driver_state.max_tb_index = uint8_t(max_tb_index);
    if (buffer_size) driver_state.buffer_size = buffer_size;
}

void in_process_driver_stop() {
    adapter_close();
}

void run_ticks(int n) {
    for (int i = 0; i < n; ++i) {
        std::lock_guard<std::mutex> hold(driver_lock);
        const SourceOps *was = source_ops;
        source_ops = acting_source(was);
        if (driver_state.timer_running) tick_handler();
        source_ops = was;
    }
}
