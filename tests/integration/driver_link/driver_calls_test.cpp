// The instrument's driver calls against the driver's service functions in this process,
// with no socket: the registers each call sends, the query, and life without a driver.
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"

#include "platform/link/service_contract.h"
#include "platform/ports/port_ops.h"
#include "vstldrv/driver_init.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/link_service.h"
#include "vstldrv/source_ops.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each entry is copied after the call has run, so it holds the registers as sent (in, dest_size)
// together with the answer. These counters and switches are globals shared by all tests, and SetUp
// puts them back.
std::vector<LinkCall> sent; // every call that reached the driver, in order
int requests = 0;           // requests (a batch counts once)
int fail_from = -1;         // the request number from which the link breaks
int driver_there = 1;
int adapter_taken = 0; // the adapter serves another instrument: settings are refused

// With driver_there at 0 the opening fails, so presence() answers -1 and fake_run is not reached,
// which leaves sent empty.
int fake_open(int) {
    return driver_there ? 0 : -1;
}
// Takes the place of the socket: the batch runs in the driver's own service functions, so a call
// changes driver_state here as well, and tests can check both ends.
int fake_run(LinkCall *calls, int count, int, int (*)()) {
    // Requests are numbered from 0, so fail_from = requests breaks the very next one. The return
    // comes before the counter moves, so later ones break too until fail_from is changed, and none
    // of them is recorded.
    if (fail_from >= 0 && requests >= fail_from) return -1;
    requests++;
    run_service_batch(calls, count);
    for (int i = 0; i < count; i++) {
        // AH, the high byte of AX, is the function number. The service function has already run by
        // now; only its answer is replaced, which is what the instrument goes by.
        if (adapter_taken && (calls[i].in.ax >> 8) == fn_set_time_base)
            calls[i].ax = ax_adapter_taken;
        sent.push_back(calls[i]);
    }
    return 0;
}
void fake_close() {}
const LinkOps in_process = {fake_open, fake_run, fake_close};

// Each port reads the same constant and writes are dropped, so the service functions run with no
// hardware and give the same result each time.
int quiet_read(int) {
    return 0x80;
}
void quiet_write(int, int) {}
const PortOps quiet_port = {quiet_read, quiet_write, nullptr, nullptr, nullptr, nullptr};

class DriverCalls : public ::testing::Test {
  protected:
    // The driver state is cleared before the buffer is allocated, because a fresh DriverState
    // assigned afterwards would wipe what the allocation had recorded in it.
    void SetUp() override {
        reset_instrument_state();
        driver_state = DriverState{};
        ASSERT_EQ(driver_buffer_alloc(27680), 0);
        driver_state.max_tb_index = 17;
        // A division holds 50 samples, so 1 us/div is 1000 / 50 = 20 ns per sample. The measured
        // entry below fits the same rule: 450 us/div * 20 = 9000 ns.
        for (int i = 0; i < 17; i++)
            driver_state.ns_per_sample[i] = driver_state.tb_us_per_div[i] * 20;
        driver_state.ns_per_sample[17] = 9000; // measured: 450 us/div
        port_ops = &quiet_port;
        driver_link = &in_process;
        sent.clear();
        requests = 0;
        fail_from = -1;
        driver_there = 1;
        adapter_taken = 0;
    }
    void TearDown() override {
        driver_buffer_free();
        port_ops = nullptr;
        driver_link = &socket_link;
    }
    // Gives the registers as sent, not the answer. At least one call must have been recorded,
    // since back() on an empty vector is undefined.
    LinkRegs last() { return sent.back().in; }
};

} // namespace

// presence() sends one call and query() four, hence five records. The table of 24 entries at 4
// bytes each makes the 96 bytes asked for, though only entries 0 to 17 are in use and entry 18
// stays 0.
TEST_F(DriverCalls, presence_and_query_fill_the_instrument_tables) {
    ASSERT_EQ(presence(), 0);
    EXPECT_EQ(last().ax, 0x0100);
    ASSERT_EQ(query(), 0);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1].in.ax, 0x0000);
    EXPECT_EQ(sent[2].in.ax, 0x0001);
    EXPECT_EQ(sent[3].in.ax, 0x0002);
    EXPECT_EQ(sent[3].dest_size, 96u); // the 24-entry interval table
    EXPECT_EQ(sent[4].in.ax, 0x0085);  // the fastest interval in femtoseconds
    EXPECT_EQ(sent[4].dest_size, 8u);
    EXPECT_EQ(state.buffer_size, 27680);
    EXPECT_EQ(state.timebase_max, 17);
    EXPECT_EQ(state.timebase_fast, 11);
    EXPECT_EQ(interval_table[0], 2000000000u);
    EXPECT_EQ(interval_table[17], 9000u);
    EXPECT_EQ(interval_table[18], 0u);
    EXPECT_FLOAT_EQ(sample_interval[0], 2.0f);
    EXPECT_FLOAT_EQ(sample_interval[17], 9.0e-6f);
    // The expected value is formed from the stored float with the same truncation. 9.0e-6 s * 50
    // samples * 1.0e6 is 450 us/div, and a float a hair under that would truncate to 449.
    EXPECT_EQ(timebase_table[17], int32_t(long(sample_interval[17] * 50.0 * 1.0e6)));
    EXPECT_EQ(timebase_table[16], 500); // others keep their nominal values
}

// Against the table's 9000 ns, 9000333333 fs is 0.33 ns off and 8999500000 fs is 0.5 ns off, so
// both are taken. 9001500000 fs is 1.5 ns off, so the interval stays at 9.0e-6 s.
TEST_F(DriverCalls, the_fastest_interval_is_taken_finer_than_nanoseconds_where_it_agrees) {
    // A source with a rate of its own gives its interval finer than the table's whole
    // nanoseconds; one more than a nanosecond from the table's is not believed.
    struct {
        int64_t fs;
        float seconds;
    } cases[] = {{9000333333, 9.000333333e-6f}, {8999500000, 8.9995e-6f}, {9001500000, 9.0e-6f}};
    const SourceOps *was = source_ops;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fs);
        // The copy lives for one pass of the loop, so source_ops is set back at the end of the
        // pass, before the copy goes away.
        SourceOps fine = *was;
        fine.fastest_interval_fs = c.fs;
        source_ops = &fine;
        reset_instrument_state();
        ASSERT_EQ(presence(), 0);
        ASSERT_EQ(query(), 0);
        // The whole-nanosecond table keeps 9000 in all three cases; only the floating-point
        // interval takes the finer value.
        EXPECT_EQ(interval_table[17], 9000u);
        EXPECT_FLOAT_EQ(sample_interval[17], c.seconds);
        source_ops = was;
    }
}

// The rows run in order and depend on it: the coupling calls leave BX alone, so they still carry
// the 5 of the set_range row. An odd sweep length goes out as the next even one, 1025 as 1026, and
// -1 % goes out as 0xFFFF, its 16-bit two's complement.
TEST_F(DriverCalls, each_call_sends_the_registers_of_its_table_row) {
    ASSERT_EQ(presence(), 0);
    struct {
        const char *name;
        void (*call)();
        uint16_t ax, bx;
    } cases[] = {
        {"set_range ch0 idx5", [] { set_range(0, 5); }, 0x0380, 5},
        {"set_coupling DC", [] { set_coupling(0, 1); }, 0x0480, 5}, // BX left as it was
        {"set_coupling AC", [] { set_coupling(0, 0); }, 0x0400, 5},
        {"set_time_base 9", [] { set_time_base(9); }, 0x0500, 9},
        {"rate 2 ms", [] { set_time_base_rate(2); }, 0x0502, 2},
        {"set_trigger -1 %", [] { set_trigger(2, -1); }, 0x0602, 0xFFFF},
        {"sweep of 1025", [] { set_sweep_length(1025); }, 0x0700, 1026},
        {"start triggered", [] { start_sweep_triggered(7); }, 0x0901, 7},
        {"start free", [] { start_sweep_free(); }, 0x0900, 0},
        {"get_state", [] { get_state(); }, 0x0C00, 0},
        {"start tick", [] { start_tick_timer(); }, 0x0D00, 0},
        {"stop tick", [] { stop_tick_timer(); }, 0x0E00, 0},
        {"reset ms", [] { reset_ms_counter(); }, 0x1000, 0},
        {"read ms", [] { read_ms_counter(); }, 0x1100, 0},
    };
    for (auto c : cases) {
        size_t before = sent.size();
        c.call();
        // This has to stop the test, because without a new record last() would show the call of
        // the row before.
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        EXPECT_EQ(last().ax, c.ax) << c.name;
        EXPECT_EQ(last().bx, c.bx) << c.name;
    }
    // These look at what the driver holds after the whole table. The AC row comes after the DC
    // row, so AC is the coupling that remains.
    EXPECT_EQ(driver_state.sweep_length, 1026);
    EXPECT_EQ(driver_state.trig_threshold, 127);
    EXPECT_EQ(driver_state.data_image & 0x47, 0x05); // range 5, AC
}

// The buffer holds 100 to 139. The first read takes 25 of them, up to 124; the second asks for 64
// and gets the 15 that are left, from 125 on. Fetch and restart travel as two calls in one batch,
// so requests grows by one while sent grows by two.
TEST_F(DriverCalls, samples_arrive_and_roll_mode_fetch_and_restart_is_one_request) {
    ASSERT_EQ(presence(), 0);
    for (int i = 0; i < 40; i++) driver_state.buffer[i] = uint8_t(100 + i);
    driver_state.write_count = 40;
    // A value other than 0, so that the 0 at the end shows that starting a sweep clears it.
    state.received = 9;
    uint8_t dest[64] = {};
    EXPECT_EQ(read_samples(dest, 25), 25u);
    EXPECT_EQ(last().ax, 0x0B00);
    EXPECT_EQ(last().bx, 25);
    EXPECT_EQ(dest[24], 124);
    int before = requests;
    EXPECT_EQ(fetch_and_restart_free(dest, 64), 15u);
    EXPECT_EQ(requests, before + 1);
    EXPECT_EQ(dest[0], 125);
    EXPECT_EQ(sent[sent.size() - 2].in.ax, 0x0B00);
    EXPECT_EQ(last().ax, 0x0900);
    EXPECT_EQ(driver_state.acq_state, 0); // restarted free-running
    EXPECT_EQ(driver_state.write_count, 0);
    start_sweep_triggered(0);
    EXPECT_EQ(state.received, 0);
}

TEST_F(DriverCalls, without_a_driver_nothing_is_sent_and_every_call_answers_zero) {
    driver_there = 0;
    EXPECT_EQ(presence(), -1);
    EXPECT_EQ(query(), -1);
    EXPECT_EQ(state.buffer_size, 0);
    uint8_t dest[8];
    EXPECT_EQ(read_samples(dest, 8), 0u);
    EXPECT_EQ(get_state(), 0);
    EXPECT_EQ(read_ms_counter(), 0u);
    EXPECT_EQ(fetch_and_restart_free(dest, 8), 0u);
    set_range(0, 1);
    start_sweep_triggered(0);
    EXPECT_TRUE(sent.empty());
}

// The link works and presence() has succeeded, so the run_no_driver state alone is what holds the
// calls back.
TEST_F(DriverCalls, view_only_mode_sends_nothing) {
    ASSERT_EQ(presence(), 0);
    state.run_state = run_no_driver;
    size_t before = sent.size();
    EXPECT_EQ(get_state(), 0);
    set_range(0, 3);
    EXPECT_EQ(sent.size(), before);
}

// An open link and a run that returns 0 are not enough: presence() looks at AX, and an unchanged
// 0x0100 counts as no driver.
TEST_F(DriverCalls, a_handler_that_is_not_the_driver_is_no_driver) {
    // Where no driver answers, AX comes back as it went: 0x0100.
    static const LinkOps bare_return = {fake_open,
                                        [](LinkCall *calls, int count, int, int (*)()) {
                                            for (int i = 0; i < count; i++)
                                                calls[i].ax = calls[i].in.ax;
                                            return 0;
                                        },
                                        fake_close};
    driver_link = &bare_return;
    EXPECT_EQ(presence(), -1);
    EXPECT_EQ(driver_link_up(), 0);
}

TEST_F(DriverCalls, a_link_that_breaks_turns_every_later_call_into_no_driver) {
    ASSERT_EQ(presence(), 0);
    ASSERT_EQ(query(), 0);
    // With state 1 in the driver, the 0 after the break can only be the answer for no driver and
    // not the driver's real state.
    driver_state.acq_state = 1;
    EXPECT_EQ(get_state(), 1);
    fail_from = requests;
    EXPECT_EQ(get_state(), 0);
    EXPECT_NE(state.run_state & run_no_driver, 0);
    size_t before = sent.size();
    fail_from = -1; // even if it would work again, nothing more is sent
    EXPECT_EQ(get_state(), 0);
    EXPECT_EQ(read_ms_counter(), 0u);
    EXPECT_EQ(sent.size(), before);
}

// One refused setting is enough to end the link. driver_link_lost() answers 2 for this reason once
// and 0 after that, so the loss is reported a single time.
TEST_F(DriverCalls, an_adapter_taken_by_another_instrument_ends_the_link_and_says_so) {
    ASSERT_EQ(presence(), 0);
    ASSERT_EQ(query(), 0);
    EXPECT_EQ(driver_adapter_taken(), 0);
    EXPECT_EQ(driver_link_up(), 1);
    adapter_taken = 1;
    set_time_base(14);
    EXPECT_EQ(driver_link_up(), 0);
    EXPECT_NE(state.run_state & run_no_driver, 0);
    EXPECT_EQ(driver_link_lost(), 2);
    EXPECT_EQ(driver_link_lost(), 0);
    size_t before = sent.size();
    EXPECT_EQ(get_state(), 0);
    EXPECT_EQ(sent.size(), before);
}

namespace {

// A driver that answers as the case says: the query parts, and during the run the counts
// and states of its choice.
struct Hostile {
    // The default values pass query(), so each case spoils one thing only. A top time base of 17
    // needs 18 intervals, for 0 to 17.
    uint16_t buffer = 27680;
    uint16_t bases = 17 << 8 | 11; // BH the top time base, BL the first block one
    int entries = 18;              // intervals it writes
    uint32_t entry = 20000;        // each interval, ns
    uint16_t copied = 0;           // read_samples: AX
    uint32_t written = 0;          // read_samples: bytes
    uint16_t acq = 1, ms = 5;
} hostile;

// The link itself always succeeds here; only the answers vary. The query with AL 0x85 gets no
// bytes back, and query() still succeeds with the default values.
int hostile_run(LinkCall *calls, int count, int, int (*)()) {
    for (int i = 0; i < count; i++) {
        LinkCall &c = calls[i];
        int fn = c.in.ax >> 8, al = c.in.ax & 0xFF;
        c.ax = 0;
        c.written = 0;
        if (fn == 0 && al == 0) c.dx = hostile.buffer;
        if (fn == 0 && al == 1) c.bx = hostile.bases;
        if (fn == 0 && al == 2)
            for (int k = 0; k < hostile.entries && 4u * k + 4 <= c.dest_size; k++) {
                // Intervals go out low byte first: 20000 is 0x4E20, so the bytes are 20 4E 00 00.
                // The byte count grows by 4 per entry, to 72 for 18 entries and 96 for 24.
                for (int b = 0; b < 4; b++) c.dest[4 * k + b] = uint8_t(hostile.entry >> 8 * b);
                c.written = 4u * k + 4;
            }
        if (fn == 11) {
            c.ax = hostile.copied;
            // The byte count is held to the room the caller gave, while AX is not, so the two can
            // disagree: 2000 samples claimed against 1000 bytes.
            c.written = hostile.written < c.dest_size ? hostile.written : c.dest_size;
        }
        if (fn == 12) c.ax = hostile.acq;
        if (fn == 17) c.ax = hostile.ms;
    }
    return 0;
}
const LinkOps hostile_link = {fake_open, hostile_run, fake_close};

} // namespace

TEST_F(DriverCalls, a_driver_that_answers_out_of_range_is_refused) {
    driver_link = &hostile_link;
    struct {
        const char *name;
        void (*make)();
    } query_cases[] = {
        {"buffer of 0", [] { hostile.buffer = 0; }},
        {"buffer of 100", [] { hostile.buffer = 100; }},
        {"buffer above 60000", [] { hostile.buffer = 65535; }},
        {"top time base 200", [] { hostile.bases = 200 << 8 | 11; }},
        {"top time base 20", [] { hostile.bases = 20 << 8 | 11; }},
        {"first block time base 0", [] { hostile.bases = 17 << 8; }},
        {"fewer intervals than time bases", [] { hostile.entries = 5; }},
        {"more intervals than time bases", [] { hostile.entries = 24; }},
        {"an interval of 0", [] { hostile.entry = 0; }},
    };
    for (auto &c : query_cases) {
        SCOPED_TRACE(c.name);
        reset_instrument_state();
        hostile = Hostile{};
        c.make();
        ASSERT_EQ(presence(), 0);
        char why[96] = "";
        // -2 means that a driver answered with values that were refused, unlike the -1 for no
        // driver. The reason goes into why, and the state is left with no buffer and the full
        // range of time bases.
        EXPECT_EQ(query(why, sizeof why), -2);
        EXPECT_NE(why[0], 0);
        EXPECT_EQ(driver_link_up(), 0);
        EXPECT_EQ(state.buffer_size, 0);
        EXPECT_EQ(state.timebase_max, timebase_count - 1);
    }

    struct {
        const char *name;
        void (*make)();
    } run_cases[] = {
        {"more samples than asked", [] { hostile.copied = hostile.written = 2000; }},
        {"a count beyond the bytes", [] { hostile.copied = 900, hostile.written = 10; }},
        {"state 7", [] { hostile.acq = 7; }},
        {"ms counter past its top", [] { hostile.ms = 40000; }},
    };
    for (auto &c : run_cases) {
        SCOPED_TRACE(c.name);
        reset_instrument_state();
        hostile = Hostile{};
        ASSERT_EQ(presence(), 0);
        ASSERT_EQ(query(), 0);
        // The driver is spoiled only after a good query, so the refusal comes from the running
        // calls. All three are made in each case, and whichever meets the bad value, the results
        // must stay within the caller's bounds and the link must be down.
        c.make();
        uint8_t dest[1000];
        unsigned got = read_samples(dest, sizeof dest);
        int st = get_state();
        unsigned ms = read_ms_counter();
        EXPECT_EQ(driver_link_up(), 0);
        EXPECT_LE(got, sizeof dest);
        EXPECT_LE(st, 2);
        EXPECT_LE(ms, 32766u);
        EXPECT_NE(state.run_state & run_no_driver, 0);
    }
}
