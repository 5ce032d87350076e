// Editing one line of text on the setup page's last row: characters are added and removed at
// the end only.
#pragma once

// Edits text (at least edit_buffer_size bytes; normally edit_buffer itself) in place with the
// keyboard: printable characters 32..126 are appended while the text has fewer than limit
// characters, Backspace removes the last one, extended keys, 127 and other codes are ignored.
// The text it starts with is replaced by the first printable key, unless Right, End or
// Backspace came first, which keep it for editing.
// Shows the text and a cursor mark after it while editing, and the blank line when done.
// With `fits`, a character is taken only while fits() says the text with it still fits where
// it is shown (a line cut at the screen's edge would hide what was typed).
// 1 when Enter ended the edit, 0 when Esc did.
int edit_line(char *text, int limit, int (*fits)(const char *text) = nullptr);
