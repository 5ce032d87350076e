// Time for both programs: the monotonic clock for pacing and waits, local time for stamps.
// Chosen once at start; tests install a fake that moves only when told to.
#pragma once

#include <cstdint>

struct LocalTime {
    int year = 0, month = 0, day = 0; // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;
};

struct ClockOps {
    int64_t (*now_ns)();                  // monotonic nanoseconds
    void (*sleep_until_ns)(int64_t when); // returns at or after `when` on the monotonic clock
    LocalTime (*local_now)();
};

extern const ClockOps *clock_ops;
extern const ClockOps system_clock;

inline int64_t monotonic_ns() { return clock_ops->now_ns(); }
inline void sleep_until_ns(int64_t when) { clock_ops->sleep_until_ns(when); }
inline void sleep_ms(int ms) { sleep_until_ns(monotonic_ns() + int64_t(ms) * 1000000); }
inline LocalTime local_now() { return clock_ops->local_now(); }
