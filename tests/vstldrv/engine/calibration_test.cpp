// The calibration arithmetic on model machines, and one calibration of the simulated adapter.
#include "platform/ports/simulated_port.h"
#include "tests/vstldrv/engine/engine_fixture.h"
#include "vstldrv/calibration.h"
#include "vstldrv/port_protocol.h"

#include <gtest/gtest.h>

namespace {

// A machine whose capture takes full_ns a sample at full speed and keeps any slower pace.
struct Machine {
    int64_t full_ns;
    int calls = 0;
    int fail_on_call = 0; // 1-based; 0 never
};

int64_t measure_machine(unsigned count, unsigned loops, void *context) {
    Machine *m = static_cast<Machine *>(context);
    if (++m->calls == m->fail_on_call) return 0;
    int64_t pace = capture_pace_ns(loops);
    return int64_t(count) * (pace > m->full_ns ? pace : m->full_ns);
}

CalibrationTables nominal() {
    CalibrationTables t;
    DriverState fresh;
    for (int i = 0; i < driver_tb_count; ++i) t.tb_us_per_div[i] = fresh.tb_us_per_div[i];
    return t;
}

TEST(Calibration, machine_of_9000_us_a_thousand_samples_reaches_index_17) {
    Machine m{9000};
    CalibrationTables t = nominal();
    ASSERT_EQ(calibrate_tables(&t, measure_machine, &m), 0);
    EXPECT_EQ(t.max_tb_index, 17);
    // Paced 5 % above the port's own 9000 ns, the headroom it keeps while the machine runs.
    EXPECT_EQ(t.tb_us_per_div[17], 472);
    EXPECT_EQ(t.ns_per_sample[17], 9450);
    EXPECT_EQ(t.loop_table[17], 1);
    EXPECT_EQ(t.full_speed_pace_ns, 9450);
    EXPECT_EQ(t.ns_per_sample[0], 2000000000);
    EXPECT_EQ(t.ns_per_sample[10], 1000000);
    for (int i = 11; i < 17; ++i) {
        EXPECT_EQ(t.ns_per_sample[i], t.tb_us_per_div[i] * 20) << i;
        EXPECT_EQ(capture_pace_ns(t.loop_table[i]), t.tb_us_per_div[i] * 20) << i;
    }
    EXPECT_EQ(t.tb_us_per_div[18], 200); // beyond the fastest: untouched
}

TEST(Calibration, machine_faster_than_200_us_a_division_reaches_index_19) {
    Machine m{3000}; // 150 us a division
    CalibrationTables t = nominal();
    ASSERT_EQ(calibrate_tables(&t, measure_machine, &m), 0);
    EXPECT_EQ(t.max_tb_index, 19);
    EXPECT_EQ(t.tb_us_per_div[19], 157);
    EXPECT_EQ(t.ns_per_sample[19], 3150);
    EXPECT_EQ(t.ns_per_sample[18], 4000);
}

TEST(Calibration, a_slow_machine_publishes_the_interval_it_reaches) {
    // 4 ms for 1000 samples at full speed would be index 18; a pace that cannot be kept
    // (a port slower than the pace asks) shows up in ns_per_sample, not as the nominal value.
    struct SlowPort {
        static int64_t measure(unsigned count, unsigned loops, void *) {
            int64_t pace = capture_pace_ns(loops);
            if (loops == 1) return int64_t(count) * 4100;
            return int64_t(count) * (pace == 5000 ? 5100 : pace);
        }
    };
    CalibrationTables t = nominal();
    ASSERT_EQ(calibrate_tables(&t, SlowPort::measure, nullptr), 0);
    EXPECT_EQ(t.max_tb_index, 18);
    EXPECT_EQ(t.tb_us_per_div[18], 215); // 4100 ns and the headroom
    EXPECT_EQ(t.ns_per_sample[17], 5100);
}

TEST(Calibration, a_pace_kept_only_slower_than_the_next_time_base_takes_its_place) {
    // Full speed looks like 4100 ns a sample, but no pace under 5300 ns is kept: the fastest
    // time base is the one of 250 us/div, labelled as reached, never one slower than it.
    struct Struggling {
        static int64_t measure(unsigned count, unsigned loops, void *) {
            if (loops == 1) return int64_t(count) * 4100;
            int64_t pace = capture_pace_ns(loops);
            return int64_t(count) * (pace < 5300 ? 5300 : pace);
        }
    };
    CalibrationTables t = nominal();
    ASSERT_EQ(calibrate_tables(&t, Struggling::measure, nullptr), 0);
    EXPECT_EQ(t.max_tb_index, 17);
    EXPECT_EQ(t.ns_per_sample[17], 5300);
    EXPECT_EQ(t.tb_us_per_div[17], 265);
    EXPECT_EQ(t.ns_per_sample[16], 10000);
}

TEST(Calibration, a_wandering_full_speed_is_paced_above_its_middle) {
    struct Wandering {
        int full_speed_calls = 0;
        static int64_t measure(unsigned count, unsigned loops, void *context) {
            auto *w = static_cast<Wandering *>(context);
            if (loops != 1) return int64_t(count) * capture_pace_ns(loops);
            const int64_t per_sample[] = {4100, 4150, 4080, 4190, 4120, 4105};
            return int64_t(count) * per_sample[w->full_speed_calls++ % 6];
        }
    };
    Wandering w;
    CalibrationTables t = nominal();
    ASSERT_EQ(calibrate_tables(&t, Wandering::measure, &w), 0);
    EXPECT_EQ(t.max_tb_index, 18); // from its pace: 216 us/div
    // Not the slowest of the next five (4190) with their spread: the middle one.
    EXPECT_EQ(t.ns_per_sample[18], 4330); // the middle of the five, 4120, and 5 % of it
    EXPECT_EQ(t.tb_us_per_div[18], 216);
    EXPECT_EQ(t.full_speed_pace_ns, 4330);
}

TEST(Calibration, checks_spoilt_by_other_work_do_not_raise_the_pace) {
    // Full speed 4100 ns; the first paced checks of the fastest time base fall behind (other
    // work on the machine), then the pace is kept: one spoilt check (a burst; the next check
    // keeps the pace), or all 24 of a first round (the machine busy for all of it; the round
    // is taken again).
    struct Disturbed {
        int spoilt, paced_calls = 0;
        static int64_t measure(unsigned count, unsigned loops, void *context) {
            auto *d = static_cast<Disturbed *>(context);
            if (loops == 1) return int64_t(count) * 4100;
            int64_t pace = capture_pace_ns(loops);
            return int64_t(count) * (d->paced_calls++ < d->spoilt ? pace + pace / 20 : pace);
        }
    };
    for (int spoilt : {1, 24}) {
        Disturbed d{spoilt};
        CalibrationTables t = nominal();
        ASSERT_EQ(calibrate_tables(&t, Disturbed::measure, &d), 0) << spoilt;
        EXPECT_EQ(t.full_speed_pace_ns, 4310) << spoilt; // 4100 and 5 %, not raised
        EXPECT_EQ(t.max_tb_index, 18) << spoilt;
    }
}

TEST(Calibration, a_failed_measurement_fails_the_calibration) {
    for (int fail : {1, 3, 8}) {
        Machine m{9000, 0, fail};
        CalibrationTables t = nominal();
        EXPECT_EQ(calibrate_tables(&t, measure_machine, &m), -1) << "call " << fail;
    }
}

TEST(Calibration, simulated_adapter_reaches_every_published_interval) {
    reset_driver();
    port_ops = simulated_port_open(GeneratorSettings{}, default_io_ns);
    port_init();
    ASSERT_EQ(calibrate_time_bases(), 0);
    DriverState &d = driver_state;
    EXPECT_GE(d.max_tb_index, 15);
    EXPECT_LE(d.max_tb_index, 19);
    for (int i = 0; i < d.max_tb_index; ++i) {
        double nominal_ns = double(d.tb_us_per_div[i]) * 20;
        // The bench holds these to 0.5 %; here a loaded machine's hiccup must not fail it.
        EXPECT_NEAR(d.ns_per_sample[i], nominal_ns, nominal_ns * 0.02) << "index " << i;
    }
    // Every access of the model takes 1 us and a sample needs four.
    EXPECT_GE(d.ns_per_sample[d.max_tb_index], 4000);
    EXPECT_EQ(d.loop_table[d.max_tb_index], 1);
    EXPECT_EQ(full_speed_pace_ns, d.ns_per_sample[d.max_tb_index]);
    full_speed_pace_ns = 0;
    port_ops = nullptr;
}

} // namespace
