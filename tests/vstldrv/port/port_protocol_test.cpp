#include "tests/vstldrv/port/fake_port.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/printer_source.h"

#include <gtest/gtest.h>

using Log = std::vector<std::string>;

class PortProtocol : public ::testing::Test {
  protected:
    void SetUp() override {
        driver_state = DriverState{};
        use_fake_port();
        port_init();
        fake.log.clear();
    }
    void TearDown() override { clock_ops = &system_clock; }
};

TEST_F(PortProtocol, init_rests_the_control_lines_before_the_data_register) {
    use_fake_port();
    port_init();
    EXPECT_EQ(fake.log, (Log{"w2=04", "w0=80"}));
    EXPECT_EQ(printer_port.control_rest, 0x04);
}

TEST_F(PortProtocol, sample_byte_undoes_the_port_inversions) {
    // Raw status bits 7..3 and control bits 2..0 as the port reports them.
    struct {
        int status, control, want;
    } cases[] = {
        {0x80, 0x00, 0x03}, // raw 0x80
        {0x00, 0x03, 0x80}, // raw 0x03
        {0x87, 0x04, 0x07}, // status bits 2..0 are not sample bits
        {0x78, 0x0B, 0xF8}, // control bit 3 (trigger line) is not a sample bit
        {0xF8, 0x07, 0x7C},
    };
    for (auto c : cases) {
        fake.status_script = {c.status, c.status};
        fake.held = (c.control & 0x07) ^ 0x03; // control reads back these low bits
        fake.trigger = (c.control >> 3) & 1;
        fake.control = 0x04;
        EXPECT_EQ(read_sample(), c.want) << "status " << c.status << " control " << c.control;
    }
}

TEST_F(PortProtocol, read_sample_reads_status_until_two_reads_agree) {
    fake.status_script = {0x10, 0x20, 0x20, 0x40};
    fake.held = 0x00;
    int s = read_sample();
    EXPECT_EQ(fake.log, (Log{"w2=0c", "r1", "r1", "r1", "r2", "w2=04"}));
    EXPECT_EQ(s & 0xF8, (0x20 ^ 0x83) & 0xF8);
    EXPECT_EQ(fake.status_script.size(), 1u);
}

TEST_F(PortProtocol, read_sample_gives_up_on_a_status_that_never_settles) {
    for (int k = 0; k < 100; ++k) fake.status_script.push_back(k % 2 ? 0x08 : 0x10);
    read_sample();
    int status_reads = 0;
    for (auto &e : fake.log) status_reads += e == "r1";
    EXPECT_EQ(status_reads, status_read_limit);
    EXPECT_EQ(fake.log.back(), "w2=04");
}

TEST_F(PortProtocol, capture_of_one_sample_pulses_reads_toggles_and_rests) {
    fake.conversions = {0x22, 0x5A, 0x11};
    uint8_t dest[2] = {0xEE, 0xEE};
    capture(dest, 1, 1);
    // Pulse (its second edge written as a pair, two byte writes, status then control), the
    // held conversion read as two byte reads, rest (no edge: the line is at rest).
    EXPECT_EQ(fake.log, (Log{"w2=0c", "w1=00", "w2=04", "r1", "r2", "w2=04"}));
    EXPECT_EQ(dest[0], 0x5A); // held at the pulse's second edge
    EXPECT_EQ(fake.conversions_taken, 2);
    EXPECT_EQ(dest[1], 0xEE);
    EXPECT_EQ(fake.control, 0x04);
}

TEST_F(PortProtocol, capture_uses_the_16_bit_pair_where_the_port_has_it) {
    use_fake_port(&fake_pair_port);
    printer_port.control_rest = 0x04;
    fake.conversions = {1, 2, 3, 4, 5};
    uint8_t dest[3] = {};
    capture(dest, 3, 1);
    EXPECT_EQ(fake.log, (Log{"w2=0c", "wp=0400", "rp", "wp=0c00", "rp", "wp=0400", "rp", "w2=04"}));
    EXPECT_EQ(dest[0], 2); // the pulse's two edges took conversions 1 and 2
    EXPECT_EQ(dest[1], 3);
    EXPECT_EQ(dest[2], 4);
}

TEST_F(PortProtocol, capture_of_nothing_leaves_the_destination_and_rests_the_port) {
    uint8_t dest[4] = {9, 9, 9, 9};
    capture(dest, 0, 1);
    EXPECT_EQ(fake.log, (Log{"w2=0c", "w1=00", "w2=04", "w2=04"}));
    for (uint8_t b : dest) EXPECT_EQ(b, 9);
}

TEST_F(PortProtocol, paced_capture_places_each_conversion_at_its_own_deadline) {
    struct {
        unsigned loops;
        int64_t pace_ns;
        bool sleeps;
    } cases[] = {{100, 1000, false}, {2000, 20000, false}, {0, 655360, true}, {1, 4200, false}};
    for (auto c : cases) {
        use_fake_port();
        full_speed_pace_ns = c.loops == 1 ? 4200 : 0; // the fastest time base once calibrated
        printer_port.control_rest = 0x04;
        uint8_t dest[8];
        capture(dest, 8, c.loops);
        ASSERT_GE(fake.toggle_times.size(), 9u); // two pulse edges, then one a later sample
        int64_t start = fake.toggle_times[1];
        for (int k = 1; k < 8; ++k) {
            int64_t late = fake.toggle_times[1 + k] - (start + k * c.pace_ns);
            EXPECT_GE(late, -fake_clock.step) << "loops " << c.loops << " sample " << k;
            EXPECT_LT(late, 20 * fake_clock.step) << "loops " << c.loops << " sample " << k;
        }
        EXPECT_EQ(fake_clock.sleeps > 0, c.sleeps) << "loops " << c.loops;
        int64_t span = last_capture.last_ns - last_capture.first_ns;
        EXPECT_NEAR(double(span) / 8, double(c.pace_ns), 20.0 * fake_clock.step);
    }
    full_speed_pace_ns = 0;
}

namespace {
// A clock that stalls once, 35 us on its 40th reading.
int stall_reads = 0;
int64_t stalling_now() {
    if (++stall_reads == 40) fake_clock.now += 35000;
    return fake_clock.now += fake_clock.step;
}
} // namespace

TEST_F(PortProtocol, a_stall_is_not_caught_up_and_its_slots_are_repaired) {
    // At 10 us a sample, the deadlines a 35 us stall covers are left out: no conversion is
    // taken late, none back to back after it, and the slots left out are repaired.
    use_fake_port(&fake_pair_port);
    printer_port.control_rest = 0x04;
    for (int k = 0; k < 40; ++k) fake.conversions.push_back(100);
    uint8_t dest[30] = {};
    stall_reads = 0;
    const ClockOps stalling = {stalling_now, fake_sleep_until, fake_local_now};
    clock_ops = &stalling;
    EXPECT_EQ(capture(dest, 30, 1000), 0);
    EXPECT_GE(last_capture.repaired, 3u);
    EXPECT_LE(last_capture.repaired, 5u);
    // Every conversion after the pulse sits on a deadline of its own.
    int64_t start = fake.toggle_times[1];
    for (size_t k = 2; k + 1 < fake.toggle_times.size(); ++k) {
        int64_t off = (fake.toggle_times[k] - start) % 10000;
        EXPECT_LT(off, 20 * fake_clock.step) << "conversion " << k;
    }
    unsigned pair_writes = 0;
    for (auto &e : fake.log) pair_writes += e.rfind("wp=", 0) == 0;
    EXPECT_EQ(pair_writes + last_capture.repaired, 30u); // a pair a slot, but for missed ones
    for (int k = 0; k < 30; ++k) EXPECT_EQ(dest[k], 100) << "slot " << k;
}

TEST_F(PortProtocol, pace_counts_cover_16_bits_and_clamp_beyond) {
    EXPECT_EQ(capture_pace_ns(1), 0);
    EXPECT_EQ(capture_pace_ns(2), 20);
    EXPECT_EQ(capture_pace_ns(0), 655360);
    EXPECT_EQ(capture_loops_for(400000), 40000u);
    EXPECT_EQ(capture_loops_for(5004), 500u);
    EXPECT_EQ(capture_loops_for(5), 2u);
    EXPECT_EQ(capture_loops_for(10000000), 65535u);
    EXPECT_EQ(capture_loops_for(0), 1u);
}

TEST_F(PortProtocol, trigger_line_is_control_bit_3_as_read) {
    fake.trigger = 1;
    EXPECT_EQ(read_trigger_line(), 1);
    fake.trigger = 0;
    EXPECT_EQ(read_trigger_line(), 0);
    fake.control = 0x0C; // line pulled by the port itself
    EXPECT_EQ(read_trigger_line(), 1);
}

namespace {
int gone_read(int) {
    return -1;
}
void gone_write(int, int) {}
const PortOps gone_port = {gone_read, gone_write, nullptr, nullptr, nullptr, nullptr};
} // namespace

TEST_F(PortProtocol, a_port_that_is_gone_is_a_failed_read_and_never_hangs) {
    port_ops = &gone_port;
    EXPECT_EQ(read_sample(), -1); // not a made-up sample (it used to read as 0x7C)
    uint8_t dest[16];
    EXPECT_EQ(printer_source.capture(dest, 16, 1000), -1);
    EXPECT_EQ(read_trigger_line(), -1);
}