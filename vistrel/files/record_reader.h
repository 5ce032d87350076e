// Reads the header of a log record (or a configuration file) line by line, and keeps what a
// file may hold within the ranges the instrument can use. Pure: no screen, no driver.
#pragma once

#include <cstdint>

#include "vistrel/files/line_reader.h"

// Ends the trigger mode line of a record written with the auto trigger on.
constexpr const char auto_trigger_mark[] = "# auto";
// Ends a reading's line where the sweep reached that end of the converter's scale (Vpk at the
// top, Vmin at the bottom, Vmedian and Vrms at either): the number is the clipped trace's, a
// bound and not the signal's value. Readers of the number alone pass over it.
constexpr const char clipped_mark[] = "# clipped";

// End the time scale line of a sweep record shown in a DSP or expansion mode, by dsp_mode (0,
// Sweep X1, has none). The record's samples are as captured, one per time-base interval; the
// mark says how the sweep was shown, which log view shows it in again.
constexpr const char *dsp_mode_marks[7] = {"",          "# DSP X2",   "# DSP X4",  "# DSP X8",
                                           "# DSP X16", "# Sweep X5", "# Sweep X2"};

// What a record's header said, as read (before any clamping).
struct ViewHeader {
    char type = 0;           // the header's second letter: 'S' spectrum, otherwise a sweep
    int32_t number = 0;      // record number
    int32_t mv_per_div = 0;  // first of the two ten-digit numbers
    int32_t last_number = 0; // the second: us per division, or a spectrum record's span in Hz
    char time[9] = "";       // characters 1..8 of the time line
    char date[11] = "";      // characters 12..21 of the time line
    int32_t trigger_mode = 0, trigger_level = 0, time_scale = 0, volt_scale = 0, coupling = 0;
    int32_t trigger_auto = 0; // 1 when the mode's line carries auto_trigger_mark
    int32_t dsp_mode = 0;     // the time scale line's dsp_mode_marks entry, 0 without one
    int32_t divisions = 0, sample_count = 0, delay = 0; // delay read as a float, truncated
    float mean = 0, highest = 0, lowest = 0, rms = 0, frequency = 0, period = 0;
    int16_t clipped_high = 0, clipped_low = 0; // the Vpk or Vmin line carries clipped_mark
    int32_t probe = 0;
    float offset = 0;
    int32_t vert = 0;
    char sweep_line[54] = ""; // line 20, kept as text
    char title[26] = "";      // first 25 characters of the title line, with its line end
    char footer[130] = "";    // first 129 characters of the footer line, with its line end
    long bad_line = 0;        // after a failed read: the file's line that was missing or wrong
};

// Integer and float conversions of a line: leading blanks skipped, the number up to the first
// character that cannot continue it; text that is no number reads as 0. The integer reads a
// number with a fraction or an exponent (a hand-edited "1.5e1", "20.0") as its nearest whole
// number, not as the digits before the point; it saturates at the 32-bit range; the float is 0 for
// NaN and infinities and saturates at +-1e30.
int32_t line_int(const char *text);
float line_float(const char *text);

// Reads lines until one begins with "S" (counting each such line in *headers_seen when it is
// given) and stops there. 0 with the header line in r.line, or -1 at the end of the file.
int find_header_line(LineReader &r, int *headers_seen);

// 1 when r.line is a record's header line: "SO, " or "SS, " and the record number.
int is_header_line(const LineReader &r);

// Parses the header line in r.line and the 18 lines after it (the time line and the values
// through the vertical offset). With `texts`, also the sweep, title and footer lines. A line
// that begins with "S" belongs to the next record: it is pushed back and, like the end of the
// file, makes the result -1 (the record is incomplete). Each value line must be a number and
// the label the writer puts after it ("trigger mode #", "Vpk", ...), so that a record with lines
// missing is not read by position: another line gives -2. 0 when every line was read; on
// failure h.bad_line is the file's line at fault (one past the last line at the end).
int read_header_lines(LineReader &r, ViewHeader &h, bool texts);

// A data line: -1 at the end of the file or at the next record's header (pushed back), -2 for
// a line that holds no number, else 0 with the value in *value.
int read_data_line(LineReader &r, float *value);

// Range rules for values from a file.
int clamp_int(int32_t v, int lo, int hi);
// Most divisions the sample buffer (state.sample_buffer_bytes) and the driver can hold: at
// least 10, at most 655 (so that divisions * 50 fits a sweep size).
int division_limit();
// A reading from a file: finite, within +-1e6.
float clamp_reading(float v);
