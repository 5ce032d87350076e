/*
 * Fills driver_state's time-base tables for the source in use, either by handing over to
 * calibrate_time_bases when fastest_interval_ns is 0, or by running rate_tables on a local copy
 * that is stored only once it has succeeded.
 */
#include "vstldrv/rate_calibration.h"

#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/source_ops.h"

int rate_tables(CalibrationTables *t, int64_t interval_ns) {
    if (interval_ns <= 0) return -1;
    // A division holds 50 samples, so one microsecond per division is 20 ns per sample; an
    // interval of 10000 ns gives 500.
    int64_t fastest = interval_ns / 20; // microseconds per division
    t->max_tb_index = driver_tb_count - 1;
    for (int i = 0; i < driver_tb_count; ++i) {
        t->ns_per_sample[i] = t->tb_us_per_div[i] * 20;
        if (i >= first_loop_tb_index)
            t->loop_table[i] = uint16_t(capture_loops_for(int64_t(t->tb_us_per_div[i]) * 20));
        if (t->tb_us_per_div[i] <= fastest) {
            t->max_tb_index = uint16_t(i);
            break;
        }
    }
    int m = t->max_tb_index;
    t->tb_us_per_div[m] = int32_t(fastest);
    // Replaces the nominal value the loop stored for this index before it stopped.
    t->ns_per_sample[m] = int32_t(interval_ns);
    t->loop_table[m] = 1;
    return 0;
}

int calibrate_source_time_bases() {
    if (source_ops->fastest_interval_ns == 0) return calibrate_time_bases();
    DriverState &d = driver_state;
    CalibrationTables t;
    for (int i = 0; i < driver_tb_count; ++i) t.tb_us_per_div[i] = d.tb_us_per_div[i];
    if (rate_tables(&t, source_ops->fastest_interval_ns) != 0) return -1;
    for (int i = 0; i < driver_tb_count; ++i) {
        d.tb_us_per_div[i] = t.tb_us_per_div[i];
        d.loop_table[i] = t.loop_table[i];
        d.ns_per_sample[i] = t.ns_per_sample[i];
    }
    d.max_tb_index = t.max_tb_index;
    return 0;
}
