#include "platform/system/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

int system_open(const char *name, int mode) {
    // A directory, a FIFO or a device is no log or configuration file. It is refused before
    // it is opened (a FIFO would block the open until a peer came), and the open itself does
    // not block, in case the name changes in between; O_TRUNC waits until it is known to be
    // a regular file.
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return -1;
    int flags = O_RDONLY;
    if (mode == file_write) flags = O_WRONLY | O_CREAT;
    if (mode == file_append) flags = O_WRONLY | O_CREAT | O_APPEND;
    if (mode == file_create) flags = O_WRONLY | O_CREAT | O_EXCL;
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (mode == file_write && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long system_read(int handle, char *dest, long n) {
    for (;;) {
        ssize_t got = ::read(handle, dest, size_t(n));
        if (got >= 0) return long(got);
        if (errno != EINTR) return -1;
    }
}

long system_write(int handle, const char *src, long n) {
    long done = 0;
    while (done < n) {
        ssize_t put = ::write(handle, src + done, size_t(n - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) return -1;
        done += long(put);
    }
    return n;
}

long system_size(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return -1;
    return long(st.st_size);
}

int system_truncate(int handle, long size) {
    return ftruncate(handle, off_t(size)) == 0 ? 0 : -1;
}

int system_sync(int handle) {
    return fsync(handle) == 0 ? 0 : -1;
}

int system_close(int handle) {
    return ::close(handle) == 0 ? 0 : -1;
}

int system_rename(const char *from, const char *to) {
    // Only a regular file is replaced: a FIFO or a device under the name stays.
    struct stat st;
    if (stat(to, &st) == 0 && !S_ISREG(st.st_mode)) return -1;
    return ::rename(from, to) == 0 ? 0 : -1;
}

int system_rename_new(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // A filesystem without that rename: a second name is made only where none exists.
    if (::link(from, to) == 0) return ::unlink(from) == 0 ? 0 : -1;
    if (errno != EPERM && errno != ENOTSUP) return -1;
    // Nor links (FAT): a look first, then the plain rename.
    struct stat st;
    if (lstat(to, &st) == 0 || errno != ENOENT) return -1;
    return ::rename(from, to) == 0 ? 0 : -1;
}

int system_hold(int handle) {
    // A record takes milliseconds to write: a hold that lasts longer is a stuck program's,
    // and the instrument goes on rather than wait for it.
    for (int tries = 0; tries < 1000; ++tries) {
        if (flock(handle, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return -1;
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return -1;
}

int system_release(int handle) {
    return flock(handle, LOCK_UN) == 0 ? 0 : -1;
}

int system_remove(const char *name) {
    return ::unlink(name) == 0 ? 0 : -1;
}

int system_is_file(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int system_still_named(int handle, const char *name) {
    struct stat open_file, named;
    if (fstat(handle, &open_file) != 0 || stat(name, &named) != 0) return 0;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino ? 1 : 0;
}

int system_list(const char *pattern, void (*each)(const char *name, void *ctx), void *ctx) {
    const char *file = path_file_part(pattern);
    std::string dir(pattern, size_t(file - pattern));
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        if (!name_matches(file, e->d_name)) continue;
        if (!system_is_file((dir + e->d_name).c_str())) continue;
        each(e->d_name, ctx);
    }
    closedir(d);
    return 0;
}

} // namespace

int name_matches(const char *pattern, const char *name) {
    for (; *pattern; ++pattern, ++name) {
        if (*name == '\0') return 0;
        if (*pattern != '?' && *pattern != *name) return 0;
    }
    return *name == '\0' ? 1 : 0;
}

const char *path_file_part(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int system_seek(int handle, long offset) {
    return offset >= 0 && lseek(handle, off_t(offset), SEEK_SET) == off_t(offset) ? 0 : -1;
}

int system_link_target(const char *name, char *dest, long size) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (path.size() + 1 > size_t(size)) return -1;
            std::memcpy(dest, path.c_str(), path.size() + 1);
            return 0;
        }
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return -1;
        target[n] = '\0';
        // A relative target is relative to the directory that holds the link.
        if (target[0] == '/')
            path = target;
        else
            path = std::string(path.c_str(), size_t(path_file_part(path.c_str()) - path.c_str())) +
                   target;
    }
    return -1; // a loop of links
}

const FileOps system_files = {system_open,       system_read,    system_write,       system_size,
                              system_truncate,   system_sync,    system_close,       system_rename,
                              system_remove,     system_is_file, system_still_named, system_list,
                              system_rename_new, system_hold,    system_release,     system_seek,
                              system_link_target};
const FileOps *file_ops = &system_files;
