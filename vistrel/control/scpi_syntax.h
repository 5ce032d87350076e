// SCPI syntax, pure: headers against the notation of the command table ("TIMebase:SCALe?",
// the capitals being the short form), numbers with unit suffixes, keyword choices and
// strings. Matching ignores case; a mnemonic is its short or its long form, nothing between.
#pragma once

// 1 when header (len characters, without parameters) names the notation. A leading ':' on
// the header is allowed; "#" at the end of a notation's mnemonic accepts an optional
// numeric suffix, which must be 1 (else the result is err_header_suffix). 0 when it does
// not match.
int scpi_header_matches(const char *notation, const char *header, int len);

// The short form of a notation into dest: "TIMebase:SCALe?" gives "TIM:SCAL?".
void scpi_short_form(const char *notation, char *dest, int size);

// The unit a number may carry as a suffix, with the multipliers M, U and N (and K for volts).
enum ScpiUnit { unit_none, unit_seconds, unit_volts };

// A decimal number ("1e-3", "-20", ".5") with an optional suffix ("1 ms", "100MV") of the
// unit. 0 with *value set, or err_numeric_data, err_invalid_suffix, err_data_type.
int scpi_parse_number(const char *text, ScpiUnit unit, double *value);

// The words SCPI takes in place of a numeric setting's value, and after its query's '?' for
// the value each stands for: the lowest and highest the setting takes, and its *RST value.
enum ScpiNumericWord { numeric_minimum, numeric_maximum, numeric_default };

// The ScpiNumericWord of text ("MIN", "maximum", "DEF"), or err_data_type when the text is
// no keyword, err_illegal_value when it is another one.
int scpi_parse_numeric_word(const char *text);

// The index of the keyword in choices (notations such as "POSitive"), or err_illegal_value
// (err_data_type when the text is no keyword at all).
int scpi_parse_choice(const char *text, const char *const *choices, int count);

// A string parameter, in single or double quotes (a doubled quote stands for itself) or
// bare, into dest. 0, or err_string_data when it is unterminated, empty or too long.
int scpi_parse_string(const char *text, char *dest, int size);
