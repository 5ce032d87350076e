// File access for the log, view and configuration files: a small table of operations chosen
// once in main (the system's files by default); tests install the in-memory fake_files.
#pragma once

constexpr int file_read = 0;   // an existing file, for reading
constexpr int file_write = 1;  // created or emptied, for writing
constexpr int file_append = 2; // created when missing; every write goes to the end
constexpr int file_create = 3; // created new, for writing; fails when the name exists

struct FileOps {
    int (*open)(const char *name, int mode);            // a handle >= 0, or -1
    long (*read)(int handle, char *dest, long n);       // bytes read, 0 at the end, -1 on error
    long (*write)(int handle, const char *src, long n); // n, or -1 (part may have been written)
    long (*size)(int handle);                           // bytes in the file, or -1
    int (*truncate)(int handle, long size);             // 0, or -1
    int (*sync)(int handle);                            // 0 once the data is on disk, or -1
    int (*close)(int handle);                           // 0, or -1 when data may be lost
    int (*rename)(const char *from, const char *to);    // replaces `to` in one step; 0 or -1
    int (*remove)(const char *name);                    // 0, or -1
    int (*is_file)(const char *name);                   // 1 for an existing regular file
    // 1 when name still names the file open as handle; 0 once that file was removed, renamed
    // or replaced (writes to the handle would then go to a file no name reaches).
    int (*still_named)(int handle, const char *name);
    // Calls each(name, ctx) with the name (without the directory) of every regular file in
    // the directory of `pattern` whose name matches the pattern's last part (see
    // name_matches). 0, or -1 when the directory cannot be read.
    int (*list)(const char *pattern, void (*each)(const char *name, void *ctx), void *ctx);
    // As rename, but never replaces: -1 when `to` exists (or the rename fails).
    int (*rename_new)(const char *from, const char *to);
    // Holds the file open as handle against the same hold from any other open of it (another
    // instrument appending to that file) until release: what is written in between goes in
    // whole, and a cut-back cuts nothing of the other's. Waits up to a second for another's
    // hold to end. 0 when held, -1 when not (the caller goes on without).
    int (*hold)(int handle);
    int (*release)(int handle);           // 0, or -1
    int (*seek)(int handle, long offset); // the next read starts offset bytes in; 0, or -1
    // The name a write to `name` should replace: where its chain of symbolic links ends (the
    // link's target, which need not exist yet), or name itself when it is no link. Into dest
    // (size bytes); 0, or -1 when the chain loops or the result does not fit.
    int (*link_target)(const char *name, char *dest, long size);
};

extern const FileOps *file_ops;
extern const FileOps system_files;

// 1 when name matches pattern: '?' stands for exactly one character, every other character
// for itself (case-sensitive). Used by both the system's files and the fake.
int name_matches(const char *pattern, const char *name);

// The directory part of a path, with its final '/', and the part after it.
const char *path_file_part(const char *path);
