// One line of the top window, in the help line's place while it stands, that tells the user
// what the instrument refused or what went wrong (a driver that went away, a buffer too small
// for the spectrum).
#pragma once

// Shows text (cut to the line's buffer) in inverse colours. A passing message goes at the
// next key; a lasting one stays until another message replaces it.
void show_message(const char *text, int lasting = 0);

// Removes a passing message; a lasting one stays.
void clear_passing_message();

// The message shown now, "" when none.
const char *message_text();

// Draws the message again after its window was cleared.
void redraw_message();

// No message, nothing drawn (at start).
void reset_message_line();
