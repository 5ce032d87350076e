// The driver's side of the link: a Unix socket that serves many clients, one thread each.
// Requests are read whole before the service runs them, and replies are written after it
// returns, so no socket wait ever happens inside the service. Peers of other users are
// refused; a bad request gets an error reply and its connection is closed. No client can
// hold the server: a request must arrive whole in time, idle connections are closed (the
// longest idle first when every slot is taken), and a refused connection gets a notice.
#pragma once

#include "platform/link/link_protocol.h"

struct LinkService {
    // Runs count calls as one request. Each call's dest points to dest_size bytes of reply
    // space; the service sets ax, bx, dx and written (at most dest_size). Called from
    // several client threads at once: the service serialises them itself.
    void (*run_batch)(LinkCall *calls, int count);
    // A client saw a key while it waits for a reply (ends a block capture's trigger wait).
    void (*key)();
    // A client of this user (or root) asked the driver to end, or the socket was taken
    // from under the server (its directory deleted): the service should end. May be null.
    void (*stop)();
};

constexpr int link_max_clients = 64;
// Slots kept for a single request each (a --status or --stop) when every other slot runs
// a request; such a connection is closed after its reply.
constexpr int link_reserve_clients = 2;
// A request whose first bytes came must be whole within this; otherwise an error reply
// and the connection is closed.
constexpr int link_request_arrival_ms = 2000;
// A connection that sends no request for this long is closed with an idle notice.
constexpr int link_idle_close_ms = 60000;

// Binds the socket (replacing a stale one), mode 0600, and starts serving. 0, or -1 with a
// message in err. While it serves, the server looks every second that the socket is still
// its own and asks the service to stop when it is not.
int link_server_start(const char *socket_path, const LinkService *service, char *err, int err_size);

// Stops accepting, ends every connection (asking the service to end a running capture with
// key while it waits for them) and removes the socket.
void link_server_stop();

// Moves the calling service thread, once, off the processor it runs on and keeps it on the
// one it lands on. A client's wake-up puts the service thread on the client's own processor;
// a long busy capture there (at real-time priority) would keep the waiting client, and so
// its key watch, from running. A capture moved from processor to processor at every sweep
// runs slow on each new one (a virtual machine's idle processor is woken by its host), and
// misses deadline after deadline: it settles once. Does nothing on a single processor.
void link_cpu_settle_aside();

// Connections open now, and descriptors held for them (for tests).
int link_server_connections();
int link_server_descriptors();

// 1 when the client whose request this thread is running has closed its end (a process that
// died in the middle of a block capture). Cheap to call often: it looks at most every 10 ms.
int link_current_peer_gone();

// The process of the client whose request this thread is running (0 outside a request, or
// where the kernel could not name it).
int link_current_peer_pid();

// 1 while process pid runs (one that has ended counts as gone, even before its parent has
// collected it).
int link_process_alive(int pid);
