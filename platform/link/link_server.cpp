#include "platform/link/link_server.h"
#include "platform/system/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

enum { slot_free = 0, slot_running = 1, slot_finished = 2 };

struct Slot {
    std::thread thread;
    int fd = -1;
    std::atomic<int> status{slot_free};
};

const LinkService *service = nullptr;
int listen_fd = -1;
int wake_pipe[2] = {-1, -1};
char bound_path[sizeof(sockaddr_un::sun_path)];
std::thread accept_thread;
std::atomic<int> stopping{0};
Slot slots[link_max_clients];

constexpr int reply_capacity =
    link_header_bytes + link_max_calls * link_reply_call_bytes + int(link_max_dest_total);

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

// Runs one decoded request and sends its reply. 0, or -1 when the client is gone.
// The connection whose request this thread is running, so that a long capture can tell
// when its client has gone.
thread_local int serving_fd = -1;
thread_local int64_t peer_checked_ns = 0;

int serve_calls(int fd, LinkCall *calls, int count, uint8_t *reply) {
    uint8_t *data = reply + link_header_bytes + count * link_reply_call_bytes;
    for (int i = 0; i < count; i++) {
        calls[i].dest = calls[i].dest_size ? data : nullptr;
        calls[i].ax = calls[i].in.ax;
        calls[i].bx = calls[i].in.bx;
        calls[i].dx = calls[i].in.dx;
        calls[i].written = 0;
        data += calls[i].dest_size;
    }
    serving_fd = fd;
    service->run_batch(calls, count);
    serving_fd = -1;
    for (int i = 0; i < count; i++)
        if (calls[i].written > calls[i].dest_size) calls[i].written = calls[i].dest_size;
    int len = link_encode_reply(link_status_ok, calls, count, reply, reply_capacity);
    return len < 0 ? -1 : send_all(fd, reply, len);
}

void serve_client(Slot *slot) {
    int fd = slot->fd;
    uint8_t request[link_max_request_bytes];
    uint8_t *reply = new uint8_t[reply_capacity];
    LinkCall calls[link_max_calls];
    int have = 0;
    while (!stopping) {
        ssize_t n = recv(fd, request + have, sizeof request - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += int(n);
        int done = 0;
        for (;;) {
            uint16_t kind = 0;
            int count = 0;
            int used = link_decode_request(request, have, &kind, calls, &count);
            if (used < 0) {
                uint8_t bad[link_header_bytes];
                link_encode_reply(link_status_malformed, nullptr, 0, bad, sizeof bad);
                send_all(fd, bad, sizeof bad);
                done = 1;
                break;
            }
            if (used == 0) break;
            if (kind == link_kind_key) {
                service->key();
            } else if (serve_calls(fd, calls, count, reply) != 0) {
                done = 1;
                break;
            }
            std::memmove(request, request + used, have - used);
            have -= used;
        }
        if (done) break;
    }
    delete[] reply;
    shutdown(fd, SHUT_RDWR); // the peer sees the end now
    // The descriptor is closed when the thread is joined, so that link_server_stop never
    // shuts down a number that was closed and given out again.
    slot->status = slot_finished;
}

int peer_allowed(int fd) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
    return cred.uid == getuid() || cred.uid == 0;
}

void reap_finished() {
    for (Slot &s : slots)
        if (s.status == slot_finished) {
            s.thread.join();
            close(s.fd);
            s.fd = -1;
            s.status = slot_free;
        }
}

void accept_loop() {
    while (!stopping) {
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stopping || p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        reap_finished();
        Slot *free_slot = nullptr;
        for (Slot &s : slots)
            if (s.status == slot_free) {
                free_slot = &s;
                break;
            }
        if (!peer_allowed(fd) || !free_slot) {
            close(fd);
            continue;
        }
        // A client that stops reading its replies must not hold its thread forever.
        timeval tv = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        free_slot->fd = fd;
        free_slot->status = slot_running;
        free_slot->thread = std::thread(serve_client, free_slot);
    }
}

} // namespace

int link_server_start(const char *socket_path, const LinkService *svc, char *err, int err_size) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof addr.sun_path) {
        std::snprintf(err, err_size, "vstldrv: socket path too long: %s", socket_path);
        return -1;
    }
    std::strcpy(addr.sun_path, socket_path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::snprintf(err, err_size, "vstldrv: socket: %s", std::strerror(errno));
        return -1;
    }
    // Only the lock holder gets here, so a socket left at the path is a dead copy's.
    unlink(socket_path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(socket_path, 0600) != 0 || listen(fd, 16) != 0 || pipe2(wake_pipe, O_CLOEXEC) != 0) {
        std::snprintf(err, err_size, "vstldrv: cannot serve on %s: %s", socket_path,
                      std::strerror(errno));
        close(fd);
        unlink(socket_path);
        return -1;
    }
    std::strcpy(bound_path, socket_path);
    service = svc;
    listen_fd = fd;
    stopping = 0;
    accept_thread = std::thread(accept_loop);
    return 0;
}

void link_server_stop() {
    if (listen_fd < 0) return;
    stopping = 1;
    char byte = 1;
    if (write(wake_pipe[1], &byte, 1) != 1) {
    }
    accept_thread.join();
    close(listen_fd);
    listen_fd = -1;
    unlink(bound_path);
    for (Slot &s : slots) {
        int fd = s.fd;
        if (s.status == slot_running && fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    // A client's thread may sit in a capture's trigger wait: a key ends it.
    for (int tries = 0; tries < 300; tries++) {
        int running = 0;
        for (Slot &s : slots) running += s.status == slot_running;
        if (!running) break;
        service->key();
        usleep(10000);
    }
    for (Slot &s : slots) {
        if (s.status == slot_finished) {
            s.thread.join();
            close(s.fd);
        } else if (s.status == slot_running) {
            s.thread.detach(); // still inside the service; the process is ending
        }
        s.fd = -1;
        s.status = slot_free;
    }
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
}

namespace {
thread_local cpu_set_t saved_cpus;
thread_local int stepped_aside = 0;
} // namespace

void link_cpu_step_aside() {
    if (stepped_aside) return;
    int cpu = sched_getcpu();
    cpu_set_t mask;
    if (cpu < 0 || sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    saved_cpus = mask;
    CPU_CLR(cpu, &mask);
    if (CPU_COUNT(&mask) == 0 || sched_setaffinity(0, sizeof mask, &mask) != 0) return;
    stepped_aside = 1;
}

void link_cpu_step_back() {
    if (!stepped_aside) return;
    sched_setaffinity(0, sizeof saved_cpus, &saved_cpus);
    stepped_aside = 0;
}

int link_server_connections() {
    int n = 0;
    for (Slot &s : slots) n += s.status == slot_running;
    return n;
}

int link_current_peer_gone() {
    if (serving_fd < 0) return 0;
    // A trigger wait asks often; one look every 10 ms is enough to end it in time.
    int64_t now = monotonic_ns();
    if (now - peer_checked_ns < 10000000) return 0;
    peer_checked_ns = now;
    pollfd p = {serving_fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
