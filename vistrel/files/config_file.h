// Saving the instrument's settings to a configuration file (NAME.CFG, laid out like a log
// record header) and loading them again, which sends them to the driver and the screen.
#pragma once

#include <cstdint>

extern int16_t config_valid; // 1 when the last save name was usable

// Writes the settings to name with its extension replaced by ".CFG" (stored in
// state.config_save_name): "SS" in the spectrum display, "SO" in the time display. The file is
// written under a temporary name and renamed over the old one only when it is complete. 0;
// -1 for a name that is empty, longer than 79 characters or too long for ".CFG"; -2 when the
// file cannot be written (an existing file of that name is left as it was).
int save_config(const char *name);

// Reads name with its extension replaced by ".CFG" (stored in state.config_load_name) and
// applies it: the display from the header's second letter ("S" spectrum, "O" time), trigger
// mode and level, time base, volts, coupling, divisions, sweep size, delay, probe factor, offset
// and vertical position, each kept within its range; view_location = 0; then apply_config and
// show_settings. A header of another letter (or none) takes nothing but still applies. 0; -1
// when the name is too long or the file cannot be opened (nothing changes); -2 when the file
// ends before the vertical offset line (nothing is taken or sent).
int load_config(const char *name);

// The same without the driver and the screen: reads the file and applies it to the state.
int read_config(const char *name);

// Sends the present settings to the driver and shows them: time base, volts, sweep length,
// trigger, vertical position, row table, trigger mode, hold time, DSP mode, range, coupling.
void apply_config();
