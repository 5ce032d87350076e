#include "platform/system/process_signals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_seen = 0;
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    stop_seen = 1;
    // The first one asks; a second one, of either kind, ends the program.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &plain, nullptr);
    sigaction(SIGINT, &plain, nullptr);
    sigaction(SIGHUP, &plain, nullptr);
    const char byte = 1;
    // Full or failed: a byte already waits, or nothing waits on it.
    if (write(stop_pipe[1], &byte, 1) < 0) {
    }
}

} // namespace

void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void ignore_broken_pipe_signal() {
    std::signal(SIGPIPE, SIG_IGN);
}

void take_stop_signals() {
    if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // The session that started it has ended (a closed terminal or ssh link): the same orderly
    // end, so that a record being written is finished and the exit screenshot is written.
    sigaction(SIGHUP, &action, nullptr);
}

int stop_requested() {
    return stop_seen ? 1 : 0;
}

int stop_signal_fd() {
    return stop_pipe[0];
}
