// Export of the sweep on display (the W key): NAME_nnn.csv with a header line, then seconds
// and volts of each sample (hertz and dB of each bin in the spectrum display), and for a
// time sweep NAME_nnn.wav, 16-bit PCM at the sweep's sample rate. nnn is one past the
// highest number already used by either kind, as the numbered log files run; no file is
// ever written over. The names written are shown on the screen.
#pragma once

// NAME of the exported files, a path without extension ("VSTLEXP" unless --export names one).
extern char export_name[80];

// 0, or -1 (export_name unchanged) for an empty or too long name.
int set_export_name(const char *name);

// The next free number of the export files (0..999), or -1 when every one is taken.
int next_export_number();

// Writes the files of the sweep on display. 0, or -1 (nothing of them is left; the failure
// is shown).
int export_displayed_sweep();
