// Making a timed capture true although the machine stalls it. Every conversion carries the
// time it was really taken; a slot converted too late, or not at all, gets its value
// re-estimated at its own deadline from the on-time conversions around it, at their true
// times. Pure arithmetic: the capture itself is in port_protocol.
#pragma once

#include <cstdint>

// How late a conversion may come and still count as taken at its deadline: 1/32 of the
// interval, and never less than 100 ns (about three readings of the clock, the spin's own
// grain). A conversion dt late is off by the signal's slope times dt; a sine of amplitude A
// with P samples a period has its steepest slope 2 pi A / P counts an interval, so 1/32 of
// an interval costs at most 0.2 A / P counts: half a count for a full-scale sine drawn with
// 50 samples a period, far less at the time bases where the tolerance is above its floor.
int64_t late_tolerance_ns(int64_t pace_ns);

// What a repair found.
struct RepairReport {
    unsigned repaired = 0;    // slots re-estimated
    unsigned longest_gap = 0; // the longest run of slots with no on-time conversion
    double worst_error = 0;   // the largest error predicted for a run's bridge, in counts
    int sound = 1;            // 0: a run could not be bridged soundly (the capture should be
                              // taken again; its values are repaired all the same)
};

// Repairs values[0..count) in place. times[k]: when slot k was really converted, in ns after
// the capture's time 0 (slot k's deadline is k x pace_ns); on_time[k]: 1 when that conversion
// came within the tolerance, 0 when the slot has no sound conversion (its value is replaced).
// Each run is bridged by the estimate that the capture's own amplitude and period (its
// crossings of the middle level, with a hysteresis of a tenth of its peak-to-peak) predict to
// be closest to a sine of that shape, the neighbours' quantisation included; a run is bridged
// soundly when that error is within a count and a half, and a single slot always is. A run no
// bridge closes that well, on a signal that repeats, is filled from a whole number of periods
// away, where the capture was on time.
RepairReport repair_capture(uint8_t *values, const int64_t *times, const uint8_t *on_time,
                            unsigned count, int64_t pace_ns);
