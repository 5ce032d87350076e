// vistrel's DOS-style options: "-" or "/", a letter in either case, the value glued on.
// A letter that no option uses is ignored, with a one-line warning on standard error.
#pragma once

#include <cstdint>

// What the options leave for start-up beside the fields they set in `state`.
struct StartOptions {
    uint16_t requested_buffer = 0;     // B: 0 when absent
    const char *log_name = nullptr;    // L: points into the argument text
    const char *view_name = nullptr;   // V
    const char *config_name = nullptr; // F
    int load_config = 0;               // 1 when F was given
    int monochrome = 0;                // M
};

// Reads the options of argv[1..argc-1]; sets connect_dots (C), driver_int (I), no_measure (N)
// and gain_cal (R) in `state`. An option given twice takes its last value. Arguments that do not
// begin with "-" or "/" are ignored silently.
void parse_command_line(int argc, char **argv, StartOptions *options);

// B can only make the driver's buffer smaller, down to 1100 samples; a B it cannot take is
// ignored with a warning.
uint16_t apply_buffer_option(uint16_t driver_buffer, uint16_t requested);

// The number of an option: a decimal conversion with sign and leading blanks, text that is
// not a number reading as 0, of which only the low 16 bits count. B, I and R ignore a number
// beyond 16 bits (-32768 .. 65535), with a warning, rather than take its low 16 bits.
uint16_t option_value(const char *text);
