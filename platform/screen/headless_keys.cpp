// Playing key scripts: keys queue up as PC codes, waits hold the queue back, shots are taken
// when the program next asks for a key after the items before them.
#include "platform/screen/headless_keys.h"

#include "platform/screen/key_script.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/screenshot.h"
#include "platform/system/clock.h"
#include "platform/system/process_signals.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

struct Player {
    std::string text;
    size_t pos = 0;
    int fd = -1; // the stream still being read, -1 when all text is here
    int codes[2] = {0, 0};
    int code_count = 0, code_next = 0;
    int64_t wait_until = 0; // 0: no wait pending
    bool finished = false;  // the script is over: Esc from now on
} player;

constexpr int64_t ms_ns = 1000000;

void take_input();

// Lets the script's wait pass in slices, so that a stop signal ends it early.
void sleep_unless_stopped(int64_t until_ns) {
    constexpr int64_t slice_ns = 50 * 1000000;
    for (int64_t now = monotonic_ns(); now < until_ns && !stop_requested(); now = monotonic_ns())
        sleep_until_ns(until_ns - now > slice_ns ? now + slice_ns : until_ns);
}

// Reads what fd has, waiting up to timeout_ms for it (or a stop signal); at end of input
// stops reading.
void read_more(int timeout_ms) {
    if (player.fd < 0) return;
    pollfd p[2] = {{player.fd, POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
    int r = poll(p, stop_signal_fd() >= 0 ? 2 : 1, timeout_ms);
    if (r < 0 && errno == EINTR) return;
    if (r == 0 || !p[0].revents) return;
    take_input();
}

void take_input() {
    char buf[512];
    ssize_t n = read(player.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        player.fd = -1;
        return;
    }
    player.text.append(buf, size_t(n));
}

// Moves through the script until a key is ready, a wait is pending or more text is needed.
// Returns true when a key (or the final Esc) is ready.
bool advance() {
    for (;;) {
        if (player.code_next < player.code_count) return true;
        if (player.finished) return true;
        // A stop signal: the rest of the script is dropped and Esc ends the program as
        // a user would, so that its screenshot and files are written.
        if (stop_requested()) {
            player.finished = true;
            return true;
        }
        if (player.wait_until) {
            if (monotonic_ns() < player.wait_until) return false;
            player.wait_until = 0;
        }
        KeyScriptItem item;
        char err[128];
        int r = key_script_next(player.text.data(), player.text.size(), &player.pos, &item, err,
                                sizeof err);
        if (r < 0) {
            std::fprintf(stderr, "key script: %s\n", err);
            continue;
        }
        if (r == 0) {
            if (player.fd >= 0) return false;
            if (player.pos < player.text.size())
                std::fprintf(stderr, "key script: unfinished item at its end\n");
            player.finished = true;
            return true;
        }
        switch (item.kind) {
        case script_key:
            player.codes[0] = item.codes[0];
            player.codes[1] = item.codes[1];
            player.code_count = item.code_count;
            player.code_next = 0;
            break;
        case script_wait:
            player.wait_until = monotonic_ns() + int64_t(item.wait_ms) * ms_ns;
            break;
        case script_shot:
            write_screenshot(item.file); // says why when it cannot
            break;
        }
    }
}

int headless_wait_until(int64_t until_ns) {
    if (advance()) return 1;
    // Nothing yet: let the time pass in the stream's poll or on the clock, never beyond the
    // script's own next wait.
    if (player.wait_until && player.wait_until < until_ns) until_ns = player.wait_until;
    // Other descriptors (a control port's) end the wait too.
    const int fd = player.fd >= 0 && !player.wait_until ? player.fd : -1;
    if (key_poll_until(fd, until_ns) == 1) take_input();
    return advance() ? 1 : 0;
}

int headless_waiting() {
    return headless_wait_until(monotonic_ns() + ms_ns);
}

int headless_read() {
    while (!advance()) {
        if (player.wait_until)
            sleep_unless_stopped(player.wait_until);
        else
            read_more(-1);
    }
    if (player.code_next < player.code_count) return player.codes[player.code_next++];
    return key_esc;
}

int headless_peek() {
    if (player.fd >= 0 && !player.wait_until) read_more(0);
    return advance() ? 1 : 0;
}

} // namespace

const KeyOps headless_key_ops = {headless_waiting, headless_read, headless_peek,
                                 headless_wait_until};

void headless_keys_from_text(const char *text, size_t len) {
    player = Player{};
    player.text.assign(text, len);
}

void headless_keys_from_fd(int fd) {
    player = Player{};
    player.fd = fd;
}
