// SCPI syntax on its own: headers against notations, numbers with units, keywords, strings.
#include <gtest/gtest.h>

#include <cstring>

#include "vistrel/control/scpi_errors.h"
#include "vistrel/control/scpi_syntax.h"

namespace {

// The result has three outcomes: 1 for a match, 0 for a different header, or an error code when
// the header fits but its numeric suffix is not accepted. The length is passed separately, so
// strlen leaves the terminator out of it.
int matches(const char *notation, const char *header) {
    return scpi_header_matches(notation, header, int(std::strlen(header)));
}

// The capitals of a notation are its short form and the whole word its long form, so TIM and
// timebase match TIMebase but TIME does not. A # lets a suffix follow: CHAN and channel1 both
// match CHANnel#, while CHAN2 gets err_header_suffix instead of a plain 0.
TEST(scpi_syntax, headers_match_short_or_long_forms_in_any_case) {
    struct {
        const char *notation, *header;
        int want;
    } cases[] = {
        {"TIMebase:SCALe?", "TIM:SCAL?", 1},
        {"TIMebase:SCALe?", "timebase:scale?", 1},
        {"TIMebase:SCALe?", ":Tim:ScaLe?", 1},
        {"TIMebase:SCALe?", "TIME:SCAL?", 0}, // neither form: nothing between counts
        {"TIMebase:SCALe?", "TIM:SCAL", 0},   // the query and the command are two headers
        {"TIMebase:SCALe", "TIM:SCAL?", 0},
        {"TIMebase:SCALe", "TIM", 0},
        {"TIMebase:SCALe", "TIM:SCAL:X", 0},
        {"*IDN?", "*idn?", 1},
        {"*IDN?", "*IDN", 0},
        {"CHANnel#:COUPling", "CHAN:COUP", 1},
        {"CHANnel#:COUPling", "channel1:coupling", 1},
        {"CHANnel#:COUPling", "CHAN2:COUP", err_header_suffix},
        {"TIMebase:SCALe", "TIM1:SCAL", 0}, // no suffix where the notation takes none
        {"MEASure:VRMS?", "MEAS:VRMS?", 1},
    };
    for (auto c : cases) EXPECT_EQ(matches(c.notation, c.header), c.want) << c.header;

    // The short form drops the lower-case letters and the # but keeps the colon and the question
    // mark.
    char short_form[32];
    scpi_short_form("CHANnel#:COUPling?", short_form, sizeof short_form);
    EXPECT_STREQ(short_form, "CHAN:COUP?");
}

// Units scale the number to the base unit in any letter case, so 250US gives 250e-6 seconds. Text
// that starts no number, such as abc or inf, is err_data_type; a lone sign or a number too large
// for a double is err_numeric_data; leftovers or the wrong unit are err_invalid_suffix.
TEST(scpi_syntax, numbers_take_their_unit_and_nothing_else) {
    struct {
        const char *text;
        ScpiUnit unit;
        int want;
        double value;
    } cases[] = {
        {"1e-3", unit_seconds, 0, 1e-3},
        {"1 ms", unit_seconds, 0, 1e-3},
        {"250US", unit_seconds, 0, 250e-6},
        {"2", unit_seconds, 0, 2},
        {"-20", unit_none, 0, -20},
        {".5V", unit_volts, 0, 0.5},
        {"100mv", unit_volts, 0, 0.1},
        {"+1.5E+1", unit_none, 0, 15},
        {"1 V", unit_seconds, err_invalid_suffix, 0},
        {"1ms", unit_none, err_invalid_suffix, 0},
        {"0x10", unit_none, err_invalid_suffix, 0},
        {"1e999", unit_none, err_numeric_data, 0},
        {"inf", unit_none, err_data_type, 0},
        {"abc", unit_none, err_data_type, 0},
        {"-", unit_none, err_numeric_data, 0},
        {"1 2", unit_none, err_invalid_suffix, 0},
        // White space may come before and after the exponent's E, not after its sign.
        {"5 E3", unit_none, 0, 5e3},
        {"5E 3", unit_none, 0, 5e3},
        {"2.5 e -3 s", unit_seconds, 0, 2.5e-3},
        {"1\tE\t+1 V", unit_volts, 0, 10},
        {"5E- 3", unit_none, err_invalid_suffix, 0},
        {"5 E", unit_none, err_invalid_suffix, 0},
    };
    for (auto c : cases) {
        // No row expects -1, so a parser that returned 0 without storing a value would fail the
        // comparison below.
        double v = -1;
        EXPECT_EQ(scpi_parse_number(c.text, c.unit, &v), c.want) << c.text;
        if (c.want == 0) {
            // Scaling by a unit may round differently from the literal, so the comparison allows a
            // few units in the last place.
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(scpi_syntax, keywords_and_strings) {
    // A match returns the index in this array, so the order matters: extp gives 3. EXT begins two
    // entries but is the short form of neither, hence an illegal value.
    const char *modes[] = {"OFF", "POSitive", "NEGative", "EXTPositive", "EXTNegative"};
    EXPECT_EQ(scpi_parse_choice("extp", modes, 5), 3);
    EXPECT_EQ(scpi_parse_choice("NEGATIVE", modes, 5), 2);
    EXPECT_EQ(scpi_parse_choice("EXT", modes, 5), err_illegal_value);
    EXPECT_EQ(scpi_parse_choice("5", modes, 5), err_data_type);

    // Sixteen bytes hold the short names with their terminator, but not the 23 characters of the
    // last one, which must be refused, not cut.
    char s[16];
    EXPECT_EQ(scpi_parse_string("\"a.png\"", s, sizeof s), 0);
    EXPECT_STREQ(s, "a.png");
    // Inside quotes, a doubled quote of the same kind stands for one.
    EXPECT_EQ(scpi_parse_string("'it''s.png'", s, sizeof s), 0);
    EXPECT_STREQ(s, "it's.png");
    EXPECT_EQ(scpi_parse_string("bare.png", s, sizeof s), 0);
    EXPECT_EQ(scpi_parse_string("\"open", s, sizeof s), err_string_data);
    EXPECT_EQ(scpi_parse_string("\"a\" b", s, sizeof s), err_string_data);
    EXPECT_EQ(scpi_parse_string("\"\"", s, sizeof s), err_string_data);
    EXPECT_EQ(scpi_parse_string("\"a-name-far-too-long.png\"", s, sizeof s), err_string_data);
}

// The queue outlives a single test, so it is emptied first.
TEST(scpi_errors, queue_keeps_order_and_marks_overflow) {
    scpi_clear_errors();
    char text[96];
    scpi_next_error(text, sizeof text);
    EXPECT_STREQ(text, "0,\"No error\"");
    // The five errors too many do not raise the count: the newest place holds the overflow mark
    // instead.
    for (int i = 0; i < scpi_error_limit + 5; ++i) scpi_error(err_undefined_header, "X\"Y");
    EXPECT_EQ(scpi_error_count(), scpi_error_limit);
    scpi_next_error(text, sizeof text);
    EXPECT_STREQ(text, "-113,\"Undefined header;X?Y\"") << "a quote in the detail would end it";
    // One entry is already read, so this loop leaves just the last: with a limit of 10 it would
    // read 8.
    for (int i = 1; i < scpi_error_limit - 1; ++i) scpi_next_error(text, sizeof text);
    scpi_next_error(text, sizeof text);
    EXPECT_STREQ(text, "-350,\"Queue overflow\"");
    EXPECT_EQ(scpi_error_count(), 0);
}

} // namespace
