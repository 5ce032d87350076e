// The engine over a fake source that fails on cue: a read that fails stores nothing, so an
// unplugged card or an overrun loses no sample already stored and adds none of its own; a
// source without a trigger line refuses the external trigger types.
#include "tests/vstldrv/engine/engine_fixture.h"
#include "vstldrv/printer_source.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/source_ops.h"

#include <gtest/gtest.h>
#include <set>

namespace {

struct FakeSource {
    int next = 10;         // the next sample: 10, 11, 12, ...
    std::set<int> fail_on; // read numbers (from 1) that fail
    int reads = 0;
    int fail_captures = 0;
};
FakeSource fake_source;

int fake_read() {
    if (fake_source.fail_on.count(++fake_source.reads)) return -1;
    return fake_source.next++;
}
int fake_capture(uint8_t *dest, unsigned count, int64_t) {
    for (unsigned k = 0; k < count; ++k) dest[k] = uint8_t(fake_source.next++);
    return fake_source.fail_captures ? -1 : int(count);
}
void fake_write(int) {}
void fake_init() {}
int no_line() {
    return -1;
}
int image() {
    return 0x80;
}
const SourceOps fake_ops = {fake_init, fake_write, fake_read, fake_capture, no_line, image, 1000};

class SourceFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_driver();
        fake_source = FakeSource{};
        source_ops = &fake_ops;
    }
    void TearDown() override { source_ops = &printer_source; }
};

TEST_F(SourceFailure, tick_sweep_skips_failed_reads_and_keeps_every_sample_in_order) {
    fake_source.fail_on = {3, 4, 9};
    call(fn_set_time_base, 2, 1); // a sample every tick
    call(fn_set_sweep_length, 0, 8);
    call(fn_start_sweep, 0, 0);
    for (int t = 0; t < 12; ++t) tick_handler();
    uint8_t got[16] = {};
    ASSERT_EQ(call(fn_read_samples, 0, 16, got, sizeof got), 8);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], 10 + k) << "sample " << k;
    EXPECT_EQ(driver_state.acq_state, 1);
}

TEST_F(SourceFailure, failed_reads_neither_arm_nor_fire_a_trigger) {
    // -1 lies below any level: were it a sample, it would arm a rising slope.
    fake_source.next = 200;
    fake_source.fail_on = {1, 2, 3};
    call(fn_set_time_base, 2, 1);
    call(fn_set_trigger, 1, 0);
    call(fn_start_sweep, 1, 0);
    for (int t = 0; t < 6; ++t) tick_handler();
    EXPECT_EQ(driver_state.trig_armed, 0);
    EXPECT_EQ(driver_state.acq_state, 2);
}

TEST_F(SourceFailure, block_sweep_that_fails_stores_nothing) {
    call(fn_set_time_base, 0, 15);
    call(fn_set_sweep_length, 0, 100);
    fake_source.fail_captures = 1;
    call(fn_start_sweep, 0, 0);
    EXPECT_EQ(call(fn_get_state), 1);
    uint8_t got[200];
    EXPECT_EQ(call(fn_read_samples, 0, 200, got, sizeof got), 0);
    fake_source.fail_captures = 0;
    call(fn_start_sweep, 0, 0);
    EXPECT_EQ(call(fn_read_samples, 0, 200, got, sizeof got), 100);
}

TEST_F(SourceFailure, no_trigger_line_refuses_external_types_and_keeps_the_level) {
    call(fn_set_trigger, 1, 0);
    EXPECT_EQ(call(fn_set_trigger, 3, 50), 0xFFFF);
    EXPECT_EQ(call(fn_set_trigger, 4, 50), 0xFFFF);
    EXPECT_EQ(driver_state.trig_type, 1);
    EXPECT_EQ(driver_state.trig_threshold, 191);
}

} // namespace
