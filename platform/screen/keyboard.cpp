#include "platform/screen/keyboard.h"

#include "platform/system/clock.h"
#include "platform/system/process_signals.h"

#include <cerrno>
#include <poll.h>
#include <time.h>

const KeyOps *key_ops = nullptr;

namespace {
WaitAlso also[wait_also_limit];
int also_count = 0;
} // namespace

void key_wait_also(const WaitAlso *list, int count) {
    also_count = 0;
    for (int i = 0; i < count && also_count < wait_also_limit; ++i)
        if (list[i].fd >= 0) also[also_count++] = list[i];
}

int key_poll_until(int fd, int64_t until_ns) {
    pollfd fds[wait_also_limit + 2];
    int n = 0;
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    for (int i = 0; i < also_count; ++i)
        fds[n++] = {also[i].fd, short(also[i].for_writing ? POLLOUT : POLLIN), 0};
    // A stop signal ends a wait on descriptors too (the key source then sees
    // stop_requested); a plain sleep is short and stays on the clock, a test's fake one too.
    if (n > 0 && stop_signal_fd() >= 0) fds[n++] = {stop_signal_fd(), POLLIN, 0};
    int64_t left = until_ns - monotonic_ns();
    if (left < 0) left = 0;
    if (n == 0) {
        sleep_until_ns(until_ns);
        return 0;
    }
    timespec t = {time_t(left / 1000000000), long(left % 1000000000)};
    int r = ppoll(fds, nfds_t(n), &t, nullptr);
    if (r <= 0) return 0; // the deadline, or a signal: the caller looks again
    if (fd >= 0 && fds[0].revents) return 1;
    return 2;
}
