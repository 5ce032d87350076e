// Loop-mode sweeps: triggered captures on the simulated adapter, the trigger paths' data
// register images on a fake port, and a key ending a trigger wait.
#include "platform/ports/simulated_port.h"
#include "platform/system/realtime.h"
#include "tests/vstldrv/engine/engine_fixture.h"
#include "tests/vstldrv/port/fake_port.h"
#include "vstldrv/capture_repair.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/printer_source.h"
#include "vstldrv/sampling_engine.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <thread>

namespace {

class LoopMode : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_driver();
        clock_ops = &system_clock;
    }
    void TearDown() override {
        clock_ops = &system_clock;
        port_ops = nullptr;
    }

    // The simulated adapter with a 100 Hz sine of 2 Vpp on 500 mV/div, DC, 20 us a sample:
    // 500 samples a period, at most 1.1 counts a sample, so a capture that starts a few tens
    // of microseconds late on a loaded machine is still near its level.
    void open_sine(int signal = signal_sine) {
        GeneratorSettings g;
        g.signal = signal;
        g.freq_hz = 100;
        port_ops = simulated_port_open(g, default_io_ns);
        port_init();
        call(fn_set_range, 0, 4);
        call(fn_set_coupling, 0x80);
        call(fn_set_time_base, 1, int(capture_loops_for(20000)));
        call(fn_set_sweep_length, 0, 600);
    }
};

TEST_F(LoopMode, triggered_capture_starts_at_the_level_on_the_chosen_slope) {
    struct {
        int type, level;
    } cases[] = {{1, 0}, {1, 50}, {2, 0}, {2, -40}};
    for (auto c : cases) {
        open_sine();
        call(fn_set_trigger, c.type, c.level);
        int threshold = c.level * 127 / 100 + 128;
        call(fn_start_sweep, 1, 0);
        ASSERT_EQ(call(fn_get_state), 1);
        const uint8_t *b = driver_state.buffer;
        EXPECT_NEAR(b[0], threshold, 6) << "type " << c.type << " level " << c.level;
        if (c.type == 1)
            EXPECT_GT(b[10], b[0]) << "level " << c.level;
        else
            EXPECT_LT(b[10], b[0]) << "level " << c.level;
        // One period later (500 samples) the sine is back where it started.
        EXPECT_NEAR(b[500], b[0], 3);
    }
}

TEST_F(LoopMode, untriggered_capture_is_paced_at_the_asked_interval) {
    open_sine();
    // Each conversion lands on a deadline of its own, a whole number of intervals after the
    // first. A deadline the machine made the capture miss has no conversion, and none is
    // taken late to catch up; a conversion off its deadline (an edge stalled in the middle)
    // is one the capture knows of and repairs, and the port's rest at the end lies between
    // deadlines too. So no more conversions are off the grid than slots the capture did not
    // count as on time, however loaded the machine. (A capture the machine stalled for too
    // long is taken again: the last one is looked at.) The grid is found from the on-time
    // conversions, so a capture the machine held up for most of its length (a virtual
    // machine's host may take the processor for milliseconds) shows nothing: the sweep is
    // taken again, a few times.
    static int64_t holds[32 * 700];
    int recorded = 0, counted_on_time = 0;
    for (int sweep = 0; sweep < 5 && counted_on_time < 300; ++sweep) {
        simulated_record_holds(holds, 32 * 700);
        call(fn_start_sweep, 0, 0);
        recorded = simulated_hold_count();
        simulated_record_holds(nullptr, 0);
        counted_on_time = 0;
        const uint8_t *on_time = capture_slot_on_time();
        for (unsigned k = 0; k < last_capture.count; ++k) counted_on_time += on_time[k];
    }
    EXPECT_EQ(driver_state.write_count, 600);
    ASSERT_LT(recorded, 32 * 700) << "every conversion of the sweep's captures recorded";
    int first = 0;
    while (first < recorded && holds[first] < last_capture.first_ns) ++first;
    ASSERT_EQ(last_capture.count, 600u);
    ASSERT_GE(counted_on_time, 300);
    // Measured against the grid the conversions keep (their median phase), since the first
    // conversion's own edge may come a fraction of a microsecond off it.
    std::vector<int64_t> phase;
    for (int k = first; k < recorded; ++k) phase.push_back((holds[k] - holds[first]) % 20000);
    std::vector<int64_t> sorted = phase;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int64_t grid = sorted[sorted.size() / 2];
    const int64_t slack = 2 * late_tolerance_ns(20000); // late start plus a slow edge
    int off_grid = 0;
    for (int64_t p : phase) {
        int64_t off = std::llabs(p - grid);
        off_grid += std::min(off, 20000 - off) > slack;
    }
    EXPECT_LE(off_grid, 600 - counted_on_time + 1) << counted_on_time << " counted on time";
}

TEST_F(LoopMode, delay_is_captured_and_overwritten_after_the_trigger) {
    open_sine();
    call(fn_set_trigger, 1, 0);
    call(fn_start_sweep, 1, 250); // half a period later: the falling zero crossing
    EXPECT_NEAR(driver_state.buffer[0], 128, 6);
    EXPECT_LT(driver_state.buffer[10], driver_state.buffer[0]);
}

// A sweep after its delay goes on at the delay's own deadlines: its first conversion comes
// one interval after the delay's last, however long the port's accesses between the two
// captures take (a microsecond each, as on a real port).
TEST_F(LoopMode, a_delayed_sweep_keeps_the_pace_across_the_delays_end) {
    use_fake_port(&fake_pair_port);
    fake.access_ns = 1000;
    port_init();
    const int64_t pace = 5000;
    call(fn_set_time_base, 1, int(capture_loops_for(pace)));
    call(fn_set_sweep_length, 0, 20);
    call(fn_set_trigger, 1, 50); // threshold 191
    std::vector<int> readings(40, 100);
    readings.push_back(200);
    fake_script_samples(readings);
    call(fn_start_sweep, 1, 7);
    // The sweep's 20 conversions end the toggles; the delay's 7 lie on the same grid before.
    const std::vector<int64_t> &t = fake.toggle_times;
    ASSERT_GE(t.size(), 27u);
    for (int k = 1; k < 20; ++k) ASSERT_EQ(t[t.size() - k] - t[t.size() - k - 1], pace);
    const int64_t first = t.back() - 19 * pace;
    for (int j = 1; j <= 7; ++j) {
        const int64_t due = first - j * pace;
        const bool on_grid =
            std::any_of(t.begin(), t.end(), [&](int64_t x) { return std::llabs(x - due) <= 20; });
        EXPECT_TRUE(on_grid) << "delay conversion " << 7 - j << " is off the sweep's grid";
    }
}

TEST_F(LoopMode, key_ends_a_trigger_wait_without_consuming_the_key) {
    for (int type : {1, 2, 3}) {
        open_sine(signal_dc); // never crosses, trigger line steady
        call(fn_set_trigger, type, 50);
        auto pressed = std::chrono::steady_clock::now();
        std::thread key([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pressed = std::chrono::steady_clock::now();
            key_pending = 1;
        });
        call(fn_start_sweep, 1, 100);
        auto done = std::chrono::steady_clock::now();
        key.join();
        EXPECT_GE(done - pressed, std::chrono::milliseconds(0)) << "ended before the key";
        EXPECT_LT(done - pressed, std::chrono::milliseconds(50)) << "type " << type;
        EXPECT_EQ(call(fn_get_state), 1);
        EXPECT_EQ(key_pending.load(), 1) << "the key stays with the client";
        EXPECT_EQ(read_data() & 0x38, 0) << "the wait is over on the data register";
        key_pending = 0;
    }
}

int reads_until_key = 0;
void press_key_on_cue() {
    if (--reads_until_key == 0) key_pending = 1;
}

TEST_F(LoopMode, a_key_releases_without_the_delay_a_trigger_with_it) {
    struct {
        const char *name;
        int fire; // 1: the signal crosses the level; 0: a key ends the wait
        size_t pair_writes;
    } cases[] = {{"key", 0, 20}, {"trigger", 1, 7 + 20}}; // one pair write a sample
    for (auto c : cases) {
        use_fake_port();
        port_init();
        call(fn_set_time_base, 1, 1);
        call(fn_set_sweep_length, 0, 20);
        call(fn_set_trigger, 1, 50); // threshold 191
        std::vector<int> readings(40, 100);
        if (c.fire) readings.push_back(200);
        fake_script_samples(readings);
        reads_until_key = c.fire ? 0 : 60;
        fake.on_read = press_key_on_cue;
        fake.log.clear();
        call(fn_start_sweep, 1, 7);
        size_t captured = 0;
        for (auto &e : fake.log) captured += e == "w1=00";
        EXPECT_EQ(captured, c.pair_writes) << c.name;
        EXPECT_EQ(call(fn_get_state), 1) << c.name;
        key_pending = 0;
    }
    clock_ops = &system_clock;
}

TEST_F(LoopMode, external_trigger_images_mark_the_wait_and_the_polarity) {
    use_fake_port();
    port_init();
    fake.trigger_flip_reads = 7;
    call(fn_set_range, 0, 5);
    call(fn_set_time_base, 1, 1);
    call(fn_set_sweep_length, 0, 4);

    call(fn_set_trigger, 3, 0);
    fake.data_writes.clear();
    call(fn_start_sweep, 1, 0);
    // Wait marked (bit 3), external wait (bit 5), polarity + (bit 4); all cleared at release.
    std::vector<int> want_plus = {0x8D, 0xBD, 0x85};
    EXPECT_EQ(fake.data_writes, want_plus);

    call(fn_set_trigger, 4, 0);
    fake.data_writes.clear();
    call(fn_start_sweep, 1, 0);
    std::vector<int> want_minus = {0x8D, 0xAD, 0x85}; // the second wait: bit 4 clear
    EXPECT_EQ(fake.data_writes, want_minus);
    EXPECT_EQ(call(fn_get_state), 1);
    clock_ops = &system_clock;
}

TEST_F(LoopMode, trigger_off_marks_the_wait_only_until_the_capture) {
    use_fake_port();
    port_init();
    call(fn_set_time_base, 1, 1);
    call(fn_set_sweep_length, 0, 3);
    call(fn_set_trigger, 0, 0);
    fake.data_writes.clear();
    call(fn_start_sweep, 1, 0);
    std::vector<int> want = {0x88, 0x80};
    EXPECT_EQ(fake.data_writes, want);
    EXPECT_EQ(fake.control, 0x04);
    clock_ops = &system_clock;
}

} // namespace

int reads_left = 0;
int sleeps_at_key = 0;
int64_t key_at = 0;
void key_after_reads() {
    if (--reads_left != 0) return;
    key_pending = 1;
    sleeps_at_key = fake_clock.sleeps;
    key_at = fake_clock.now;
}

TEST_F(LoopMode, a_long_trigger_wait_sleeps_between_checks_where_the_interval_allows) {
    struct {
        int loops; // 10 ns steps a sample
        int sleeps;
        int stream; // a source whose reading waits for its stream
    } cases[] = {
        {40000, 1, 0}, // 400 us: sleeps between checks
        {2000, 0, 0},  // 20 us: spins on
        {40000, 0, 1}, // a stream: its reading waits, and sleeping would only fall behind
    };
    for (auto c : cases) {
        reset_driver();
        use_fake_port();
        SourceOps stream_like = *source_ops;
        stream_like.fastest_interval_ns = 20833;
        if (c.stream) source_ops = &stream_like;
        fake_clock.step = 1000;
        call(fn_set_time_base, 1, c.loops);
        call(fn_set_trigger, 3, 0); // the trigger line never rises
        reads_left = 200000;
        fake.on_read = key_after_reads;
        int64_t t0 = fake_clock.now;
        call(fn_start_sweep, 1, 0);
        ASSERT_EQ(key_pending.load(), 1);
        if (c.sleeps) {
            // After the first 20 ms, one check an interval.
            ASSERT_GT(sleeps_at_key, 10) << c.loops;
            double pace = double(key_at - t0 - 20000000) / sleeps_at_key;
            EXPECT_NEAR(pace, c.loops * 10.0, c.loops * 2.0);
        } else {
            EXPECT_EQ(sleeps_at_key, 0) << c.loops;
        }
        source_ops = &printer_source;
    }
    fake.on_read = nullptr;
    key_pending = 0;
}

namespace {

TEST(LoopModeLongWait, a_wait_past_its_first_20_ms_still_fires_at_the_level) {
    // A 4 Hz sine at 400 us a sample: the rising crossing comes long after the wait has gone
    // over to looking once a sample interval, and the sweep must still start at the level.
    reset_driver();
    clock_ops = &system_clock;
    GeneratorSettings g;
    g.freq_hz = 4;
    port_ops = simulated_port_open(g, default_io_ns);
    port_init();
    call(fn_set_range, 0, 4);
    call(fn_set_coupling, 0x80);
    call(fn_set_time_base, 1, int(capture_loops_for(400000)));
    call(fn_set_sweep_length, 0, 100);
    call(fn_set_trigger, 1, 0);
    // A wait that never fires is ended by a key after 2 s (a period is 250 ms).
    std::atomic<int> done{0};
    std::thread guard([&] {
        for (int k = 0; k < 200 && !done; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) key_pending = 1;
    });
    call(fn_start_sweep, 1, 0);
    done = 1;
    guard.join();
    EXPECT_EQ(key_pending.load(), 0) << "the trigger never fired";
    key_pending = 0;
    ASSERT_EQ(call(fn_get_state), 1);
    EXPECT_NEAR(driver_state.buffer[0], 128, 6);
    EXPECT_GT(driver_state.buffer[20], driver_state.buffer[0]);
    port_ops = nullptr;
}

} // namespace

namespace {

// The scheduling policy the driver's thread ran at when the fake converter took conversions
// past the script (the capture after the trigger).
int capture_policy = -1;
size_t scripted_conversions = 0;
void note_capture_policy() {
    if (size_t(fake.conversions_taken) <= scripted_conversions || capture_policy >= 0) return;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &capture_policy, &p);
}

TEST(LoopModeLongWait, the_capture_after_a_long_waits_trigger_keeps_the_waits_scheduling) {
    // Raising the scheduling takes a system call of tens of microseconds: made between a
    // long wait's trigger and its capture, it started every such capture late, and every
    // retake's wait was long again (a 5 Hz signal at 1 ms/div: each sweep taken 4 times,
    // then given out untrue). A wait that spins drops to ordinary scheduling, and its capture
    // stays there; one that sleeps between its looks keeps the real-time scheduling, so its
    // capture runs as undisturbed as after a short wait.
    RealtimeSaved probe = realtime_enter(1);
    if (probe.policy < 0) GTEST_SKIP() << "no real-time scheduling here to see";
    realtime_leave(probe);
    int waiting_policy = 0;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &waiting_policy, &p);
    const struct {
        int64_t interval_ns;
        int policy;
    } cases[] = {{20000, waiting_policy}, {400000, SCHED_FIFO}};
    for (const auto &c : cases) {
        reset_driver();
        use_fake_port();
        port_init();
        fake_clock.step = 1000;
        call(fn_set_time_base, 1, int(capture_loops_for(c.interval_ns)));
        call(fn_set_sweep_length, 0, 20);
        call(fn_set_trigger, 1, 50);           // threshold 191
        std::vector<int> readings(30000, 100); // armed, and well past the first 20 ms
        readings.push_back(200);
        fake_script_samples(readings);
        scripted_conversions = 2 * readings.size();
        capture_policy = -1;
        fake.on_read = note_capture_policy;
        call(fn_start_sweep, 1, 0);
        fake.on_read = nullptr;
        ASSERT_EQ(key_pending.load(), 0);
        EXPECT_EQ(call(fn_get_state), 1);
        EXPECT_EQ(capture_policy, c.policy) << c.interval_ns << " ns a sample";
    }
    clock_ops = &system_clock;
    port_ops = nullptr;
}

} // namespace
