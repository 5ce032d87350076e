#include "vistrel/files/line_reader.h"

#include <cstring>

#include "platform/system/files.h"

void start_reading(LineReader &r, int handle) {
    r.handle = handle;
    r.chunk_pos = r.chunk_len = 0;
    r.at_end = handle < 0;
    r.read_failed = false;
    r.pushed_back = false;
    r.line[0] = '\0';
    r.length = 0;
    r.line_number = 0;
    r.byte_limit = r.bytes_read = 0;
    r.chunk_offset = r.line_offset = 0;
}

void limit_reading(LineReader &r, long long bytes) {
    r.byte_limit = bytes;
}

int start_reading_at(LineReader &r, int handle, long offset, long line_number) {
    start_reading(r, handle);
    if (handle < 0 || file_ops->seek(handle, offset) != 0) {
        r.at_end = true;
        return -1;
    }
    r.chunk_offset = r.line_offset = offset;
    r.line_number = line_number;
    return 0;
}

namespace {

// Makes sure unread bytes are in the chunk: false at the end of the file (a read error counts
// as the end, and is noted in read_failed).
bool fill(LineReader &r) {
    if (r.chunk_pos < r.chunk_len) return true;
    if (r.at_end) return false;
    long want = long(sizeof r.chunk);
    if (r.byte_limit > 0 && r.byte_limit - r.bytes_read < want)
        want = long(r.byte_limit - r.bytes_read);
    long got = want > 0 ? file_ops->read(r.handle, r.chunk, size_t(want)) : 0;
    if (got <= 0) {
        r.at_end = true;
        r.read_failed = got < 0;
        return false;
    }
    r.chunk_offset += r.chunk_len;
    r.chunk_len = int(got);
    r.chunk_pos = 0;
    r.bytes_read += got;
    return true;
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
    while (!ended && fill(r)) {
        if (!any) r.line_offset = r.chunk_offset + r.chunk_pos;
        any = true;
        // The chunk up to the line end is taken at once: a line of gigabytes (a file of
        // zeros) is passed over at the speed of memchr, not a byte at a time.
        const char *from = r.chunk + r.chunk_pos;
        const int left = r.chunk_len - r.chunk_pos;
        const void *lf = std::memchr(from, '\n', size_t(left));
        const int n = lf ? int(static_cast<const char *>(lf) - from) : left;
        for (int i = 0; i < n && kept < line_capacity - 1; ++i) {
            if (cr_pending) r.line[kept++] = '\r';
            cr_pending = from[i] == '\r';
            if (!cr_pending && kept < line_capacity - 1) r.line[kept++] = from[i];
        }
        if (n > 0) cr_pending = from[n - 1] == '\r';
        r.chunk_pos += lf ? n + 1 : n;
        ended = lf != nullptr;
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
