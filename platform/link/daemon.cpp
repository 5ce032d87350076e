/*
 * Turns the process into a background daemon and manages its end. daemon_detach forks and leaves
 * the starter blocked on a pipe until the child's daemon_ready writes one byte or the child ends.
 * Stop signals are blocked in all threads and taken synchronously by daemon_wait_stop, so no
 * handler code runs. daemon_close_inherited closes everything from descriptor 3 up, so it has to
 * run before the ready pipe or the instance lock is opened.
 */
#include "platform/link/daemon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Write end of the ready pipe, set only in the background process; back at -1 after daemon_ready,
// so a second call does nothing.
int ready_fd = -1;

// Blocking and waiting share this set: a signal that was waited for but not blocked could end the
// process by its default action.
sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void daemon_block_stop_signals() {
    sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int daemon_detach() {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(fds[0]);
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        ready_fd = fds[1];
        setsid();
        return 0;
    }
    // With its own copy of the write end open, the starter would not see end of file when the
    // child dies early.
    close(fds[1]);
    char byte = 0;
    ssize_t n;
    do {
        n = read(fds[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && byte == 'R') std::_Exit(0);
    int status = 0;
    // A child that exits with 3 before it is ready makes the starter exit with 3; exit status 0 or
    // death by a signal gives 1.
    if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::_Exit(WEXITSTATUS(status));
    std::_Exit(1);
}

void daemon_ready() {
    if (ready_fd < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // If descriptors 0 to 2 were closed at start, open may have returned one of them, which
        // must then stay open.
        if (null_fd > 2) close(null_fd);
    }
    char byte = 'R';
    if (write(ready_fd, &byte, 1) != 1) {
    }
    close(ready_fd);
    ready_fd = -1;
}

int daemon_wait_stop() {
    sigset_t set = stop_set();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

namespace {

// 1 when process pid runs a program named vstldrv with this user's real user id.
int is_our_driver(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE *f = std::fopen(path, "re");
    if (!f) return 0;
    char line[256];
    long uid = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Uid: %ld", &uid) == 1) break;
    std::fclose(f);
    if (uid != long(getuid())) return 0;
    std::snprintf(path, sizeof path, "/proc/%ld/exe", pid);
    char exe[4096];
    ssize_t n = readlink(path, exe, sizeof exe - 1);
    if (n <= 0) return 0;
    exe[n] = 0;
    const char deleted[] = " (deleted)"; // a program replaced while it runs
    size_t len = std::strlen(exe);
    if (len > sizeof deleted - 1 && !std::strcmp(exe + len - (sizeof deleted - 1), deleted))
        exe[len - (sizeof deleted - 1)] = 0;
    const char *name = std::strrchr(exe, '/');
    return std::strcmp(name ? name + 1 : exe, "vstldrv") == 0;
}

} // namespace

int daemon_send_stop(long pid) {
    // kill treats 0 and negative numbers as process groups, so only a single positive pid that
    // fits pid_t goes on.
    if (pid <= 0 || pid > 0x7FFFFFFF || !is_our_driver(pid)) return -1;
    return kill(pid_t(pid), SIGTERM) == 0 ? 0 : -1;
}

void daemon_stop_self() {
    kill(getpid(), SIGTERM);
}

void daemon_close_inherited() {
    if (close_range(3, ~0u, 0) == 0) return;
    long top = sysconf(_SC_OPEN_MAX);
    // sysconf gives -1 for no limit; the cap keeps the loop finite and short.
    if (top < 0 || top > 65536) top = 65536;
    for (long fd = 3; fd < top; fd++) close(int(fd));
}

long daemon_pid() {
    return long(getpid());
}
