/*
 * Turns the argument list into start-up settings, each option letter writing either to the
 * caller's StartOptions or straight into the global state. Numbers pass a 16-bit range check
 * before they are narrowed, and one refused there leaves its target as it was. The buffer request
 * is only stored during parsing; a separate call weighs it against the driver's size.
 */
#include "vistrel/core/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "vistrel/core/instrument_state.h"

uint16_t option_value(const char *text) {
    // strtoll saturates rather than wrapping, which only matters beyond 19 digits.
    long long value = std::strtoll(text, nullptr, 10);
    return static_cast<uint16_t>(static_cast<unsigned long long>(value) & 0xFFFF);
}

namespace {

// 1 when the number fits 16 bits, signed or not.
int option_in_range(const char *text) {
    long long value = std::strtoll(text, nullptr, 10);
    // Signed and unsigned readings both pass, since a caller may cast the result back to int16_t:
    // -5 is stored as 65531 and becomes -5 again.
    return value >= -32768 && value <= 65535;
}

// The number of a numeric option, or -1 (with a warning) when it lies beyond 16 bits: its low
// 16 bits would make a large number a small one (-B66636 a buffer of 1100).
int numeric_option(const char *arg, const char *value, uint16_t *out) {
    if (!option_in_range(value)) {
        std::fprintf(stderr, "vistrel: %s: the number is beyond 65535 (ignored)\n", arg);
        return -1;
    }
    *out = option_value(value);
    return 0;
}

} // namespace

uint16_t apply_buffer_option(uint16_t driver_buffer, uint16_t requested) {
    if (requested < driver_buffer && requested > 1099) return requested;
    // Zero stands for no request, so it keeps the driver's size without a warning; a request equal
    // to that size does warn.
    if (requested != 0)
        std::fprintf(stderr,
                     "vistrel: -B%u: the buffer must be 1100 samples or more and smaller than the "
                     "driver's %u (ignored)\n",
                     unsigned(requested), unsigned(driver_buffer));
    return driver_buffer;
}

void parse_command_line(int argc, char **argv, StartOptions *options) {
    if (argc < 2) return;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg == nullptr || (arg[0] != '-' && arg[0] != '/') || arg[1] == '\0') continue;
        const char *value = arg + 2;
        switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
        case 'B':
            numeric_option(arg, value, &options->requested_buffer);
            break;
        case 'C':
            state.connect_dots = 0;
            break;
        case 'F':
            // Points into argv, so the argument text must outlive options; a bare -F gives an
            // empty name and still sets load_config.
            options->config_name = value;
            options->load_config = 1;
            break;
        case 'I': {
            uint16_t v = 0;
            if (numeric_option(arg, value, &v) != 0) break;
            int16_t n = static_cast<int16_t>(v);
            if (n < 120 || n > 127)
                std::fprintf(stderr, "vistrel: %s: not 120..127, so 120 (0x78)\n", arg);
            // A bare -I reads as 0 and so sets 120, whereas a number beyond 16 bits has already
            // left the case with driver_int untouched.
            state.driver_int = (n < 120 || n > 127) ? 120 : n;
            break;
        }
        case 'L':
            options->log_name = value;
            break;
        case 'M':
            options->monochrome = 1;
            break;
        case 'N':
            state.no_measure = 1;
            break;
        case 'R': {
            uint16_t v = 0;
            if (numeric_option(arg, value, &v) != 0) break;
            // -R65535 passes the 16-bit check but becomes -1 here, so the test below refuses it.
            int16_t n = static_cast<int16_t>(v);
            if (n >= 191 && n <= 309)
                state.gain_cal = n;
            else
                std::fprintf(stderr, "vistrel: %s: the number must be 191..309 (ignored)\n", arg);
            break;
        }
        case 'V':
            options->view_name = value;
            break;
        default:
            // Still ignored; the warning makes a mistyped letter visible.
            std::fprintf(stderr, "vistrel: %s: no option uses the letter %c (ignored)\n", arg,
                         arg[1]);
            break;
        }
    }
}
