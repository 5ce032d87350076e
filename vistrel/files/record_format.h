// The text of log records and configuration files: buffered output with CR LF line ends, the
// derived numbers of the header lines, and the 23 header lines themselves.
#pragma once

#include <cstdint>

// Collects output in a fixed buffer and writes it through file_ops in large pieces. After the
// first failed write every later output is dropped and out_finish answers -1.
struct RecordOutput {
    int handle = -1;
    int used = 0;
    bool failed = false;
    char buffer[8192];
};

void out_start(RecordOutput &out, int handle);
// printf-style output of one or more lines; every '\n' goes to the file as CR LF.
void out_printf(RecordOutput &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes what is buffered. 0 when everything reached the file, else -1.
int out_finish(RecordOutput &out);

// Half the sampling rate in Hz for a time base of us_per_div microseconds per division (50
// samples per division): 25000000 / us_per_div to the nearest hertz, 0 for a time base of 0.
int32_t frequency_span_hz(int32_t us_per_div);

// The number and unit of line 20.
struct ScaledNumber {
    int32_t number;
    const char *unit;
};
// Millivolts per division: m / 1000 with "V/Div. " from 1000 mV up, else m with "mV/Div.".
ScaledNumber volts_per_division(int32_t mv_per_div);
// Time per sample: us_per_div / 50 microseconds, divided by 1000 while it is 1000 or more (at
// most twice), with "uS/Samp.", "mS/Samp." or "S/Samp. ".
ScaledNumber time_per_sample(int32_t us_per_div);

// The header layouts: a log record of either kind, or a configuration file taken in the
// spectrum or the time display.
enum RecordKind { spectrum_record, signal_record, spectrum_config, signal_config };

// Writes lines 0..22 of a record from the instrument state, the readings and the clock texts,
// with record number `number` and `count` as the sample count of the header line and of line 9
// (line 9 of a spectrum record always says 128). A newline at the end of state.title or
// state.help_line is first removed from the text itself.
void out_record_header(RecordOutput &out, RecordKind kind, int number, int count);

// Removes one newline character from the end of text, if it ends with one.
void drop_final_newline(char *text);
