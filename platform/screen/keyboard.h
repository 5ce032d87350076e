// The keyboard seam: PC key codes, extended keys as 0 followed by the scan code. Chosen once
// at start (window, headless key script, or a test's fake).
#pragma once

#include <cstdint>

struct KeyOps {
    // 1 when a key is waiting. Waits at most 1 ms when none is, so an idle loop sleeps.
    int (*waiting)();
    // The next key code 0..255, waiting for one if needed; a 0 is followed by a scan code.
    int (*read)();
    // 1 when a key is waiting, without waiting at all (used while the driver captures).
    int (*peek)();
    // 1 when a key is waiting; else waits, in one wait, until one comes or the monotonic
    // clock reaches until_ns, and says whether one came. Absent: waiting() serves.
    int (*wait_until)(int64_t until_ns) = nullptr;
};

extern const KeyOps *key_ops;

// Descriptors that also end a key wait (wait_until, waiting) as soon as one is ready: a
// control port's sockets, so that their clients are served at once without the loop turning
// every millisecond. for_writing: ready to write (a reply still going out), else to read.
// Kept until set again; count 0 for none. The wait still answers only whether a key came.
struct WaitAlso {
    int fd = -1;
    int for_writing = 0;
};
constexpr int wait_also_limit = 16;
void key_wait_also(const WaitAlso *list, int count);

// For the key sources: waits until one of the descriptors above, or fd (-1: none) for reading,
// is ready or the monotonic clock reaches until_ns, in one ppoll. 1 when fd is ready, 2 when
// only one of the others is, 0 at the deadline.
int key_poll_until(int fd, int64_t until_ns);

// The key routines the program calls: they serve the keys set aside (below) first, then the
// source chosen above.
int key_waiting();
int key_wait_until(int64_t until_ns);
int read_key(); // Esc without a source
int key_peek();

// Looks through the keys waiting in the source, without waiting, for one whose code (or its
// upper-case letter) is one of codes[0..count-1]: 1 when one was, taken out. The keys before
// it are set aside and come back first, in the order typed, so a long operation can watch
// for its cancel key while the other keys typed during it keep their turn after it. Stops
// at the first match, or when the keys set aside fill their room (64 codes).
int key_take_waiting(const int *codes, int count);

// Scan codes of the extended keys the instrument uses.
constexpr int scan_up = 72, scan_down = 80, scan_left = 75, scan_right = 77;
constexpr int scan_pgup = 73, scan_pgdn = 81, scan_del = 83, scan_home = 71, scan_end = 79;
constexpr int key_esc = 27, key_enter = 13, key_backspace = 8;
