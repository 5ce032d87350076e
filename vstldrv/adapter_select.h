// Choosing the adapter's port backend (simulated, ppdev or direct I/O) and the simulated
// generator from the platform's long options, before anything is installed.
// Call order at start: adapter_options_parse, adapter_open, port_init, calibrate_time_bases;
// adapter_close at the end.
#pragma once

// Reads the long options that belong to the adapter and generator: --sim,
// --signal=sine|square|triangle|sawtooth|noise|dc, --freq=HZ, --vpp=VOLTS, --offset=VOLTS,
// --noise=VOLTS_RMS, --wav=FILE, --wav-volts=V, --io-ns=N. Starts from the defaults (1 kHz
// sine of 2 Vpp, 1000 ns per register access). Writes a clear message into err and returns -1
// on a bad value, a missing, unreadable or non-PCM WAV file; 0 otherwise. Options of other
// parts are left alone.
int adapter_options_parse(int argc, char **argv, char *err, int err_size);

// Opens the backend for a port base address and installs it as the port the protocol uses:
// 0 or --sim: the simulated adapter; a base listed under /proc/sys/dev/parport: ppdev on
// /dev/parportN, claimed here; any other: direct I/O (root only). Returns 0, or -1 with a
// message in err (and no port installed).
int adapter_open(unsigned port_base, char *err, int err_size);

// Releases the port (ppdev release, I/O permission dropped) and uninstalls it.
void adapter_close();

// A short description for the status report: "simulated", "ppdev /dev/parport0", "io 0x378".
const char *adapter_description();

// Where the ppdev base addresses are looked up (tests point it at a directory of their own);
// nullptr restores /proc/sys/dev/parport.
void adapter_set_parport_root(const char *dir);
