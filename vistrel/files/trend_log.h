// The readings trend: one CSV row per measured sweep (local time, time base, range and the
// six readings) appended to a file named with --trend, written out at most once a second.
// A write that fails (a full disk) is cut back and shown, and the rows wait for the next try.
#pragma once

// Columns of the trend file's header line (and of its rows, in order).
extern const char trend_header[];

// Starts a trend to name. 0, or -1 for an empty or too long name.
int trend_start(const char *name);

// Adds the row of the sweep just measured (nothing when no trend was started). Rows that do
// not fit the pending space are dropped, and the count of them shown; the first of them
// leaves a row of its time alone (every other field empty) where they are missing.
void trend_add_row();

// Writes pending rows when the last write is a second old or more (once a main-loop turn).
void trend_flush_due();

// Writes what is pending now and closes the file (at the end of the program). 0, or -1 with
// the file and the number of rows lost in why (when given).
int trend_finish(char *why = nullptr, int why_size = 0);

// Back to no trend, closing the file (for tests).
void reset_trend();
