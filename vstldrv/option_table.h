// vstldrv's options, one row each: --help prints this table, and a test holds the README's and
// the man page's option lists to it. A new option is one row here beside the code that reads
// it; a long option ("--name") that has no row is refused at start.
#pragma once

#include "platform/system/option_row.h"

#include <cstdio>

inline constexpr OptionRow vstldrv_options[] = {
    {"/1", "", "use the printer port LPT1 (base address from /proc/sys/dev/parport)"},
    {"/2", "", "use the printer port LPT2"},
    {"/3", "", "use the printer port LPT3"},
    {"/b", "n", "sample buffer of n bytes, 1000..60000 (default 27680)"},
    {"/i", "n", "service interrupt 120..127 (default 120); the socket is int78 .. int7f"},
    {"/p", "n", "printer-port base address in decimal, at most 2047; 0 is the simulated adapter"},
    {"--foreground", "", "stay in the foreground (service managers, tests)"},
    {"--cpu", "=N", "keep the driver, and so its block captures, on processor N"},
    {"--stop", "", "end the running driver"},
    {"--status", "",
     "report on the running driver: port, buffer, time bases, repairs, retakes, instrument"},
    {"--help", "", "print this usage"},
    {"--sim", "", "simulated adapter whatever port is known"},
    {"--signal", "=sine|square|triangle|sawtooth|noise|dc", "simulated waveform (default sine)"},
    {"--freq", "=HZ", "its frequency (default 1000)"},
    {"--vpp", "=VOLTS", "its amplitude, volts peak to peak (default 2)"},
    {"--offset", "=VOLTS", "its DC offset (default 0)"},
    {"--noise", "=VOLTS_RMS", "noise added to it (default 0)"},
    {"--wav", "=FILE",
     "a sound file libsndfile reads (WAV, FLAC, Ogg, ...), played in a loop at its own rate"},
    {"--wav-volts", "=V", "the sound file's full scale in volts (default 1)"},
    {"--wav-channel", "=N", "its channel: 1 the first (default), 2 a stereo file's right"},
    {"--alsa", "[=DEVICE]", "sound card input (default \"default\"; arecord -L lists devices)"},
    {"--alsa-rate", "=HZ", "its sample rate (default: the highest it offers, at most 192000)"},
    {"--alsa-volts", "=V", "volts of its full scale (default 1)"},
    {"--alsa-channel", "=N", "its channel, 1 the first (default: the first of its fewest)"},
    {"--sigrok", "=DRIVER[:KEY=VALUE...]", "a sigrok device (sigrok-cli --scan lists them)"},
    {"--sigrok-channel", "=NAME", "its analog channel (default: the first)"},
    {"--io-ns", "=N", "time one simulated register access takes (default 1000 ns, as a real port)"},
};

// The usage: how options are written, then one line per row.
void print_vstldrv_usage(FILE *out);

// 1 when arg ("--name" or "--name=value") is one of the table's long options, as its row
// writes it (with "=" exactly when the row has an "=" argument); 0 otherwise.
int is_vstldrv_long_option(const char *arg);
