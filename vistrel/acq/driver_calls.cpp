#include "vistrel/acq/driver_calls.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/link/service_contract.h"
#include "platform/screen/keyboard.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"

uint32_t interval_table[interval_table_size];

uint32_t time_base_interval_ns() {
    const int i = state.timebase_index;
    return i >= 0 && i < interval_table_size ? interval_table[i] : 0;
}
const LinkOps *driver_link = &socket_link;
int (*capture_release)() = nullptr;
int (*capture_interrupt)() = nullptr;

namespace {

// The input register block keeps what the previous call left in the registers a call does
// not name, as one block shared by all calls.
LinkRegs regs;
int link_up = 0;
int lost_unreported = 0;           // a request failed since the driver was found (2: refused)
uint16_t last_sweep_length = 1000; // what the driver holds, to bound a capture's wait

uint16_t ax_of(int function, int al) {
    return uint16_t((function & 0xFF) << 8 | (al & 0xFF));
}

int keyboard_peek() {
    return key_peek() || (capture_release && capture_release()) ||
           (capture_interrupt && capture_interrupt());
}

void link_failed() {
    if (link_up) lost_unreported = 1;
    link_up = 0;
    if (driver_link) driver_link->close();
    state.run_state |= run_no_driver;
}

// Runs calls whose input registers are already set. 0, or -1 when the link is not up or
// has failed now. key_watch: a block capture, whose wait a key ends.
int run(LinkCall *calls, int count, int key_watch = 0, int timeout = link_call_timeout_ms) {
    if (!link_up || (state.run_state & run_no_driver)) return -1;
    int (*peek)() = nullptr;
    if (key_watch) {
        // After the key ends the trigger wait the capture itself still runs: allow twice
        // its length at the current time base's interval.
        const uint32_t ns = time_base_interval_ns();
        double ms = (double(last_sweep_length) + state.delay_samples) * ns / 1.0e6;
        timeout += int(ms > 600000.0 ? 1200000.0 : 2.0 * ms);
        peek = keyboard_peek;
    }
    if (driver_link->run(calls, count, timeout, peek) != 0) {
        link_failed();
        return -1;
    }
    // The adapter serves another instrument now: nothing this one asks for would be done.
    for (int i = 0; i < count; i++)
        if (calls[i].ax == ax_adapter_taken) {
            link_failed();
            lost_unreported = 2;
            return -1;
        }
    return 0;
}

// One call with the register block as it stands; returns the call's results (all 0 when
// the driver is absent or gone).
LinkCall call(uint8_t *dest = nullptr, uint32_t dest_size = 0, int key_watch = 0) {
    LinkCall c;
    c.in = regs;
    c.dest = dest;
    c.dest_size = dest_size;
    if (run(&c, 1, key_watch) != 0) return LinkCall{};
    return c;
}

// A driver that answers out of range during the run is treated as gone: answers like these
// would index the instrument's buffers and tables.
unsigned samples_copied(const LinkCall &c, unsigned largest) {
    if (c.ax != c.written || c.ax > largest) {
        if (link_up) link_failed();
        return 0;
    }
    return c.ax;
}

int checked_state(uint16_t ax) {
    if (ax > 2) {
        if (link_up) link_failed();
        return 0;
    }
    return ax;
}

constexpr unsigned ms_counter_top = 32766; // where the driver's counter stops

unsigned checked_ms(uint16_t ax) {
    if (ax > ms_counter_top) {
        if (link_up) link_failed();
        return 0;
    }
    return ax;
}

} // namespace

int driver_link_up() {
    return link_up;
}

int driver_link_lost() {
    const int lost = lost_unreported;
    lost_unreported = 0;
    return lost;
}

namespace {
int input_gone = 0; // 0, 1 once the driver said its input has gone, 2 once that was reported

// Notes the answer of a query_input_gone in a batch.
void note_input_gone(const LinkCall &c) {
    if (c.ax == 1 && input_gone == 0) input_gone = 1;
}
} // namespace

int driver_input_gone() {
    return input_gone != 0;
}

int driver_input_gone_unreported() {
    if (input_gone != 1) return 0;
    input_gone = 2;
    return 1;
}

int presence(int look_again) {
    link_up = 0;
    lost_unreported = 0;
    input_gone = 0;
    if (!driver_link) return -1;
    int (*open)(int) = look_again && driver_link->probe ? driver_link->probe : driver_link->open;
    if (open(state.driver_int) != 0) return -1; // no vector
    link_up = 1;
    regs.ax = ax_of(fn_presence, 0);
    LinkCall c;
    c.in = regs;
    if (run(&c, 1, 0, look_again ? presence_again_timeout_ms : link_call_timeout_ms) != 0) {
        lost_unreported = 0; // never found: absent, not lost
        return -1;
    }
    if (c.ax != 0) { // 0x0100 comes back from a handler that is not the driver
        link_up = 0;
        driver_link->close();
        return -1;
    }
    return 0;
}

namespace {

// What a driver may answer to the query: the buffer it was installed with (it never works
// with less than calibration writes, and at most 60000 bytes), a time-base index within
// the tables and an interval for each of its time bases.
constexpr unsigned driver_buffer_min = 1000, driver_buffer_max = 60000;
constexpr uint32_t driver_interval_max_ns = 4000000000u;

uint32_t table_entry(const uint8_t *bytes, int i) {
    return uint32_t(bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                    uint32_t(bytes[4 * i + 3]) << 24);
}

// 0 when the answers are within range, else -1 with the first that is not in why.
int check_query(unsigned buffer, int top, int fast, const uint8_t *bytes, uint32_t written,
                char *why, int why_size) {
    if (buffer < driver_buffer_min || buffer > driver_buffer_max) {
        std::snprintf(why, why_size, "a buffer of %u samples", buffer);
        return -1;
    }
    if (top >= timebase_count || fast < 1 || fast >= timebase_count) {
        std::snprintf(why, why_size, "time bases up to %d, block capture from %d", top, fast);
        return -1;
    }
    if (written != uint32_t(top + 1) * 4) {
        std::snprintf(why, why_size, "%u bytes of intervals for %d time bases", written, top + 1);
        return -1;
    }
    for (int i = 0; i <= top; i++) {
        uint32_t ns = table_entry(bytes, i);
        if (ns == 0 || ns > driver_interval_max_ns) {
            std::snprintf(why, why_size, "an interval of %u ns at time base %d", ns, i);
            return -1;
        }
    }
    return 0;
}

} // namespace

int query(char *why, int why_size) {
    if (!link_up) return -1;
    regs.ax = ax_of(fn_query, 0);
    LinkCall part1 = call();
    regs.ax = ax_of(fn_query, 1);
    LinkCall part2 = call();
    regs.ax = ax_of(fn_query, 2);
    uint8_t bytes[interval_table_size * 4] = {};
    LinkCall part3 = call(bytes, sizeof bytes);
    if (!link_up) return -1;

    // Every size and index the instrument takes from here bounds its own buffers: a driver
    // that answers out of range is not used.
    char reason[96];
    int top = part2.bx >> 8;
    if (check_query(part1.dx, top, part2.bx & 0xFF, bytes, part3.written, reason, sizeof reason) !=
        0) {
        if (why) std::snprintf(why, why_size, "%s", reason);
        link_failed();
        return -2;
    }
    state.buffer_size = part1.dx;
    // A driver found again may have other time bases (another input): the fastest entry of
    // the one before must not stay behind in the table.
    std::memcpy(timebase_table, timebase_table_nominal, sizeof timebase_table);
    std::memset(sample_interval, 0, sizeof sample_interval);
    state.timebase_max = int16_t(top);
    state.timebase_fast = int16_t(part2.bx & 0xFF);
    for (int i = 0; i < interval_table_size; i++)
        interval_table[i] = i <= top ? table_entry(bytes, i) : 0;
    for (int i = 0; i <= state.timebase_max; i++)
        sample_interval[i] = float(interval_table[i] / 1.0e9);
    // The fastest interval finer than whole nanoseconds, where the driver gives it; taken
    // only when it agrees with the table's to within a nanosecond.
    regs.ax = ax_of(fn_query, query_fastest_interval);
    uint8_t fine[8] = {};
    LinkCall part4 = call(fine, sizeof fine);
    if (!link_up) return -1;
    if (part4.ax == 0 && part4.written == sizeof fine) {
        uint64_t fs = 0;
        for (int b = 0; b < 8; b++) fs |= uint64_t(fine[b]) << (8 * b);
        const double ns = double(fs) / 1.0e6;
        if (std::fabs(ns - interval_table[top]) <= 1.0)
            sample_interval[state.timebase_max] = float(ns / 1.0e9);
    }
    timebase_table[state.timebase_max] = us_per_division_of(sample_interval[state.timebase_max]);
    return 0;
}

void drop_driver_link() {
    link_up = 0;
    lost_unreported = 0;
    if (driver_link) driver_link->close();
    state.run_state |= run_no_driver;
}

int driver_adapter_taken() {
    if (!link_up) return 0;
    regs.ax = ax_of(fn_query, query_adapter_taken);
    LinkCall c = call();
    if (!link_up || c.ax != 1) return 0;
    link_up = 0;
    lost_unreported = 0;
    driver_link->close();
    return 1;
}

int driver_sweep_released() {
    if (!link_up) return -1;
    regs.ax = ax_of(fn_query, query_sweep_released);
    LinkCall c = call();
    return c.ax <= 1 && link_up ? c.ax : -1;
}

void set_range(int channel, int vdiv_index) {
    regs.ax = ax_of(fn_set_range, (channel & 0x7F) | 0x80);
    regs.bx = uint16_t(vdiv_index);
    call();
}

void set_coupling(int channel, int dc) {
    regs.ax = ax_of(fn_set_coupling, (channel & 0x7F) | (dc ? 0x80 : 0));
    call();
}

void set_time_base(int index) {
    regs.ax = ax_of(fn_set_time_base, 0);
    regs.bx = uint16_t(index);
    call();
}

void set_time_base_rate(int ms_per_sample) {
    regs.ax = ax_of(fn_set_time_base, 2);
    regs.bx = uint16_t(ms_per_sample);
    call();
}

int set_trigger(int mode, int level) {
    regs.ax = ax_of(fn_set_trigger, mode);
    regs.bx = uint16_t(level);
    return int16_t(call().ax) < 0 ? -1 : 0;
}

void set_state_trigger() {
    if (set_trigger(state.trigger_mode, state.trigger_level) == 0) return;
    state.trigger_mode = 0;
    set_trigger(0, state.trigger_level);
}

void set_sweep_length(unsigned samples) {
    regs.ax = ax_of(fn_set_sweep_length, 0);
    regs.bx = uint16_t(samples + 1);
    if (link_up) last_sweep_length = regs.bx;
    call();
}

void start_sweep_triggered(unsigned delay_samples) {
    state.received = 0;
    regs.ax = ax_of(fn_start_sweep, 1);
    regs.bx = uint16_t(delay_samples);
    call(nullptr, 0, 1);
}

void start_sweep_free() {
    regs.ax = ax_of(fn_start_sweep, 0);
    regs.bx = 0;
    call(nullptr, 0, 1);
}

unsigned read_samples(uint8_t *dest, unsigned largest) {
    if (largest > link_max_dest - 1) largest = link_max_dest - 1;
    regs.ax = ax_of(fn_read_samples, 0);
    regs.bx = uint16_t(largest);
    LinkCall c = call(dest, largest);
    return samples_copied(c, largest);
}

int get_state() {
    regs.ax = ax_of(fn_get_state, 0);
    return checked_state(call().ax);
}

void start_tick_timer() {
    regs.ax = ax_of(fn_start_tick_timer, 0);
    call();
}

void stop_tick_timer() {
    regs.ax = ax_of(fn_stop_tick_timer, 0);
    call();
}

void reset_ms_counter() {
    regs.ax = ax_of(fn_reset_ms_counter, 0);
    call();
}

unsigned read_ms_counter() {
    regs.ax = ax_of(fn_read_ms_counter, 0);
    return checked_ms(call().ax);
}

namespace {

// One call of a request of several, its input registers as the shared block holds them.
LinkCall batch_call(int function, int al = 0) {
    regs.ax = ax_of(function, al);
    LinkCall c;
    c.in = regs;
    return c;
}

// read_samples of up to largest (already within the link's limit) into dest.
LinkCall samples_call(uint8_t *dest, unsigned largest) {
    regs.bx = uint16_t(largest);
    LinkCall c = batch_call(fn_read_samples);
    c.dest = dest;
    c.dest_size = largest;
    return c;
}

} // namespace

unsigned fetch_and_restart_free(uint8_t *dest, unsigned largest) {
    if (largest > link_max_dest - 1) largest = link_max_dest - 1;
    LinkCall calls[2];
    calls[0] = samples_call(dest, largest);
    regs.bx = 0;
    calls[1] = batch_call(fn_start_sweep);
    if (run(calls, 2, 1) != 0) return 0;
    return samples_copied(calls[0], largest);
}

SweepPoll poll_streaming_sweep(uint8_t *dest, unsigned largest) {
    if (largest > link_max_dest - 1) largest = link_max_dest - 1;
    LinkCall calls[5];
    calls[0] = batch_call(fn_get_state);
    calls[1] = samples_call(dest, largest);
    calls[2] = batch_call(fn_read_ms_counter);
    calls[3] = batch_call(fn_query, query_input_gone);
    calls[4] = batch_call(fn_query, query_sweep_unsound);
    SweepPoll poll;
    if (run(calls, 5) != 0) return poll;
    poll.state = checked_state(calls[0].ax);
    poll.fetched = samples_copied(calls[1], largest);
    poll.ms = checked_ms(calls[2].ax);
    note_input_gone(calls[3]);
    // As with a block sweep, a driver without the query answers neither 0 nor 1: true.
    poll.untrue = calls[4].ax == 1;
    if (!link_up) return SweepPoll{};
    return poll;
}

BlockFetch fetch_block_sweep(uint8_t *dest, unsigned largest) {
    if (largest > link_max_dest - 1) largest = link_max_dest - 1;
    LinkCall calls[4];
    calls[0] = batch_call(fn_reset_ms_counter);
    calls[1] = batch_call(fn_query, query_sweep_unsound);
    calls[2] = samples_call(dest, largest);
    calls[3] = batch_call(fn_query, query_input_gone);
    BlockFetch fetch;
    if (run(calls, 4) != 0) return fetch;
    fetch.fetched = samples_copied(calls[2], largest);
    note_input_gone(calls[3]);
    // A driver without the query answers neither 0 nor 1: its sweeps count as true.
    fetch.untrue = calls[1].ax == 1;
    if (!link_up) return BlockFetch{};
    return fetch;
}

void clear_sample_counters() {
    state.fetched = 0;
    state.received = 0;
}
