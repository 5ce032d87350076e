// Shows on the screen that log records cannot be written, and clears that once they can again;
// and other file problems the user must see (a configuration file refused at start).
// The message stands in the help line's place (the lowest text of the top window) until it is
// cleared or the top window is redrawn.
#pragma once

// What L shows when the log name could not be used (empty, too long, a directory).
constexpr const char no_log_name_text[] = "Log not written: no usable log name (setup item 3)";

// "Log not written: NAME" (the name cut to fit).
void show_log_failure(const char *name);

// "Log stopped: NAME.000 to .999 all exist", for a numbered name (NAME.nnn).
void show_log_full(const char *numbered_name);
void clear_log_failure();

// The line shown now, "" when none.
const char *log_report_text();

// "Log record N damaged" while viewing: with `skipped` after a step went on past it to a whole
// record, else with a hint that + and - go on.
void show_view_damage(int record, bool skipped);

// Log view found nothing to show: "No log to view: NAME" when no file of the view name can be
// read (file_found 0), "No log records in NAME" when it holds none (last < 0), else "Log
// record N not found in NAME".
void show_view_missing(const char *name, int record, int file_found, int last);

// Log view met a read error (a disk's EIO) in the view file: "Cannot read log: NAME". What the
// error cut short is neither missing nor damaged, and the file's end may lie beyond it.
void show_view_unreadable(const char *name);

// Any other such line, in the same place (what an export wrote, a trend that failed); it stays
// until the top window is redrawn.
void show_file_problem(const char *text);
