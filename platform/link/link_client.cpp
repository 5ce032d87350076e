#include "platform/link/link_client.h"

#include "platform/link/link_paths.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int staging_capacity =
    link_header_bytes + link_max_calls * link_reply_call_bytes + int(link_max_dest_total);

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// wait 0: a driver whose listen queue is full (one that is stopped and does not accept)
// fails the connect at once instead of holding the caller until it accepts again.
int connect_to(const char *path, int wait = 1) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return -1;
    std::strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (!wait && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        return -1;
    }
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != getuid() && cred.uid != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

int send_all(int fd, const uint8_t *p, int len) {
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        len -= int(n);
    }
    return 0;
}

int set_receive_timeout(LinkConnection *c, int ms) {
    if (c->receive_timeout_ms == ms) return 0;
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
    c->receive_timeout_ms = ms;
    return 0;
}

int fail(LinkConnection *c) {
    link_close(c);
    return -1;
}

} // namespace

int link_open(LinkConnection *c, const char *socket_path, int wait) {
    link_close(c);
    int fd = connect_to(socket_path, wait);
    if (fd < 0) return -1;
    c->staging = new uint8_t[staging_capacity];
    c->fd = fd;
    size_t length = std::strlen(socket_path);
    if (length > sizeof c->path - 1) length = sizeof c->path - 1;
    std::memcpy(c->path, socket_path, length);
    c->path[length] = 0;
    return 0;
}

void link_close(LinkConnection *c) {
    if (c->fd >= 0) close(c->fd);
    if (c->key_fd >= 0) close(c->key_fd);
    c->fd = c->key_fd = -1;
    c->receive_timeout_ms = -1;
    delete[] c->staging;
    c->staging = nullptr;
}

int link_signal_key(LinkConnection *c) {
    if (c->fd < 0) return -1;
    uint8_t msg[link_header_bytes];
    link_encode_key(msg, sizeof msg);
    // The key connection may have been closed by the driver as idle: one fresh try.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (c->key_fd < 0) c->key_fd = connect_to(c->path);
        if (c->key_fd >= 0 && send_all(c->key_fd, msg, sizeof msg) == 0) return 0;
        if (c->key_fd >= 0) close(c->key_fd);
        c->key_fd = -1;
    }
    return -1;
}

namespace {

// Connects again after the driver closed an idle connection. 0, or -1 (then closed).
int reconnect(LinkConnection *c) {
    close(c->fd);
    c->fd = connect_to(c->path);
    c->receive_timeout_ms = -1;
    return c->fd >= 0 ? 0 : fail(c);
}

// Sends the request and reads its reply into c->staging. 1 when the driver answered that
// it closed the connection before the request (as idle, or to make room), 0 with the
// whole reply, -1 on failure (then closed).
// 1 when the connection holds the driver's notice that it closed it as idle.
int closed_as_idle(const uint8_t *bytes, uint32_t have) {
    uint16_t status = 0;
    int got = 0;
    return have == link_header_bytes && link_decode_reply_header(bytes, &status, &got) == 0 &&
           got == 0 && status == link_status_idle;
}

int exchange(LinkConnection *c, const uint8_t *request, int len, LinkCall *calls, int count,
             int timeout_ms, int (*key_peek)()) {
    if (send_all(c->fd, request, len) != 0) {
        // The driver may have closed the connection already, with its notice waiting.
        ssize_t n = recv(c->fd, c->staging, link_header_bytes, MSG_DONTWAIT);
        return n > 0 && closed_as_idle(c->staging, uint32_t(n)) ? 1 : fail(c);
    }

    uint32_t expected = link_reply_bytes(calls, 0) + uint32_t(count) * link_reply_call_bytes;
    uint32_t have = 0;
    int header_done = 0;
    int64_t deadline = key_peek ? -1 : now_ms() + timeout_ms;
    int64_t last_key = -1;
    // The wait is the socket's receive timeout, so that a call costs one blocking receive;
    // while a capture runs the receive wakes every 5 ms to look at the keyboard.
    if (set_receive_timeout(c, key_peek ? 5 : timeout_ms) != 0) return fail(c);
    while (have < expected) {
        if (key_peek) {
            int64_t t = now_ms();
            // Watch the keyboard while the capture runs; the key itself stays queued.
            if (key_peek() && (last_key < 0 || t - last_key >= 20)) {
                link_signal_key(c);
                last_key = t;
                if (deadline < 0) deadline = t + timeout_ms;
            }
        }
        if (deadline >= 0 && now_ms() >= deadline) return fail(c);
        ssize_t n = recv(c->fd, c->staging + have, staging_capacity - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (key_peek) continue;
            return fail(c); // no answer within the timeout
        }
        // A notice and the end: the request was never run.
        if (n == 0 && closed_as_idle(c->staging, have)) return 1;
        if (n <= 0) return fail(c);
        have += uint32_t(n);
        if (!header_done && have >= link_header_bytes) {
            uint16_t status = 0;
            int got = 0;
            if (link_decode_reply_header(c->staging, &status, &got) != 0) return fail(c);
            if (status == link_status_idle && got == 0) {
                if (have > link_header_bytes) return fail(c);
                continue; // the end follows
            }
            if (status != link_status_ok || got != count) return fail(c);
        }
        if (!header_done && have >= expected) {
            // The result blocks are in: check them and learn how many data bytes follow.
            for (int i = 0; i < count; i++) {
                LinkCall r_call;
                link_decode_reply_call(c->staging, i, &r_call);
                if (r_call.written > calls[i].dest_size) return fail(c);
                expected += r_call.written;
            }
            header_done = 1;
        }
    }
    if (have != expected) return fail(c); // more than one reply: the stream is out of step
    return 0;
}

} // namespace

int link_run(LinkConnection *c, LinkCall *calls, int count, int timeout_ms, int (*key_peek)()) {
    if (c->fd < 0) return -1;
    for (int i = 0; i < count; i++)
        if (calls[i].dest_size && !calls[i].dest) return -1;
    uint8_t request[link_max_request_bytes];
    int len = link_encode_request(calls, count, request, sizeof request);
    if (len < 0) return -1;
    int got = exchange(c, request, len, calls, count, timeout_ms, key_peek);
    // Closed as idle before the request was read: it never ran, so it may be sent again.
    for (int again = 0; got == 1 && again < 3; again++) {
        if (reconnect(c) != 0) return -1;
        got = exchange(c, request, len, calls, count, timeout_ms, key_peek);
    }
    if (got != 0) return got < 0 ? -1 : fail(c);
    const uint8_t *data = c->staging + link_header_bytes + count * link_reply_call_bytes;
    for (int i = 0; i < count; i++) {
        LinkCall r_call;
        link_decode_reply_call(c->staging, i, &r_call);
        calls[i].ax = r_call.ax;
        calls[i].bx = r_call.bx;
        calls[i].dx = r_call.dx;
        calls[i].written = r_call.written;
        if (r_call.written) std::memcpy(calls[i].dest, data, r_call.written);
        data += r_call.written;
    }
    return 0;
}

int link_request_stop(const char *socket_path, long *driver_pid) {
    LinkConnection c;
    if (link_open(&c, socket_path) != 0) return -1;
    ucred cred;
    socklen_t cred_len = sizeof cred;
    if (getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) return fail(&c);
    if (driver_pid) *driver_pid = long(cred.pid);
    uint8_t request[link_header_bytes];
    link_encode_stop(request, sizeof request);
    if (send_all(c.fd, request, sizeof request) != 0 ||
        set_receive_timeout(&c, link_call_timeout_ms) != 0)
        return fail(&c);
    uint32_t have = 0;
    while (have < link_header_bytes) {
        ssize_t n = recv(c.fd, c.staging + have, link_header_bytes - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(&c);
        have += uint32_t(n);
    }
    uint16_t status = 0;
    int got = 0;
    int ok = link_decode_reply_header(c.staging, &status, &got) == 0 && status == link_status_ok &&
             got == 0;
    link_close(&c);
    return ok ? 0 : -1;
}

long link_peer_pid(const LinkConnection *c) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (c->fd < 0 || getsockopt(c->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return long(cred.pid);
}

namespace {

LinkConnection process_link;

int socket_open(int service_interrupt) {
    char path[256];
    if (link_socket_path(service_interrupt, path, sizeof path) != 0) return -1;
    return link_open(&process_link, path);
}

int socket_probe(int service_interrupt) {
    char path[256];
    if (link_socket_path(service_interrupt, path, sizeof path) != 0) return -1;
    return link_open(&process_link, path, 0);
}

int socket_run(LinkCall *calls, int count, int timeout_ms, int (*key_peek)()) {
    return link_run(&process_link, calls, count, timeout_ms, key_peek);
}

void socket_close() {
    link_close(&process_link);
}

} // namespace

const LinkOps socket_link = {socket_open, socket_run, socket_close, socket_probe};
