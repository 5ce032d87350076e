#include "vistrel/acq/driver_rejoin.h"

#include <cstdio>

#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/settings_panel.h"

#include <cstring>

namespace {
int64_t next_look_ns = 0;

// What the query takes from a driver: kept while a driver found again is not used.
struct DriverLimits {
    uint16_t buffer_size = 0;
    int16_t timebase_max = 0, timebase_fast = 0;
    uint32_t intervals[interval_table_size] = {};
    int32_t timebase_us[timebase_count] = {};
    float seconds[timebase_count] = {};
};

DriverLimits limits_now() {
    DriverLimits l;
    l.buffer_size = state.buffer_size;
    l.timebase_max = state.timebase_max;
    l.timebase_fast = state.timebase_fast;
    std::memcpy(l.intervals, interval_table, sizeof l.intervals);
    std::memcpy(l.timebase_us, timebase_table, sizeof l.timebase_us);
    std::memcpy(l.seconds, sample_interval, sizeof l.seconds);
    return l;
}

// Back to the limits the instrument had, and the link closed: still lost.
int still_lost(const DriverLimits &l) {
    drop_driver_link();
    state.buffer_size = l.buffer_size;
    state.timebase_max = l.timebase_max;
    state.timebase_fast = l.timebase_fast;
    std::memcpy(interval_table, l.intervals, sizeof l.intervals);
    std::memcpy(timebase_table, l.timebase_us, sizeof l.timebase_us);
    std::memcpy(sample_interval, l.seconds, sizeof l.seconds);
    return -1;
}
} // namespace

int rejoin_driver() {
    // The instrument's buffers were sized for the driver it started with, and the -B option
    // may have made its share smaller: it keeps that share. A driver with a smaller buffer
    // could not hold the sweeps the settings ask for.
    const DriverLimits had = limits_now();
    const uint16_t had_buffer = had.buffer_size;
    state.run_state &= ~run_no_driver;
    char why[96] = "";
    const int found = presence(1) == 0 ? query(why, sizeof why) : -1;
    if (found == 0 && driver_adapter_taken()) {
        driver_lost = 2; // the other instrument has it: looking again is no use
        show_message("Driver serves another instrument: only log files can be viewed (V)", 1);
        return still_lost(had);
    }
    if (found == 0 && state.buffer_size < had_buffer) {
        char text[100];
        std::snprintf(text, sizeof text,
                      "Driver back with a buffer of %u samples: restart vistrel to use it",
                      unsigned(state.buffer_size));
        show_message(text, 1);
        driver_lost = 2; // it stays so until one or the other is started again
        return still_lost(had);
    }
    if (found != 0) {
        if (found == -2) {
            char text[140];
            std::snprintf(text, sizeof text, "Driver back, answers out of range: %s", why);
            show_message(text, 1);
        }
        return still_lost(had);
    }
    state.buffer_size = had_buffer;
    // Another input may offer fewer time bases: the fastest it has.
    if (state.timebase_index > state.timebase_max) state.timebase_index = state.timebase_max;

    // What start-up sends, from the settings as they stand now.
    set_sweep_length(state.sweep_request);
    set_range(state.channel, state.vdiv_index);
    set_state_trigger();
    start_tick_timer();
    set_coupling(state.channel, state.coupling == 1 ? 1 : 0);
    set_time_base(state.timebase_index);
    if (!driver_link_up()) return still_lost(had);
    driver_lost = 0;
    state.restart_sweep = 1;
    show_timebase(state.timebase_index);
    show_trigger_mode(state.trigger_mode);
    show_status(state.run_state & run_held ? 4 : (state.trigger_mode != 0 ? 0 : 1));
    show_message("Driver found again", 0);
    return 0;
}

int rejoin_step(int64_t now_ns) {
    if (driver_lost != 1) return 0;
    if (now_ns < next_look_ns) return 0;
    next_look_ns = now_ns + rejoin_interval_ns;
    return rejoin_driver() == 0;
}
