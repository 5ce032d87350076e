/*
 * Provides the clock operations from the system's own clocks and makes them the default until
 * another table is installed.
 */
#include "platform/system/clock.h"

#include <cerrno>
#include <ctime>

namespace {

int64_t system_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void system_sleep_until_ns(int64_t when) {
    timespec ts;
    ts.tv_sec = when / 1000000000;
    ts.tv_nsec = when % 1000000000;
    // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

LocalTime system_local_now() {
    time_t t = time(nullptr);
    tm parts;
    localtime_r(&t, &parts);
    LocalTime lt;
    // tm counts years from 1900 and months from 0.
    lt.year = parts.tm_year + 1900;
    lt.month = parts.tm_mon + 1;
    lt.day = parts.tm_mday;
    lt.hour = parts.tm_hour;
    lt.minute = parts.tm_min;
    lt.second = parts.tm_sec;
    return lt;
}

} // namespace

const ClockOps system_clock = {system_now_ns, system_sleep_until_ns, system_local_now};
const ClockOps *clock_ops = &system_clock;
