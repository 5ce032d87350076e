// The instrument's keyboard commands: letters, the space bar, + and -, and the extended keys
// that select and change the fifteen fields.
#pragma once

// Carries out one key read from the keyboard; a 0 reads the scan code that follows.
void dispatch_key(int key);

// Changes the selected field by d (Left -1, Right +1, PgUp -10, PgDn +10).
void change_field(int field, int d);

// Moves the selection highlights of the three panels to state.selected_field.
void move_highlights();

// The graph is cleared to its graticule (in the spectrum display: its axes are drawn again
// with the next spectrum) and the sweep counters zeroed.
void clear_and_restart();

// The held sweep redrawn at the present view location.
void held_replot();

// Log view on or off, as the V key.
void toggle_log_view();
