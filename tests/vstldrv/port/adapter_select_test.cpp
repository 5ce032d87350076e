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

// Puts the program name in front, as main receives it. The argument strings live only until this
// returns, while adapter_open runs later.
int parse(std::vector<std::string> args, char *err, int size) {
    std::vector<char *> argv = {const_cast<char *>("vstldrv")};
    for (auto &a : args) argv.push_back(a.data());
    return adapter_options_parse(int(argv.size()), argv.data(), err, size);
}

// The adapter, its options and the parport root outlast a single test, so each test has to put
// them back.
class AdapterSelect : public ::testing::Test {
  protected:
    // Closes the adapter first, then restores the default root and parses an empty command line,
    // so that no option given here reaches the next test.
    void TearDown() override {
        adapter_close();
        adapter_set_parport_root(nullptr);
        char err[100];
        parse({}, err, sizeof err);
    }
    // The process id keeps test programs running at the same time out of each other's directory.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("adapter-test-" + std::to_string(getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    // GoogleTest destroys the fixture after TearDown, so the adapter is closed before its files
    // are removed.
    ~AdapterSelect() override { std::filesystem::remove_all(dir); }
};

// /p888, --foreground and --stop belong to other parts of the driver; the adapter's parser must
// pass over them without an error.
TEST_F(AdapterSelect, good_options_pass_and_others_are_left_alone) {
    char err[200] = "";
    EXPECT_EQ(
        parse({"--sim", "--signal=triangle", "--freq=50.5", "--vpp=3", "--offset=-0.5",
               "--noise=0.01", "--io-ns=0", "--wav-volts=2", "/p888", "--foreground", "--stop"},
              err, sizeof err),
        0)
        << err;
}

// An option without effect is no error: the parse returns 0 and the remark goes to stderr, not to
// err. --alsa-rate draws it even when no input is named at all, and --sim does when --sigrok is
// given.
TEST_F(AdapterSelect, an_option_of_an_input_not_in_use_is_said_to_be_ignored) {
    struct {
        std::vector<std::string> args;
        const char *says; // nullptr: nothing
    } cases[] = {
        {{"--wav=a.wav", "--freq=50"}, "--freq is for the simulated adapter"},
        {{"--sim", "--sigrok=demo"}, "--sim is for the simulated adapter"},
        {{"--alsa-rate=96000"}, "--alsa-rate is for --alsa"},
        {{"--sigrok-channel=A1", "--alsa"}, "--sigrok-channel is for --sigrok"},
        {{"--alsa", "--wav-volts=2"}, "--wav-volts is for --wav"},
        {{"--alsa", "--wav-channel=2"}, "--wav-channel is for --wav"},
        {{"--wav=a.wav", "--alsa-channel=2"}, "--alsa-channel is for --alsa"},
        {{"--wav=a.wav", "--wav-channel=2"}, nullptr},
        {{"--alsa", "--alsa-channel=2"}, nullptr},
        {{"--sim", "--freq=50", "--io-ns=0"}, nullptr},
        {{"--wav=a.wav", "--wav-volts=2"}, nullptr},
        {{"--alsa=hw:1", "--alsa-rate=96000", "--alsa-volts=2"}, nullptr},
        {{"--sigrok=demo", "--sigrok-channel=A1"}, nullptr},
    };
    for (auto &c : cases) {
        char err[200] = "";
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(c.args, err, sizeof err), 0) << c.args[0] << ": " << err;
        std::string said = testing::internal::GetCapturedStderr();
        // Options that fit their input must leave stderr empty.
        if (c.says)
            EXPECT_NE(said.find(c.says), std::string::npos) << c.args[0] << ": " << said;
        else
            EXPECT_EQ(said, "") << c.args[0];
    }
}

// Besides plain garbage the rows cover values that read as numbers but cannot be used: nan, an
// offset of 1e9, fractions where a whole number is needed, and zero for a channel, which counts
// from 1. The message has to repeat the argument as it was typed.
TEST_F(AdapterSelect, bad_values_are_refused_with_a_message_naming_them) {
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
        {"--alsa-volts=-1", "--alsa-volts=-1"},
        {"--alsa-rate=44100.5", "--alsa-rate=44100.5"},
        {"--wav-channel=0", "--wav-channel=0"},
        {"--alsa-channel=1.5", "--alsa-channel=1.5"},
        {"--alsa=", "--alsa="},
        {"--sigrok=", "--sigrok="},
        {"--wav=", "--wav="},
    };
    for (auto &c : cases) {
        char err[300] = "";
        EXPECT_EQ(parse({"--sim", c.arg}, err, sizeof err), -1) << c.arg;
        EXPECT_NE(std::strstr(err, c.says), nullptr) << c.arg << ": " << err;
    }
}

// Without options base 0 means simulation, and --sim wins even over a real base such as 0x378.
TEST_F(AdapterSelect, base_zero_or_sim_selects_the_simulated_adapter) {
    char err[200] = "";
    ASSERT_EQ(parse({}, err, sizeof err), 0);
    ASSERT_EQ(adapter_open(0, err, sizeof err), 0) << err;
    EXPECT_STREQ(adapter_description(), "simulated");
    EXPECT_NE(port_ops, nullptr);
    ASSERT_EQ(parse({"--sim"}, err, sizeof err), 0);
    // Opens while the first adapter is still open; the single close below must leave no port
    // behind.
    ASSERT_EQ(adapter_open(0x378, err, sizeof err), 0) << err;
    EXPECT_STREQ(adapter_description(), "simulated");
    adapter_close();
    EXPECT_EQ(port_ops, nullptr);
}

TEST_F(AdapterSelect, inputs_that_cannot_be_had_say_which_and_install_nothing) {
    std::ofstream(dir / "not-sound.wav") << "RIFF\x24\0\0\0WAVEfmt ";
    // Stereo, 16-bit, 8000 Hz, one silent frame.
    const char stereo[] = "RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x40\x1f\0\0"
                          "\0\x7d\0\0\x04\0\x10\0data\x04\0\0\0\0\0\0\0";
    // Written by length because the header is full of zero bytes; the 1 taken off is the literal's
    // own terminator.
    std::ofstream(dir / "stereo.wav", std::ios::binary).write(stereo, sizeof stereo - 1);
    struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--wav=" + (dir / "missing.wav").string()}, "missing.wav"},
        {{"--wav=" + (dir / "not-sound.wav").string()}, "not-sound.wav"},
        {{"--alsa=no_such_card_here"}, "no_such_card_here"},
        {{"--sigrok=no_such_driver"}, "no_such_driver"},
        {{"--sigrok=demo", "--sigrok-channel=Z9"}, "Z9"},
        {{"--wav=" + (dir / "stereo.wav").string(), "--wav-channel=3"},
         "has 2 channels: --wav-channel=3 is not one of them"},
    };
    for (auto &c : cases) {
        char err[300] = "";
        ASSERT_EQ(parse(c.args, err, sizeof err), 0) << err;
        // Base 0 alone would give the simulated adapter. A named input that cannot be opened must
        // fail instead of falling back to it, or the user would see an invented signal.
        EXPECT_EQ(adapter_open(0, err, sizeof err), -1) << c.args[0];
        EXPECT_NE(std::strstr(err, c.says), nullptr) << c.args[0] << ": " << err;
        EXPECT_EQ(port_ops, nullptr);
    }
    char err[300] = "";
    // Two inputs at once are refused while parsing, before either is opened.
    EXPECT_EQ(parse({"--alsa", "--wav=x.flac"}, err, sizeof err), -1);
    EXPECT_NE(std::strstr(err, "one input"), nullptr) << err;
}

// The missing trigger is only a warning: the open succeeds, the text can be read while the adapter
// is open, and closing clears it.
TEST_F(AdapterSelect, a_stream_input_says_that_it_has_no_external_trigger) {
    char err[300] = "";
    ASSERT_EQ(parse({"--sigrok=demo"}, err, sizeof err), 0) << err;
    ASSERT_EQ(adapter_open(0, err, sizeof err), 0) << err;
    EXPECT_NE(std::strstr(adapter_warning(), "no external trigger"), nullptr) << adapter_warning();
    adapter_close();
    EXPECT_STREQ(adapter_warning(), "");
}

// The result depends on the rights of whoever runs the test. With port access the base is opened
// directly and there is no warning; without it the open fails and the message names the device
// that belongs to the listed port.
TEST_F(AdapterSelect, a_base_listed_by_parport_prefers_direct_io_and_else_warns_of_ppdev) {
    std::filesystem::create_directories(dir / "parport7");
    // 888 is 0x378, the base asked for below; the directory's 7 gives the device name
    // /dev/parport7.
    std::ofstream(dir / "parport7" / "base-addr") << "888\t1912\n";
    adapter_set_parport_root(dir.c_str());
    char err[200] = "";
    ASSERT_EQ(parse({}, err, sizeof err), 0);
    // With a real device of that name the open could succeed by another way, and neither branch
    // below would fit.
    if (std::filesystem::exists("/dev/parport7")) GTEST_SKIP() << "a real /dev/parport7";
    if (adapter_open(888, err, sizeof err) == 0) {
        // Root or CAP_SYS_RAWIO: every line of the port reads true.
        EXPECT_STREQ(adapter_description(), "io 0x378");
        EXPECT_STREQ(adapter_warning(), "");
    } else {
        EXPECT_NE(std::strstr(err, "/dev/parport7"), nullptr) << err;
        EXPECT_EQ(port_ops, nullptr);
    }
}
TEST_F(AdapterSelect, any_other_base_asks_for_direct_io) {
    // The directory is empty, so no base is listed and there is no parport device to name; a
    // refusal has to name the base itself.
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
