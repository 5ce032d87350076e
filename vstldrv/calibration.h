// The time-base calibration: from the time a capture of the calibration length takes at
// full speed, the fastest usable time base and the loop counts and sample intervals of all.
#pragma once

#include "vstldrv/driver_state.h"

#include <cstdint>

// What calibration decides, over the nominal times per division it is given.
struct CalibrationTables {
    int32_t tb_us_per_div[driver_tb_count] = {};
    uint16_t max_tb_index = 0;
    uint16_t loop_table[driver_tb_count] = {};
    int32_t ns_per_sample[driver_tb_count] = {};
    int64_t full_speed_pace_ns = 0; // the pace of loops 1 from now on
};

// Times one capture(count, loops) of the adapter: count times the interval it reached (the
// adapter's measure takes the median interval between its conversions' timestamps, so that a
// stall of the machine does not move it; a paced capture that kept its pace within the late
// tolerance reached the pace exactly); <= 0 on failure.
using MeasureFn = int64_t (*)(unsigned count, unsigned loops, void *context);

// The calibration arithmetic over a measuring function (pure: tests hand in model machines).
//  1. fastest = measure(1000, 1) / 1000 nanoseconds a sample at full speed, / 20 the whole
//     microseconds per division; the first nominal entry at or below that is max_tb_index
//     (entry 19, 0, ends the search); ns_per_sample of every index up to it is nominal x 20.
//  2. Each loop-mode index below max_tb_index gets the clock pace of its nominal interval
//     (capture_loops_for) and ns_per_sample = the interval measure(500, pace) shows.
//  3. the fastest time base is paced by the clock as well: at the middle of 5 free-running
//     captures plus 5 % of headroom (rounded up to 10 ns), raised while a capture paced at it
//     does not reach it (by verify). That pace is ns_per_sample at
//     max_tb_index, / 20 its time per division; its loop count is 1 and full_speed_pace_ns paces
//     loops 1 at it.
// measure(count, 1) must run at the port's own speed (full_speed_pace_ns 0).
// t holds the nominal table on entry. verify, where given, times the fastest pace's checks in
// place of measure (the adapter's also counts runs of missed slots beyond the machine's own
// stalls as not reaching the pace). Returns 0, or -1 when a measurement fails (<= 0).
int calibrate_tables(CalibrationTables *t, MeasureFn measure, void *context,
                     MeasureFn verify = nullptr);

// Calibrates driver_state's tb_us_per_div, max_tb_index, loop_table and ns_per_sample
// against the adapter port in use (a private 1000-sample buffer: the driver's may be
// smaller). 0 done, negative on failure (driver_state unchanged).
int calibrate_time_bases();
