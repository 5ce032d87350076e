// Choosing the acquisition source from the long options, before anything is installed: a
// sound card (--alsa), a sigrok device (--sigrok), a sound file (--wav), or the printer-port
// adapter (simulated, ppdev or direct I/O, by port base). One static table of entries
// decides; the first entry that wants the options opens.
// Call order at start: adapter_options_parse, adapter_open, source init, time-base
// calibration; adapter_close at the end.
#pragma once

#include "platform/ports/signal_generator.h"
#include "vstldrv/source_ops.h"

struct SourceOptions {
    unsigned port_base = 0; // the printer port's base address; 0: none known
    int force_sim = 0;
    int io_ns = 1000;
    GeneratorSettings generator;
    int alsa = 0;
    char alsa_device[128] = "default";
    unsigned alsa_rate = 0; // 0: the highest the card offers, at most 192000
    double alsa_volts = 1.0;
    unsigned alsa_channel = 0; // 0: the first of the fewest the card gives
    char sigrok[256] = "";
    char sigrok_channel[64] = "";
    char wav[512] = "";
    double wav_volts = 1.0;
    int wav_channel = 1; // 1 the first (a stereo file's left)
};

struct SourceEntry {
    const char *name; // what --status reports
    int (*wants)(const SourceOptions &o);
    const SourceOps *(*open)(const SourceOptions &o, char *err, int err_size);
};

// Reads the long options of the sources: --sim, --signal=sine|square|triangle|sawtooth|
// noise|dc, --freq=HZ, --vpp=VOLTS, --offset=VOLTS, --noise=VOLTS_RMS, --io-ns=N,
// --alsa[=DEVICE], --alsa-rate=HZ, --alsa-volts=V, --alsa-channel=N,
// --sigrok=DRIVER[:KEY=VALUE...], --sigrok-channel=NAME, --wav=FILE, --wav-volts=V,
// --wav-channel=N. Starts from the defaults (1 kHz sine of
// 2 Vpp, 1000 ns per register access). Writes a clear message into err and returns -1 on a
// bad value or when more than one stream input is named; 0 otherwise. Options of other parts
// are left alone.
int adapter_options_parse(int argc, char **argv, char *err, int err_size);

// Opens the source the options and the port base choose and installs it as source_ops (and,
// for the printer port, its backend as port_ops). The printer port: 0 or --sim the simulated
// adapter; a base that a ppdev port has: direct I/O where the process may use it (root or
// CAP_SYS_RAWIO), else ppdev, claimed here, with a warning (adapter_warning); any other
// base: direct I/O. Returns 0, or -1 with a message in err (nothing installed).
int adapter_open(unsigned port_base, char *err, int err_size);

// Closes the source (stream input stopped, ppdev released, I/O permission dropped) and puts
// the printer port back as the source, with no port.
void adapter_close();

// A short description for the status report: "simulated", "ppdev /dev/parport0", "io 0x378",
// "alsa default at 48000 Hz", ...
const char *adapter_description();

// What will not work with the source in use, for the start and the status report; "" when
// all does.
const char *adapter_warning();

// The source's counters for the status report (overruns, clipped samples), "" for none.
void adapter_counters_text(char *out, int size);

// Where the ppdev base addresses are looked up (tests point it at a directory of their own);
// nullptr restores /proc/sys/dev/parport.
void adapter_set_parport_root(const char *dir);
