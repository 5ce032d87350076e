/*
 * Checks how options are recognised and what the user is told about wrong ones. Slash options go
 * through parse_command_tail, which writes one warning line to stderr for each token it refuses
 * and carries on with the rest. A wrong long option instead makes vstldrv_main return 1 with a
 * message and the usage. The warnings are compared as whole text, so an extra, missing or
 * reordered line fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/option_docs.h"
#include "vstldrv/installer.h"
#include "vstldrv/option_table.h"
#include "vstldrv/options.h"

namespace {

TEST(option_table, readme_and_man_page_list_the_options_of_the_table) {
    option_docs::expect_documented(vstldrv_options, "vstldrv");
}

// The form has to match as well as the name: --freq needs its value, --sim takes none.
// --frequency=9 shows that sharing a prefix with --freq is not enough.
TEST(option_table, long_options_are_known_as_their_rows_write_them) {
    struct {
        const char *arg;
        int want;
    } cases[] = {{"--freq=250", 1},  {"--freq", 0},        {"--sim", 1},         {"--sim=1", 0},
                 {"--wav=a.wav", 1}, {"--wav-volts=2", 1}, {"--frequency=9", 0}, {"/b100", 0}};
    for (auto c : cases) EXPECT_EQ(is_vstldrv_long_option(c.arg), c.want) << c.arg;
}

TEST(option_table, each_unknown_letter_gets_one_warning_line_and_is_ignored) {
    // Port bases of LPT1 to LPT3, where 0 means that the port is not known.
    const uint16_t lpt[3] = {0x378, 0, 0};
    InstallSettings s;
    testing::internal::CaptureStderr();
    parse_command_tail("/x /b1000 /B2000 1000 /q -b2000", &s, lpt);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vstldrv: /x: no option uses the letter x (ignored)\n"
                   "vstldrv: /B2000: no option uses the letter B (ignored)\n"
                   "vstldrv: 1000: options begin with / (ignored)\n"
                   "vstldrv: /q: no option uses the letter q (ignored)\n"
                   "vstldrv: -b2000: options begin with / (ignored)\n");
    // Only /b1000 counted; neither the capital B nor the leading dash changed the size.
    EXPECT_EQ(s.buffer_size, 1000);
}

// Hexadecimal is not read: the number in /i0x7a stops at the x and is 0, so it is refused although
// 0x7a would be 122, inside the range.
TEST(option_table, a_value_the_option_refuses_is_said_to_be_ignored) {
    const uint16_t lpt[3] = {0x378, 0, 0};
    struct {
        const char *tail, *warning;
    } cases[] = {
        {"/b60001", "vstldrv: /b60001: the number must be at most 60000 (ignored)\n"},
        {"/i130", "vstldrv: /i130: the number must be 120..127 (ignored)\n"},
        {"/i0x7a", "vstldrv: /i0x7a: the number must be 120..127 (ignored)\n"},
        {"/p5000", "vstldrv: /p5000: the number must be at most 2047 (ignored)\n"},
        {"/2", "vstldrv: /2: no LPT2 is known in /proc/sys/dev/parport (ignored)\n"},
        // Values the options take stay silent, and so do empty tokens between separators.
        {"/b60000 /b /i127 /p2047 /p0 /1 ,, ;", ""},
    };
    for (auto &c : cases) {
        InstallSettings s;
        testing::internal::CaptureStderr();
        parse_command_tail(c.tail, &s, lpt);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.tail;
    }
}

TEST(option_table, unknown_long_option_is_refused_with_the_usage) {
    std::string args[] = {"vstldrv", "/b1000", "--frq=250"};
    // vstldrv_main takes plain char pointers, so the arguments live in strings whose storage may
    // be written.
    char *argv[] = {args[0].data(), args[1].data(), args[2].data()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(vstldrv_main(3, argv), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown option --frq=250"), std::string::npos) << err;
    EXPECT_NE(err.find("usage: vstldrv"), std::string::npos) << err;
}

// A known name in the wrong form is answered with the right form, while --freqs is a different
// name and stays unknown.
TEST(option_table, a_long_option_with_its_value_wrongly_given_is_shown_as_it_is_written) {
    struct {
        const char *arg, *message;
    } cases[] = {
        {"--freq", "vstldrv: --freq: the option is written --freq=HZ\n"},
        {"--sim=1", "vstldrv: --sim=1: the option is written --sim\n"},
        {"--stop=now", "vstldrv: --stop=now: the option is written --stop\n"},
        {"--freqs=1", "vstldrv: unknown option --freqs=1\n"},
    };
    for (auto &c : cases) {
        std::string args[] = {"vstldrv", c.arg};
        char *argv[] = {args[0].data(), args[1].data()};
        testing::internal::CaptureStderr();
        EXPECT_EQ(vstldrv_main(2, argv), 1) << c.arg;
        std::string err = testing::internal::GetCapturedStderr();
        // Cuts off the usage text, so that only the message before it is compared.
        EXPECT_EQ(err.substr(0, err.find("usage:")), c.message);
    }
}

} // namespace
