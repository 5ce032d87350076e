// Filling the sample buffer: the millisecond tick (slow time bases) and the busy-loop capture
// inside start_sweep (fast ones), with the trigger types, hysteresis and delay.
#pragma once

#include <cstdint>

// Starts and stops the tick: milliseconds on a grid from the start, each run as one
// tick_handler would, none lost. They are run when needed, under driver_lock: by
// tick_catch_up (every service call begins with it, so the millisecond counter is read from
// the clock) and by the tick thread, which sleeps until the next sample period of a
// tick-mode sweep and not at all while none runs; tick_schedule (every service call ends
// with it) arms the thread for that moment. After tick_stop returns no further tick runs,
// even though the thread itself ends a moment later. tick_start returns 0 once the thread's
// timer runs, or -1 when no thread or timer can be had (then nothing ticks). All of them
// are called under driver_lock, and do nothing while no tick runs.
int tick_start();
void tick_stop();
void tick_catch_up();
void tick_schedule();
// A batch of calls runs as one, no tick between its calls: tick_hold(1) after taking
// driver_lock runs the ticks due so far and holds the rest; tick_hold(0) before releasing
// it runs them (as the thread would have, the moment the lock was free).
void tick_hold(int on);

// One tick of the timer: samples, trigger, millisecond counter. Takes no lock itself; the
// tick thread holds driver_lock around it, tests call it directly.
void tick_handler();

// The whole loop-mode sweep, captured before it returns; triggered != 0 waits for the
// trigger of driver_state.trig_type, which key_pending ends early. A capture with a gap too
// long to repair soundly, or one that began too long after its trigger, is taken again (with
// its trigger wait) up to max_capture_retakes times, counted in capture_counters; one whose
// best attempt still has a run over gross_gap slots is retaken on for gross_retake_budget_ns.
// A key that ends a retake's trigger wait gives out the best triggered attempt before it.
// 0, or -1 when the source failed (the buffer then holds no sweep).
int loop_sweep(int triggered);
// 1 when the sweep loop_sweep gave out last was taken without its trigger because a key (or
// the client's own auto trigger) ended the wait; 0 when it followed its trigger, or had none.
extern int last_sweep_released;
// 1 when that sweep was given out with a gap its repair could not bridge soundly (the best of
// its attempts); 0 when it is true.
extern int last_sweep_unsound;
constexpr int max_capture_retakes = 3;
constexpr unsigned gross_gap = 32;
constexpr int64_t gross_retake_budget_ns = 200000000;

// 1 when the input lost frames among the samples the tick-mode sweep under way (or complete)
// has kept so far, from its first to its latest (delay samples excepted): the sweep joins two
// stretches of signal that do not meet. 0 when they follow each other, or none is kept yet.
int tick_sweep_unsound();

// The interval the engine samples at now, in nanoseconds: ms_per_sample milliseconds in tick
// mode (0 counts as 65536), the pace of loops in loop mode (loops 1: the source's own fastest
// interval, or the printer port's full-speed pace).
int64_t engine_interval_ns();

// Sees every wake-up of the tick thread: how late it woke after the deadline it was armed
// for, and how many milliseconds it then ran. For measurements; nullptr for none. Called
// under driver_lock.
void tick_set_observer(void (*observer)(int64_t late_ns, int ticks));

// 1 when the latest tick thread got a real-time policy.
int tick_thread_realtime();

constexpr uint16_t ms_counter_limit = 32766;
constexpr int chain_ticks = 55;
