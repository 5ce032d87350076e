// The log of sweeps and spectra: its name in single-file or numbered mode, and the writers of
// "SO" and "SS" records. Files are reached through file_ops.
#pragma once

#include <cstdint>

extern int16_t log_state;   // 0 no usable name (the writers do nothing); 1 single file; 2 numbered
extern int16_t log_number;  // 0..999: the extension of the next numbered file
extern int32_t log_records; // number given to the last record written
extern int log_stream;      // handle of the open single log file, -1 when none is open
extern int16_t log_failed;  // 1 while the last attempt to write a record failed

// Sets the log up for name (stored in state.log_name). A name with an extension selects
// single-file mode; one without selects numbered mode: the next file is NAME.nnn, one past the
// highest number among the existing NAME.??? files (000 when there are none or that would be
// above 999). 0, or -1 for an empty name, one longer than 79 characters, one without a file
// part, or a numbered name too long for its ".nnn". Closes a log file still open.
int prepare_log_name(const char *name);

// Single-file mode: log_records = the records already in the file (its lines beginning with
// "S"), so numbering continues. Numbered mode: log_records = 0. Nothing when log_state is 0.
void count_log_records();

// Single-file mode: opens state.log_name for appending (when not open yet). Numbered mode:
// advances state.log_name to the next number (998 is followed by 000). -1 when log_state is 0,
// -2 when the single file cannot be opened (shown on the screen; the writers try again with the
// next record), else 0.
int open_log_file();

// Closes the single log file when it is open.
void close_log_file();

// Append one "SO" record of the sample buffer (state.sweep_size samples as volts at the adapter
// input) or one "SS" record of the 128 spectrum values. A numbered file is written under a
// temporary name and renamed into place only when it is complete, so it is whole or absent; a
// failed append to the single file is cut back, so the records before it stay as they were.
// On failure the record number is given again to the next record, the failure is shown on the
// screen, and the next record tries again. A numbered file that exists is never written over:
// the record takes the next free number, and when all of NAME.000 .. NAME.999 exist logging is
// switched off (state.disk_log = 0) with "Log stopped" on the screen. Another instrument logging
// to the same name: a single file that grew since this one's last record has the records added
// counted first, so the numbers in the file run on in its order; a numbered file that the other
// is writing (its NAME.nnn.tmp exists) or that came under the name meanwhile is passed over for
// the next free number. -1 when log_state is 0, -2
// when the record could not be written, -3 when the numbered files are all taken, else 0.
int write_signal_record();
int write_spectrum_record();

// Everything above back to its start-up values, closing an open file (for tests).
void reset_log_writer();
