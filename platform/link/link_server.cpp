#include "platform/link/link_server.h"
#include "platform/system/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

enum { slot_free = 0, slot_running = 1, slot_finished = 2 };

constexpr int all_slots = link_max_clients + link_reserve_clients;
constexpr int64_t ms_ns = 1000000;

struct Slot {
    std::thread thread;
    int fd = -1;
    std::atomic<int> status{slot_free};
    int reserve = 0; // one request only, in a short time
    int pid = 0;     // the peer's process, as the kernel gave it when it connected
    // Between the slot's own thread and whoever ends the connection from outside: once
    // closed, no further request of it runs; while in_service, nobody closes it.
    std::mutex guard;
    int in_service = 0;
    int closed = 0;
    std::atomic<int64_t> last_ns{0}; // when it last sent bytes or got a reply
};

const LinkService *service = nullptr;
int listen_fd = -1;
int wake_pipe[2] = {-1, -1};
char bound_path[sizeof(sockaddr_un::sun_path)];
dev_t bound_dev = 0;
ino_t bound_ino = 0;
std::thread accept_thread;
std::atomic<int> stopping{0};
Slot slots[all_slots];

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

// A notice never waits: a peer that does not read simply misses it.
void send_notice(int fd, uint16_t status) {
    uint8_t notice[link_header_bytes];
    link_encode_notice(status, notice, sizeof notice);
    if (send(fd, notice, sizeof notice, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    }
}

void wake_acceptor() {
    char byte = 1;
    if (write(wake_pipe[1], &byte, 1) != 1) {
    } // a full pipe has woken it already
}

// Ends a connection that is not running a request, with a notice to its peer. 0 when it
// was ended now, -1 when it runs a request or was ended already.
int end_connection(Slot *slot, uint16_t status) {
    std::lock_guard<std::mutex> hold(slot->guard);
    if (slot->in_service || slot->closed) return -1;
    slot->closed = 1;
    send_notice(slot->fd, status);
    shutdown(slot->fd, SHUT_RDWR);
    return 0;
}

// 1 when the slot may run a request now (and is marked so), 0 when it was ended.
int claim(Slot *slot) {
    std::lock_guard<std::mutex> hold(slot->guard);
    if (slot->closed) return 0;
    slot->in_service = 1;
    return 1;
}

void unclaim(Slot *slot) {
    std::lock_guard<std::mutex> hold(slot->guard);
    slot->in_service = 0;
    slot->last_ns = monotonic_ns();
}

// The connection whose request this thread is running, so that a long capture can tell
// when its client has gone.
thread_local int serving_fd = -1;
thread_local int serving_pid = 0;
thread_local int64_t peer_checked_ns = 0;

// Runs one decoded request and sends its reply. 0, or -1 when the client is gone.
int serve_calls(int fd, int pid, LinkCall *calls, int count, uint8_t *reply) {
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
    serving_pid = pid;
    peer_checked_ns = 0;
    service->run_batch(calls, count);
    serving_fd = -1;
    serving_pid = 0;
    for (int i = 0; i < count; i++)
        if (calls[i].written > calls[i].dest_size) calls[i].written = calls[i].dest_size;
    int len = link_encode_reply(link_status_ok, calls, count, reply, reply_capacity);
    return len < 0 ? -1 : send_all(fd, reply, len);
}

// Runs one whole request of the slot's client. 0 to go on, -1 to end the connection.
int serve_request(Slot *slot, uint16_t kind, LinkCall *calls, int count, uint8_t *reply) {
    if (kind == link_kind_key) {
        service->key();
        return 0;
    }
    if (!claim(slot)) return -1;
    int result;
    if (kind == link_kind_stop) {
        uint8_t ok[link_header_bytes];
        link_encode_notice(link_status_ok, ok, sizeof ok);
        result = send_all(slot->fd, ok, sizeof ok);
        if (service->stop) service->stop();
    } else {
        result = serve_calls(slot->fd, slot->pid, calls, count, reply);
    }
    unclaim(slot);
    return slot->reserve ? -1 : result;
}

void serve_client(Slot *slot) {
    int fd = slot->fd;
    uint8_t request[link_max_request_bytes];
    uint8_t *reply = new uint8_t[reply_capacity];
    LinkCall calls[link_max_calls];
    int have = 0;
    int64_t began = 0; // when the first bytes of the request being read came
    int done = 0;
    while (!stopping && !done) {
        int64_t wait_ns = have > 0 || slot->reserve ? int64_t(link_request_arrival_ms) * ms_ns
                                                    : int64_t(link_idle_close_ms) * ms_ns;
        int64_t deadline = (have > 0 ? began : slot->last_ns.load()) + wait_ns;
        int64_t left = deadline - monotonic_ns();
        if (left <= 0) {
            // A request that never comes whole, or no request at all: the slot is wanted.
            end_connection(slot, have > 0 ? link_status_malformed : link_status_idle);
            break;
        }
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, int(left / ms_ns) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = recv(fd, request + have, sizeof request - have, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        if (have == 0) began = monotonic_ns();
        have += int(n);
        slot->last_ns = monotonic_ns();
        for (;;) {
            uint16_t kind = 0;
            int count = 0;
            int used = link_decode_request(request, have, &kind, calls, &count);
            if (used < 0) {
                uint8_t bad[link_header_bytes];
                link_encode_notice(link_status_malformed, bad, sizeof bad);
                send_all(fd, bad, sizeof bad);
                done = 1;
                break;
            }
            if (used == 0) break;
            if (serve_request(slot, kind, calls, count, reply) != 0) {
                done = 1;
                break;
            }
            std::memmove(request, request + used, have - used);
            have -= used;
            began = monotonic_ns(); // what is left is the start of the next request
        }
    }
    delete[] reply;
    {
        std::lock_guard<std::mutex> hold(slot->guard);
        slot->closed = 1;
    }
    shutdown(fd, SHUT_RDWR); // the peer sees the end now
    // The descriptor is closed when the thread is joined, so that nobody ever shuts down a
    // number that was closed and given out again; the acceptor joins it at once.
    slot->status = slot_finished;
    wake_acceptor();
}

// 1 for a peer of this user (or root), with its process in pid (0 where the kernel cannot
// name it here, as for a peer in another process namespace).
int peer_allowed(int fd, int *pid) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
    *pid = int(cred.pid);
    return cred.uid == getuid() || cred.uid == 0;
}

void release_slot(Slot &s) {
    s.thread.join();
    close(s.fd);
    s.fd = -1;
    s.status = slot_free;
}

void reap_finished() {
    for (Slot &s : slots)
        if (s.status == slot_finished) release_slot(s);
}

Slot *free_slot(int first, int end) {
    for (int i = first; i < end; i++)
        if (slots[i].status == slot_free) return &slots[i];
    return nullptr;
}

// Every slot is taken: the connection idle the longest gives its slot up (a client that
// was only quiet connects again when it next needs the driver).
Slot *evict_idlest() {
    for (;;) {
        Slot *idlest = nullptr;
        for (int i = 0; i < link_max_clients; i++) {
            Slot &s = slots[i];
            if (s.status != slot_running) continue;
            std::lock_guard<std::mutex> hold(s.guard);
            if (s.in_service || s.closed) continue;
            if (!idlest || s.last_ns < idlest->last_ns) idlest = &s;
        }
        if (!idlest) return nullptr;
        if (end_connection(idlest, link_status_idle) != 0) continue; // it took a request
        // Its thread sees the end at once and finishes without running anything.
        release_slot(*idlest);
        return idlest;
    }
}

void start_client(Slot *slot, int fd, int pid, int reserve) {
    // A client that stops reading its replies must not hold its thread forever.
    timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    slot->fd = fd;
    slot->pid = pid;
    slot->reserve = reserve;
    slot->in_service = 0;
    slot->closed = 0;
    slot->last_ns = monotonic_ns();
    slot->status = slot_running;
    slot->thread = std::thread(serve_client, slot);
}

void accept_one() {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors or memory: the pending connection stays queued; wait for a
        // finishing connection rather than spin on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            usleep(10000);
        return;
    }
    int pid = 0;
    if (!peer_allowed(fd, &pid)) {
        send_notice(fd, link_status_refused);
        close(fd);
        return;
    }
    if (Slot *slot = free_slot(0, link_max_clients)) return start_client(slot, fd, pid, 0);
    if (Slot *slot = evict_idlest()) return start_client(slot, fd, pid, 0);
    if (Slot *slot = free_slot(link_max_clients, all_slots)) return start_client(slot, fd, pid, 1);
    send_notice(fd, link_status_busy);
    close(fd);
}

// 1 while the path still names the socket this server bound.
int socket_still_ours() {
    struct stat st;
    return lstat(bound_path, &st) == 0 && st.st_dev == bound_dev && st.st_ino == bound_ino;
}

void accept_loop() {
    int64_t looked_ns = monotonic_ns();
    int lost = 0;
    while (!stopping) {
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(p, 2, 1000) < 0 && errno != EINTR) break;
        if (stopping) break;
        if (p[1].revents & POLLIN) {
            char bytes[64];
            while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
            }
        }
        reap_finished();
        if (p[0].revents & POLLIN) accept_one();
        // The runtime directory removed (as at logout) or the socket replaced: nobody can
        // reach this copy any more, and another may start; this one ends.
        int64_t now = monotonic_ns();
        if (!lost && now - looked_ns >= 1000 * ms_ns) {
            looked_ns = now;
            if (!socket_still_ours()) {
                lost = 1;
                if (service->stop) service->stop();
            }
        }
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
    struct stat st;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(socket_path, 0600) != 0 || lstat(socket_path, &st) != 0 || listen(fd, 16) != 0 ||
        pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::snprintf(err, err_size, "vstldrv: cannot serve on %s: %s", socket_path,
                      std::strerror(errno));
        close(fd);
        unlink(socket_path);
        return -1;
    }
    std::strcpy(bound_path, socket_path);
    bound_dev = st.st_dev;
    bound_ino = st.st_ino;
    service = svc;
    listen_fd = fd;
    stopping = 0;
    accept_thread = std::thread(accept_loop);
    return 0;
}

void link_server_stop() {
    if (listen_fd < 0) return;
    stopping = 1;
    wake_acceptor();
    accept_thread.join();
    close(listen_fd);
    listen_fd = -1;
    // A socket at the path that is not ours belongs to a copy started after ours was lost.
    if (socket_still_ours()) unlink(bound_path);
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
thread_local int settled = 0;
} // namespace

void link_cpu_settle_aside() {
    if (settled) return;
    settled = 1;
    int cpu = sched_getcpu();
    cpu_set_t mask;
    if (cpu < 0 || sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    CPU_CLR(cpu, &mask);
    if (CPU_COUNT(&mask) == 0 || sched_setaffinity(0, sizeof mask, &mask) != 0) return;
    // The kernel has moved the thread to a processor of its choosing; it stays there.
    int there = sched_getcpu();
    if (there < 0 || there == cpu) return;
    CPU_ZERO(&mask);
    CPU_SET(there, &mask);
    sched_setaffinity(0, sizeof mask, &mask);
}

int link_server_connections() {
    int n = 0;
    for (Slot &s : slots) n += s.status == slot_running;
    return n;
}

int link_server_descriptors() {
    int n = 0;
    for (Slot &s : slots) n += s.status != slot_free;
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

int link_current_peer_pid() {
    return serving_pid;
}

int link_process_alive(int pid) {
    if (pid <= 0) return 0;
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return 0;
    // A process that has ended but whose parent has not yet looked is no longer anyone.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f) return 1;
    char line[512];
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    // The state follows the command name in parentheses, which may itself hold any byte.
    const char *close_paren = std::strrchr(line, ')');
    return !(close_paren && close_paren[1] == ' ' && close_paren[2] == 'Z');
}
