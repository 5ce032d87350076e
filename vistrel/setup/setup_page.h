// The setup menu's full-screen page: its text fields (heading, item labels, the values they
// show, the edit line with its cursor mark) in window 6, laid out once at start.
#pragma once

#include "vistrel/display/text_fields.h"

constexpr int edit_buffer_size = 132; // the text being edited, or a message
extern char edit_buffer[edit_buffer_size];

// Lays the page out: window 6's grid, the heading centred, the edit line, the blank line and
// the cursor mark on the last row of the small style, the value fields pointed at the
// title, footer, log and view names and the settings panel's texts (divisions, location,
// delay alone, volt offset), all in trace_colour on background_colour. Needs the measured
// text styles and the settings panel laid out.
void layout_setup_page();

// Clears the screen and draws the whole page, with a blank edit line.
void draw_setup_page();

// Draws the edit line (edit_buffer) and, with_mark, the cursor mark just after its text.
void draw_edit_line(bool with_mark);
// Draws the mark in the background colour where it was drawn, removing it (nothing when none
// is shown). Before the text changes: the text redrawn afterwards covers what it touched.
void erase_edit_mark();
// 1 when text, in the edit line's style, and the cursor mark after it fit on the edit line
// from its first column to the screen's right edge.
int edit_text_fits(const char *text);
// Draws the blank line over the last row.
void blank_edit_line();

// A message (at most 131 characters) into edit_buffer, shown on the edit line.
void show_edit_message(const char *message);
