// Filling the sample buffer: the 1 kHz tick (slow time bases) and the busy-loop capture
// inside start_sweep (fast ones), with the trigger types, hysteresis and delay.
#pragma once

#include <cstdint>

// Starts and stops the 1 kHz tick thread. Called by the service functions under driver_lock.
// The thread wakes on absolute 1 ms deadlines and runs tick_handler under driver_lock once
// for every millisecond that passed, so a late wake-up loses none. After tick_stop returns
// no further tick runs, even though the thread itself ends a moment later. tick_start
// returns 0 once the thread's timer runs, or -1 when no thread or timer can be had (then
// nothing ticks).
int tick_start();
void tick_stop();

// One tick of the timer: samples, trigger, millisecond counter. Takes no lock itself; the
// tick thread holds driver_lock around it, tests call it directly.
void tick_handler();

// The whole loop-mode sweep, captured before it returns; triggered != 0 waits for the
// trigger of driver_state.trig_type, which key_pending ends early. A capture with a gap too
// long to repair soundly, or one that began too long after its trigger, is taken again (with
// its trigger wait) up to max_capture_retakes times, counted in capture_counters; one whose
// best attempt still has a run over gross_gap slots is retaken on for gross_retake_budget_ns.
// 0, or -1 when the source failed (the buffer then holds no sweep).
int loop_sweep(int triggered);
constexpr int max_capture_retakes = 3;
constexpr unsigned gross_gap = 32;
constexpr int64_t gross_retake_budget_ns = 200000000;

// The interval the engine samples at now, in nanoseconds: ms_per_sample milliseconds in tick
// mode (0 counts as 65536), the pace of loops in loop mode (loops 1: the source's own fastest
// interval, or the printer port's full-speed pace).
int64_t engine_interval_ns();

// Sees every wake-up of the tick thread: how late it woke after the latest deadline and how
// many milliseconds it is about to run. For measurements; nullptr for none. Called outside
// driver_lock.
void tick_set_observer(void (*observer)(int64_t late_ns, int ticks));

// 1 when the latest tick thread got a real-time policy.
int tick_thread_realtime();

constexpr uint16_t ms_counter_limit = 32766;
constexpr int chain_ticks = 55;
