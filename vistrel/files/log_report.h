// Shows on the screen that log records cannot be written, and clears that once they can again;
// notes of the export and the trend use the same row.
// The message stands on the last text row of the top window, below the help line.
#pragma once

// "Log not written: NAME" (the name cut to fit).
void show_log_failure(const char *name);
void clear_log_failure();

// Any other note about files on the same row (what an export wrote, a trend that failed).
void show_file_note(const char *text);
