#include "vistrel/files/trend_log.h"

#include <cstdio>
#include <cstring>

#include "platform/system/clock.h"
#include "platform/system/files.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/log_report.h"
#include "vistrel/files/sweep_values.h"

const char trend_header[] =
    "time,seconds_per_div,volts_per_div,vrms,vmax,vmin,vdc,frequency_hz,period_s";

namespace {

constexpr int pending_capacity = 64 * 1024; // some 500 rows: ten seconds of the fastest sweeps
// Kept free at the end of the pending rows for the row that marks rows lost after them.
constexpr int gap_room = 64;
constexpr int64_t flush_interval_ns = 1000000000;

char name[256] = "";
int handle = -1;
char pending[pending_capacity];
int pending_length = 0;
long dropped = 0;
bool gap_marked = false; // the pending rows end with the row marking those lost after them
int failed = 0;
int64_t last_flush_ns = 0;

void append(const char *text, int n) {
    std::memcpy(pending + pending_length, text, size_t(n));
    pending_length += n;
}

void show_failure() {
    char note[96];
    if (dropped)
        std::snprintf(note, sizeof note, "Trend not written: %.40s (%ld rows lost)", name, dropped);
    else
        std::snprintf(note, sizeof note, "Trend not written: %.60s", name);
    show_file_problem(note);
}

// Opens the file for appending; a new or empty file gets the header line first.
int open_trend() {
    handle = file_ops->open(name, file_append);
    if (handle < 0) return -1;
    if (file_ops->size(handle) == 0) {
        char line[sizeof trend_header + 2];
        int n = std::snprintf(line, sizeof line, "%s\r\n", trend_header);
        if (file_ops->write(handle, line, n) != n) {
            file_ops->truncate(handle, 0);
            file_ops->close(handle);
            handle = -1;
            return -1;
        }
    }
    return 0;
}

// Writes every pending row, or none: a partial write is cut back and the rows wait.
int flush_pending() {
    last_flush_ns = monotonic_ns();
    if (pending_length == 0) return 0;
    if (handle >= 0 && !file_ops->still_named(handle, name)) {
        // Removed, moved or replaced since it was opened: rows written on would be lost.
        file_ops->close(handle);
        handle = -1;
    }
    if (handle < 0 && open_trend() != 0) {
        failed = 1;
        show_failure();
        return -1;
    }
    // Another instrument may append to the same file: a cut-back cuts only these rows.
    const bool held = file_ops->hold(handle) == 0;
    long before = file_ops->size(handle);
    const bool written = file_ops->write(handle, pending, pending_length) == pending_length;
    if (!written && before >= 0) file_ops->truncate(handle, before);
    if (held) file_ops->release(handle);
    if (!written) {
        file_ops->close(handle);
        handle = -1;
        failed = 1;
        show_failure();
        return -1;
    }
    pending_length = 0;
    if (gap_marked) {
        gap_marked = false;
        dropped = 0;
    }
    if (failed) {
        failed = 0;
        show_file_problem("");
    }
    return 0;
}

} // namespace

int trend_start(const char *file) {
    reset_trend();
    size_t n = std::strlen(file);
    if (n == 0 || n >= sizeof name) return -1;
    std::memcpy(name, file, n + 1);
    last_flush_ns = monotonic_ns();
    return 0;
}

namespace {

// A reading as a field of the row: empty where the instrument has none. A sweep that reached
// an end of the converter's scale leaves the extreme on that side unknown, and with it the
// RMS and the mean (as the control port's readings say): the clipped trace's numbers would
// pass for the signal's.
void reading_field(char (&field)[24], bool known, float value) {
    if (known)
        std::snprintf(field, sizeof field, "%.6g", double(value));
    else
        field[0] = '\0';
}

} // namespace

void trend_add_row() {
    if (!name[0]) return;
    LocalTime t = local_now();
    const bool whole = !clipped_high && !clipped_low;
    char rms[24], high[24], low[24], mean[24];
    reading_field(rms, whole, rms_volts);
    reading_field(high, !clipped_high, max_volts);
    reading_field(low, !clipped_low, min_volts);
    reading_field(mean, whole, mean_volts);
    // Without a frequency the period is none either: with one crossing of the mean the
    // panel's period is the time to that crossing.
    char frequency[24], period[24];
    reading_field(frequency, frequency_hz > 0, frequency_hz);
    reading_field(period, frequency_hz > 0 && period_seconds > 0, period_seconds);
    char row[256];
    int n = std::snprintf(
        row, sizeof row, "%04d-%02d-%02dT%02d:%02d:%02d,%.6g,%.6g,%s,%s,%s,%s,%s,%s\r\n", t.year,
        t.month, t.day, t.hour, t.minute, t.second, timebase_table[state.timebase_index] * 1e-6,
        sweep_mv_per_division() * 1e-3, rms, high, low, mean, frequency, period);
    if (n <= 0 || n >= int(sizeof row)) return;
    if (pending_length + n > pending_capacity - gap_room) {
        // The first row lost leaves its time, with every other field empty, after the rows
        // kept: the file then shows where the rows are missing, and from when.
        if (!gap_marked) {
            gap_marked = true;
            const int m =
                std::snprintf(row, sizeof row, "%04d-%02d-%02dT%02d:%02d:%02d,,,,,,,,\r\n", t.year,
                              t.month, t.day, t.hour, t.minute, t.second);
            append(row, m);
        }
        ++dropped;
        if (failed) show_failure();
        return;
    }
    append(row, n);
}

void trend_flush_due() {
    if (!name[0] || pending_length == 0) return;
    if (monotonic_ns() - last_flush_ns < flush_interval_ns) return;
    flush_pending();
}

int trend_finish(char *why, int why_size) {
    if (!name[0]) return 0;
    int r = flush_pending();
    if (handle >= 0) file_ops->close(handle);
    handle = -1;
    if (r != 0 && why && why_size > 0) {
        // The screen that showed the failure goes with the program: the rows it takes with
        // it are said where the caller can still see them.
        long rows = dropped - (gap_marked ? 1 : 0);
        for (int i = 0; i < pending_length; ++i) rows += pending[i] == '\n';
        std::snprintf(why, size_t(why_size), "trend not written: %s (%ld rows lost)", name, rows);
    }
    return r;
}

void reset_trend() {
    if (handle >= 0) file_ops->close(handle);
    handle = -1;
    name[0] = '\0';
    pending_length = 0;
    dropped = 0;
    gap_marked = false;
    failed = 0;
}
