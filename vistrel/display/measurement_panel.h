// The measurement area's readings: RMS, peak-to-peak, peak, minimum, mean, frequency and
// period of the last measured sweep, each redrawn only when its shown digits change.
#pragma once

#include <cstdint>

constexpr int measurement_count = 7;

// The reading times its change scale, truncated, as last compared; by value field: 0 RMS,
// 1 peak-to-peak, 2 peak, 3 minimum, 4 mean, 5 frequency, 6 period. All 0 at start.
extern int32_t shown_measurements[measurement_count];

// Formats and shows the readings whose scaled value changed (the RMS on every call unless it
// is and was 0). Called after each measurement pass of a time-domain sweep.
void show_measurements();
