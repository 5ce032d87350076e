// Shows on the screen that log records cannot be written, and clears that once they can again;
// and other file problems the user must see (a configuration file refused at start).
// The message stands in the help line's place (the lowest text of the top window) until it is
// cleared or the top window is redrawn.
#pragma once

// "Log not written: NAME" (the name cut to fit).
void show_log_failure(const char *name);

// "Log stopped: NAME.000 to .999 all exist", for a numbered name (NAME.nnn).
void show_log_full(const char *numbered_name);
void clear_log_failure();

// "Log record N damaged" while viewing: with `skipped` after a step went on past it to a whole
// record, else with a hint that + and - go on.
void show_view_damage(int record, bool skipped);

// Any other such line, in the same place (what an export wrote, a trend that failed); it stays
// until the top window is redrawn.
void show_file_problem(const char *text);
