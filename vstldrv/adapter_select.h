// Choosing the adapter's port backend (simulated, ppdev or direct I/O) and the simulated
// generator from the platform's long options, before anything is installed.
#pragma once

// Reads the long options that belong to the adapter and generator (--sim, --signal=...,
// --io-ns=..., --wav=...). Writes a clear message into err and returns -1 on a bad value,
// a missing or unreadable WAV file; 0 otherwise. Options of other parts are left alone.
int adapter_options_parse(int argc, char **argv, char *err, int err_size);

// Opens the backend for a port base address (0: simulated) and installs it as the port the
// protocol uses. Returns 0, or -1 with a message in err.
int adapter_open(unsigned port_base, char *err, int err_size);

// Releases the port (ppdev release, simulated generator stopped).
void adapter_close();

// A short description for the status report: "simulated", "ppdev /dev/parport0", "io 0x378".
const char *adapter_description();
