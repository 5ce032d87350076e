// The best scheduling the system grants for the driver's timing-critical work (the
// millisecond tick, block captures): a real-time policy where allowed, 1 ns timer slack, and the
// process's memory kept in RAM. Every step falls back quietly when refused.
#pragma once

struct RealtimeSaved {
    int policy = -1; // -1: nothing changed
    int priority = 0;
};

// Raises the calling thread to SCHED_FIFO at priority (1..99) where allowed, sets its timer
// slack to 1 ns and locks the process's memory (once per process). Returns what to hand to
// realtime_leave; saved.policy stays -1 when the policy could not be changed.
RealtimeSaved realtime_enter(int priority);

// Puts the thread's scheduling back as realtime_enter found it.
void realtime_leave(RealtimeSaved saved);

// Starts body(arg) on a detached thread of its own. 0, or -1 when no thread can be had.
int detached_thread_start(void (*body)(unsigned arg), unsigned arg);

// Keeps the calling thread, and every thread it starts from now on, on processor cpu
// (0-based). 0, or -1 when there is no such processor or it may not be used.
int pin_to_processor(int cpu);
