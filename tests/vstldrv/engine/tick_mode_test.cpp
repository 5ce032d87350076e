// Tick-mode sweeps driven by calling the tick handler directly, over a scripted fake port.
#include "tests/vstldrv/engine/engine_fixture.h"
#include "tests/vstldrv/port/fake_port.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/sampling_engine.h"

#include <gtest/gtest.h>

namespace {

// Each test calls tick_handler itself, so a sweep advances by exactly the ticks asked for, with no
// thread and no real time involved.
class TickMode : public ::testing::Test {
  protected:
    // The fake goes in before port_init, so the initialisation meets the fake registers. The slope
    // test calls this again by hand for each of its cases.
    void SetUp() override {
        reset_driver();
        use_fake_port();
        port_init();
        call(fn_set_time_base, 2, 1); // one sample per tick
    }
    // use_fake_port replaced the global clock, which would otherwise stay fake for later tests.
    void TearDown() override { clock_ops = &system_clock; }

    void ticks(int n) {
        for (int k = 0; k < n; ++k) tick_handler();
    }
};

// Values wrap at 256, as a sample is one byte: ramp(600) holds 244 at index 500.
std::vector<int> ramp(int n, int from = 0) {
    std::vector<int> v;
    for (int k = 0; k < n; ++k) v.push_back((from + k) & 0xFF);
    return v;
}

TEST_F(TickMode, free_sweep_completes_one_tick_after_its_last_sample) {
    fake_script_samples(ramp(600));
    call(fn_set_sweep_length, 0, 500);
    call(fn_start_sweep, 0, 0);
    // A sweep that samples at once has bits 3 and 5 of the data register clear.
    EXPECT_EQ(fake.data_writes.back(), driver_state.data_image_int & ~0x28);

    ticks(100);
    uint8_t got[600];
    EXPECT_EQ(call(fn_read_samples, 0, 600, got, sizeof got), 100);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(got[k], k & 0xFF) << k;
    // Reading consumes: the second call finds nothing new, and the read after the sweep resumes at
    // sample 100.
    EXPECT_EQ(call(fn_read_samples, 0, 600, got, sizeof got), 0);

    ticks(400);
    EXPECT_EQ(driver_state.write_count, 500);
    EXPECT_EQ(call(fn_get_state), 0);
    ticks(1);
    EXPECT_EQ(call(fn_get_state), 1);
    EXPECT_EQ(call(fn_read_samples, 0, 600, got, sizeof got), 400);
    EXPECT_EQ(got[0], 100);
    ticks(50); // complete: nothing more is stored
    EXPECT_EQ(driver_state.write_count, 500);
    // A store that wrapped to the start would have replaced the first sample, 0.
    EXPECT_EQ(driver_state.buffer[0], 0);
}

// The script starts at 10, so a delay of 3 drops 10, 11 and 12 and the sweep holds 13 to 17.
TEST_F(TickMode, delay_discards_the_first_samples_after_the_start) {
    fake_script_samples(ramp(20, 10));
    call(fn_set_sweep_length, 0, 5);
    call(fn_start_sweep, 0, 3);
    ticks(3);
    EXPECT_EQ(driver_state.write_count, 0);
    ticks(5);
    EXPECT_EQ(driver_state.write_count, 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(driver_state.buffer[k], 13 + k);
}

TEST_F(TickMode, samples_every_ms_per_sample_ticks) {
    fake_script_samples(ramp(20, 50));
    call(fn_set_time_base, 2, 3);
    call(fn_set_sweep_length, 0, 4);
    call(fn_start_sweep, 0, 0);
    ticks(12);
    EXPECT_EQ(driver_state.write_count, 4);
    // 12 ticks at 3 per sample make 4 samples, and each sample toggles the converter twice.
    EXPECT_EQ(fake.conversions_taken, 8);
}

struct SlopeCase {
    const char *name;
    int type;
    std::vector<int> readings;
    int fires_at; // index of the reading that fires, -1 for never
};

// With the level at 128, type 1 arms below 124 and fires at 128 or more; type 2 arms above 132 and
// fires at 128 or less. In the first case 130 and 128 pass unarmed, 123 arms, 127 is still too low
// and 128 fires at index 4.
TEST_F(TickMode, slope_triggers_arm_beyond_the_hysteresis_and_fire_at_the_level) {
    SlopeCase cases[] = {
        {"+ arms at 123, fires at 128", 1, {130, 128, 123, 127, 128, 140}, 4},
        {"+ never below 124 never fires", 1, {130, 124, 125, 127, 128, 200, 124, 129}, -1},
        {"+ fires above the level too", 1, {100, 150}, 1},
        {"- arms at 133, fires at 128", 2, {120, 128, 133, 129, 128, 100}, 4},
        {"- never above 132 never fires", 2, {132, 130, 128, 120, 132, 0}, -1},
    };
    for (auto &c : cases) {
        // A fresh fake drops the unread conversions of the previous case, since
        // fake_script_samples only appends.
        SetUp();
        std::vector<int> script = c.readings;
        script.push_back(77); // the first sample stored after the trigger
        fake_script_samples(script);
        call(fn_set_trigger, c.type, 0); // threshold 128
        call(fn_set_sweep_length, 0, 10);
        call(fn_start_sweep, 1, 0);
        EXPECT_EQ(call(fn_get_state), 2) << c.name;
        int fired_at = -1;
        for (int k = 0; k < int(c.readings.size()); ++k) {
            tick_handler();
            // State 2 is waiting and 0 is sampling, so the first tick that leaves 0 behind is the
            // one that fired.
            if (fired_at < 0 && driver_state.acq_state == 0) fired_at = k;
        }
        EXPECT_EQ(fired_at, c.fires_at) << c.name;
        if (c.fires_at >= 0) {
            EXPECT_EQ(fake.data_writes.back(), driver_state.data_image_int & ~0x28) << c.name;
            int stored_before = driver_state.write_count;
            // The reading that fires is not stored; the next one becomes buffer[0]. If the firing
            // reading was the last of the case, one more tick is needed to fetch the 77.
            if (c.fires_at + 1 == int(c.readings.size())) {
                tick_handler();
                EXPECT_EQ(driver_state.buffer[0], 77) << c.name;
            } else {
                EXPECT_GT(stored_before, 0) << c.name;
                EXPECT_EQ(driver_state.buffer[0], c.readings[c.fires_at + 1]) << c.name;
            }
        }
    }
}

TEST_F(TickMode, external_wait_selects_its_polarity_on_the_data_register) {
    for (int type : {3, 4}) {
        driver_state.data_image_ext = 0x85;
        call(fn_set_trigger, type, 0);
        call(fn_start_sweep, 1, 0);
        // Waiting sets bits 3 and 5 on top of 0x85, giving 0xAD; type 3 sets bit 4 as well, giving
        // 0xBD.
        EXPECT_EQ(fake.data_writes.back(), type == 3 ? 0xBD : 0xAD) << "type " << type;
    }
}

TEST_F(TickMode, external_trigger_fires_when_the_line_falls_after_being_high) {
    fake_script_samples(ramp(10, 1));
    driver_state.data_image_ext = 0x85;
    call(fn_set_trigger, 3, 0);
    call(fn_set_sweep_length, 0, 5);
    call(fn_start_sweep, 1, 0);
    fake.trigger = 0;
    tick_handler(); // low before ever high: not armed
    EXPECT_EQ(driver_state.acq_state, 2);
    fake.trigger = 1;
    tick_handler();
    EXPECT_EQ(driver_state.acq_state, 2);
    fake.trigger = 0;
    tick_handler();
    EXPECT_EQ(driver_state.acq_state, 0);
    EXPECT_EQ(driver_state.data_image_ext, 0x85);
    // Firing takes the waiting bits off the register again, and the stored image never held them.
    EXPECT_EQ(fake.data_writes.back(), 0x85);
    EXPECT_EQ(fake.conversions_taken, 0); // the line is read without a conversion
}

TEST_F(TickMode, counter_saturates_and_a_nested_tick_leaves_the_sweep_alone) {
    fake_script_samples(ramp(10));
    call(fn_start_sweep, 0, 0);
    // One below the ceiling of 32766, so the second and third tick must leave the counter where it
    // is.
    driver_state.ms_counter = 32765;
    ticks(3);
    EXPECT_EQ(driver_state.ms_counter, 32766);
    int stored = driver_state.write_count;
    driver_state.isr_nesting = 1;
    ticks(2);
    EXPECT_EQ(driver_state.write_count, stored);
    EXPECT_EQ(driver_state.isr_nesting, 1);
    // The 3 plain ticks and the 2 nested ones all count here, although the nested ones store
    // nothing.
    EXPECT_EQ(driver_state.chain_count, 5);
    driver_state.isr_nesting = 0;
    ticks(50);
    EXPECT_EQ(driver_state.chain_count, 0); // the 55th tick starts the count again
}

TEST_F(TickMode, loop_mode_time_base_leaves_the_tick_to_the_counter) {
    call(fn_set_time_base, 1, 500); // loop mode
    call(fn_start_sweep, 0, 0);     // a whole capture, already complete
    EXPECT_EQ(call(fn_get_state), 1);
    int conversions = fake.conversions_taken;
    ticks(10);
    EXPECT_EQ(fake.conversions_taken, conversions);
    // Only the ticks are counted; the capture made inside the start call adds nothing.
    EXPECT_EQ(driver_state.ms_counter, 10);
}

TEST_F(TickMode, a_sweep_longer_than_the_buffer_stays_inside_it) {
    reset_driver(1000);
    std::vector<uint8_t> small(1000, 0); // exactly the size: a sanitizer build sees overruns
    driver_state.buffer = small.data();
    fake_script_samples(ramp(1200));
    call(fn_set_time_base, 2, 1);
    call(fn_set_sweep_length, 0, 1100);
    call(fn_start_sweep, 0, 0);
    // Enough for all 1100 samples asked for and the tick that completes the sweep, 100 samples
    // past the buffer's end.
    ticks(1101);
    EXPECT_EQ(call(fn_get_state), 1);
    EXPECT_EQ(small[999], 999 & 0xFF);
}

} // namespace
