#include "vstldrv/sampling_engine.h"

#include "platform/system/clock.h"
#include "platform/system/realtime.h"
#include "platform/system/tick_timer.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/slope_trigger.h"
#include "vstldrv/source_ops.h"

#include <atomic>
#include <cstdint>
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

// The tick's millisecond grid: tick k falls at origin + k ms from the start of the timer.
// Ticks are run when somebody needs them (a service call, or the thread at the next sample
// of a tick-mode sweep), every one that passed, so the millisecond counter and the sampling
// come out as a thread waking every millisecond would have made them. Under driver_lock.
struct TickGrid {
    TickTimer *timer = nullptr; // the running thread's timer; null while none runs
    int64_t origin_ns = 0;
    int64_t done = 0;   // ticks run so far
    int64_t armed = -1; // the tick the timer was armed for, -1 none
    int64_t every = 0;  // ticks between its expirations from then on, 0 for that one only
    int held = 0;       // batches of calls running: their milliseconds wait until the end
};
TickGrid grid;
// For the lateness of a wake-up, measured before the thread takes the lock.
std::atomic<int64_t> armed_deadline_ns{0};
std::atomic<int64_t> armed_period_ns{0};

// How long after the latest deadline the timer was armed for the thread woke.
int64_t wake_lateness() {
    int64_t late = system_clock.now_ns() - armed_deadline_ns.load();
    int64_t period = armed_period_ns.load();
    return period > 0 && late > 0 ? late % period : late;
}

// The tick the timer expires at next, -1 when none: an expiration that the thread has not yet
// seen counts as passed. Under driver_lock.
int64_t armed_next() {
    if (grid.armed < 0) return -1;
    int64_t passed = (system_clock.now_ns() - grid.origin_ns) / tick_period_ns;
    if (grid.armed > passed) return grid.armed;
    if (grid.every <= 0) return -1;
    return grid.armed + ((passed - grid.armed) / grid.every + 1) * grid.every;
}

// How the latest tick thread's timer opened: 0 not yet, 1 open, -1 failed. tick_start waits
// for it, so that a timer the system refuses is a failed start rather than a silent one.
std::mutex start_mutex;
std::condition_variable start_seen;
int start_result = 0;
TickTimer *started_timer = nullptr;

void report_start(int result, TickTimer *timer) {
    std::lock_guard<std::mutex> hold(start_mutex);
    start_result = result;
    started_timer = timer;
    start_seen.notify_all();
}

// Nothing for a tick to sample: a loop-mode time base, or a tick-mode sweep that is complete.
int sampling_idle() {
    DriverState &d = driver_state;
    return d.tick_mode == 0 || d.isr_nesting != 0 ||
           (d.acq_state == 1 && d.write_count >= d.sweep_length);
}

// Ticks from tick_count to the next sample period.
int64_t ticks_to_sample() {
    DriverState &d = driver_state;
    return d.tick_count + 1 >= d.ms_per_sample ? 1 : d.ms_per_sample - d.tick_count;
}

// Ticks from one sample period to the next.
int64_t ticks_to_sample_period() {
    DriverState &d = driver_state;
    return d.ms_per_sample > 1 ? d.ms_per_sample : 1;
}

void tick_sample_period();

// What n calls of tick_handler do, without n steps where nothing is sampled.
void ticks_elapse(int64_t n) {
    DriverState &d = driver_state;
    if (n <= 0) return;
    if (d.ms_counter < ms_counter_limit)
        d.ms_counter =
            uint16_t(d.ms_counter + n < ms_counter_limit ? d.ms_counter + n : ms_counter_limit);
    d.chain_count = int16_t((d.chain_count + n) % chain_ticks);
    if (d.isr_nesting != 0 || d.tick_mode == 0) return;
    while (n > 0) {
        if (sampling_idle()) {
            // Only the count of milliseconds towards the next sample period moves.
            int64_t period = ticks_to_sample_period();
            d.tick_count = uint16_t(period > 1 ? (d.tick_count + n) % period : 0);
            break;
        }
        int64_t need = ticks_to_sample();
        if (n < need) {
            d.tick_count = uint16_t(d.tick_count + n);
            break;
        }
        n -= need;
        d.tick_count = 0;
        tick_sample_period();
    }
}

void tick_thread(unsigned generation) {
    tick_realtime = realtime_enter(tick_priority).policy >= 0;
    TickTimer timer;
    if (tick_timer_open(&timer, 0) != 0) {
        report_start(-1, nullptr);
        return;
    }
    report_start(1, &timer);
    for (;;) {
        int woke = tick_timer_wait(&timer, nullptr);
        if (woke < 0) break;
        if (woke == 0) continue;
        int64_t late = wake_lateness();
        std::lock_guard<std::mutex> hold(driver_lock);
        if (generation != tick_generation) break;
        if (grid.held) {
            // The batch's end runs the ticks and arms the timer again; until then it is quiet.
            if (grid.every > 0) tick_timer_arm(&timer, -1);
            grid.armed = -1;
            grid.every = 0;
            continue;
        }
        int64_t before = grid.done;
        tick_catch_up();
        if (auto observer = tick_observer.load()) observer(late, int(grid.done - before));
        tick_schedule();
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

// The samples of the latest tick-mode sweep by their place in the source's stream, from its
// first kept sample (delay samples are not kept) to its latest, and whether the input lost
// frames among them as they were taken. first is -1 where the source gives no places.
struct TickSpan {
    int64_t first = -1, last = -1;
    int broken = 0;
};
TickSpan tick_span;

// A kept sample of a tick sweep: its place noted, and looked at against the input's losses
// while the source still remembers those near it.
void note_tick_sample() {
    const DriverState &d = driver_state;
    if (!source_ops->sample_index) return;
    const int64_t at = source_ops->sample_index();
    if (d.write_count == 0) tick_span = TickSpan{at, at, 0};
    tick_span.last = at;
    if (!tick_span.broken && source_ops->samples_broken)
        tick_span.broken = source_ops->samples_broken(tick_span.first, at);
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
        if (d.delay_count > 0) {
            d.delay_count--; // overwritten by the next sample
        } else {
            note_tick_sample();
            d.write_count++;
        }
    } else {
        d.acq_state = 1;
    }
}

// A loop-mode sweep runs at the best scheduling granted, trigger wait included, so that the
// capture starts the moment the trigger is seen. A wait that goes on past long_wait_ns
// looks once a sample interval from then on. Where it sleeps between its looks it keeps its
// scheduling: a sleeping thread starves nobody, and the capture then starts as promptly and
// runs as undisturbed as after a short wait. Where the interval is too short to sleep
// through, the wait drops back to ordinary scheduling: spinning at a real-time policy would
// starve whatever ordinary thread shares its processor, among them the one that brings the
// key.
constexpr int64_t long_wait_ns = 20000000;

struct SweepScheduling {
    RealtimeSaved saved;
    int64_t wait_started = 0;
    int lowered = 0; // the long wait spins at ordinary scheduling
    int pacing = 0;  // the long wait looks once a sample interval (lowered or sleeping)
};
SweepScheduling sweep_sched;

// Past long_wait_ns the wait looks for its trigger once a sample interval of the time base,
// as the capture would sample it, and sleeps in between where the interval is long enough
// to sleep through; a shorter interval keeps the pass spinning, since the capture must
// start within one interval of the trigger. A stream's reading itself waits for the stream,
// which brings its samples in blocks: a sleep there would only make the wait fall behind.
constexpr int64_t shortest_sleep_ns = 120000;
int64_t next_pass_ns = 0;

bool wait_sleeps() {
    return engine_interval_ns() >= shortest_sleep_ns && source_ops->fastest_interval_ns <= 0;
}

void wait_pass() {
    if (sweep_sched.pacing) {
        if (!wait_sleeps()) return;
        int64_t now = monotonic_ns();
        next_pass_ns =
            next_pass_ns + engine_interval_ns() > now ? next_pass_ns + engine_interval_ns() : now;
        sleep_until_ns(next_pass_ns);
        return;
    }
    int64_t now = monotonic_ns();
    if (now - sweep_sched.wait_started < long_wait_ns) return;
    sweep_sched.pacing = 1;
    if (!wait_sleeps()) {
        realtime_leave(sweep_sched.saved);
        sweep_sched.lowered = 1;
    }
    next_pass_ns = now;
}

// When the trigger was seen; 0 while none was. A capture must start promptly after it, or the
// sweep is not lined up with its trigger: a stall between the two shifts the whole sweep,
// and no repair can tell by how much.
int64_t trigger_seen_at = 0;

// A capture that follows a trigger seen by a spinning long wait starts at once, at the wait's
// ordinary scheduling: raising it takes a system call of tens of microseconds, which would
// put the capture that far past its trigger (a late start, taken again and again, as every
// retake's wait is long too). Any other capture raises the scheduling again.
int paced_capture(unsigned count) {
    if (sweep_sched.lowered && trigger_seen_at == 0) {
        sweep_sched.saved = realtime_enter(capture_priority);
        sweep_sched.lowered = 0;
        sweep_sched.pacing = 0; // a wait after it goes over to its looks again at once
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

int64_t trigger_start_limit_ns(int64_t pace_ns) {
    return 10000 + pace_ns / 4;
}
// Longest time between two readings of a slope wait across which it stays armed, beyond two
// sample intervals: a reading takes a few port accesses, a few microseconds.
constexpr int64_t trigger_look_gap_ns = 50000;
constexpr int max_refused_crossings = 3;

void release_capture(int with_delay) {
    DriverState &d = driver_state;
    if (!d.buffer) return;
    int64_t began = 0, due = 0;
    if (with_delay && d.delay_count > 0) {
        // Thrown away: the sweep overwrites it. The sweep is due at the deadline after it.
        capture_discarded = 1;
        int delay = paced_capture(d.delay_count < d.buffer_size ? d.delay_count : d.buffer_size);
        capture_discarded = 0;
        if (delay == -1) {
            sweep_failed = 1;
            return;
        }
        began = last_capture.first_ns;
        due = last_capture.last_ns;
    }
    capture_first_due_ns = due;
    int got = paced_capture(sweep_capacity());
    capture_first_due_ns = 0;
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
    if (sweep_sched.pacing && trigger_wait_yield) trigger_wait_yield();
    if (key_pending.load() != 0) return 1;
    // An input that has gone brings no trigger any more: the wait ends as a key would end it.
    if (source_ops->gone && source_ops->gone()) return 1;
    return capture_abandoned();
}

// A triggered sweep's wait and capture. 1 when the capture followed its trigger (or there is
// no trigger to wait for), 0 when a key or a client that has gone ended the wait.
int triggered_sweep() {
    DriverState &d = driver_state;
    int armed = 0;
    int fired = 1;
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
        // A long wait looks once a sample interval: readings that far apart are as close as
        // it gets to see the crossing.
        const int64_t look_gap = trigger_look_gap_ns + 2 * engine_interval_ns();
        // A reading that took longer than the quickest of the wait by more than a capture may
        // start late after its trigger was stalled in the middle.
        const int64_t read_limit = trigger_start_limit_ns(engine_interval_ns());
        int64_t last_look = 0, quickest_read = INT64_MAX, quickest_spacing = INT64_MAX;
        // Crossings refused in a row for a stall next to them. A machine whose stalls come in
        // step with the signal (a tick every millisecond, a signal of 500 Hz) would otherwise
        // stall every crossing: after a few the trigger takes one within the wider gap.
        int refused = 0;
        while (waiting) {
            if (rising && key_seen()) {
                release_internal(0);
                waiting = 0;
                fired = 0;
            }
            // Readings the wait spins through come as fast as the port answers: one that came
            // later than the quickest by more than a capture may start late followed a stall,
            // across which the crossing may have come at any time. Across a longer gap than a
            // sample interval or two (a wait that sleeps between its readings has such gaps)
            // nothing is known: the wait arms afresh.
            int64_t spacing = 0;
            if (timed) {
                int64_t now = monotonic_ns();
                if (last_look) {
                    spacing = now - last_look;
                    if (spacing < quickest_spacing) quickest_spacing = spacing;
                    if (spacing > look_gap) armed = 0;
                }
                last_look = now;
            }
            int s = source_ops->read_sample();
            int64_t read_at = 0, read_took = 0;
            if (timed) {
                read_at = monotonic_ns();
                read_took = read_at - last_look;
                if (read_took < quickest_read) quickest_read = read_took;
            }
            if (s >= 0 && slope_step(&armed, rising, level, s)) {
                trigger_seen_at = timed ? read_at : monotonic_ns();
                const bool sleeping = sweep_sched.pacing && wait_sleeps();
                // The machine stalled the reading that fired, or the gap before it: the
                // crossing came at an unknown time before it was seen. The wait arms afresh.
                const bool stalled =
                    timed && (read_took - quickest_read > read_limit ||
                              (!sleeping && spacing > quickest_spacing + read_limit));
                if (stalled && refused < max_refused_crossings) {
                    ++refused;
                    armed = 0;
                    trigger_seen_at = 0;
                    continue;
                }
                release_internal(1);
                waiting = 0;
                fired = 1;
            } else if (!rising && key_seen()) {
                release_internal(0);
                waiting = 0;
                fired = 0;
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
            int64_t look = monotonic_ns();
            int x = source_ops->read_trigger_line();
            if (x == 1) armed = 1;
            if (armed && x == 0) {
                trigger_seen_at = look;
                release_external(1);
                waiting = 0;
            } else if (key_seen()) {
                release_external(0);
                waiting = 0;
                fired = 0;
            }
        }
        break;
    default: // set_trigger never stores a type above 4; capture at once rather than hang
        release_internal(0);
        break;
    }
    return fired;
}

} // namespace

int tick_start() {
    unsigned generation = ++tick_generation;
    {
        std::lock_guard<std::mutex> hold(start_mutex);
        start_result = 0;
        started_timer = nullptr;
    }
    if (detached_thread_start(tick_thread, generation) != 0) return -1;
    std::unique_lock<std::mutex> wait(start_mutex);
    start_seen.wait(wait, [] { return start_result != 0; });
    if (start_result < 0) return -1;
    int held = grid.held; // tick_start runs inside a batch
    grid = TickGrid{};
    grid.held = held;
    grid.timer = started_timer;
    grid.origin_ns = started_timer->deadline_ns; // the moment the timer opened
    tick_schedule();
    return 0;
}

void tick_stop() {
    tick_catch_up();
    ++tick_generation;
    if (grid.timer) tick_timer_arm(grid.timer, 0); // wakes the thread to see it is done
    grid.timer = nullptr;
}

void tick_catch_up() {
    if (!grid.timer || grid.held) return;
    int64_t due = (system_clock.now_ns() - grid.origin_ns) / tick_period_ns;
    ticks_elapse(due - grid.done);
    if (due > grid.done) grid.done = due;
}

void tick_hold(int on) {
    // A trigger wait lends the lock to other batches, which nest inside its own.
    if (on) {
        tick_catch_up();
        grid.held++;
    } else if (grid.held > 0 && --grid.held == 0) {
        tick_catch_up();
        tick_schedule();
    }
}

// Sample periods the timer lets pass from one wake-up to the next, every ticks apart.
int64_t batch_periods(int64_t every) {
    const int64_t period_ns = every * tick_period_ns;
    const int64_t batch_ns = source_ops->tick_batch_ns;
    return batch_ns > period_ns ? (batch_ns + period_ns - 1) / period_ns : 1;
}

void tick_schedule() {
    if (!grid.timer) return;
    int64_t next = sampling_idle() ? -1 : grid.done + ticks_to_sample();
    // From one sample period to the next a sweep's pace stays the same until it is complete,
    // so the timer keeps it by itself: one arming a sweep rather than one a sample. Where the
    // source lets its samples be taken in batches, it wakes at every batch-th period only,
    // and the ticks run every period that passed.
    int64_t every = next < 0 ? 0 : ticks_to_sample_period();
    int64_t batch = next < 0 ? 1 : batch_periods(every);
    int64_t last = next < 0 ? -1 : next + (batch - 1) * every; // the latest first expiry
    int64_t armed = armed_next();
    if (next < 0 ? armed < 0
                 : grid.every == every * batch && armed >= next && armed <= last &&
                       (armed - next) % every == 0)
        return;
    grid.armed = last;
    grid.every = every * batch;
    int64_t deadline = grid.origin_ns + last * tick_period_ns;
    armed_deadline_ns = deadline;
    armed_period_ns = grid.every * tick_period_ns;
    tick_timer_arm(grid.timer, last < 0 ? -1 : deadline, grid.every * tick_period_ns);
}

void tick_set_observer(void (*observer)(int64_t, int)) {
    tick_observer.store(observer);
}

void tick_handler() {
    ticks_elapse(1);
}

int last_sweep_released = 0;
int last_sweep_unsound = 0;

int loop_sweep(int triggered) {
    sweep_sched.saved = realtime_enter(capture_priority);
    sweep_sched.wait_started = monotonic_ns();
    sweep_sched.lowered = 0;
    sweep_sched.pacing = 0;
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
        int fired = 1;
        if (triggered)
            fired = triggered_sweep();
        else
            release_capture(0);
        if (attempt > 0 && !fired) {
            // A key (or the client's own time limit, as its auto trigger) ended a retake's
            // wait: the sweep is the triggered one taken before, not this untriggered one.
            std::memcpy(driver_state.buffer, best, size);
            capture_counters.delivered_unsound++;
            last_sweep_released = 0;
            last_sweep_unsound = 1;
            sweep_failed = 0; // whatever became of this one, the sweep given out is whole
            break;
        }
        last_sweep_released = !fired;
        last_sweep_unsound = sweep_unsound;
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

int tick_sweep_unsound() {
    const DriverState &d = driver_state;
    if (d.write_count == 0 || tick_span.first < 0) return 0;
    if (tick_span.broken) return 1;
    // The input notes a loss as it reads the block after it, maybe after the samples before
    // the loss were taken: looked at again now.
    return source_ops->samples_broken &&
           source_ops->samples_broken(tick_span.first, tick_span.last);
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
