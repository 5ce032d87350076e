// Reads a text file line by line through file_ops, for the log viewer and the configuration
// loader. Lines end with LF or CR LF (the CR is dropped); a line longer than the reader's line
// buffer is read whole and keeps only its beginning, so it never spills into the next line.
#pragma once

constexpr int line_capacity = 256; // a kept line: up to 255 characters and a NUL

struct LineReader {
    int handle = -1;
    char chunk[4096];
    int chunk_pos = 0, chunk_len = 0;
    bool at_end = false;
    bool read_failed = false; // the end came from a read error, not the file's end
    bool pushed_back = false; // the next read_line answers the current line again
    char line[line_capacity] = "";
    int length = 0;        // characters kept in line
    long line_number = 0;  // of the line in r.line, counting the file's lines from 1
    long chunk_offset = 0; // the file's byte at chunk[0]
    long line_offset = 0;  // the file's byte where the line in r.line begins
    long long byte_limit = 0, bytes_read = 0; // with a limit, the file ends there for the reader
};

// Starts reading the open handle from its present position, with no limit.
void start_reading(LineReader &r, int handle);

// Reads no more than the first `bytes` bytes from the start: the rest is as if the file ended
// there. A reader that needs only a file's first lines is not held up by a huge one.
void limit_reading(LineReader &r, long long bytes);

// Starts reading the open handle at byte offset, where line number line_number + 1 begins.
// 0, or -1 when the handle cannot be moved there (the reader is then at the end).
int start_reading_at(LineReader &r, int handle, long offset, long line_number);

// Reads the next line into r.line (NUL-terminated, without its line end). Returns its kept
// length, or -1 at the end of the file (r.line is then empty).
int read_line(LineReader &r);

// Makes the next read_line answer the line just read again.
void push_back_line(LineReader &r);
