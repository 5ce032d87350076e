#include "vstldrv/calibration.h"

#include "platform/system/clock.h"
#include "platform/system/realtime.h"
#include "vstldrv/capture_repair.h"
#include "vstldrv/port_protocol.h"

#include <algorithm>

namespace {

constexpr int calibration_priority = 40;
constexpr unsigned full_speed_count = 1000;
constexpr unsigned paced_count = 500;

uint8_t scratch[full_speed_count];

// The interval a capture of count samples reached, from its conversions' timestamps: the
// median of the intervals between conversions that followed one another, so that the
// machine's own stalls (a few late conversions in a thousand) do not move it. A paced capture
// that held its pace within the late tolerance reached exactly its pace. Returns count such
// intervals, as the arithmetic wants.
int64_t measure_capture(unsigned count, unsigned loops, void *) {
    if (count < 2) return -1;
    capture(scratch, count, loops);
    const int64_t *times = capture_slot_times();
    static int64_t steps[full_speed_count];
    unsigned n = 0;
    for (unsigned k = 1; k < count && n < full_speed_count; ++k)
        steps[n++] = times[k] - times[k - 1];
    std::nth_element(steps, steps + n / 2, steps + n);
    int64_t reached = steps[n / 2];
    int64_t pace = last_capture.pace_ns;
    if (pace > 0 && reached <= pace + late_tolerance_ns(pace)) reached = pace;
    return reached * int64_t(count);
}

// The fastest time base's check: as measure_capture, and a pace the port only just keeps,
// missed again and again a slot here and there though most intervals still come out at the
// pace, does not count as reached: more runs of missed slots than the machine's own stalls
// make.
int64_t verify_capture(unsigned count, unsigned loops, void *context) {
    int64_t ns = measure_capture(count, loops, context);
    int64_t pace = last_capture.pace_ns;
    if (ns <= 0 || pace <= 0 || ns != pace * int64_t(count)) return ns;
    const uint8_t *on_time = capture_slot_on_time();
    unsigned runs = 0;
    for (unsigned k = 0; k < count; ++k) runs += !on_time[k] && (k == 0 || on_time[k - 1]);
    // The machine's own stalls, even the small ones that make a conversion late, come a few a
    // millisecond; a pace the port does not keep is missed every few slots.
    unsigned allowed = 2 + count / 50 + unsigned(int64_t(count) * pace / 250000);
    return runs > allowed ? (pace + pace / 50) * int64_t(count) : ns;
}

constexpr int spread_runs = 5;
constexpr int verify_tries = 8;
constexpr int checks_per_pace = 3;
constexpr int pace_rounds = 3;
constexpr int64_t round_pause_ns = 50000000;

// Nanoseconds a sample at full speed, rounded: 1000 samples are 20 divisions, so the time
// per division in microseconds is this / 20. -1 on failure.
int64_t full_speed_ns(MeasureFn measure, void *context) {
    int64_t ns = measure(full_speed_count, 1, context);
    if (ns <= 0) return -1;
    return (ns + full_speed_count / 2) / full_speed_count;
}

int64_t round_up_to_pace_unit(int64_t ns) {
    return (ns + pace_unit_ns - 1) / pace_unit_ns * pace_unit_ns;
}

// One round of the fastest pace: the middle of several free-running captures with headroom,
// raised while a capture paced at it falls behind (*raised then 1). -1 on failure.
int64_t pace_round(MeasureFn measure, MeasureFn verify, void *context, int *raised) {
    *raised = 0;
    int64_t speeds[spread_runs];
    for (int k = 0; k < spread_runs; ++k) {
        speeds[k] = full_speed_ns(measure, context);
        if (speeds[k] < 0) return -1;
    }
    // The middle of the runs, not the slowest: one run that other work on the machine slowed
    // would otherwise move the label from one start to the next. Headroom of 5 % over it: the
    // port's speed at calibration, on an idle driver, is a little above what it keeps while
    // the instrument and the rest of the machine run; a pace it does not keep is raised.
    std::sort(speeds, speeds + spread_runs);
    const int64_t middle = speeds[spread_runs / 2];
    int64_t pace = round_up_to_pace_unit(middle + middle / 20);
    // A pace is kept when one of a few checks keeps it: a pace the port cannot keep fails
    // every time, while a burst of other work on the machine spoils one check, not all.
    for (int k = 0; k < verify_tries; ++k) {
        unsigned loops = capture_loops_for(pace);
        int64_t quickest = INT64_MAX;
        for (int attempt = 0; attempt < checks_per_pace && quickest > pace; ++attempt) {
            int64_t ns = verify(full_speed_count, loops, context);
            if (ns <= 0) return -1;
            quickest = std::min(quickest, (ns + full_speed_count / 2) / full_speed_count);
        }
        if (quickest <= pace) break;
        pace = round_up_to_pace_unit(quickest);
        *raised = 1;
    }
    return pace;
}

// The interval the fastest time base is paced at. A round whose pace had to be raised is
// taken again after a pause, twice at most, and the quickest pace a round kept is the one:
// other work that held the machine for the whole of a round (tens of milliseconds) would
// otherwise slow the fastest time base until the driver's next start. A port that cannot
// keep the pace raises it in every round alike. -1 on failure.
int64_t fastest_pace(MeasureFn measure, MeasureFn verify, void *context) {
    int64_t best = -1;
    for (int round = 0; round < pace_rounds; ++round) {
        if (round > 0) sleep_until_ns(monotonic_ns() + round_pause_ns);
        int raised = 0;
        int64_t pace = pace_round(measure, verify, context, &raised);
        if (pace < 0) return -1;
        if (best < 0 || pace < best) best = pace;
        if (!raised) break;
    }
    return best;
}

} // namespace

int calibrate_tables(CalibrationTables *t, MeasureFn measure, void *context, MeasureFn verify) {
    if (!verify) verify = measure;
    // A free-running capture's pace wanders by about 1 % from capture to capture: the
    // fastest time base is paced by the clock too, just slower than the port's own speed,
    // so that the interval it publishes is the one reached. Which time base it is follows
    // from that pace: a machine that keeps only a slower one than the first full-speed run
    // showed must not get a fastest time base slower than the one before it.
    int64_t pace = fastest_pace(measure, verify, context);
    if (pace < 0) return -1;
    int32_t fastest = int32_t(pace / 20);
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
    t->tb_us_per_div[t->max_tb_index] = int32_t(pace / 20);
    t->ns_per_sample[t->max_tb_index] = int32_t(pace);
    t->loop_table[t->max_tb_index] = 1;
    t->full_speed_pace_ns = pace;
    return 0;
}

int calibrate_time_bases() {
    DriverState &d = driver_state;
    CalibrationTables t;
    for (int i = 0; i < driver_tb_count; ++i) t.tb_us_per_div[i] = d.tb_us_per_div[i];
    int64_t old_pace = full_speed_pace_ns;
    full_speed_pace_ns = 0; // measure the port's own speed
    RealtimeSaved saved = realtime_enter(calibration_priority);
    int result = calibrate_tables(&t, measure_capture, nullptr, verify_capture);
    realtime_leave(saved);
    capture_counters = CaptureCounters{}; // the driver's counts start with its service
    if (result != 0) {
        full_speed_pace_ns = old_pace;
        return result;
    }
    full_speed_pace_ns = t.full_speed_pace_ns;
    for (int i = 0; i < driver_tb_count; ++i) {
        d.tb_us_per_div[i] = t.tb_us_per_div[i];
        d.loop_table[i] = t.loop_table[i];
        d.ns_per_sample[i] = t.ns_per_sample[i];
    }
    d.max_tb_index = t.max_tb_index;
    return 0;
}
