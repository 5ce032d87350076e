// A timer on absolute deadlines of the monotonic clock, for the driver's tick: periodic (a
// late wake-up reports every period that has passed, so none is lost) or armed one deadline
// at a time, so that a thread sleeps until the next moment it has work.
#pragma once

#include <cstdint>

struct TickTimer {
    int fd = -1;
    int64_t period_ns = 0;
    int64_t deadline_ns = 0; // deadline of the last expiration reported
};

// Starts the timer: the first expiration one period from now, then one every period.
// 0, or -1 when the system has no timer for us.
int tick_timer_open(TickTimer *t, int64_t period_ns);

// Blocks until the next expiration. Returns the number of periods that expired since the
// previous wait (1 when on time), 0 when interrupted (call again), -1 when the timer is gone.
// late_ns (may be null) receives how long after the latest expired deadline we woke.
int tick_timer_wait(TickTimer *t, int64_t *late_ns);

// Opened with a period of 0, the timer is disarmed until tick_timer_arm gives it a deadline.
// Arming from another thread moves the deadline of a wait already blocked (a deadline in the
// past ends it at once); a deadline below 0 disarms. With a period above 0 the timer goes on
// expiring every period after the deadline until armed again, so that a thread woken at a
// steady pace need not arm it anew each time. 0, or -1 when the timer is gone.
int tick_timer_arm(TickTimer *t, int64_t deadline_ns, int64_t period_ns = 0);

void tick_timer_close(TickTimer *t);
