#include "vistrel/files/record_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"

int32_t line_int(const char *text) {
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end == '.' || *end == 'e' || *end == 'E') {
        // Digits that go on as a decimal number: its value, rounded.
        double d = std::strtod(text, nullptr);
        if (d >= double(INT32_MAX)) return INT32_MAX;
        if (d <= double(INT32_MIN)) return INT32_MIN;
        if (std::isfinite(d)) return int32_t(std::lround(d));
    }
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

float line_float(const char *text) {
    double v = std::strtod(text, nullptr);
    if (!std::isfinite(v)) return 0.0f;
    if (v > 1e30) v = 1e30;
    if (v < -1e30) v = -1e30;
    return float(v);
}

int clamp_int(int32_t v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : int(v));
}

int division_limit() {
    int limit = int(state.sample_buffer_bytes / 50);
    if (state.max_divisions >= 10 && state.max_divisions < limit) limit = state.max_divisions;
    if (limit > division_ceiling) limit = division_ceiling;
    return limit < 10 ? 10 : limit;
}

float clamp_reading(float v) {
    if (!std::isfinite(v)) return 0.0f;
    if (v > 1e6f) return 1e6f;
    if (v < -1e6f) return -1e6f;
    return v;
}

namespace {

// The text from position pos of the line, or "" when the line is shorter.
const char *from(const LineReader &r, int pos) {
    return pos <= int(std::strlen(r.line)) ? r.line + pos : "";
}

// Copies up to n characters of the line starting at pos into dest, printable ones only (others
// become '?'), so that no byte of a damaged file reaches the screen as a control code.
void copy_text(char *dest, const LineReader &r, int pos, int n) {
    const char *src = from(r, pos);
    int i = 0;
    for (; i < n && src[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        dest[i] = (c >= 32 && c < 127) ? char(c) : '?';
    }
    dest[i] = '\0';
}

// A text line as a C text-mode read of `limit` characters would leave it: the first limit
// characters, with the line end when the line is shorter than that.
void take_line(char *dest, const LineReader &r, int limit) {
    copy_text(dest, r, 0, limit);
    int n = int(std::strlen(dest));
    if (n < limit) {
        dest[n] = '\n';
        dest[n + 1] = '\0';
    }
}

// The next line of the same record: -1 at the end of the file or at a header line.
int next_record_line(LineReader &r) {
    if (read_line(r) < 0) return -1;
    if (r.line[0] == 'S') {
        push_back_line(r);
        return -1;
    }
    return 0;
}

// The start of the label the writer puts after each value, in the order of the value lines.
// "# sample" covers both "# samples in sweep" and a spectrum record's "# sample pts".
constexpr const char *value_labels[] = {
    "trigger mode",   "trigger level", "time scale", "volt scale", "ac/dc mode",
    "# divisions",    "# sample",      "delay time", "Vmedian",    "Vpk",
    "Vmin",           "Vrms",          "Frequency",  "Period",     "Probe X",
    "Offset Voltage", "Vert. Offset"};

// 1 when the line is a number (blanks before it), a comma, and then (after blanks) the label.
int is_value_line(const char *line, const char *label) {
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-' || *p == '+') ++p;
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return 0;
    p = std::strchr(p, ',');
    if (!p) return 0;
    ++p;
    while (*p == ' ' || *p == '\t') ++p; // blanks or tabs, as before the number
    return std::strncmp(p, label, std::strlen(label)) == 0;
}

// The next value line of the record, checked against its label: 0, or -1 / -2 as
// read_header_lines answers, with the line at fault in h.bad_line.
int next_value_line(LineReader &r, ViewHeader &h, int index) {
    if (next_record_line(r) < 0) {
        h.bad_line = r.line_number + 1;
        return -1;
    }
    if (!is_value_line(r.line, value_labels[index])) {
        h.bad_line = r.line_number;
        return -2;
    }
    return 0;
}

// The number after the given comma of the header line: the third's is the first ten-digit
// number, the fourth's the second.
int32_t number_after_comma(const char *line, int comma) {
    const char *p = line;
    for (int commas = 0; commas < comma; ++commas) {
        p = std::strchr(p, ',');
        if (!p) return 0;
        ++p;
    }
    return line_int(p);
}

// The DSP mode a time scale line's mark names: the whole rest of the line after the label, so
// that "# DSP X16" is not taken for a shorter mark. 0 without a mark (or with one unknown).
int dsp_mode_of_line(const char *line) {
    const char *p = std::strstr(line, "time scale ");
    if (!p) return 0;
    p += std::strlen("time scale ");
    size_t n = std::strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n'))
        --n;
    for (int m = 1; m < 7; ++m)
        if (std::strlen(dsp_mode_marks[m]) == n && std::strncmp(p, dsp_mode_marks[m], n) == 0)
            return m;
    return 0;
}

} // namespace

int find_header_line(LineReader &r, int *headers_seen) {
    for (;;) {
        if (read_line(r) < 0) return -1;
        if (r.line[0] == 'S') {
            if (headers_seen) ++*headers_seen;
            return 0;
        }
    }
}

int is_header_line(const LineReader &r) {
    if (r.line[0] != 'S' || (r.line[1] != 'O' && r.line[1] != 'S') || r.line[2] != ',') return 0;
    const char *p = r.line + 3;
    while (*p == ' ') ++p;
    return *p >= '0' && *p <= '9';
}

int read_header_lines(LineReader &r, ViewHeader &h, bool texts) {
    h = ViewHeader{};
    h.type = r.line[1];
    h.number = line_int(from(r, 4));
    h.mv_per_div = number_after_comma(r.line, 3);
    h.last_number = number_after_comma(r.line, 4);
    if (!is_header_line(r)) {
        h.bad_line = r.line_number;
        return -2;
    }

    if (next_record_line(r) < 0) {
        h.bad_line = r.line_number + 1;
        return -1;
    }
    if (!std::strstr(r.line, "Time, Date")) {
        h.bad_line = r.line_number;
        return -2;
    }
    copy_text(h.time, r, 1, 8);
    copy_text(h.date, r, 12, 10);

    int32_t *const ints[] = {&h.trigger_mode, &h.trigger_level, &h.time_scale,  &h.volt_scale,
                             &h.coupling,     &h.divisions,     &h.sample_count};
    int index = 0;
    for (int32_t *v : ints) {
        if (int rc = next_value_line(r, h, index++)) return rc;
        *v = line_int(r.line);
        // The auto trigger is a word after the mode's label, which readers of the number
        // alone pass over; files without it have it off.
        if (v == &h.trigger_mode) h.trigger_auto = std::strstr(r.line, auto_trigger_mark) ? 1 : 0;
        if (v == &h.time_scale) h.dsp_mode = dsp_mode_of_line(r.line);
    }
    if (int rc = next_value_line(r, h, index++)) return rc;
    float delay = line_float(r.line);
    h.delay = delay >= 2e9f ? INT32_MAX : (delay <= -2e9f ? INT32_MIN : int32_t(delay));
    float *const readings[] = {&h.mean, &h.highest, &h.lowest, &h.rms, &h.frequency, &h.period};
    for (float *v : readings) {
        if (int rc = next_value_line(r, h, index++)) return rc;
        *v = line_float(r.line);
        const int16_t clipped = std::strstr(r.line, clipped_mark) ? 1 : 0;
        if (v == &h.highest) h.clipped_high = clipped;
        if (v == &h.lowest) h.clipped_low = clipped;
    }
    if (int rc = next_value_line(r, h, index++)) return rc;
    h.probe = line_int(r.line);
    if (int rc = next_value_line(r, h, index++)) return rc;
    h.offset = line_float(r.line);
    if (int rc = next_value_line(r, h, index++)) return rc;
    h.vert = line_int(r.line);
    if (!texts) return 0;

    // The sweep, title and footer lines: any text, but they must be there.
    auto text_line = [&r, &h]() {
        if (next_record_line(r) == 0) return 0;
        h.bad_line = r.line_number + 1;
        return -1;
    };
    if (text_line() != 0) return -1;
    copy_text(h.sweep_line, r, 0, int(sizeof h.sweep_line) - 1);
    if (text_line() != 0) return -1;
    take_line(h.title, r, int(sizeof h.title) - 1);
    if (text_line() != 0) return -1;
    take_line(h.footer, r, int(sizeof h.footer) - 1);
    return 0;
}

int read_data_line(LineReader &r, float *value) {
    if (next_record_line(r) < 0) return -1;
    // A line that holds no number (a blank line, text) is no sample: it is not read as 0 V.
    char *end = nullptr;
    (void)std::strtod(r.line, &end);
    if (end == r.line) return -2;
    *value = line_float(r.line);
    return 0;
}
