// TCP for the instrument's control port: a listening socket and its connections, all
// non-blocking, so that the main loop never waits on the network.
#pragma once

// Listens on a numeric IPv4 or IPv6 address and port (0: any free port). The listener's
// handle, or -1 with a message in err.
int tcp_listen(const char *address, int port, char *err, int err_size);

// The port a listener is bound to, or -1.
int tcp_local_port(int listener);

// A waiting connection, made non-blocking with Nagle's delay off; its handle, or -1 when
// none waits.
int tcp_accept(int listener);

// What has arrived, at most n bytes: the count, 0 when nothing waits, -1 when the peer has
// closed or the connection failed.
long tcp_receive(int handle, char *dest, long n);

// What is known of the peer without reading its input (left waiting) and without waiting:
// it may still send, it has finished sending (closed, or only shut its sending side and still
// reads), or the connection failed (reset: nothing more goes either way).
constexpr int tcp_peer_open = 0, tcp_peer_done_sending = 1, tcp_peer_failed = 2;
int tcp_peer_state(int handle);

// As much of n bytes as the connection takes now: the count (0 when it takes none), or -1
// when the connection failed. Never raises SIGPIPE.
long tcp_send(int handle, const char *src, long n);

// 1 when any of the handles has input (or a connection) waiting, else 0. Never waits.
// A connection whose peer has closed counts as readable too: its end waits to be read.
int tcp_any_readable(const int *handles, int count);

// 1 when bytes have arrived on the connection and wait to be read, else 0: a peer that has
// closed (or a connection that failed) has nothing waiting, though poll finds it readable.
// Reads nothing. Never waits.
int tcp_input_waiting(int handle);

void tcp_close(int handle);
