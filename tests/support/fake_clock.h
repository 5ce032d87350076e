// A clock for tests that moves only when the program reads or waits on it: each reading
// advances it by a microsecond, a wait jumps to its deadline. Local time is a fixed stamp.
#pragma once

#include <cstdint>

#include "platform/system/clock.h"

namespace fake_clock_detail {
inline int64_t now = 0;
inline int64_t now_ns() { return now += 1000; }
inline void sleep_until(int64_t when) {
    if (when > now) now = when;
}
inline LocalTime local() { return LocalTime{2001, 3, 3, 14, 5, 9}; }
} // namespace fake_clock_detail

inline const ClockOps fake_clock = {fake_clock_detail::now_ns, fake_clock_detail::sleep_until,
                                    fake_clock_detail::local};

// Moves the fake clock on by ms milliseconds.
inline void advance_fake_clock_ms(int ms) { fake_clock_detail::now += int64_t(ms) * 1000000; }
