// The top window's text fields (title, setting labels and values, clock, help line, the
// selection marker) and the measurement area's fields inside it: their table, preparation,
// full redraw and the routines that put a new label or value into one field.
#pragma once

#include <cstdint>

#include "vistrel/display/text_fields.h"

constexpr int top_label_count = 10;  // labels 0..9 are top_fields[0..9]
constexpr int top_value_count = 12;  // value v is top_fields[10 + v]
constexpr int top_marker_blank = 22; // "  ", removes the marker
constexpr int top_marker = 23;       // "*>"
constexpr int top_field_count = 24;
constexpr int measure_field_count = 7;

// Value indexes of the top window.
constexpr int top_value_vdiv = 1, top_value_timebase = 2, top_value_trigger = 3;
constexpr int top_value_hold = 5, top_value_vert_pos = 6;
constexpr int top_value_hours = 7, top_value_minutes = 8, top_value_seconds = 9;
constexpr int top_value_date = 10, top_value_help = 11;

extern TextField top_fields[top_field_count];
// Value fields 0..10 own these buffers; value 11 shows state.help_line.
extern char top_value_texts[top_value_count - 1][value_text_size];

// The measurement area (window 5), style 1: labels "Vrms", "Vpp", "Vpeak", "Vmin", "Vdc",
// "F(Hz)", "P(ms)" and value fields 0 RMS, 1 peak-to-peak, 2 peak, 3 minimum, 4 mean,
// 5 frequency, 6 period, each with a buffer of its own.
extern TextField measure_labels[measure_field_count];
extern TextField measure_values[measure_field_count];
extern char measure_value_texts[measure_field_count][value_text_size];

// 1 when text, as the help line, fits on its line of the top window whole.
int help_line_fits(const char *text);

// Points label i (0..9) at text (which must outlive the field) and draws it in window 1.
// -1 for a bad index or a refused drawing.
int16_t set_top_label(int i, const char *text);

// Copies at most 11 characters of text into value field i (0..10) and draws it in window 1.
int16_t set_top_value(int i, const char *text);

// The same for measurement value i (0..6), drawn in window 5.
int16_t set_measure_value(int i, const char *text);

// Draws field (in window 1 or 5) with draw_field, keeping whole the glyphs of the top window's
// and the measurement area's fields on the lines above and below, which its bar crosses.
int16_t draw_top_field(int w, TextField *field);

// Moves the "*>" marker to the row of top window setting sel (0..5 mark rows 1..6); any other
// selection removes it.
void show_marker(int sel);

// Lays out windows 1 and 5 and gives every top window and measurement field its colours
// (trace_colour on background_colour), the title its centred column and the help line the
// second-lowest row of the small style. Called once at start, after the text styles are
// measured.
void setup_top_window();

// Clears the top window and redraws all its fields and the marker, then, unless no_measure is
// set, the measurement area's labels and values.
void redraw_top_window();

// Draws the seven measurement values from their buffers in window 5 (no labels, no clear).
void redraw_measure_values();
