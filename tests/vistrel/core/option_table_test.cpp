/*
 * Holds the option table to its documents and to what the parsers do with an argument. A long
 * option that is unknown or wrongly written makes parse_platform_options return -1 with a message
 * and the usage, while parse_command_line only warns about an unknown letter and carries on.
 * Messages are captured from stderr and compared as text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/option_docs.h"
#include "vistrel/core/command_line.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/option_table.h"
#include "vistrel/core/platform_options.h"

namespace {

TEST(option_table, readme_and_man_page_list_the_options_of_the_table) {
    option_docs::expect_documented(vistrel_options, "vistrel");
}

// The whole form must match: --keys needs its value, --headless takes none, and a shortened name
// such as --head is not accepted. A single-letter option such as -B100 is not a long one.
TEST(option_table, long_options_are_known_as_their_rows_write_them) {
    struct {
        const char *arg;
        int want;
    } cases[] = {{"--headless", 1}, {"--keys=k.txt", 1},  {"--keys", 0}, {"--headless=1", 0},
                 {"--head", 0},     {"--screenx=vga", 0}, {"--help", 1}, {"-B100", 0}};
    for (auto c : cases) EXPECT_EQ(is_vistrel_long_option(c.arg), c.want) << c.arg;
}

TEST(option_table, unknown_long_option_is_refused_with_the_usage) {
    std::vector<std::string> args = {"vistrel", "-C", "--screenshoot=a.png"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    int argc = int(argv.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_platform_options(&argc, argv.data()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown option --screenshoot=a.png"), std::string::npos) << err;
    EXPECT_NE(err.find("usage: vistrel"), std::string::npos) << err;
}

TEST(option_table, a_long_option_with_its_value_wrongly_given_is_shown_as_it_is_written) {
    struct {
        const char *arg, *message;
    } cases[] = {
        {"--keys", "vistrel: --keys: the option is written --keys=FILE\n"},
        {"--headless=1", "vistrel: --headless=1: the option is written --headless\n"},
        {"--screen", "vistrel: --screen: the option is written --screen=vga|ega|herc\n"},
        {"--scpi-listen", "vistrel: --scpi-listen: the option is written --scpi-listen=ADDR\n"},
        {"--screens=vga", "vistrel: unknown option --screens=vga\n"},
    };
    // A known name with its value missing or unwanted gets the written form; --screens is a
    // different name from --screen, so it is unknown.
    for (auto &c : cases) {
        std::vector<std::string> args = {"vistrel", c.arg};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        int argc = int(argv.size());
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_platform_options(&argc, argv.data()), -1) << c.arg;
        std::string err = testing::internal::GetCapturedStderr();
        // Only the text before the usage is compared, so the usage can change without touching
        // these cases.
        EXPECT_EQ(err.substr(0, err.find("usage:")), c.message);
    }
}

TEST(option_table, each_unknown_letter_gets_one_warning_line_and_is_ignored) {
    reset_instrument_state();
    std::vector<std::string> args = {"vistrel", "-x", "-C", "/q5", "x-I121", "-I121"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    StartOptions options;
    testing::internal::CaptureStderr();
    parse_command_line(int(argv.size()), argv.data(), &options);
    std::string err = testing::internal::GetCapturedStderr();
    // The match is exact, so x-I121, which starts with neither - nor /, must pass without a
    // warning.
    EXPECT_EQ(err, "vistrel: -x: no option uses the letter x (ignored)\n"
                   "vistrel: /q5: no option uses the letter q (ignored)\n");
    EXPECT_EQ(state.connect_dots, 0); // the known options still took effect
    EXPECT_EQ(state.driver_int, 0x79);
}

} // namespace
