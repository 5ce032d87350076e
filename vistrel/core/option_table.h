// vistrel's options, one row each: --help prints this table, and a test holds the README's and
// the man page's option lists to it. A new option is one row here beside the code that reads
// it; a long option ("--name") that has no row is refused at start.
#pragma once

#include "platform/system/option_row.h"

#include <cstdio>

inline constexpr OptionRow vistrel_options[] = {
    {"-B", "n", "sample buffer of n samples, smaller than the driver's, at least 1100"},
    {"-C", "", "draw dots only, samples not joined"},
    {"-F", "file", "load a configuration file after start-up"},
    {"-I", "n", "driver interrupt 120..127 (0x78..0x7f); other values select 120"},
    {"-L", "name",
     "log file: name.ext holds every record; name alone writes name.000, name.001, ..."},
    {"-M", "", "black background"},
    {"-N", "", "no measurements after each sweep"},
    {"-R", "n", "vertical calibration 191..309 (250 nominal)"},
    {"-V", "name", "log file to view"},
    {"--headless", "", "no window: keys come from --keys, the screen goes to --screenshot"},
    {"--keys", "=FILE", "key script for --headless (- reads standard input)"},
    {"--screenshot", "=FILE.png", "write the screen as PNG when the program ends"},
    {"--scale", "=N",
     "starting window pixels per screen pixel, 1..8 (default: the largest that fits 1366 x 768)"},
    {"--screen", "=vga|ega|herc", "the graphics screen to emulate (default vga)"},
    {"--scpi", "[=PORT]", "SCPI control port on 127.0.0.1 (this machine only), 5025 unless given"},
    {"--scpi-listen", "=ADDR",
     "serve the control port on ADDR (numeric IPv4 or IPv6) instead: this exposes the "
     "instrument to every machine that reaches ADDR"},
    {"--trend", "=FILE.csv", "append a row of readings per measured sweep to FILE.csv"},
    {"--export", "=NAME", "name of the files the W key exports (default VSTLEXP)"},
    {"--help", "", "print this usage"},
};

// The usage: how options are written, then one line per row.
void print_vistrel_usage(FILE *out);

// 1 when arg ("--name" or "--name=value") is one of the table's long options, as its row
// writes it (with "=" exactly when the row has an "=" argument); 0 otherwise.
int is_vistrel_long_option(const char *arg);
