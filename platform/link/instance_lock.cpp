/*
 * Keeps one running copy per lock file and publishes that copy's record in the same file.
 * instance_lock_take opens and locks the file and stores the descriptor in lock_fd, which
 * instance_record_write and instance_lock_release then use; both refuse or do nothing without it.
 * instance_probe works from another process through its own descriptor: it tests the lock first
 * and reads the text only when a copy holds it. The record is a signature line followed by
 * key=value lines, written and read by the format and parse functions here.
 */
#include "platform/link/instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int lock_fd = -1;
char lock_path[256];

// Reads from offset 0 with pread until end of file, an error or size - 1 bytes, and terminates the
// text in each case; an empty file gives an empty string.
int read_text(int fd, char *out, int size) {
    int have = 0;
    while (have < size - 1) {
        ssize_t n = pread(fd, out + have, size - 1 - have, have);
        if (n <= 0) break;
        have += int(n);
    }
    out[have] = 0;
    return have;
}

} // namespace

int instance_record_parse(const char *text, InstanceRecord *r) {
    *r = InstanceRecord{};
    const char *nl = std::strchr(text, '\n');
    int len = nl ? int(nl - text) : int(std::strlen(text));
    // The signature must have 1 to 15 characters, so that it fits its 16 bytes with the
    // terminator.
    if (len == 0 || len >= int(sizeof r->signature)) return -1;
    std::memcpy(r->signature, text, len);
    r->signature[len] = 0;
    // Here line points at the newline before the next entry, or is null after the last one, which
    // ends the loop. Unknown keys and lines without '=' are passed over, and missing keys keep
    // their defaults.
    for (const char *line = nl; line && *line;) {
        line++;
        const char *end = std::strchr(line, '\n');
        int n = end ? int(end - line) : int(std::strlen(line));
        char buf[320];
        // An entry of 320 characters or more is skipped whole, not cut.
        if (n < int(sizeof buf)) {
            std::memcpy(buf, line, n);
            buf[n] = 0;
            // Only the first '=' splits the entry, so a value may itself contain one.
            char *eq = std::strchr(buf, '=');
            if (eq) {
                *eq = 0;
                const char *v = eq + 1;
                // Base 0 accepts the 0x prefix that instance_record_format writes: "reply=0x0010"
                // gives 16. Numbers written in decimal are read as decimal.
                if (!std::strcmp(buf, "reply"))
                    r->reply = uint16_t(std::strtoul(v, nullptr, 0));
                else if (!std::strcmp(buf, "resident"))
                    r->resident = std::atoi(v);
                else if (!std::strcmp(buf, "pid"))
                    r->pid = std::strtol(v, nullptr, 10);
                else if (!std::strcmp(buf, "interrupt"))
                    r->service_interrupt = int(std::strtol(v, nullptr, 0));
                else if (!std::strcmp(buf, "port"))
                    r->port_base = unsigned(std::strtoul(v, nullptr, 0));
                else if (!std::strcmp(buf, "buffer"))
                    r->buffer_size = unsigned(std::strtoul(v, nullptr, 10));
                else if (!std::strcmp(buf, "adapter"))
                    std::snprintf(r->adapter, sizeof r->adapter, "%s", v);
                else if (!std::strcmp(buf, "warning"))
                    std::snprintf(r->warning, sizeof r->warning, "%s", v);
                else if (!std::strcmp(buf, "counters"))
                    std::snprintf(r->counters, sizeof r->counters, "%s", v);
            }
        }
        line = end;
    }
    return 0;
}

int instance_record_format(const InstanceRecord &r, char *out, int size) {
    int n = std::snprintf(out, size,
                          "%s\nreply=0x%04x\nresident=%d\npid=%ld\ninterrupt=0x%02x\n"
                          "port=0x%04x\nbuffer=%u\nadapter=%s\nwarning=%s\ncounters=%s\n",
                          r.signature, r.reply, r.resident, r.pid, r.service_interrupt, r.port_base,
                          r.buffer_size, r.adapter, r.warning, r.counters);
    // snprintf returns the length the whole text needs, so a result of size or more means it was
    // cut: 1024 characters do not fit a buffer of 1024.
    return n >= 0 && n < size ? n : -1;
}

int instance_lock_take(const char *path, char *err, int err_size) {
    // Each pass opens the path afresh, since a lock won on a removed file is worth nothing; after
    // ten such passes the call gives up with -1.
    for (int attempt = 0; attempt < 10; attempt++) {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
        int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            std::snprintf(err, err_size, "vstldrv: cannot open %s: %s", path, std::strerror(errno));
            return -1;
        }
        int locked = flock(fd, LOCK_EX | LOCK_NB);
        // A probe (--status, --stop) holds a shared lock for a moment only: look again
        // before deciding that a copy runs.
        for (int again = 0; locked != 0 && errno == EWOULDBLOCK && again < 3; again++) {
            // Three waits of 5 ms add at most about 15 ms before another copy is reported.
            usleep(5000);
            locked = flock(fd, LOCK_EX | LOCK_NB);
        }
        if (locked != 0) {
            // close may change errno, so it is saved first.
            int e = errno;
            close(fd);
            if (e == EWOULDBLOCK) return 1;
            std::snprintf(err, err_size, "vstldrv: cannot lock %s: %s", path, std::strerror(e));
            return -1;
        }
        // A copy that was ending may have removed the file between our open and our lock;
        // then the lock is on a dead file and we try again on the new one.
        struct stat held, named;
        // Device and inode together identify a file, so equal pairs mean the name still leads to
        // the locked file.
        if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            lock_fd = fd;
            std::snprintf(lock_path, sizeof lock_path, "%s", path);
            // Drops the record of an earlier copy, so that a probe does not take it for this
            // one's.
            if (ftruncate(fd, 0) != 0) {
            }
            return 0;
        }
        close(fd);
    }
    std::snprintf(err, err_size, "vstldrv: cannot hold the lock on %s", path);
    return -1;
}

int instance_record_write(const InstanceRecord &record) {
    if (lock_fd < 0) return -1;
    char text[1024];
    int n = instance_record_format(record, text, sizeof text);
    // Formatting comes first, so a record that does not fit leaves the old text in place.
    // Truncating before the write keeps the tail of a longer old record from following a shorter
    // new one.
    if (n < 0 || ftruncate(lock_fd, 0) != 0) return -1;
    return pwrite(lock_fd, text, n, 0) == n ? 0 : -1;
}

int instance_probe(const char *path, InstanceRecord *record) {
    *record = InstanceRecord{};
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the regular file
    // test below then turns it away.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    // Only a lock file that this user's copy made is believed.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        return -1;
    }
    int held = 0;
    // A shared lock is refused while a copy holds its exclusive one. If it is granted, no copy
    // runs, and it is dropped at once so a starting copy is not held up.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
    } else {
        flock(fd, LOCK_UN);
    }
    if (held) {
        char text[1024];
        read_text(fd, text, sizeof text);
        // The result is not needed: text without a signature, as from a copy still starting,
        // leaves the record at its defaults.
        instance_record_parse(text, record);
    }
    close(fd);
    return held;
}

void instance_lock_release() {
    if (lock_fd < 0) return;
    // The file may have been removed under us (its directory deleted) and another copy's
    // made in its place: that one is not ours to remove.
    struct stat held, named;
    if (fstat(lock_fd, &held) == 0 && lstat(lock_path, &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
        unlink(lock_path);
    close(lock_fd);
    lock_fd = -1;
}
