/*
 * Joins the instrument to the driver inside one process and measures tones through both.
 * process_link hands the instrument's calls straight to service_call under driver_lock.
 * stream_run_start has to succeed before a reading is taken; the readers then step the instrument
 * themselves and copy its global readings, until stream_run_stop takes it down. Settings and
 * readings are globals, so only one run can exist at a time.
 */
#include "stream_run.h"

#include "platform/link/link_client.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/startup.h"
#include "vistrel/display/peak_hold.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"
#include "vstldrv/adapter_select.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/rate_calibration.h"
#include "vstldrv/service.h"
#include "vstldrv/source_ops.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

uint8_t driver_buffer[27680];

int open_link(int) {
    return 0;
}

// driver_lock is held for the whole batch, so no other holder gets in between two calls. ax, bx
// and dx are copied back but cx is not, and the return is 0 however the calls went.
int run_link(LinkCall *calls, int count, int, int (*)()) {
    std::lock_guard<std::mutex> hold(driver_lock);
    for (int i = 0; i < count; ++i) {
        ServiceRegs r;
        r.ax = calls[i].in.ax;
        r.bx = calls[i].in.bx;
        r.cx = calls[i].in.cx;
        r.dx = calls[i].in.dx;
        calls[i].written = service_call(&r, calls[i].dest, calls[i].dest_size);
        calls[i].ax = r.ax;
        calls[i].bx = r.bx;
        calls[i].dx = r.dx;
    }
    return 0;
}

void close_link() {}

const LinkOps process_link = {open_link, run_link, close_link};

int no_key() {
    return 0;
}
int read_space() {
    return ' ';
}
const KeyOps no_keys = {no_key, read_space, no_key};

// Steps the instrument until a sweep is processed, for at most seconds of real time.
bool sweep_processed(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        acquire_step();
        if (state.sweep_state == -1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

int stream_run_start(const std::vector<std::string> &options, std::string *err) {
    clock_ops = &system_clock;
    key_ops = &no_keys;
    switch_pending = 0;
    reset_instrument_state();
    driver_state = DriverState{};
    driver_state.buffer = driver_buffer;
    driver_state.buffer_size = sizeof driver_buffer;
    // argv points into these copies, so keep must not change once the loop has run.
    std::vector<std::string> keep = options;
    std::vector<char *> argv = {const_cast<char *>("vstldrv")};
    for (auto &k : keep) argv.push_back(k.data());
    char text[300] = "";
    if (adapter_options_parse(int(argv.size()), argv.data(), text, sizeof text) != 0 ||
        adapter_open(0, text, sizeof text) != 0) {
        *err = text;
        return -1;
    }
    {
        // The lock ends with this block: the instrument's calls go through run_link, which takes
        // the same mutex, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> hold(driver_lock);
        source_ops->init();
        if (calibrate_source_time_bases() != 0) {
            *err = "no time bases";
            return -1;
        }
    }
    driver_link = &process_link;
    StartOptions start;
    start_instrument(start);
    if (!driver_link_up()) {
        *err = "the instrument did not find the driver";
        return -1;
    }
    return 0;
}

void stream_run_stop() {
    shut_down_instrument();
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        ServiceRegs r;
        r.ax = fn_stop_tick_timer << 8;
        service_call(&r, nullptr, 0);
    }
    adapter_close();
    key_ops = nullptr;
}

// ok stays 0 on each early return, so the other fields count only when it is 1.
ToneReading read_tone(int timebase_index, int vdiv_index, int dc_coupled) {
    ToneReading t;
    if (timebase_index > state.timebase_max) return t;
    t.seconds_per_sample = sample_interval[timebase_index];
    state.vdiv_index = int16_t(vdiv_index);
    set_range(state.channel, state.vdiv_index);
    set_coupling(state.channel, dc_coupled);
    // A hold-off long enough that a step sees each processed sweep before the next starts.
    state.hold_time = 100;
    state.timebase_index = int16_t(timebase_index);
    set_time_base(state.timebase_index);
    state.restart_sweep = 1;
    // The first sweep after a change may hold the stream's start; the second is measured.
    if (!sweep_processed(10) || !sweep_processed(10) || !sweep_processed(10)) return t;
    t.frequency_hz = frequency_hz;
    t.rms_volts = rms_volts;
    t.mean_volts = mean_volts;
    dispatch_key('F');
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The key may take effect on a later step, so steps run until spectrum_mode is set, for at
    // most 10 s.
    while (!state.spectrum_mode && std::chrono::steady_clock::now() < end) {
        acquire_step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!state.spectrum_mode || !sweep_processed(10) || !sweep_processed(10)) return t;
    // Bin 0, the constant part, is left out; the strict comparison keeps the lowest of equal bins.
    int peak = 1;
    for (int k = 1; k < spectrum_bins; ++k)
        if (spectrum_db[k] > spectrum_db[peak]) peak = k;
    t.peak_bin = peak;
    t.peak_hz = spectrum_peak_hz(nullptr);
    dispatch_key('F');
    t.ok = 1;
    return t;
}

// Changes no setting. The index is stored before any step, so the caller has it even when no sweep
// comes; mean_volts and the peak fields keep their defaults.
ToneReading read_starting_sweep(int *timebase_index) {
    ToneReading t;
    *timebase_index = state.timebase_index;
    if (!sweep_processed(10) || !sweep_processed(10)) return t;
    t.seconds_per_sample = sample_interval[state.timebase_index];
    t.frequency_hz = frequency_hz;
    t.rms_volts = rms_volts;
    t.ok = 1;
    return t;
}

int fastest_timebase() {
    return state.timebase_max;
}

// Returns std::system's own value, on POSIX a wait status: success is 0, but exit code 1 arrives
// as 256, so WEXITSTATUS is needed to get the code.
int shell(const std::string &command) {
    return std::system(command.c_str());
}
