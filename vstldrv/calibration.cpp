#include "vstldrv/calibration.h"

#include "platform/system/realtime.h"
#include "vstldrv/port_protocol.h"

namespace {

constexpr int calibration_priority = 40;
constexpr unsigned full_speed_count = 1000;
constexpr unsigned paced_count = 500;

uint8_t scratch[full_speed_count];

int64_t measure_capture(unsigned count, unsigned loops, void *) {
    capture(scratch, count, loops);
    return last_capture.last_ns - last_capture.first_ns;
}

// Nanoseconds a sample at full speed, rounded: 1000 samples are 20 divisions, so the time
// per division in microseconds is this / 20.
int32_t full_speed_ns_per_sample(MeasureFn measure, void *context) {
    int64_t ns = measure(full_speed_count, 1, context);
    if (ns <= 0) return -1;
    return int32_t((ns + full_speed_count / 2) / full_speed_count);
}

} // namespace

int calibrate_tables(CalibrationTables *t, MeasureFn measure, void *context) {
    int32_t fastest_ns = full_speed_ns_per_sample(measure, context);
    if (fastest_ns < 0) return -1;
    int32_t fastest = fastest_ns / 20;
    t->max_tb_index = driver_tb_count - 1;
    for (int i = 0; i < driver_tb_count; ++i) {
        t->ns_per_sample[i] = t->tb_us_per_div[i] * 20;
        if (t->tb_us_per_div[i] <= fastest) {
            t->max_tb_index = uint16_t(i);
            break;
        }
    }
    for (int i = first_loop_tb_index; i < t->max_tb_index; ++i) {
        unsigned loops = capture_loops_for(int64_t(t->tb_us_per_div[i]) * 20);
        t->loop_table[i] = uint16_t(loops);
        int64_t ns = measure(paced_count, loops, context);
        if (ns <= 0) return -1;
        t->ns_per_sample[i] = int32_t((ns + paced_count / 2) / paced_count);
    }
    // The fastest time base runs free: publish the interval measured, not its rounding to
    // whole microseconds per division.
    fastest_ns = full_speed_ns_per_sample(measure, context);
    if (fastest_ns < 0) return -1;
    t->tb_us_per_div[t->max_tb_index] = fastest_ns / 20;
    t->ns_per_sample[t->max_tb_index] = fastest_ns;
    t->loop_table[t->max_tb_index] = 1;
    return 0;
}

int calibrate_time_bases() {
    DriverState &d = driver_state;
    CalibrationTables t;
    for (int i = 0; i < driver_tb_count; ++i) t.tb_us_per_div[i] = d.tb_us_per_div[i];
    RealtimeSaved saved = realtime_enter(calibration_priority);
    int result = calibrate_tables(&t, measure_capture, nullptr);
    realtime_leave(saved);
    if (result != 0) return result;
    for (int i = 0; i < driver_tb_count; ++i) {
        d.tb_us_per_div[i] = t.tb_us_per_div[i];
        d.loop_table[i] = t.loop_table[i];
        d.ns_per_sample[i] = t.ns_per_sample[i];
    }
    d.max_tb_index = t.max_tb_index;
    return 0;
}
