// Viewing logged records again: the view file's name in single-file or numbered mode, the
// count of its records, and the loading of one record into the instrument state and buffers.
#pragma once

#include <cstdint>

#include "vistrel/files/record_reader.h"

extern int16_t view_state;     // 0 no usable view file; 1 single file; 2 numbered files
extern int32_t view_record;    // number of the record shown
extern int32_t view_last;      // highest record number that can be shown
extern int view_stream;        // handle of the open view file, -1 when none is open
extern ViewHeader view_header; // the header of the record loaded last

// Sets viewing up for name (stored in state.view_name). A name with an extension is a single
// file, which must exist, unless it is one of a set of numbered files: NAME.nnn (three digits)
// holding at most one record, where viewing starts at record nnn. A name without an extension,
// or such a numbered file, selects numbered mode, which needs at least one NAME.??? file;
// view_last = the highest number among them. 0, or -1 (and view_state 0) for a name that is
// empty, longer than 79 characters or finds no file.
int prepare_view_name(const char *name);

// Single-file mode: counts the records (lines beginning with "S"), view_last = count - 1, and
// answers the count; -1 when view_state is 0 or the file cannot be opened; -2 when a read
// error cut the count short (view_last then covers the records before it). Numbered mode: 0.
int count_view_records();

// Opens the file holding record n: the single file (opened once), or the numbered file n (above
// 999, or below 0, opens number 000). 0, or -1.
int open_view_record(int n);

// Loads record n: its settings and readings into the instrument state (each value kept within
// its range, indexes within their tables), its samples into buffer (at most
// state.sample_buffer_bytes of them, nothing when buffer is null) or its values into
// spectrum_db (at most 256), and shows its context in the top window and the settings panel.
// Single-file mode reads on from the last record when n is the next one and counts headers
// from the start for any step back. A damaged record (the file ends, or the next header
// begins, before the last of its lines, or a line is not what its place holds) answers -2 and
// changes neither the instrument state, buffer, view_header nor the screen, so the record
// shown stays whole; the records after it can still be loaded. A read error (a disk's EIO) while
// finding or reading the record answers -3 and changes nothing either. Result -1 (no such record or
// file), -2 (damaged), -3 (cannot be read), 0 (a sweep, in buffer) or 1 (a spectrum).
int load_view_record(int n, uint8_t *buffer);

// The same without the screen: reads and applies record n. Used by load_view_record. Where no
// driver gave the record's time base (the table holds its nominal value, or 0 for the fastest)
// and the record's header says another time per division that lies between the neighbouring
// time bases (a driver's measured fastest one), that value stands in the table until
// end_log_view.
int read_view_record(int n, uint8_t *buffer);

// Closes the view file when it is open.
void close_view_file();

// Leaving log view: closes the view file, and gives the live time base table back where a
// record's own time per division stood in for an entry no driver gave (see read_view_record).
void end_log_view();

// Everything above back to its start-up values, closing an open file (for tests).
void reset_log_viewer();
