/*
 * Feeds short argument lists to parse_command_line and checks where each option ends up: in the
 * global state, in the returned StartOptions or as a warning on stderr. Every case starts from a
 * reset state, so nothing carries over from the one before. The buffer size takes two steps: the
 * parse stores a request, and apply_buffer_option weighs it against the driver's size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vistrel/core/command_line.h"
#include "vistrel/core/instrument_state.h"

namespace {

StartOptions parse(std::vector<std::string> args) {
    reset_instrument_state();
    std::vector<char *> argv;
    static std::string program = "vistrel";
    argv.push_back(program.data());
    // The strings outlive the call, so a name in StartOptions that points into argv can still be
    // read by the test. The next call replaces them, so use one result before parsing again.
    static std::vector<std::string> keep;
    keep = std::move(args);
    for (auto &a : keep) argv.push_back(a.data());
    StartOptions options;
    parse_command_line(static_cast<int>(argv.size()), argv.data(), &options);
    return options;
}

// 121 is 0x79 and 127 is 0x7f; a number outside 120..127, or none, ends at 120, which is 0x78. An
// argument must begin with - or / to count, so x-I121 changes nothing.
TEST(command_line, interrupt_option) {
    struct {
        const char *arg;
        int want;
    } cases[] = {{"-i121", 0x79},  {"/I121", 0x79}, {"-I200", 0x78},  {"-I119", 0x78},
                 {"-I127", 0x7f},  {"-I", 0x78},    {"x-I121", 0x78}, {"-I 121", 0x79},
                 {"-I65657", 0x78}}; // beyond 16 bits: ignored, not taken as 121
    for (auto c : cases) {
        parse({c.arg});
        EXPECT_EQ(state.driver_int, c.want) << c.arg;
    }
}

// A size is taken from 1100 up to just below the driver's 27680. The case -B-64436 guards the
// negative side: 65536 - 64436 = 1100 would pass if the number were cut to 16 bits.
TEST(command_line, buffer_option_only_shrinks_down_to_1100) {
    struct {
        const char *arg;
        unsigned want;
    } cases[] = {{"-B1100", 1100},
                 {"-B1099", 27680},
                 {"-B30000", 27680},
                 {"/b5000", 5000},
                 {"-B27680", 27680},
                 {"-Bjunk", 27680},
                 {"-B-1", 27680},
                 // beyond 16 bits: ignored, not taken as 66636 - 65536 = 1100
                 {"-B66636", 27680},
                 {"-B99999999999999999999", 27680},
                 {"-B-64436", 27680}};
    for (auto c : cases) {
        StartOptions o = parse({c.arg});
        EXPECT_EQ(apply_buffer_option(27680, o.requested_buffer), c.want) << c.arg;
    }
    // The number that is ignored for its size is named, not dropped without a word.
    testing::internal::CaptureStderr();
    // Only the parse runs here, so this warning has to come from it and not from
    // apply_buffer_option.
    parse({"-B66636"});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("-B66636: the number is beyond 65535"),
              std::string::npos);
}

// The window is 191..309 with both ends included; a refused number leaves the 250 of the reset.
TEST(command_line, gain_calibration_window) {
    struct {
        const char *arg;
        int want;
    } cases[] = {{"-R190", 250}, {"-R191", 191},  {"-R309", 309}, {"-R310", 250},
                 {"/r300", 300}, {"-R65836", 250}}; // beyond 16 bits: ignored, not taken as 300
    for (auto c : cases) {
        parse({c.arg});
        EXPECT_EQ(state.gain_cal, c.want) << c.arg;
    }
}

TEST(command_line, a_number_an_option_does_not_take_is_named_with_what_is_done) {
    struct {
        const char *arg, *warning;
    } cases[] = {
        {"-R100", "vistrel: -R100: the number must be 191..309 (ignored)\n"},
        {"-R310", "vistrel: -R310: the number must be 191..309 (ignored)\n"},
        {"-I130", "vistrel: -I130: not 120..127, so 120 (0x78)\n"},
        {"-I0x79", "vistrel: -I0x79: not 120..127, so 120 (0x78)\n"},
        {"-B500", "vistrel: -B500: the buffer must be 1100 samples or more and smaller than the "
                  "driver's 27680 (ignored)\n"},
        {"-B30000", "vistrel: -B30000: the buffer must be 1100 samples or more and smaller than "
                    "the driver's 27680 (ignored)\n"},
        {"-R191", ""},
        {"-I127", ""},
        {"-B1100", ""},
    };
    for (auto c : cases) {
        testing::internal::CaptureStderr();
        // Both steps run inside the capture, so a warning from either one counts, and an accepted
        // number must print nothing at all.
        StartOptions o = parse({c.arg});
        apply_buffer_option(27680, o.requested_buffer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.arg;
    }
}

TEST(command_line, flags_names_and_last_one_wins) {
    StartOptions o = parse({"-C", "--headless", "-Lfirst", "/lSECOND.TXT", "-Vview", "-FSETUP1",
                            "-m", "plain", "-Q7"});
    EXPECT_EQ(state.connect_dots, 0);
    EXPECT_EQ(state.no_measure, 0);
    EXPECT_STREQ(o.log_name, "SECOND.TXT");
    EXPECT_STREQ(o.view_name, "view");
    EXPECT_STREQ(o.config_name, "SETUP1");
    EXPECT_EQ(o.load_config, 1);
    EXPECT_EQ(o.monochrome, 1);

    // parse resets the state first, so the -C given above is gone and connect_dots is back at 1.
    parse({"-N"});
    EXPECT_EQ(state.no_measure, 1);
    EXPECT_EQ(state.connect_dots, 1);
}

} // namespace
