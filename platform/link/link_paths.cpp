/*
 * Builds the paths of the runtime directory, the per-interrupt sockets and the lock file, and
 * checks the directory before use. The socket and lock paths both start from link_dir_path, so
 * processes with the same user id and XDG_RUNTIME_DIR arrive at the same names. link_dir_create
 * makes or repairs the directory, while link_dir_check only looks and changes nothing.
 */
#include "platform/link/link_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns an snprintf result into 0 or -1; a cut path counts as failure, since it would name a
// different file.
int fits(int n, int size) {
    return n >= 0 && n < size ? 0 : -1;
}

} // namespace

int link_dir_path(char *out, int size) {
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    int n;
    // An empty variable counts as unset. User 1000 then gets /tmp/vstldrv-1000.
    if (xdg && xdg[0])
        n = std::snprintf(out, size, "%s/vstldrv", xdg);
    else
        n = std::snprintf(out, size, "/tmp/vstldrv-%u", unsigned(getuid()));
    return fits(n, size);
}

int link_dir_create(char *err, int err_size) {
    char dir[256];
    if (link_dir_path(dir, sizeof dir) != 0) {
        std::snprintf(err, err_size, "vstldrv: runtime directory path too long");
        return -1;
    }
    // An existing entry is accepted here only for now; the lstat below decides whether it is
    // usable.
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
        std::snprintf(err, err_size, "vstldrv: cannot create %s: %s", dir, std::strerror(errno));
        return -1;
    }
    // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it points to a
    // directory.
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        // Someone else's directory or a link planted in /tmp: never serve from it.
        std::snprintf(err, err_size, "vstldrv: %s is not a directory of this user", dir);
        return -1;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(dir, 0700) != 0) {
        std::snprintf(err, err_size, "vstldrv: cannot set mode 0700 on %s", dir);
        return -1;
    }
    return 0;
}

int link_dir_check(char *err, int err_size) {
    char dir[256];
    if (link_dir_path(dir, sizeof dir) != 0) {
        std::snprintf(err, err_size, "vstldrv: runtime directory path too long");
        return -1;
    }
    struct stat st;
    if (lstat(dir, &st) != 0) {
        // A missing directory is no error: 1 is returned and err is left untouched.
        if (errno == ENOENT) return 1;
        std::snprintf(err, err_size, "vstldrv: cannot look at %s: %s", dir, std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        std::snprintf(err, err_size, "vstldrv: %s is not a directory of this user", dir);
        return -1;
    }
    // A running copy keeps it at 0700; with more, someone else may have put files there.
    if ((st.st_mode & 0077) != 0) {
        std::snprintf(err, err_size, "vstldrv: %s is open to other users (mode %04o)", dir,
                      unsigned(st.st_mode & 07777));
        return -1;
    }
    return 0;
}

int link_socket_path(int service_interrupt, char *out, int size) {
    char dir[256];
    if (link_dir_path(dir, sizeof dir) != 0) return -1;
    // The mask keeps the number to two hex digits, so interrupt 0x78 gives the name int78.
    return fits(std::snprintf(out, size, "%s/int%02x", dir, service_interrupt & 0xFF), size);
}

int link_lock_path(char *out, int size) {
    char dir[256];
    if (link_dir_path(dir, sizeof dir) != 0) return -1;
    return fits(std::snprintf(out, size, "%s/vstldrv.lock", dir), size);
}
