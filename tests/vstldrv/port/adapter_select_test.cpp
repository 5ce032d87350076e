// The adapter's options and the choice of port backend.
#include "platform/ports/port_ops.h"
#include "platform/system/clock.h"
#include "vstldrv/adapter_select.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"

#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int parse(std::vector<std::string> args, char *err, int size) {
    std::vector<char *> argv = {const_cast<char *>("vstldrv")};
    for (auto &a : args) argv.push_back(a.data());
    return adapter_options_parse(int(argv.size()), argv.data(), err, size);
}

class AdapterSelect : public ::testing::Test {
  protected:
    void TearDown() override {
        adapter_close();
        adapter_set_parport_root(nullptr);
        char err[100];
        parse({}, err, sizeof err);
    }
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("adapter-test-" + std::to_string(getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    ~AdapterSelect() override { std::filesystem::remove_all(dir); }
};

TEST_F(AdapterSelect, good_options_pass_and_others_are_left_alone) {
    char err[200] = "";
    EXPECT_EQ(
        parse({"--sim", "--signal=triangle", "--freq=50.5", "--vpp=3", "--offset=-0.5",
               "--noise=0.01", "--io-ns=0", "--wav-volts=2", "/p888", "--foreground", "--stop"},
              err, sizeof err),
        0)
        << err;
}

TEST_F(AdapterSelect, bad_values_are_refused_with_a_message_naming_them) {
    std::ofstream(dir / "float.wav") << "RIFF\x24\0\0\0WAVEfmt ";
    struct {
        std::string arg;
        const char *says;
    } cases[] = {
        {"--signal=sinus", "--signal=sinus"},
        {"--freq=0", "--freq=0"},
        {"--freq=abc", "--freq=abc"},
        {"--freq=", "--freq="},
        {"--vpp=-1", "--vpp=-1"},
        {"--noise=nan", "--noise=nan"},
        {"--offset=1e9", "--offset=1e9"},
        {"--io-ns=1.5", "--io-ns=1.5"},
        {"--io-ns=-3", "--io-ns=-3"},
        {"--wav-volts=0", "--wav-volts=0"},
        {"--wav=" + (dir / "missing.wav").string(), "missing.wav"},
        {"--wav=" + (dir / "float.wav").string(), "float.wav"},
        {"--wav=", "--wav="},
    };
    for (auto &c : cases) {
        char err[300] = "";
        EXPECT_EQ(parse({"--sim", c.arg}, err, sizeof err), -1) << c.arg;
        EXPECT_NE(std::strstr(err, c.says), nullptr) << c.arg << ": " << err;
    }
}

TEST_F(AdapterSelect, base_zero_or_sim_selects_the_simulated_adapter) {
    char err[200] = "";
    ASSERT_EQ(parse({}, err, sizeof err), 0);
    ASSERT_EQ(adapter_open(0, err, sizeof err), 0) << err;
    EXPECT_STREQ(adapter_description(), "simulated");
    EXPECT_NE(port_ops, nullptr);
    ASSERT_EQ(parse({"--sim"}, err, sizeof err), 0);
    ASSERT_EQ(adapter_open(0x378, err, sizeof err), 0) << err;
    EXPECT_STREQ(adapter_description(), "simulated");
    adapter_close();
    EXPECT_EQ(port_ops, nullptr);
}

TEST_F(AdapterSelect, a_wav_recording_drives_the_simulated_adapter) {
    // 16-bit PCM at 1000 samples a second: 5 ms at +0.5, 5 ms at -0.5 of full scale.
    std::string wav = "RIFF";
    auto put = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) wav.push_back(char(v >> (8 * k)));
    };
    put(36 + 20, 4);
    wav += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(1000, 4), put(2000, 4), put(2, 2), put(16, 2);
    wav += "data";
    put(20, 4);
    for (int k = 0; k < 10; ++k) put(k < 5 ? 0x4000 : 0xC000, 2);
    std::ofstream(dir / "square.wav", std::ios::binary) << wav;

    char err[300] = "";
    ASSERT_EQ(parse({"--wav=" + (dir / "square.wav").string(), "--wav-volts=2", "--io-ns=0"}, err,
                    sizeof err),
              0)
        << err;
    ASSERT_EQ(adapter_open(0, err, sizeof err), 0) << err;
    driver_state = DriverState{};
    port_init();
    write_data(0xC3); // DC, 1 V/div: +-1 V is +-1 division
    int high = 0, low = 0, other = 0;
    int64_t end = monotonic_ns() + 25000000;
    while (monotonic_ns() < end) {
        int s = read_sample();
        high += s == 171;
        low += s == 85;
        other += s != 171 && s != 85;
    }
    EXPECT_GT(high, 0);
    EXPECT_GT(low, 0);
    EXPECT_EQ(other, 0);
}

TEST_F(AdapterSelect, a_base_listed_by_parport_goes_to_ppdev) {
    std::filesystem::create_directories(dir / "parport7");
    std::ofstream(dir / "parport7" / "base-addr") << "888\t1912\n";
    adapter_set_parport_root(dir.c_str());
    char err[200] = "";
    ASSERT_EQ(parse({}, err, sizeof err), 0);
    if (std::filesystem::exists("/dev/parport7")) GTEST_SKIP() << "a real /dev/parport7";
    EXPECT_EQ(adapter_open(888, err, sizeof err), -1);
    EXPECT_NE(std::strstr(err, "/dev/parport7"), nullptr) << err;
    EXPECT_EQ(port_ops, nullptr);
}

TEST_F(AdapterSelect, any_other_base_asks_for_direct_io) {
    adapter_set_parport_root(dir.c_str());
    char err[200] = "";
    ASSERT_EQ(parse({}, err, sizeof err), 0);
    if (adapter_open(0x278, err, sizeof err) == 0) {
        EXPECT_STREQ(adapter_description(), "io 0x278"); // root with port access
    } else {
        EXPECT_NE(std::strstr(err, "0x278"), nullptr) << err;
        EXPECT_EQ(port_ops, nullptr);
    }
}

} // namespace
