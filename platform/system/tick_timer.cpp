/*
 * Wraps a timerfd, whose read blocks until a deadline and yields the number of expirations.
 * Opening notes the start time, and each wait on a timer opened with a period advances it by whole
 * periods, so lateness is measured against the schedule and does not accumulate.
 */
#include "platform/system/tick_timer.h"

#include "platform/system/clock.h"

#include <cerrno>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

timespec to_timespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = ns / 1000000000;
    ts.tv_nsec = ns % 1000000000;
    return ts;
}

} // namespace

int tick_timer_open(TickTimer *t, int64_t period_ns) {
    t->fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (t->fd < 0) return -1;
    t->period_ns = period_ns;
    t->deadline_ns = system_clock.now_ns();
    if (period_ns <= 0) return 0; // disarmed until armed
    itimerspec when;
    when.it_value = to_timespec(t->deadline_ns + period_ns);
    when.it_interval = to_timespec(period_ns);
    if (timerfd_settime(t->fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
        tick_timer_close(t);
        return -1;
    }
    return 0;
}

int tick_timer_wait(TickTimer *t, int64_t *late_ns) {
    if (t->fd < 0) return -1;
    uint64_t expirations = 0;
    ssize_t got = read(t->fd, &expirations, sizeof expirations);
    if (got != sizeof expirations) return (got < 0 && errno == EINTR) ? 0 : -1;
    int64_t woke = system_clock.now_ns();
    // With a 1 ms period and 3 expirations the deadline moves 3 ms; waking 3.2 ms after the old
    // one is 0.2 ms late.
    if (t->period_ns > 0) t->deadline_ns += int64_t(expirations) * t->period_ns;
    if (late_ns) *late_ns = woke - t->deadline_ns;
    return expirations > 0x7FFFFFFF ? 0x7FFFFFFF : int(expirations);
}

int tick_timer_arm(TickTimer *t, int64_t deadline_ns, int64_t period_ns) {
    if (t->fd < 0) return -1;
    itimerspec when = {};
    if (deadline_ns >= 0) {
        // A zero it_value would disarm the timer, so deadline 0 becomes 1 ns, already past.
        when.it_value = to_timespec(deadline_ns > 0 ? deadline_ns : 1);
        if (period_ns > 0) when.it_interval = to_timespec(period_ns);
    }
    return timerfd_settime(t->fd, TFD_TIMER_ABSTIME, &when, nullptr) == 0 ? 0 : -1;
}

void tick_timer_close(TickTimer *t) {
    if (t->fd >= 0) close(t->fd);
    // Later waits and arms then return -1, and a second close does nothing.
    t->fd = -1;
}
