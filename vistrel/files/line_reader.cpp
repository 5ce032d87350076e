#include "vistrel/files/line_reader.h"

#include "platform/system/files.h"

void start_reading(LineReader &r, int handle) {
    r.handle = handle;
    r.chunk_pos = r.chunk_len = 0;
    r.at_end = handle < 0;
    r.pushed_back = false;
    r.line[0] = '\0';
    r.length = 0;
    r.line_number = 0;
}

namespace {

// The next byte of the file, or -1 at its end (a read error counts as the end).
int next_byte(LineReader &r) {
    if (r.chunk_pos == r.chunk_len) {
        if (r.at_end) return -1;
        long got = file_ops->read(r.handle, r.chunk, sizeof r.chunk);
        if (got <= 0) {
            r.at_end = true;
            return -1;
        }
        r.chunk_len = int(got);
        r.chunk_pos = 0;
    }
    return static_cast<unsigned char>(r.chunk[r.chunk_pos++]);
}

} // namespace

int read_line(LineReader &r) {
    if (r.pushed_back) {
        r.pushed_back = false;
        ++r.line_number;
        return r.length;
    }
    int kept = 0;
    bool any = false;
    bool cr_pending = false; // a CR is dropped only when LF follows it
    bool ended = false;      // the line ended with LF, not with the file
    for (;;) {
        int c = next_byte(r);
        if (c < 0) break;
        any = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (cr_pending && kept < line_capacity - 1) r.line[kept++] = '\r';
        cr_pending = c == '\r';
        if (!cr_pending && kept < line_capacity - 1) r.line[kept++] = char(c);
    }
    if (cr_pending && !ended && kept < line_capacity - 1) r.line[kept++] = '\r';
    r.line[kept] = '\0';
    r.length = any ? kept : -1;
    if (!any) r.line[0] = '\0';
    if (any) ++r.line_number;
    return r.length;
}

void push_back_line(LineReader &r) {
    if (r.length < 0) return;
    r.pushed_back = true;
    --r.line_number;
}
