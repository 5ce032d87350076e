#include "vstldrv/sampling_engine.h"

#include "platform/system/clock.h"
#include "platform/system/realtime.h"
#include "platform/system/tick_timer.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/slope_trigger.h"
#include "vstldrv/source_ops.h"

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>

namespace {

// The tick outranks a capture so that it wakes on time whatever else spins; while a capture
// runs it holds driver_lock, and the tick waits for it as the timer interrupt did on the PC.
constexpr int tick_priority = 50;
constexpr int capture_priority = 40;
constexpr int64_t tick_period_ns = 1000000;

// Each start gets a new generation; a tick thread runs ticks only while its generation is
// the current one, checked under driver_lock, so tick_stop needs no join.
unsigned tick_generation = 0;
std::atomic<void (*)(int64_t, int)> tick_observer{nullptr};
std::atomic<int> tick_realtime{0};

// How the latest tick thread's timer opened: 0 not yet, 1 open, -1 failed. tick_start waits
// for it, so that a timer the system refuses is a failed start rather than a silent one.
std::mutex start_mutex;
std::condition_variable start_seen;
int start_result = 0;

void report_start(int result) {
    std::lock_guard<std::mutex> hold(start_mutex);
    start_result = result;
    start_seen.notify_all();
}

void tick_thread(unsigned generation) {
    tick_realtime = realtime_enter(tick_priority).policy >= 0;
    TickTimer timer;
    if (tick_timer_open(&timer, tick_period_ns) != 0) {
        report_start(-1);
        return;
    }
    report_start(1);
    for (;;) {
        int64_t late = 0;
        int ticks = tick_timer_wait(&timer, &late);
        if (ticks < 0) break;
        if (ticks == 0) continue;
        if (auto observer = tick_observer.load()) observer(late, ticks);
        std::lock_guard<std::mutex> hold(driver_lock);
        if (generation != tick_generation) break;
        for (int k = 0; k < ticks; ++k) tick_handler();
    }
    tick_timer_close(&timer);
}

// Samples a sweep may hold: never more than the buffer, whatever the length asked for.
unsigned sweep_capacity() {
    DriverState &d = driver_state;
    if (!d.buffer) return 0;
    return d.sweep_length < d.buffer_size ? d.sweep_length : d.buffer_size;
}

void fire_tick_trigger() {
    DriverState &d = driver_state;
    d.read_pos = 0;
    d.write_count = 0;
    d.acq_state = 0;
    if (d.trig_type <= 2) {
        source_ops->write_data(d.data_image_int & ~0x28);
    } else {
        d.data_image_ext &= ~0x38;
        source_ops->write_data(d.data_image_ext);
    }
}

// One fresh reading tested against the trigger of trig_type; 1 when it fires. A reading
// that failed tests nothing.
int tick_trigger_fires() {
    DriverState &d = driver_state;
    int level = d.trig_threshold;
    switch (d.trig_type) {
    case 1:
    case 2: {
        int s = source_ops->read_sample();
        if (s < 0) return 0;
        int armed = d.trig_armed;
        int fired = slope_step(&armed, d.trig_type == 1, level, s);
        d.trig_armed = uint16_t(armed);
        return fired;
    }
    case 3:
    case 4: {
        int x = source_ops->read_trigger_line();
        if (x == 1) d.trig_armed = 1;
        return d.trig_armed && x == 0;
    }
    default:
        return 1;
    }
}

void tick_sample_period() {
    DriverState &d = driver_state;
    if (d.acq_state == 2) {
        if (tick_trigger_fires()) fire_tick_trigger(); // the reading that fired is not kept
        return;
    }
    if (d.write_count < d.sweep_length) {
        int s = source_ops->read_sample();
        if (s < 0) return; // nothing to store: the period passes without a sample
        if (d.write_count < sweep_capacity()) d.buffer[d.write_count] = uint8_t(s);
        if (d.delay_count > 0)
            d.delay_count--; // overwritten by the next sample
        else
            d.write_count++;
    } else {
        d.acq_state = 1;
    }
}

// A loop-mode sweep runs at the best scheduling granted, trigger wait included, so that the
// capture starts the moment the trigger is seen. A wait that goes on past
// long_wait_ns drops back to ordinary scheduling: spinning at a real-time policy would
// starve whatever ordinary thread shares its processor, among them the one that brings the
// key; the capture after such a wait raises the scheduling again.
constexpr int64_t long_wait_ns = 20000000;

struct SweepScheduling {
    RealtimeSaved saved;
    int64_t wait_started = 0;
    int lowered = 0;
};
SweepScheduling sweep_sched;

void wait_pass() {
    if (sweep_sched.lowered) return;
    if (monotonic_ns() - sweep_sched.wait_started < long_wait_ns) return;
    realtime_leave(sweep_sched.saved);
    sweep_sched.lowered = 1;
}

int paced_capture(unsigned count) {
    if (sweep_sched.lowered) {
        sweep_sched.saved = realtime_enter(capture_priority);
        sweep_sched.lowered = 0;
    }
    return source_ops->capture(driver_state.buffer, count, engine_interval_ns());
}

// What the latest sweep's capture came to: 1 when it is to be taken again if it may, and its
// longest run of slots without an on-time conversion (the measure of the best of several).
int sweep_unsound = 0;
unsigned sweep_gap = 0;
int sweep_failed = 0;                      // 1 when the source could not deliver the sweep at all
constexpr unsigned late_start_gap = 65536; // worse than any run inside a capture

constexpr int warm_up_readings = 8;

// When the trigger was seen; 0 while none was. A capture must start promptly after it, or the
// sweep is not lined up with its trigger: a stall between the two shifts the whole sweep,
// and no repair can tell by how much.
int64_t trigger_seen_at = 0;
int64_t trigger_start_limit_ns(int64_t pace_ns) {
    return 10000 + pace_ns / 4;
}
// Longest time between two readings of a slope wait across which it stays armed: a reading
// takes a few port accesses, a few microseconds.
constexpr int64_t trigger_look_gap_ns = 50000;

void release_capture(int with_delay) {
    DriverState &d = driver_state;
    if (!d.buffer) return;
    int64_t began = 0, due = 0;
    if (with_delay && d.delay_count > 0) {
        // Thrown away: the sweep overwrites it. The sweep is due at the deadline after it.
        if (paced_capture(d.delay_count < d.buffer_size ? d.delay_count : d.buffer_size) == -1) {
            sweep_failed = 1;
            return;
        }
        began = last_capture.first_ns;
        due = last_capture.last_ns;
    }
    int got = paced_capture(sweep_capacity());
    sweep_unsound = got == capture_retake;
    sweep_failed = got == -1;
    sweep_gap = last_capture.longest_gap;
    if (!began) began = last_capture.first_ns;
    const int64_t limit = trigger_start_limit_ns(last_capture.pace_ns);
    // Begun too long after its trigger, or after the delay it follows: the sweep is not where
    // the trigger and the delay put it.
    if ((with_delay && trigger_seen_at && began - trigger_seen_at > limit) ||
        (due && last_capture.first_ns - due > limit)) {
        sweep_unsound = 1;
        sweep_gap = late_start_gap;
    }
    trigger_seen_at = 0;
}

void release_internal(int with_delay) {
    driver_state.data_image_int &= 0xD7;
    source_ops->write_data(driver_state.data_image_int);
    release_capture(with_delay);
}

void release_external(int with_delay) {
    driver_state.data_image_ext &= 0xC7;
    source_ops->write_data(driver_state.data_image_ext);
    release_capture(with_delay);
}

int key_seen() {
    wait_pass();
    // A long wait lends the driver to the other clients between its passes.
    if (sweep_sched.lowered && trigger_wait_yield) trigger_wait_yield();
    if (key_pending.load() != 0) return 1;
    return capture_abandoned();
}

void triggered_sweep() {
    DriverState &d = driver_state;
    int armed = 0;
    int waiting = 1;
    int level = d.trig_threshold;

    int v = (source_ops->trigger_wait_begin() | 0x08) & 0xDF;
    d.data_image_int = uint8_t(v);
    d.data_image_ext = uint8_t(v);
    source_ops->write_data(v); // bit 3: waiting for the trigger
    d.data_image_ext |= 0x20;

    switch (d.trig_type) {
    case 0:
        d.data_image_int &= 0xD7;
        source_ops->write_data(d.data_image_int);
        release_capture(0);
        break;
    case 1:
    case 2: {
        // Rising: a key seen in a pass releases at once, and a trigger in that same pass
        // still captures once more, with the delay. Falling: the key is looked at only in a
        // pass whose sample did not fire.
        int rising = d.trig_type == 1;
        // On a timed port a crossing is only trusted between readings taken close together:
        // across a stall of the machine the signal may have crossed long before, and the
        // capture would start at the wrong point of it. Such a wait arms afresh.
        const int timed = source_ops->fastest_interval_ns == 0;
        int64_t last_look = 0;
        while (waiting) {
            if (rising && key_seen()) {
                release_internal(0);
                waiting = 0;
            }
            if (timed) {
                int64_t now = monotonic_ns();
                if (last_look && now - last_look > trigger_look_gap_ns) armed = 0;
                last_look = now;
            }
            int s = source_ops->read_sample();
            if (s >= 0 && slope_step(&armed, rising, level, s)) {
                trigger_seen_at = monotonic_ns();
                release_internal(1);
                waiting = 0;
            } else if (!rising && key_seen()) {
                release_internal(0);
                waiting = 0;
            }
        }
        break;
    }
    case 3:
    case 4:
        if (d.trig_type == 3) d.data_image_ext |= 0x10;
        d.data_image_ext |= 0x28;
        source_ops->write_data(d.data_image_ext);
        while (waiting) {
            int x = source_ops->read_trigger_line();
            if (x == 1) armed = 1;
            if (armed && x == 0) {
                trigger_seen_at = monotonic_ns();
                release_external(1);
                waiting = 0;
            } else if (key_seen()) {
                release_external(0);
                waiting = 0;
            }
        }
        break;
    default: // set_trigger never stores a type above 4; capture at once rather than hang
        release_internal(0);
        break;
    }
}

} // namespace

int tick_start() {
    unsigned generation = ++tick_generation;
    {
        std::lock_guard<std::mutex> hold(start_mutex);
        start_result = 0;
    }
    if (detached_thread_start(tick_thread, generation) != 0) return -1;
    std::unique_lock<std::mutex> wait(start_mutex);
    start_seen.wait(wait, [] { return start_result != 0; });
    return start_result > 0 ? 0 : -1;
}

void tick_stop() {
    ++tick_generation;
}

void tick_set_observer(void (*observer)(int64_t, int)) {
    tick_observer.store(observer);
}

void tick_handler() {
    DriverState &d = driver_state;
    d.chain_count++;
    if (d.ms_counter < ms_counter_limit) d.ms_counter++;
    if (d.isr_nesting == 0) {
        d.isr_nesting++;
        if (d.tick_mode != 0) {
            d.tick_count++;
            if (d.tick_count >= d.ms_per_sample) {
                d.tick_count = 0;
                tick_sample_period();
            }
        }
        d.isr_nesting--;
    }
    // The system clock keeps its own time here; the 55-tick rhythm of handing a tick on to
    // it is kept as a counter only.
    if (d.chain_count >= chain_ticks) d.chain_count = 0;
}

int loop_sweep(int triggered) {
    sweep_sched.saved = realtime_enter(capture_priority);
    sweep_sched.wait_started = monotonic_ns();
    sweep_sched.lowered = 0;
    // A few readings first: the thread has just been moved to a processor of its own (off its
    // client's) and given its real-time policy, and its first port accesses there run slow; a
    // capture that began at once would miss its first deadlines, where nothing before them
    // can bridge the gap.
    for (int k = 0; k < warm_up_readings; ++k) source_ops->read_sample();
    // A capture the machine stalled for longer than its signal can be bridged across is taken
    // again, from a fresh trigger, a few times; if none is sound, the one with the shortest
    // longest gap is given out, repaired. A key or a client that has gone ends the retakes as
    // it ends a trigger wait.
    // A capture that the machine held up for most of its length (a virtual machine's host
    // may take the processor for many milliseconds) is retaken for longer, within a budget.
    static uint8_t best[65536];
    unsigned best_gap = 0, size = sweep_capacity();
    int64_t first_try = monotonic_ns();
    trigger_seen_at = 0;
    for (int attempt = 0;; ++attempt) {
        sweep_unsound = 0;
        sweep_failed = 0;
        if (triggered)
            triggered_sweep();
        else
            release_capture(0);
        if (!sweep_unsound) break;
        unsigned gap = sweep_gap;
        unsigned best_so_far = attempt == 0 || gap < best_gap ? gap : best_gap;
        int out_of_tries =
            attempt >= max_capture_retakes &&
            (best_so_far <= gross_gap || monotonic_ns() - first_try > gross_retake_budget_ns);
        int last = out_of_tries || key_seen();
        if (attempt == 0 || gap < best_gap) {
            best_gap = gap;
            if (!last) std::memcpy(best, driver_state.buffer, size);
        } else if (last) {
            std::memcpy(driver_state.buffer, best, size); // an earlier one was better
        }
        if (last) {
            capture_counters.delivered_unsound++;
            break;
        }
        capture_counters.retaken++;
    }
    if (!sweep_sched.lowered) realtime_leave(sweep_sched.saved);
    return sweep_failed ? -1 : 0;
}

int64_t engine_interval_ns() {
    const DriverState &d = driver_state;
    if (d.tick_mode) return int64_t(d.ms_per_sample ? d.ms_per_sample : 65536) * 1000000;
    if (d.loops == 1 && source_ops->fastest_interval_ns > 0) return source_ops->fastest_interval_ns;
    return capture_pace_ns(d.loops);
}

int tick_thread_realtime() {
    return tick_realtime.load();
}
