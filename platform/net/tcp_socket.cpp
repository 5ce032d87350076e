/*
 * Opens a listening TCP socket, accepts connections and moves bytes over them without blocking.
 * Handles come from tcp_listen and tcp_accept, go to the receive, send and peek functions, and end
 * in tcp_close; the only state is the kernel's own. Calls interrupted by a signal are retried when
 * they receive, peek or send, and a socket that is not ready is told apart from one that failed.
 */
#include "platform/net/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The address as a socket address: IPv4 first, then IPv6. 0, or -1 when it is neither.
int socket_address(const char *address, int port, sockaddr_storage *out, socklen_t *length) {
    std::memset(out, 0, sizeof *out);
    auto *v4 = reinterpret_cast<sockaddr_in *>(out);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        *length = sizeof *v4;
        return 0;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
    if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        *length = sizeof *v6;
        return 0;
    }
    return -1;
}

} // namespace

int tcp_listen(const char *address, int port, char *err, int err_size) {
    sockaddr_storage where;
    socklen_t length = 0;
    // Checked before the cast to 16 bits, which would turn 65536 into 0 and so ask for any free
    // port.
    if (port < 0 || port > 65535) {
        std::snprintf(err, size_t(err_size), "not a port: %d", port);
        return -1;
    }
    if (socket_address(address, port, &where, &length) != 0) {
        // A host name, or "ADDR:PORT", is what is most often given here.
        std::snprintf(err, size_t(err_size),
                      "%s: not a numeric IPv4 or IPv6 address (the port is given by --scpi=PORT)",
                      address);
        return -1;
    }
    int fd = socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::snprintf(err, size_t(err_size), "no socket: %s", std::strerror(errno));
        return -1;
    }
    int on = 1;
    // Lets a restarted program bind the port while connections of its previous run linger in
    // TIME_WAIT; bind would otherwise fail with EADDRINUSE.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Room for a burst of connections made between two turns of the loop: beyond it the
    // kernel drops their first handshake, and a client retries only a second later.
    if (bind(fd, reinterpret_cast<sockaddr *>(&where), length) != 0 || listen(fd, 16) != 0) {
        // The message is built before close, which may overwrite errno.
        std::snprintf(err, size_t(err_size), "cannot listen on %s port %d: %s", address, port,
                      std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int tcp_local_port(int listener) {
    sockaddr_storage where;
    socklen_t length = sizeof where;
    if (getsockname(listener, reinterpret_cast<sockaddr *>(&where), &length) != 0) return -1;
    if (where.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&where)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&where)->sin6_port);
}

int tcp_accept(int listener) {
    // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it is asked
    // for again here.
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    // Replies are small and each one ends a request: send them at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Turns recv's results around: its 0, the peer's end of stream, becomes -1, and its would-block
// error becomes 0. n must be above 0, since recv also returns 0 for an empty buffer.
long tcp_receive(int handle, char *dest, long n) {
    for (;;) {
        ssize_t got = recv(handle, dest, size_t(n), 0);
        if (got > 0) return long(got);
        if (got == 0) return -1;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// Peeks at one byte, so the end of stream shows only once the bytes before it have been read: a
// peer that sent a command and then closed counts as open until that command is taken.
int tcp_peer_state(int handle) {
    for (;;) {
        char c;
        ssize_t got = recv(handle, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return tcp_peer_open;
        if (got == 0) return tcp_peer_done_sending;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? tcp_peer_open : tcp_peer_failed;
    }
}

// A short count is normal when the send buffer is nearly full; the caller must keep the rest and
// send it later.
long tcp_send(int handle, const char *src, long n) {
    for (;;) {
        ssize_t put = send(handle, src, size_t(n), MSG_NOSIGNAL);
        if (put >= 0) return long(put);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// poll skips a negative handle, and an interrupted or failed poll counts as nothing readable. At
// most the first 16 handles are looked at.
int tcp_any_readable(const int *handles, int count) {
    pollfd fds[16];
    if (count > 16) count = 16;
    for (int i = 0; i < count; ++i) fds[i] = {handles[i], POLLIN, 0};
    if (poll(fds, nfds_t(count), 0) <= 0) return 0;
    for (int i = 0; i < count; ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) return 1;
    return 0;
}

int tcp_input_waiting(int handle) {
    for (;;) {
        char c;
        ssize_t got = recv(handle, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return 1;
        if (got < 0 && errno == EINTR) continue;
        return 0;
    }
}

void tcp_close(int handle) {
    if (handle >= 0) close(handle);
}
