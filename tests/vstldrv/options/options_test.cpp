/*
 * Follows slash options from the command line to the install settings. command_tail joins the
 * arguments into one line, next_token cuts that line into tokens, option_number reads a token's
 * digits, and parse_command_tail applies the results in order. A value outside its limits leaves
 * the setting as it was, so the expected rows also show the defaults: a buffer of 27680, interrupt
 * 120 and the first LPT base.
 */
#include "vstldrv/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only next_token's return value ends the loop, because an empty token is a valid result.
std::vector<std::string> tokens_of(const char *line) {
    std::vector<std::string> out;
    char token[option_token_size];
    const char *p = line;
    while (next_token(&p, token)) out.push_back(token);
    return out;
}

const uint16_t lpt_1_only[3] = {0x3BC, 0, 0};
const uint16_t lpt_all[3] = {0x378, 0x278, 0x3BC};

} // namespace

// Each comma, semicolon or plus ends a token, even an empty one, while blanks are skipped. So
// ",,/b7" starts with two empty tokens, but the comma in "/b  ,/i" merely closes /b. A slash
// starts a new token without any separator.
TEST(tokenizer, splits_as_the_dos_command_tail_is_read) {
    struct {
        const char *line;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/b1000/i121", {"/b1000", "/i121"}},
        {"/b 1000", {"/b", "1000"}},
        {"  /p888  /2\r/b5", {"/p888", "/2"}}, // CR ends the line
        {"/b1,/i121;/p5+x", {"/b1", "/i121", "/p5", "x"}},
        {",,/b7", {"", "", "/b7"}}, // empty tokens from separators
        {"/b 1000/i", {"/b", "1000", "/i"}},
        {"ab/cd", {"ab", "/cd"}},
        {"/b  ,/i", {"/b", "/i"}},
    };
    for (auto &c : cases) EXPECT_EQ(tokens_of(c.line), c.want) << "line '" << c.line << "'";
}

// The token has 52 characters; the 14 beyond the limit are dropped and do not come back as a token
// of their own.
TEST(tokenizer, keeps_the_first_38_characters_of_a_long_token) {
    std::string long_token = "/b" + std::string(50, '1') + " /i121";
    auto t = tokens_of(long_token.c_str());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "/b" + std::string(36, '1'));
    EXPECT_EQ(t[1], "/i121");
}

// Saturation matters for 125536: wrapped to 16 bits it would be 60000, a buffer size that is
// accepted, whereas 65535 is beyond the limit.
TEST(options, numbers_stop_at_the_first_non_digit_and_saturate) {
    struct {
        const char *token;
        uint16_t want;
    } cases[] = {{"/b", 0},           {"/b1000", 1000},        {"/p0x378", 0},
                 {"/b12a34", 12},     {"/b65535", 65535},      {"/b65536", 65535},
                 {"/b125536", 65535}, {"/b99999999999", 65535}};
    for (auto c : cases) EXPECT_EQ(option_number(c.token), c.want) << c.token;
}

// The last option that is accepted wins: /2 after /p888 gives 0x278, and the other way round 888
// stays.
TEST(options, apply_left_to_right_within_their_limits) {
    struct {
        const char *tail;
        const uint16_t *lpt;
        uint16_t port, buffer;
        int interrupt;
    } cases[] = {
        {"", lpt_1_only, 0x3BC, 27680, 120},
        {"/b 1000", lpt_1_only, 0x3BC, 0, 120}, // /b alone is 0; 1000 is a token of its own
        {"/p0x378", lpt_1_only, 0, 27680, 120},
        {"/b60000 /i127 /p2047", lpt_1_only, 2047, 60000, 127},
        {"/b60001 /i128 /p2048", lpt_1_only, 0x3BC, 27680, 120},
        {"/i119 /i200", lpt_1_only, 0x3BC, 27680, 120},
        {"/B1000 B1000 /I121", lpt_1_only, 0x3BC, 27680, 120}, // letters are lower case
        {"/b1000/i121", lpt_1_only, 0x3BC, 1000, 121},
        {"/p888 /2", lpt_1_only, 888, 27680, 120}, // no LPT2: port unchanged
        {"/p888 /2", lpt_all, 0x278, 27680, 120},
        {"/2 /p888", lpt_all, 888, 27680, 120},
        {"/3 /1", lpt_all, 0x378, 27680, 120},
        {"/b65536 /p65536", lpt_1_only, 0x3BC, 27680, 120}, // beyond 16 bits: ignored
        {"/x5 /b", lpt_1_only, 0x3BC, 0, 120},
    };
    for (auto &c : cases) {
        InstallSettings s;
        parse_command_tail(c.tail, &s, c.lpt);
        EXPECT_EQ(s.port_base, c.port) << c.tail;
        EXPECT_EQ(s.buffer_size, c.buffer) << c.tail;
        EXPECT_EQ(s.service_interrupt, c.interrupt) << c.tail;
    }
}

TEST(options, command_tail_leaves_out_long_options) {
    // The path holds slashes on purpose: left in the tail, its /b.wav would be read as option b
    // with the number 0.
    const char *argv[] = {"vstldrv", "/b1000", "--wav=/tmp/a/b.wav", "--foreground", "/i121"};
    char tail[64];
    command_tail(5, const_cast<char **>(argv), tail, sizeof tail);
    EXPECT_STREQ(tail, "/b1000 /i121");
    // Both options need 12 characters and the terminator, so with room for 10 the second is left
    // out whole, not cut.
    command_tail(5, const_cast<char **>(argv), tail, 10);
    EXPECT_STREQ(tail, "/b1000");
}
