#include "vistrel/control/scpi_syntax.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vistrel/control/scpi_errors.h"

namespace {

bool is_upper_part(char c) {
    return std::isupper(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '?';
}

bool same_text(const char *a, int alen, const char *b, int blen) {
    if (alen != blen) return false;
    for (int i = 0; i < alen; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One mnemonic of a notation (n characters) against one of the header (w characters).
// 1 matches, 0 does not, err_header_suffix for a suffix other than 1.
int mnemonic_matches(const char *notation, int n, const char *word, int w) {
    const bool suffix = n > 0 && notation[n - 1] == '#';
    if (suffix) {
        --n;
        int digits = 0;
        while (digits < w && std::isdigit(static_cast<unsigned char>(word[w - 1 - digits])))
            ++digits;
        if (digits > 0) {
            int matched = mnemonic_matches(notation, n, word, w - digits);
            if (matched != 1) return matched;
            return (digits == 1 && word[w - 1] == '1') ? 1 : err_header_suffix;
        }
    }
    char short_form[32];
    int s = 0;
    for (int i = 0; i < n && s < int(sizeof short_form); ++i)
        if (is_upper_part(notation[i])) short_form[s++] = notation[i];
    return (same_text(notation, n, word, w) || same_text(short_form, s, word, w)) ? 1 : 0;
}

} // namespace

int scpi_header_matches(const char *notation, const char *header, int len) {
    if (len > 0 && header[0] == ':' && notation[0] != '*') {
        ++header;
        --len;
    }
    // Both end in '?' or neither does.
    const int nlen = int(std::strlen(notation));
    const bool query = nlen > 0 && notation[nlen - 1] == '?';
    if (len == 0 || (header[len - 1] == '?') != query) return 0;
    int n_end = query ? nlen - 1 : nlen, h_end = query ? len - 1 : len;
    int n = 0, h = 0;
    for (;;) {
        int n_stop = n, h_stop = h;
        while (n_stop < n_end && notation[n_stop] != ':') ++n_stop;
        while (h_stop < h_end && header[h_stop] != ':') ++h_stop;
        int matched = mnemonic_matches(notation + n, n_stop - n, header + h, h_stop - h);
        if (matched != 1) return matched;
        const bool n_done = n_stop == n_end, h_done = h_stop == h_end;
        if (n_done || h_done) return (n_done && h_done) ? 1 : 0;
        n = n_stop + 1;
        h = h_stop + 1;
    }
}

void scpi_short_form(const char *notation, char *dest, int size) {
    int d = 0;
    for (const char *p = notation; *p && d < size - 1; ++p)
        if (is_upper_part(*p) || *p == ':') dest[d++] = *p;
    if (size > 0) dest[d] = '\0';
}

int scpi_parse_number(const char *text, ScpiUnit unit, double *value) {
    // The decimal numeric program data of IEEE 488.2: sign, digits with an optional point,
    // an optional exponent; no hexadecimal, no "inf" or "nan".
    const char *p = text;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    }
    if (digits == 0)
        return std::isalpha(static_cast<unsigned char>(text[0])) ? err_data_type : err_numeric_data;
    // The exponent may have white space before and after its E ("5 E3", "5E +3"), though
    // not after its sign; without digits after it an E is no exponent but a suffix.
    const char *e = p;
    while (*e == ' ' || *e == '\t') ++e;
    if (*e == 'e' || *e == 'E') {
        ++e;
        while (*e == ' ' || *e == '\t') ++e;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e))) ++e;
            p = e;
        }
    }
    // The number checked above without its blanks is one strtod reads the same, and it
    // stops there. A command line is shorter than the copy, so the guard never cuts one.
    char compact[512];
    int c = 0;
    for (const char *q = text; q < p; ++q) {
        if (*q == ' ' || *q == '\t') continue;
        if (c == int(sizeof compact) - 1) return err_numeric_data;
        compact[c++] = *q;
    }
    compact[c] = '\0';
    double v = std::strtod(compact, nullptr);
    if (!std::isfinite(v)) return err_numeric_data;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') {
        struct Suffix {
            const char *text;
            ScpiUnit unit;
            double scale;
        };
        static constexpr Suffix suffixes[] = {
            {"S", unit_seconds, 1},     {"MS", unit_seconds, 1e-3}, {"US", unit_seconds, 1e-6},
            {"NS", unit_seconds, 1e-9}, {"V", unit_volts, 1},       {"MV", unit_volts, 1e-3},
            {"UV", unit_volts, 1e-6},   {"KV", unit_volts, 1e3},
        };
        const int len = int(std::strlen(p));
        double scale = 0;
        for (const Suffix &s : suffixes)
            if (s.unit == unit && same_text(s.text, int(std::strlen(s.text)), p, len))
                scale = s.scale;
        if (scale == 0) return err_invalid_suffix;
        v *= scale;
    }
    *value = v;
    return 0;
}

int scpi_parse_choice(const char *text, const char *const *choices, int count) {
    const int len = int(std::strlen(text));
    if (len == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return err_data_type;
    for (int i = 0; i < count; ++i)
        if (mnemonic_matches(choices[i], int(std::strlen(choices[i])), text, len) == 1) return i;
    return err_illegal_value;
}

int scpi_parse_numeric_word(const char *text) {
    // In the order of ScpiNumericWord.
    static constexpr const char *words[] = {"MINimum", "MAXimum", "DEFault"};
    return scpi_parse_choice(text, words, 3);
}

int scpi_parse_string(const char *text, char *dest, int size) {
    int d = 0;
    const char quote = text[0];
    if (quote == '"' || quote == '\'') {
        const char *p = text + 1;
        for (;;) {
            if (*p == '\0') return err_string_data;
            if (*p == quote) {
                if (p[1] != quote) break;
                ++p; // a doubled quote stands for one
            }
            if (d >= size - 1) return err_string_data;
            dest[d++] = *p++;
        }
        if (p[1] != '\0') return err_string_data;
    } else {
        for (const char *p = text; *p; ++p) {
            if (*p == ' ' || *p == '\t' || d >= size - 1) return err_string_data;
            dest[d++] = *p;
        }
    }
    if (d == 0) return err_string_data;
    dest[d] = '\0';
    return 0;
}
