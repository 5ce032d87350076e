#include "platform/screen/keyboard.h"

#include "platform/system/clock.h"
#include "platform/system/process_signals.h"

#include <cctype>
#include <cerrno>
#include <poll.h>
#include <time.h>

const KeyOps *key_ops = nullptr;

namespace {
WaitAlso also[wait_also_limit];
int also_count = 0;

// Keys read from the source ahead of their turn, as the source gave them (an extended key as
// 0 and its scan code), oldest first.
constexpr int aside_limit = 64;
int aside[aside_limit];
int aside_head = 0, aside_count = 0;

int source_peek() {
    return key_ops ? key_ops->peek() : 0;
}
int source_read() {
    return key_ops ? key_ops->read() : 27;
}
} // namespace

int key_waiting() {
    if (aside_count) return 1;
    return key_ops ? key_ops->waiting() : 0;
}

int key_wait_until(int64_t until_ns) {
    if (aside_count) return 1;
    if (!key_ops) return 0;
    return key_ops->wait_until ? key_ops->wait_until(until_ns) : key_ops->waiting();
}

int read_key() {
    if (aside_count) {
        const int code = aside[aside_head];
        aside_head = (aside_head + 1) % aside_limit;
        --aside_count;
        return code;
    }
    return source_read();
}

int key_peek() {
    return aside_count ? 1 : source_peek();
}

int key_take_waiting(const int *codes, int count) {
    // Room for an extended key's two codes: a pair is never split.
    while (aside_count + 2 <= aside_limit && source_peek()) {
        const int code = source_read();
        if (code == 0) {
            const int scan = source_read();
            aside[(aside_head + aside_count++) % aside_limit] = 0;
            aside[(aside_head + aside_count++) % aside_limit] = scan;
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (code == codes[i] || std::toupper(code) == codes[i]) return 1;
        aside[(aside_head + aside_count++) % aside_limit] = code;
    }
    return 0;
}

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
