// The client's side of the link: connecting to the driver of a service interrupt, running
// calls with a bounded wait, and a key signal while a block capture runs. Any failure (no
// socket, refused, end of file, broken pipe, timeout, a reply that does not fit) closes the
// connection and is reported as -1; no signal ever ends the caller (MSG_NOSIGNAL).
#pragma once

#include "platform/link/link_protocol.h"

struct LinkConnection {
    int fd = -1;
    int key_fd = -1;             // second connection, opened on the first key signal
    int receive_timeout_ms = -1; // what the socket's receive timeout is set to
    char path[108] = "";
    uint8_t *staging = nullptr; // reply bytes as they arrive
};

constexpr int link_call_timeout_ms = 2000; // any call but a block capture

// Connects to the socket at path and checks that the driver runs as this user or root.
// wait 0: fails at once where the connect would wait for the driver to accept (its queue
// full, as a stopped driver's fills). 0, or -1 (then c stays closed).
int link_open(LinkConnection *c, const char *socket_path, int wait = 1);

// Sends the calls as one request and waits for the reply, filling each call's results and
// copying its written bytes to its dest (never more than its dest_size). Without key_peek
// the wait is bounded by timeout_ms. With key_peek (a block capture) the wait has no bound
// until key_peek reports a key: then the driver is signalled, again every 20 ms while the
// key waits, and the reply must follow within timeout_ms of the first signal (the caller
// allows for the capture that still follows the trigger wait). 0, or -1 (then closed).
int link_run(LinkConnection *c, LinkCall *calls, int count, int timeout_ms, int (*key_peek)());

// A driver that closed the connection as idle before it read a request has not run it: the
// request is sent again on a fresh connection.

// Asks the driver on the socket at path to end (the driver checks that the asker is of its
// own user or root). Sets *driver_pid to the serving process. 0 once the driver has taken
// the request, -1 when it cannot be reached or refuses.
int link_request_stop(const char *socket_path, long *driver_pid);

// The process serving the other end of an open connection, as the kernel reports it; -1.
long link_peer_pid(const LinkConnection *c);

// Sends one key signal. 0, or -1.
int link_signal_key(LinkConnection *c);

void link_close(LinkConnection *c);

// The transport seam of the instrument's driver calls: one connection per process, to the
// driver of a service interrupt. Tests put an in-process service behind it.
struct LinkOps {
    // Connects to the driver on service_interrupt (0x78..0x7f). 0, or -1 when no driver
    // socket exists or it refuses the connection.
    int (*open)(int service_interrupt);
    // Runs the calls as one request (see link_run; key_peek only for a block capture).
    // 0, or -1 when the link has failed, after which it is closed.
    int (*run)(LinkCall *calls, int count, int timeout_ms, int (*key_peek)());
    void (*close)();
    // As open, but never waits for a driver that does not accept (one that is stopped):
    // for looking again for a driver that was lost. Null: open serves.
    int (*probe)(int service_interrupt) = nullptr;
};

extern const LinkOps socket_link;
