#include "vistrel/files/log_viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/system/files.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/file_names.h"
#include "vistrel/files/record_format.h"
#include "vistrel/files/view_dsp.h"
#include "vistrel/files/view_screen.h"

int16_t view_state = 0;
int32_t view_record = 0;
int32_t view_last = 0;
int view_stream = -1;
ViewHeader view_header;

namespace {

LineReader reader;      // reads view_stream
int headers_seen = 0;   // header lines of the single file consumed so far
float spectrum_in[256]; // values of a spectrum record until the record proved whole
// Samples of a signal record until the record proved whole: a record damaged in its data
// lines must leave the buffer holding the record shown, not its first samples over the tail
// of the one before.
uint8_t samples_in[32767];

int number_of_extension(const char *ext) {
    int value = 0;
    for (int i = 1; i <= 3 && ext[i] >= '0' && ext[i] <= '9'; ++i)
        value = value * 10 + (ext[i] - '0');
    return value;
}

// ".nnn": the extension the log writer gives its numbered files.
bool is_numbered_extension(const char *ext) {
    for (int i = 1; i <= 3; ++i)
        if (ext[i] < '0' || ext[i] > '9') return false;
    return ext[4] == '\0';
}

// Where some of the counted file's record headers begin, so that a step back, or a step far
// ahead, reads on from the nearest of them rather than from the start of a file that may hold
// millions of records: the header of every stride-th record (0, stride, 2 * stride, ...). When
// the table is full every other mark is dropped and the stride doubles, so it stays this small
// for a file of any length.
struct RecordMark {
    long offset = 0;      // of the header line
    long line_number = 0; // the file's lines before it
};
constexpr int mark_capacity = 4096;
RecordMark marks[mark_capacity];
int mark_count = 0;
int32_t mark_stride = 1;

// Whether record number `record` gets a mark, making room for it when the table is full.
bool wants_mark(int32_t record) {
    if (record % mark_stride != 0) return false;
    if (mark_count < mark_capacity) return true;
    for (int i = 0; i < mark_capacity / 2; ++i) marks[i] = marks[2 * i];
    mark_count = mark_capacity / 2;
    mark_stride *= 2;
    return record % mark_stride == 0;
}

// The record headers (lines beginning with "S", as find_header_line takes them) in the file,
// or -1 when it cannot be opened; notes the marks of its records. A read error ends the count
// where it struck and sets *read_failed (when given): the records before it are counted. The
// pass looks only for the letter S and counts line ends in bulk, so a long log is counted at
// the speed of the disk.
int32_t headers_in(const char *name, bool *read_failed = nullptr) {
    mark_count = 0;
    mark_stride = 1;
    int handle = file_ops->open(name, file_read);
    if (handle < 0) return -1;
    static char chunk[65536];
    int32_t count = 0;
    long offset = 0;        // of chunk[0]
    long lines = 0;         // line ends before `counted`
    bool line_start = true; // chunk[0] begins a line
    long got;
    for (; (got = file_ops->read(handle, chunk, sizeof chunk)) > 0; offset += got) {
        const char *const end = chunk + got;
        const char *counted = chunk;
        for (const char *p = chunk; p < end; ++p) {
            p = static_cast<const char *>(std::memchr(p, 'S', size_t(end - p)));
            if (!p) break;
            if (!(p == chunk ? line_start : p[-1] == '\n') || count == INT32_MAX) continue;
            if (wants_mark(count)) {
                lines += long(std::count(counted, p, '\n'));
                counted = p;
                marks[mark_count++] = RecordMark{offset + long(p - chunk), lines};
            }
            ++count;
        }
        lines += long(std::count(counted, end, '\n'));
        line_start = end[-1] == '\n';
    }
    if (read_failed) *read_failed = got < 0;
    file_ops->close(handle);
    return count;
}

int open_stream(const char *name) {
    view_stream = file_ops->open(name, file_read);
    headers_seen = 0;
    start_reading(reader, view_stream);
    return view_stream >= 0 ? 0 : -1;
}

// Moves the single file's reader to the marked record nearest before record n, unless reading
// on from where it is would pass fewer headers. The mark is trusted only while a header still
// begins there (the file may have changed since it was counted); otherwise reading starts
// over from the start.
void move_near(int32_t n) {
    if (mark_count == 0) return;
    int32_t m = n / mark_stride;
    if (m >= mark_count) m = mark_count - 1;
    const int32_t marked = m * mark_stride;
    if (headers_seen <= n && headers_seen >= marked) return;
    if (start_reading_at(reader, view_stream, marks[m].offset, marks[m].line_number) == 0 &&
        read_line(reader) >= 0 && reader.line[0] == 'S') {
        push_back_line(reader);
        headers_seen = marked;
        return;
    }
    start_reading_at(reader, view_stream, 0, 0);
    headers_seen = 0;
}

// The sample a logged voltage v stands for at mv millivolts per division, the inverse of the
// writer's conversion: v * 42660 / mv to the nearest count, + 128, kept within 0..255. The
// writer keeps four decimals, so the quotient lands a little beside the whole count it came
// from, on either side: truncating it gave about half of the samples back one count nearer
// to 128.
uint8_t sample_of(float v, int32_t mv) {
    double counts = std::round(double(v) * 42660.0 / double(mv)) + 128.0;
    if (!(counts >= 0.0)) return counts < 0.0 ? 0 : 128; // NaN reads as mid-scale
    return counts > 255.0 ? 255 : uint8_t(counts);
}

// A time base entry lent to the record on display: its index (-1 for none) and the live
// table's values, given back when log view ends.
int16_t lent_index = -1;
int32_t lent_us = 0;
float lent_interval = 0;

void give_back_time_base() {
    if (lent_index < 0) return;
    timebase_table[lent_index] = lent_us;
    sample_interval[lent_index] = lent_interval;
    lent_index = -1;
}

// The time per division the record was taken at, from its header line: a signal record's us
// per division, or the span of a spectrum record, 25000000 / us to the nearest hertz (the same
// division turns the span back into us). 0 when it says none.
int32_t record_us_per_div(const ViewHeader &h) {
    if (h.type != 'S') return h.last_number > 0 ? h.last_number : 0;
    return frequency_span_hz(h.last_number);
}

// Without a driver the table holds the nominal time bases, and none (0) for the fastest, which
// a driver measures: a record taken at a driver's measured time base (233 us per division
// where the table says 200) is shown, measured and exported at its own, which its header line
// gives, while it lies between the time bases on either side of its index.
void take_record_time_base(const ViewHeader &h, int index) {
    give_back_time_base();
    if (sample_interval[index] > 0) return; // the driver's own measured value stands
    // A span in whole hertz that the table's time base gives is that time base: turned back,
    // it would not be (1 Hz, 25 s/div, for the 0.5 Hz of 50 s/div; 3 Hz, 8.3 s/div, for 10).
    if (h.type == 'S' && frequency_span_hz(timebase_table[index]) == h.last_number) return;
    const int32_t us = record_us_per_div(h);
    const int32_t slower = index > 0 ? timebase_table_nominal[index - 1] : INT32_MAX;
    const int32_t faster = index + 1 < timebase_count ? timebase_table_nominal[index + 1] : 0;
    if (us == timebase_table[index] || us <= faster || us >= slower) return;
    lent_index = int16_t(index);
    lent_us = timebase_table[index];
    lent_interval = sample_interval[index];
    timebase_table[index] = us;
}

void apply_header(const ViewHeader &h, int stored_samples) {
    state.timebase_index = int16_t(clamp_int(h.time_scale, 0, state.timebase_max));
    take_record_time_base(h, state.timebase_index);
    state.vdiv_index = int16_t(clamp_int(h.volt_scale, 0, vdiv_count - 1));
    state.divisions = int16_t(clamp_int(h.divisions, 10, division_limit()));
    state.sweep_size =
        int16_t(h.type == 'S' ? clamp_int(h.sample_count, 0, 32767) : stored_samples);
    state.delay_samples = uint16_t(clamp_int(h.delay, 0, 65535));
    state.view_location = 0;
    // Shown in the mode it was taken in (a spectrum in none): its samples are as captured.
    state.dsp_mode = int16_t(h.type == 'S' ? 0 : clamp_int(h.dsp_mode, 0, 6));
    state.probe_factor = int16_t(clamp_int(h.probe, 1, 10000));
    float offset = h.offset > 1000.0f ? 1000.0f : (h.offset < -1000.0f ? -1000.0f : h.offset);
    state.volt_offset = offset;
    state.vert_pos = int16_t(clamp_int(h.vert, -128, 127));
    std::snprintf(state.title, sizeof state.title, "%s", h.title);
    std::snprintf(state.help_line, sizeof state.help_line, "%s", h.footer);
    mean_volts = clamp_reading(h.mean);
    max_volts = clamp_reading(h.highest);
    min_volts = clamp_reading(h.lowest);
    rms_volts = clamp_reading(h.rms);
    frequency_hz = clamp_reading(h.frequency);
    period_seconds = clamp_reading(h.period);
    // The record's readings as it holds them, marked where its sweep clipped.
    clipped_high = h.clipped_high;
    clipped_low = h.clipped_low;
}

} // namespace

void close_view_file() {
    if (view_stream < 0) return;
    file_ops->close(view_stream);
    view_stream = -1;
    start_reading(reader, -1);
    headers_seen = 0;
}

int prepare_view_name(const char *name) {
    close_view_file();
    view_state = 0;
    mark_count = 0; // the marks of another file
    mark_stride = 1;
    size_t len = std::strlen(name);
    if (len > sizeof state.view_name - 1) return -1;
    std::memmove(state.view_name, name, len + 1);
    if (len == 0) return -1;
    view_record = 0;
    if (has_extension(state.view_name)) {
        if (!file_ops->is_file(state.view_name)) return -1;
        view_state = 1;
        const char *ext = extension_of(state.view_name);
        // Only NAME.nnn can be one of a set of numbered files, which hold one record each: a
        // log named DATA.1, or LOG.005 holding several records, is a single file.
        if (!is_numbered_extension(ext) || headers_in(state.view_name) > 1) return 0;
        view_record = number_of_extension(ext);
    }
    NumberedFiles found = find_numbered_files(state.view_name);
    if (found.matches == 0) {
        view_state = 0;
        return -1;
    }
    view_state = 2;
    view_last = found.highest;
    return 0;
}

int count_view_records() {
    if (view_state == 0) return -1;
    if (view_state != 1) return 0;
    bool failed = false;
    int32_t count = headers_in(state.view_name, &failed);
    if (count < 0) return -1;
    view_last = count - 1;
    return failed ? -2 : int(count);
}

int open_view_record(int n) {
    if (view_state == 0) return -1;
    if (view_state == 1) return view_stream >= 0 ? 0 : open_stream(state.view_name);
    close_view_file();
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%3.3d", (n < 0 || n > 999) ? 0 : n);
    char name[sizeof state.view_name + 8];
    if (replace_extension(name, sizeof name, state.view_name, ext) != 0) return -1;
    return open_stream(name);
}

int read_view_record(int n, uint8_t *buffer) {
    if (view_state == 0 || n < 0) return -1;
    int wanted = n + 1; // the header lines to consume, this record's included
    if (view_state == 2) {
        if (open_view_record(n) != 0) return -1;
        wanted = 1;
    } else {
        // Records have no fixed length: a step back reads on from the nearest mark before the
        // record, or counts headers again from the start when the file was not counted.
        if (view_stream >= 0 && headers_seen >= wanted && mark_count == 0) close_view_file();
        if (open_view_record(n) != 0) return -1;
        move_near(n);
    }
    // A read error is no end of the file: what it cut short is not called missing or damaged.
    do {
        if (find_header_line(reader, &headers_seen) != 0) return reader.read_failed ? -3 : -1;
    } while (headers_seen < wanted);

    static ViewHeader h;
    if (read_header_lines(reader, h, true) != 0) return reader.read_failed ? -3 : -2;

    const bool spectrum = h.type == 'S';
    const int count = clamp_int(h.sample_count, 0, INT32_MAX);
    const uint32_t room = buffer ? state.sample_buffer_bytes : 0;
    int32_t mv = h.mv_per_div;
    if (mv <= 0) mv = vdiv_table[clamp_int(h.volt_scale, 0, vdiv_count - 1)];
    int stored = 0;
    if (buffer) forget_view_expansion(); // the buffer takes this record's samples
    for (int i = 0; i < count; ++i) {
        float v;
        if (read_data_line(reader, &v) != 0) return reader.read_failed ? -3 : -2;
        if (spectrum) {
            if (i < 256) spectrum_in[i] = clamp_reading(v);
        } else if (uint32_t(i) < room && i < int(sizeof samples_in)) {
            samples_in[i] = sample_of(v, mv);
            stored = i + 1;
        }
    }

    view_header = h;
    apply_header(h, stored);
    if (spectrum)
        std::memcpy(spectrum_db, spectrum_in, sizeof(float) * size_t(count < 256 ? count : 256));
    else if (stored > 0)
        std::memcpy(buffer, samples_in, size_t(stored));
    return spectrum ? 1 : 0;
}

int load_view_record(int n, uint8_t *buffer) {
    int loaded = read_view_record(n, buffer);
    if (loaded >= 0) show_view_context(view_header);
    return loaded;
}

void end_log_view() {
    close_view_file();
    give_back_time_base();
}

void reset_log_viewer() {
    end_log_view();
    view_state = 0;
    view_record = 0;
    view_last = 0;
    view_header = ViewHeader{};
    mark_count = 0;
    mark_stride = 1;
}
