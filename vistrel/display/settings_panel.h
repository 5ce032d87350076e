// The settings as the screen shows them: the top window's setting fields (volts and time per
// division, trigger level with its marker beside the graph, trigger mode, hold time, position,
// coupling, sweep/DSP mode, disk log indicator) and the settings panel left of the graph
// (divisions, location, delay, probe, offset, status word) with its label highlight.
#pragma once

#include <cstdint>

#include "vistrel/display/text_fields.h"

constexpr int settings_label_count =
    7; // "Sweep Size" heading, then the labels of fields 10..14, "Status"
constexpr int settings_value_count = 6; // divisions, location, delay, probe, offset, status
constexpr int settings_status_value = 5;

extern TextField settings_labels[settings_label_count];
extern TextField settings_values[settings_value_count];
extern char settings_value_texts[settings_value_count - 1][value_text_size];

// The selected field 10..14 whose label is highlighted, 0 when none.
extern int16_t highlighted_setting;
// The delay alone in seconds, "%3ld.%4.4ld", formatted with the panel values.
extern char delay_text[value_text_size];
// trigger_counts and vert_pos when the trigger marker was last drawn (128 and 0 at start).
extern int16_t marker_counts;
extern int16_t marker_vert_pos;

// Top window settings; each draws its field at once.
void show_vdiv(int index);          // value/label 1 from vdiv_label
void show_timebase(int index);      // value/label 2 (sets expand_factor), label 8
void show_trigger_level(int level); // trigger_counts, value 3 "%4d" and the trigger marker
void show_trigger_mode(int mode);   // label 4, with " A" while auto trigger is on
void show_hold_time(int ms);        // value 5 "%4d"
void show_vert_pos(int pos);        // value 6 "%4d"
void show_coupling(int value);      // label 7 "AC" / "DC"
void show_dsp_mode(int mode);       // label 8, the mode applied at timebase_index
void show_disk_log();               // label 9 "Disk Log"
void show_log_sweep(int record);    // label 9 "log swp=%5.5d" ("swp=%d" from 1000000)
void clear_disk_log();              // label 9 blanks

// Sets max_divisions from buffer_size, lays out window 2 and the panel's fields, draws the
// panel. At start and after the setup menu.
void setup_settings_panel();

// Clears window 2 and draws the labels without any highlight, then the values.
void redraw_settings_panel();

// Formats divisions, location, delay, probe factor and offset, points the status value at the
// status word and draws the six values in window 2. Leaves the panel style selected.
void show_settings();

// Shows status word i (0..7) in the panel; the word already shown is not redrawn. -1 for an
// index above 7.
int16_t show_status(int i);

// Shows a word that is not one of the eight status words ("Auto", "Auto Set", "No signal")
// in the status field; text must outlive the field. The next show_status draws its word
// again whatever it was before.
int16_t show_status_text(const char *text);

// Moves the settings label highlight to selected field sel (10..14); any other field removes it.
void highlight_setting(int sel);
