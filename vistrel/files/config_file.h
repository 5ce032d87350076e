// Saving the instrument's settings to a configuration file (NAME.CFG, laid out like a log
// record header) and loading them again, which sends them to the driver and the screen.
#pragma once

#include <cstdint>

extern int16_t config_valid; // 1 when the last save name was usable

// Writes the settings to name with its extension replaced by ".CFG" (stored in
// state.config_save_name): "SS" in the spectrum display, "SO" in the time display. The file is
// written under a temporary name and renamed over the old one only when it is complete. 0;
// -1 for a name that is empty, longer than 79 characters or too long for ".CFG"; -2 when the
// file cannot be written (an existing file of that name is left as it was). A name that is a
// symbolic link is written through: its target is replaced and the link kept.
int save_config(const char *name);

// Reads name with its extension replaced by ".CFG" (stored in state.config_load_name) and
// applies it: the display from the header ("SS" spectrum, "SO" time), trigger mode and level,
// time base, volts, coupling, divisions, sweep size, delay, probe factor, offset and vertical
// position, each kept within its range; view_location = 0; then apply_config and
// show_settings. A file is taken only whole: every value line must carry its label, so a file
// with lines missing is not read by position. On failure nothing changes and nothing is sent,
// and config_load_problem tells why: -1 the name is too long or the file cannot be opened;
// -2 the file ends early, a line is not what its place holds or it cannot be read (a disk
// error, "cannot read: NAME.CFG"); -3 no record header at all
// (an empty, binary or foreign file, or a header of another letter). 0 on success.
int load_config(const char *name);

// The same without the driver and the screen: reads the file and applies it to the state.
int read_config(const char *name);

// Why the last load took nothing, as a line for the user ("file not found: NAME.CFG",
// "not a configuration file: NAME.CFG", "bad file: NAME.CFG wrong at line 12"); "" after a
// load that took the file whole. After a load (0) that took all but a spectrum display the
// driver's buffer cannot hold, the refusal.
const char *config_load_problem();

// Sends the present settings to the driver and shows them: time base, volts, sweep length (the
// spectrum's in the spectrum display),
// trigger, vertical position, row table, trigger mode, hold time, DSP mode, range, coupling.
void apply_config();
