// The two pairs of cursor lines over the graph (voltage and time in the time display, level and
// frequency in the spectrum display), their panel right of the graph with the readouts, and the
// routine that acts on the main loop's redraw requests.
#pragma once

#include <cstdint>

#include "vistrel/display/text_fields.h"

// One cursor line. pos below min: not placed.
struct Cursor {
    int16_t pos = -1; // row of a horizontal line, column of a vertical one (graph window)
    int16_t from = 0; // extent across the graph: columns of a horizontal line, rows of a
    int16_t to = 0;   // vertical one
    int16_t min = 0;  // range of pos
    int16_t max = 0;
    int16_t line_style = 0; // SOLID_LINE or DASHED_LINE
    int16_t vertical = 0;   // 1 vertical, 0 horizontal
};

constexpr int cursor_count = 8;
// Records 0..3 belong to the time display (fields 6..9: "Volts 1", "Time 1", "Volts 2",
// "Time 2"), 4..7 to the spectrum display ("(dB) 1 ", "Hz 1", "(dB) 2 ", "Hz 2").
extern Cursor cursors[cursor_count];

// The selected field (6..9) whose cursor label is highlighted, 0 when none.
extern int16_t highlighted_cursor_label;

// Panel fields of window 4: labels of each display ("Cursors" first), the seven value fields
// (the spectrum display uses the first four), and the two line legends.
constexpr int cursor_time_label_count = 8;
constexpr int cursor_spectrum_label_count = 5;
constexpr int cursor_value_count = 7;
extern TextField cursor_time_labels[cursor_time_label_count];
extern TextField cursor_spectrum_labels[cursor_spectrum_label_count];
extern TextField cursor_values[cursor_value_count];
extern TextField cursor_legends[2];
extern char cursor_value_texts[cursor_value_count][value_text_size];

// Readouts, kept between updates: millivolts (31999 when not placed), nanoseconds (shown in
// steps no longer than a column, 10 us at the coarsest), hundredths of a dB below the top of
// the scale, hundredths of a hertz.
extern int32_t cursor_voltage[2];
extern int64_t cursor_time[2];
extern int16_t cursor_level[2];
extern int32_t cursor_frequency[2];

// Moves the cursor of field (6..9) of the present display by the key's change d (Right +1,
// Left -1, PgDn +10, PgUp -10): a vertical line right for d > 0, a horizontal line up. A cursor
// that is not placed enters at its lower limit; one moved just below its range is removed.
void move_cursor(int field, int d);

// Puts the four lines of the present display on the graph exactly once, in XOR in
// trace_colour: after a graph clear they are drawn again, the other display's lines still on
// the graph are removed first, and lines already there are left alone.
void redraw_cursors();

// Lays out window 4, prepares every panel field, sets the limits and extents of the eight
// cursors from the graph window, then rebuild_cursor_panel. At start and after the setup menu.
void setup_cursor_panel();

// Clears window 4 and draws the present display's labels, its four cursor lines, the legends,
// the highlight of the selected field and the readouts.
void rebuild_cursor_panel();

// Moves the label highlight to the cursor of field sel (6..9); any other sel removes it.
void highlight_cursor_label(int sel);

// Recomputes, formats and draws the readouts of the present display.
void update_readouts();

// Acts on state.redraw_flags and clears them: a display switch rebuilds the panel; otherwise
// a cleared graph gets its cursor lines again, and the readouts are recomputed.
void apply_redraw_flags();
