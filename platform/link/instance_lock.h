// The single running copy of the driver: an flock on the lock file, whose text is the
// installed copy's record (signature, reply code, process, interrupt, port, buffer). A copy
// that dies loses its lock with it, so no stale lock is ever left.
#pragma once

#include <cstdint>

struct InstanceRecord {
    char signature[16] = "";
    uint16_t reply = 0; // the installed-copy test's reply code
    int resident = 0;   // 0 while installing, 1 once serving
    long pid = 0;
    int service_interrupt = 0;
    unsigned port_base = 0;
    unsigned buffer_size = 0;
    char adapter[128] = "";
    char warning[256] = "";  // what will not work with the adapter in use
    char counters[128] = ""; // the source's counters, refreshed while it runs
};

// Takes the lock at path for this process. 0 taken (held until instance_lock_release or
// the process ends, also across fork); 1 another copy holds it; -1 with a message in err.
int instance_lock_take(const char *path, char *err, int err_size);

// Replaces the text of the held lock file with the record. 0, or -1.
int instance_record_write(const InstanceRecord &record);

// Looks at the lock at path without taking it. 1 when a copy holds it (record filled from
// the file, which may still be empty while that copy starts), 0 when none does, -1 when the
// path is not a regular file of this user (nothing of it is to be believed).
int instance_probe(const char *path, InstanceRecord *record);

// Removes the lock file (unless another file has taken its name) and lets go of the lock.
void instance_lock_release();

// Parses a record's text. 0 when it carries a signature line, -1 otherwise.
int instance_record_parse(const char *text, InstanceRecord *record);

// Writes a record as text into out. Returns the length, or -1 when it does not fit.
int instance_record_format(const InstanceRecord &record, char *out, int size);
