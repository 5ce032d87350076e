/*
 * Starts programs as child processes, bounds how long they may run and reads back what they leave.
 * The blocking run and the background starts share one fork-and-exec helper that sets the child's
 * directory, environment and output. A background start hands back a pid, which the caller later
 * passes to one of the two waiting calls to be reaped, or killed once its time is up. Waiting is
 * done by polling, since waitpid has no timeout.
 */
#include "run_programs.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

std::string make_temp_dir() {
    char tmpl[] = "/tmp/vistrel-test-XXXXXX";
    char *d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string("/tmp");
}

namespace {

pid_t spawn(const std::vector<std::string> &argv, const std::string &dir,
            const std::string &runtime, int out_fd, const std::string &display = "",
            long file_limit = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (file_limit >= 0) {
        // The limit survives execv. A write past it raises SIGXFSZ, or fails with EFBIG if the
        // program ignores that signal; output sent to a log file counts too.
        rlimit limit = {rlim_t(file_limit), rlim_t(file_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 reaches the
    // waiter as the exit status.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    if (out_fd >= 0) {
        dup2(out_fd, 1);
        dup2(out_fd, 2);
    }
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

} // namespace

RunResult run_program(const std::vector<std::string> &argv, const std::string &dir,
                      const std::string &runtime, int timeout_ms) {
    int fds[2];
    RunResult result;
    if (pipe(fds) != 0) return result;
    pid_t pid = spawn(argv, dir, runtime, fds[1]);
    close(fds[1]);
    // A blocking read on a silent program would keep the loop from reaching its deadline check.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    bool done = false;
    char buf[4096];
    while (!done) {
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, size_t(n));
        // Output can arrive between the last read and the exit, so the pipe is drained once more
        // after the child is reaped.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, size_t(n));
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (std::chrono::steady_clock::now() > deadline) {
            // On a timeout the status keeps its initial -1, and the output gathered so far is
            // still returned.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            done = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    close(fds[0]);
    return result;
}

int start_program(const std::vector<std::string> &argv, const std::string &dir,
                  const std::string &runtime, const std::string &display, const std::string &log) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = spawn(argv, dir, runtime, fd, display);
    if (fd >= 0) close(fd);
    return pid;
}

int start_program_limited(const std::vector<std::string> &argv, const std::string &dir,
                          const std::string &runtime, const std::string &log, long file_limit) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = spawn(argv, dir, runtime, fd, "", file_limit);
    if (fd >= 0) close(fd);
    return pid;
}

// Polls every 10 ms, so 5000 allows 500 tries. Death by a signal also gives -1. The pid is reaped
// here, so wait for it only once.
int wait_program(int pid, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

int start_driver(const std::vector<std::string> &extra, const std::string &runtime) {
    std::vector<std::string> argv = {VSTLDRV_BIN, "--foreground", "--sim"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string log = runtime + "/driver.log";
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = spawn(argv, runtime, runtime, fd);
    if (fd >= 0) close(fd);
    // Readiness is this path appearing, within about 5 s, so runtime must not hold one from an
    // earlier run.
    std::string socket = runtime + "/vstldrv/int78";
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (stat(socket.c_str(), &st) == 0) return pid;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop_driver(pid);
    return -1;
}

void stop_driver(int pid) {
    // A failed start gives -1, and kill(-1) would signal every process the user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The stream is flushed and closed on return, so a program started next can read the text.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool read_png(const std::string &path, Image *image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    // Set before the size is computed, which depends on it: 640 by 480 at three bytes a pixel
    // needs 921600 bytes.
    png.format = PNG_FORMAT_RGB;
    image->width = int(png.width);
    image->height = int(png.height);
    image->rgb.resize(PNG_IMAGE_SIZE(png));
    bool ok = png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}
