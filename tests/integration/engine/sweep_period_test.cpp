// The driver as the instrument sees it: `vstldrv --foreground` on the simulated adapter with
// a 1 kHz sine, driven through the instrument's driver calls. Tick-mode sweeps fill at one
// sample a millisecond; on two loop-mode time bases the sine's period in samples times the
// published interval is 1 ms.
#include "platform/link/link_client.h"
#include "platform/screen/keyboard.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class EngineEndToEnd : public ::testing::Test {
  protected:
    char dir[32] = "/tmp/vengine-XXXXXX";
    pid_t driver = -1;

    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("XDG_RUNTIME_DIR", dir, 1);
        reset_instrument_state();
        driver_link = &socket_link;
        key_ops = nullptr;
        driver = fork();
        if (driver == 0) {
            std::string out = std::string(dir) + "/driver.txt";
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(VSTLDRV_BIN, VSTLDRV_BIN, "--foreground", "--sim", "--signal=sine", "--freq=1000",
                  "--vpp=2", (char *)nullptr);
            _exit(127);
        }
        std::string socket_path = std::string(dir) + "/vstldrv/int78";
        auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            LinkConnection c;
            if (link_open(&c, socket_path.c_str()) == 0) {
                link_close(&c);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the driver did not start";
    }

    void TearDown() override {
        socket_link.close();
        if (driver > 0) {
            kill(driver, SIGTERM);
            waitpid(driver, nullptr, 0);
        }
        std::system(("rm -rf " + std::string(dir)).c_str());
    }
};

// Mean distance in samples between rising crossings of mid-scale (with 8 counts of
// hysteresis), each crossing placed by linear interpolation; 0 when fewer than two.
double period_in_samples(const std::vector<uint8_t> &s) {
    std::vector<double> crossings;
    bool low = false;
    for (size_t k = 1; k < s.size(); ++k) {
        if (s[k] < 120) low = true;
        if (low && s[k - 1] < 128 && s[k] >= 128) {
            double frac = double(128 - s[k - 1]) / double(s[k] - s[k - 1]);
            crossings.push_back(double(k - 1) + frac);
            low = false;
        }
    }
    if (crossings.size() < 2) return 0;
    return (crossings.back() - crossings.front()) / double(crossings.size() - 1);
}

TEST_F(EngineEndToEnd, sweeps_show_the_sine_at_the_published_intervals) {
    ASSERT_EQ(presence(), 0);
    ASSERT_EQ(query(), 0);
    ASSERT_GE(state.timebase_max, 17);
    set_range(0, 4); // 500 mV/div: the 2 Vpp sine spans about 170 counts
    set_coupling(0, 1);
    start_tick_timer();

    // Tick mode, 1 ms a sample: the samples arrive while the sweep fills.
    set_time_base(10);
    set_trigger(0, 0);
    set_sweep_length(199);
    auto t0 = Clock::now();
    start_sweep_free();
    std::vector<uint8_t> got;
    uint8_t chunk[400];
    int partial_reads = 0;
    while (get_state() != 1 && Clock::now() - t0 < std::chrono::seconds(5)) {
        unsigned n = read_samples(chunk, sizeof chunk);
        if (n > 0 && n < 200) partial_reads++;
        got.insert(got.end(), chunk, chunk + n);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    unsigned n = read_samples(chunk, sizeof chunk);
    got.insert(got.end(), chunk, chunk + n);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_EQ(got.size(), 200u);
    EXPECT_GT(partial_reads, 3);
    EXPECT_NEAR(ms, 200.0, 40.0);
    EXPECT_EQ(interval_table[10], 1000000u);

    // Loop mode: two time bases, free-running and triggered on the rising slope at 0 %.
    for (int index : {15, 17}) {
        set_time_base(index);
        set_sweep_length(999);
        for (int triggered : {0, 1}) {
            set_trigger(triggered, 0);
            // A sweep the driver gives out untrue (this machine held its capture up past what
            // the repair knows, on every retake) is not claimed to be where its trigger put
            // it: the instrument does not measure it, and takes a single sweep again. A machine
            // busy with other work can spoil a few in a row; each take is short.
            std::vector<uint8_t> sweep(1000);
            BlockFetch got;
            for (int take = 0; take < 20 && (take == 0 || got.untrue); ++take) {
                if (triggered)
                    start_sweep_triggered(0);
                else
                    start_sweep_free();
                ASSERT_EQ(get_state(), 1);
                got = fetch_block_sweep(sweep.data(), 1000);
            }
            ASSERT_EQ(got.fetched, 1000u);
            EXPECT_FALSE(got.untrue) << "index " << index;
            double period_ms = period_in_samples(sweep) * interval_table[index] / 1e6;
            EXPECT_NEAR(period_ms, 1.0, 0.01) << "index " << index << " triggered " << triggered;
            if (triggered) {
                EXPECT_NEAR(sweep[0], 128, 12) << "index " << index;
                EXPECT_GT(sweep[3], sweep[0]) << "index " << index;
            }
        }
    }
    stop_tick_timer();
}

} // namespace
