/*
 * Drives service_call the way a client does, with a function code in the high byte of AX and a
 * sub-code in the low byte, and checks the registers, the bytes written and driver_state
 * afterwards. The fixture gives each test fresh state, a 27680-byte buffer, filled-in rate tables
 * and a fake port that records data register writes. Sweep tests choose a time base, set a length,
 * start, then read, because the time base decides whether start returns with the sweep done or
 * leaves it to ticks. Driver state, port and source are globals, so a test that redirects one must
 * put it back.
 */
#include "vstldrv/driver_init.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/link_service.h"
#include "vstldrv/printer_source.h"
#include "vstldrv/service.h"
#include "vstldrv/source_ops.h"

#include "platform/ports/port_ops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Holds data register values in the order written; writes to the other registers are dropped, so a
// test can compare the whole list.
std::vector<int> data_writes;

// Status 0x80 and control 0x04: every sample reads 0x07.
int fake_read(int reg) {
    // Raw bits are 0x80 from status and 0x04 from control, 0x84 together; undoing the inversions
    // with 0x83 gives 0x07. A constant status also settles at once.
    return reg == port_status ? 0x80 : 0x04;
}
void fake_write(int reg, int value) {
    if (reg == port_data) data_writes.push_back(value);
}
const PortOps fake_port = {fake_read, fake_write, nullptr, nullptr, nullptr, nullptr};

// Puts the function in AH and the sub-code in AL: ax(5, 2) is 0x0502. An al above 255 would spill
// into the function code.
uint16_t ax(int function, int al) {
    return uint16_t(function << 8 | al);
}

// Registers as the service left them, with the number of bytes it reported writing to the
// destination.
struct Call {
    ServiceRegs r;
    unsigned written = 0;
};

class Service : public ::testing::Test {
  protected:
    void SetUp() override {
        // The free has to precede the reset, while driver_state still describes the buffer to
        // release.
        driver_buffer_free(); // cases that start again call SetUp once more
        driver_state = DriverState{};
        ASSERT_EQ(driver_buffer_alloc(27680), 0);
        // A calibrated machine: fastest time base 17.
        driver_state.max_tb_index = 17;
        // At 50 samples a division, microseconds per division times 20 gives nanoseconds per
        // sample. Loop counts start at index 11, and 100 + i makes each one recognizable: index 17
        // must yield 117.
        for (int i = 0; i <= 17; i++) {
            driver_state.ns_per_sample[i] = driver_state.tb_us_per_div[i] * 20;
            driver_state.loop_table[i] = uint16_t(i >= 11 ? 100 + i : 0);
        }
        port_ops = &fake_port;
        data_writes.clear();
    }
    void TearDown() override {
        driver_buffer_free();
        port_ops = nullptr;
    }
    Call run(uint16_t a, uint16_t bx = 0, uint8_t *dest = nullptr, unsigned size = 0) {
        Call c;
        c.r.ax = a;
        c.r.bx = bx;
        // A marker value, so a test can tell whether a call left DX alone.
        c.r.dx = 0x5555;
        c.written = service_call(&c.r, dest, size);
        return c;
    }
};

} // namespace

TEST_F(Service, query_reports_buffer_limits_and_the_interval_table) {
    Call q0 = run(ax(0, 0));
    EXPECT_EQ(q0.r.ax, 0);
    EXPECT_EQ(q0.r.dx, 27680);
    Call q1 = run(ax(0, 1), 0x7777);
    EXPECT_EQ(q1.r.ax, 0);
    // BH carries the fastest index and BL the first one sampled in loop mode, here 0x110B; both
    // bytes of the 0x7777 passed in are replaced.
    EXPECT_EQ(q1.r.bx, 17 << 8 | 11);

    uint8_t table[24 * 4];
    // The table has room for 24 entries but 18 are due, so byte 72 must keep its 0xEE.
    std::fill(std::begin(table), std::end(table), 0xEE);
    Call q2 = run(ax(0, 2), 0, table, sizeof table);
    EXPECT_EQ(q2.r.ax, 0);
    EXPECT_EQ(q2.written, 18u * 4); // max_tb_index + 1 entries, no more
    EXPECT_EQ(table[18 * 4], 0xEE);
    uint32_t first = table[0] | table[1] << 8 | table[2] << 16 | uint32_t(table[3]) << 24;
    EXPECT_EQ(first, 2000000000u); // little-endian, index 0 first

    EXPECT_EQ(run(ax(0, 3)).r.ax, 1);
    EXPECT_EQ(run(ax(0, 4)).r.ax, ax(0, 4)); // AX unchanged
    EXPECT_EQ(run(ax(0, 255)).r.ax, ax(0, 255));
}

TEST_F(Service, query_never_writes_beyond_the_destination_or_the_table) {
    uint8_t small[10];
    // Ten bytes hold two 4-byte entries, and the two bytes left over stay unused.
    EXPECT_EQ(run(ax(0, 2), 0, small, sizeof small).written, 8u); // whole entries only
    // Index 20 would mean 21 entries, but the tables hold 20, so the copy stops at 80 bytes and a
    // request for index 25 lands on 19.
    driver_state.max_tb_index = 20;                               // before calibration
    uint8_t table[24 * 4];
    EXPECT_EQ(run(ax(0, 2), 0, table, sizeof table).written, 20u * 4);
    // An index beyond a table of 20 is never selected.
    run(ax(5, 0), 25);
    EXPECT_EQ(driver_state.tb_index, 19);
}

TEST_F(Service, presence_reserved_and_high_codes) {
    EXPECT_EQ(run(0x0100).r.ax, 0);
    for (int fn : {2, 8, 10, 15, 18, 19}) {
        DriverState before = driver_state;
        Call c = run(ax(fn, 0x33), 0x1234);
        EXPECT_EQ(c.r.ax, ax(fn, 0x33)) << "code " << fn;
        EXPECT_EQ(c.r.bx, 0x1234);
        EXPECT_EQ(c.r.dx, 0x5555);
        EXPECT_EQ(driver_state.sweep_length, before.sweep_length);
    }
    // From 20 up the answer is the bare function number: 0x1407 comes back as 20.
    for (int fn : {20, 21, 100, 255}) EXPECT_EQ(run(ax(fn, 7)).r.ax, fn) << "code " << fn;
    EXPECT_TRUE(data_writes.empty());
}

// The range sits in the low three bits and DC coupling is bit 6, so each call must keep the
// other's bits: 0x85, then 0xC5 with DC, 0xC2 with range 2, and 0x82 back on AC.
TEST_F(Service, range_and_coupling_set_all_three_images_and_the_data_register) {
    EXPECT_EQ(run(ax(3, 0x80), 5).r.ax, 0);
    EXPECT_EQ(driver_state.data_image, 0x85);
    EXPECT_EQ(driver_state.data_image_int, 0x85);
    EXPECT_EQ(driver_state.data_image_ext, 0x85);
    EXPECT_EQ(run(ax(4, 0x80)).r.ax, 0); // DC
    EXPECT_EQ(driver_state.data_image_ext, 0xC5);
    EXPECT_EQ(run(ax(3, 0x80), 2).r.ax, 0);
    EXPECT_EQ(driver_state.data_image_int, 0xC2);
    EXPECT_EQ(run(ax(4, 0x00)).r.ax, 0); // AC
    EXPECT_EQ(driver_state.data_image, 0x82);
    EXPECT_EQ(data_writes, (std::vector<int>{0x85, 0xC5, 0xC2, 0x82}));

    data_writes.clear();
    EXPECT_EQ(run(ax(3, 0x80), 8).r.ax, 8);     // bad code: range_count
    EXPECT_EQ(run(ax(3, 0x80), 0x105).r.ax, 0); // only BL counts
    EXPECT_EQ(driver_state.data_image, 0x85);
    // A single entry shows that the refused range 8 wrote nothing to the port.
    EXPECT_EQ(data_writes, (std::vector<int>{0x85}));
}

TEST_F(Service, time_base_sub_functions) {
    struct {
        int al, bx;
        uint16_t want_ax, tb_index, tick_mode, ms_per_sample, loops;
    } cases[] = {
        {0, 0, 0, 0, 1, 2000, 0},      {0, 9, 0, 9, 1, 2, 0},     {0, 10, 0, 10, 1, 1, 0},
        {0, 11, 0, 11, 0, 2, 111},     {0, 25, 0, 17, 0, 2, 117}, {0, 0xFFFF, 0, 17, 0, 2, 117},
        {1, 77, 0, 0, 0, 2, 77},       {2, 5, 0, 0, 1, 5, 0},     {3, 5, 0xFFFE, 0, 1, 2, 0},
        {0xFF, 5, 0xFFFE, 0, 1, 2, 0},
    };
    for (auto c : cases) {
        // Each row starts from the defaults (index 0, tick mode, 2 ms, no loops), so a column
        // still at its default shows what the sub-function left alone. Indexes past 17 are cut to
        // 17.
        SetUp();
        Call r = run(ax(5, c.al), uint16_t(c.bx));
        EXPECT_EQ(r.r.ax, c.want_ax) << c.al << "," << c.bx;
        EXPECT_EQ(driver_state.tb_index, c.tb_index) << c.al << "," << c.bx;
        EXPECT_EQ(driver_state.tick_mode, c.tick_mode) << c.al << "," << c.bx;
        EXPECT_EQ(driver_state.ms_per_sample, c.ms_per_sample) << c.al << "," << c.bx;
        EXPECT_EQ(driver_state.loops, c.loops) << c.al << "," << c.bx;
    }
    // Sub-functions 1 and 2 keep the index chosen before.
    run(ax(5, 0), 12);
    run(ax(5, 2), 3);
    EXPECT_EQ(driver_state.tb_index, 12);
}

// In sub-function 2, 6 ms is refused and 7 ms accepted. In sub-function 1 a count is worth 10 ns
// and 0 stands for 65536, so even 655360 ns is too fast; count 1 passes because it asks for full
// speed, not a set pace.
TEST_F(Service, a_source_with_its_own_rate_refuses_the_rates_faster_than_it) {
    // 150 Hz: its samples cannot come closer than 6.667 ms, nor a block capture's 20 ns.
    SourceOps slow = printer_source;
    slow.fastest_interval_ns = 6666667;
    source_ops = &slow;
    struct {
        int al, bx;
        uint16_t want_ax, tick_mode, ms_per_sample, loops;
    } cases[] = {
        {2, 1, 0xFFFF, 1, 2, 0},     {2, 6, 0xFFFF, 1, 2, 0}, {2, 7, 0, 1, 7, 0},
        {2, 0, 0, 1, 0, 0},          {1, 2, 0xFFFF, 1, 2, 0}, {1, 1, 0, 0, 2, 1},
        {1, 65535, 0xFFFF, 1, 2, 0}, {1, 0, 0xFFFF, 1, 2, 0},
    };
    for (auto c : cases) {
        SetUp();
        Call r = run(ax(5, c.al), uint16_t(c.bx));
        EXPECT_EQ(r.r.ax, c.want_ax) << c.al << "," << c.bx;
        EXPECT_EQ(driver_state.tick_mode, c.tick_mode) << c.al << "," << c.bx;
        EXPECT_EQ(driver_state.ms_per_sample, c.ms_per_sample) << c.al << "," << c.bx;
        EXPECT_EQ(driver_state.loops, c.loops) << c.al << "," << c.bx;
    }
    // The pointer refers to a local and TearDown does not reset it, so it must be restored before
    // this function returns.
    source_ops = &printer_source;
}

// The threshold is 128 plus level * 127 / 100, with the fraction dropped: 50 gives 63.5, so 191,
// and -1 gives 127. A level outside -100 to 100 returns 0xFFFE and changes nothing, whereas a bad
// type returns 0xFFFF after the level has been stored, as the row with type 7 shows.
TEST_F(Service, trigger_threshold_type_and_refusals) {
    struct {
        int type, level;
        uint16_t want_ax;
        int threshold, trig_type;
    } cases[] = {
        {1, 0, 0, 128, 1},       {2, 100, 0, 255, 2},      {1, -100, 0, 1, 1},
        {1, 1, 0, 129, 1},       {1, -1, 0, 127, 1},       {4, 50, 0, 191, 4},
        {7, 50, 0xFFFF, 191, 0}, {1, 101, 0xFFFE, 128, 0}, {1, -101, 0xFFFE, 128, 0},
        {5, 0, 0xFFFF, 128, 0},
    };
    for (auto c : cases) {
        SetUp();
        Call r = run(ax(6, c.type), uint16_t(int16_t(c.level)));
        EXPECT_EQ(r.r.ax, c.want_ax) << c.type << "," << c.level;
        EXPECT_EQ(driver_state.trig_threshold, c.threshold) << c.type << "," << c.level;
        EXPECT_EQ(driver_state.trig_type, c.trig_type) << c.type << "," << c.level;
    }
}

TEST_F(Service, sweep_length_zero_only_in_tick_mode) {
    EXPECT_EQ(run(ax(7, 0), 501).r.ax, 0);
    EXPECT_EQ(driver_state.sweep_length, 501);
    EXPECT_EQ(run(ax(7, 0), 0).r.ax, 0); // tick-mode time base
    EXPECT_EQ(driver_state.sweep_length, 0);
    run(ax(5, 0), 12);
    // A block sweep needs a length, so zero is refused here, and the length ends at 2 rather than
    // the 0 accepted above.
    EXPECT_EQ(run(ax(7, 0), 0).r.ax, 0xFFFF);
    EXPECT_EQ(driver_state.sweep_length, 2);
}

TEST_F(Service, a_sweep_longer_than_the_buffer_is_cut_to_it) {
    run(ax(5, 0), 17);
    EXPECT_EQ(run(ax(7, 0), 40000).r.ax, 0);
    EXPECT_EQ(driver_state.sweep_length, 27680);
    run(ax(9, 0), 0);
    std::vector<uint8_t> out(40000);
    EXPECT_EQ(run(ax(11, 0), 40000, out.data(), unsigned(out.size())).r.ax, 27680)
        << "the buffer's samples handed out a second time";
}

TEST_F(Service, tick_mode_sweep_start_and_state) {
    DriverState &d = driver_state;
    d.data_image_int = 0xBF; // bits 3 and 5 set: the start clears them in what it writes
    d.write_count = 7;
    d.read_pos = 3;
    EXPECT_EQ(run(ax(9, 0), 4).r.ax, 0);
    EXPECT_EQ(d.delay_count, 4);
    EXPECT_EQ(d.acq_state, 0);
    EXPECT_EQ(d.write_count, 0);
    EXPECT_EQ(d.read_pos, 0);
    EXPECT_EQ(d.data_image_int, 0xBF);
    // 0xBF with bits 3 and 5 (0x28) cleared is 0x97; only the written value changes, not the
    // stored image.
    EXPECT_EQ(data_writes, (std::vector<int>{0x97}));
    EXPECT_EQ(run(ax(12, 0)).r.ax, 0);

    data_writes.clear();
    d.trig_armed = 1;
    EXPECT_EQ(run(ax(9, 1), 0).r.ax, 0);
    // AL = 1 starts in state 2, waiting for a trigger, and drops any arming left from before; this
    // start writes nothing to the data register.
    EXPECT_EQ(d.acq_state, 2);
    EXPECT_EQ(d.trig_armed, 0);
    EXPECT_TRUE(data_writes.empty());
    EXPECT_EQ(run(ax(12, 0)).r.ax, 2);
}

TEST_F(Service, loop_mode_sweep_is_complete_when_start_returns) {
    DriverState &d = driver_state;
    run(ax(5, 0), 17);
    run(ax(7, 0), 200);
    EXPECT_EQ(run(ax(9, 0), 0).r.ax, 0);
    EXPECT_EQ(d.acq_state, 1);
    EXPECT_EQ(d.write_count, 200);
    EXPECT_EQ(d.read_pos, 0);
    uint8_t out[300];
    EXPECT_EQ(run(ax(11, 0), 300, out, sizeof out).r.ax, 200);
}

TEST_F(Service, read_samples_returns_what_is_there_and_wraps_at_buffer_size) {
    DriverState &d = driver_state;
    for (int i = 0; i < 1000; i++) d.buffer[i] = uint8_t(i);
    // Setting write_count by hand stands in for samples arriving; what can be read is write_count
    // minus read_pos.
    d.write_count = 10;
    uint8_t out[64] = {};
    Call r = run(ax(11, 0), 20, out, sizeof out);
    EXPECT_EQ(r.r.ax, 10);
    EXPECT_EQ(r.written, 10u);
    EXPECT_EQ(out[9], 9);
    EXPECT_EQ(run(ax(11, 0), 20, out, sizeof out).r.ax, 0); // at once again: none
    d.write_count = 15;
    EXPECT_EQ(run(ax(11, 0), 3, out, sizeof out).r.ax, 3); // BX limits
    EXPECT_EQ(out[0], 10);
    // Thirteen of 15 samples are consumed by now, so two remain, and the one-byte destination lets
    // one through.
    EXPECT_EQ(run(ax(11, 0), 100, out, 1).r.ax, 1);          // the destination limits too
    EXPECT_EQ(run(ax(11, 1), 100, out, sizeof out).r.ax, 0); // AL != 0 copies nothing

    ASSERT_EQ(driver_buffer_alloc(500), 0); // raised to the 1000 calibration writes
    EXPECT_EQ(d.buffer_size, 1000);
    for (int i = 0; i < 1000; i++) d.buffer[i] = uint8_t(i);
    d.read_pos = 998;
    d.write_count = 1002; // a sweep longer than the buffer: the caller's fault, still safe
    // From 998 to 1002 there are four samples, taken from slots 998, 999, 0 and 1; read_pos then
    // wraps to 1002 - 1000 = 2.
    EXPECT_EQ(run(ax(11, 0), 10, out, sizeof out).r.ax, 4);
    EXPECT_EQ(out[0], uint8_t(998));
    EXPECT_EQ(out[1], uint8_t(999));
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(d.read_pos, 2);
}

TEST_F(Service, tick_timer_counts_milliseconds_and_refuses_double_starts) {
    // Takes driver_lock for one call and releases it on return, because the running timer changes
    // the same state; the sleep below must stay outside the lock.
    auto locked = [&](uint16_t a) {
        std::lock_guard<std::mutex> hold(driver_lock);
        return run(a).r.ax;
    };
    driver_state.ms_counter = 1234;
    EXPECT_EQ(locked(ax(17, 0)), 1234);
    EXPECT_EQ(locked(ax(16, 0)), 0);
    EXPECT_EQ(locked(ax(17, 0)), 0);
    EXPECT_EQ(locked(ax(14, 0)), 0xFFFF); // not running
    EXPECT_EQ(locked(ax(13, 0)), 0);
    EXPECT_EQ(locked(ax(13, 0)), 0xFFFF);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    unsigned ms = locked(ax(17, 0));
    // Wide bounds around the 100 ms sleep allow for scheduling delays.
    EXPECT_GE(ms, 60u);
    EXPECT_LE(ms, 160u);
    EXPECT_EQ(locked(ax(14, 0)), 0);
    EXPECT_EQ(locked(ax(14, 0)), 0xFFFF);
    EXPECT_EQ(driver_state.timer_running, 0);
}

TEST_F(Service, a_batch_runs_without_a_tick_between_its_calls) {
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        Call c = run(ax(13, 0));
        ASSERT_EQ(c.r.ax, 0);
    }
    // With 300 us between turns the loop lasts at least 90 ms, so millisecond ticks fall at many
    // different points relative to the batches.
    for (int i = 0; i < 300; i++) {
        LinkCall calls[2];
        calls[0].in.ax = ax(16, 0);
        calls[1].in.ax = ax(17, 0);
        run_service_batch(calls, 2);
        ASSERT_EQ(calls[1].ax, 0) << "a tick came between reset and read, turn " << i;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    std::lock_guard<std::mutex> hold(driver_lock);
    // The timer has to stop before TearDown frees the buffer.
    run(ax(14, 0));
}

TEST_F(Service, batch_clears_a_stale_key) {
    key_pending = 1;
    LinkCall c;
    // Reading the state has no business with keys, so the clearing must come from the batch
    // itself.
    c.in.ax = ax(12, 0);
    run_service_batch(&c, 1);
    EXPECT_EQ(key_pending.load(), 0);
}

TEST_F(Service, random_registers_never_write_beyond_the_destination) {
    // Any register values a client may send, except the sweep start and the tick timer,
    // whose effects are tested above: results stay inside the destination and the state
    // inside its tables.
    uint32_t seed = 12345;
    // The fixed seed repeats the same sequence on each run; the shift discards the low bits, which
    // cycle quickly in a generator that wraps at 32 bits.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    // Sizes stay below 200, so at least 101 marker bytes follow the destination to reveal an
    // overrun.
    uint8_t area[300];
    for (int i = 0; i < 50000; i++) {
        unsigned fn = next() % 24;
        if (fn == 9 || fn == 13 || fn == 14) continue;
        unsigned size = next() % 200;
        std::fill(std::begin(area), std::end(area), 0xA5);
        // A random count can claim far more samples than the buffer holds, leaving the destination
        // size as the limit that matters.
        driver_state.write_count = uint16_t(next());
        ServiceRegs r;
        r.ax = uint16_t(fn << 8 | (next() & 0xFF));
        r.bx = uint16_t(next());
        unsigned written = service_call(&r, area, size);
        ASSERT_LE(written, size) << "ax " << r.ax;
        for (unsigned k = size; k < sizeof area; k++) ASSERT_EQ(area[k], 0xA5) << "ax " << r.ax;
        ASSERT_LE(driver_state.tb_index, driver_state.max_tb_index);
        ASSERT_LE(driver_state.trig_type, 4);
    }
}
