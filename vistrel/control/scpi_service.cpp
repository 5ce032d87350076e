#include "vistrel/control/scpi_service.h"

#include <cstdlib>

#include "platform/net/tcp_socket.h"
#include "platform/system/clock.h"
#include "vistrel/control/scpi_interpreter.h"

namespace {

// Room for the longest reply: a sweep of 32767 samples as "-30.0047," each.
constexpr long output_capacity = 32768L * 10 + 4096;
constexpr int input_capacity = 1024;
constexpr int lines_per_turn = 16; // per connection, so that a flood cannot hold the loop

struct Client {
    int handle = -1;
    ScpiSession session;
    char input[input_capacity];
    int input_length = 0, input_at = 0;
    ScpiReply reply;
    long sent = 0;
    int64_t active_at = 0; // when a byte last came in or went out, or it connected
};

// Connections accepted while every place was taken, oldest first, each waiting for a place
// for up to scpi_place_wait_ns: a burst of clients that each ask and go is served in turn.
struct Waiting {
    int handle = -1;
    int64_t since = 0;
};
constexpr int waiting_limit = 16;

int listener = -1;
Client clients[scpi_client_limit];
Waiting waiting[waiting_limit];
int waiting_count = 0;
char *output_space = nullptr;
int64_t unserved_since = 0;

void drop(Client &c) {
    tcp_close(c.handle);
    char *text = c.reply.text;
    c = Client{};
    c.reply.text = text;
    c.reply.capacity = output_capacity;
}

// Sends what the connection takes of the pending reply. false when the connection failed.
bool flush(Client &c) {
    if (c.sent < c.reply.length) {
        long n = tcp_send(c.handle, c.reply.text + c.sent, c.reply.length - c.sent);
        if (n < 0) return false;
        if (n > 0) c.active_at = monotonic_ns();
        c.sent += n;
    }
    if (c.sent == c.reply.length) c.sent = c.reply.length = 0;
    return true;
}

// Input is taken only when the previous reply has gone and no *OPC? holds the line: a
// client that does not read its replies stalls only itself.
bool takes_input(const Client &c) {
    return c.handle >= 0 && c.reply.length == 0 && !c.session.waiting;
}

void serve(Client &c) {
    if (!flush(c)) return drop(c);
    if (c.reply.length) return;
    if (c.session.waiting) {
        // Its input is not read meanwhile, so a connection that failed while its *OPC? waits
        // (for a trigger that may never come) is looked for here: else it kept its place for
        // good. One that only finished sending (`printf 'SING;*OPC?\n' | nc -N`) may still
        // read its answer: it keeps its place until a newcomer needs it (gone_place).
        if (scpi_operation_pending()) {
            if (tcp_peer_state(c.handle) == tcp_peer_failed) drop(c);
            return;
        }
        scpi_run(&c.session, &c.reply);
    }
    for (int lines = 0; lines < lines_per_turn && takes_input(c);) {
        if (c.input_at == c.input_length) {
            long n = tcp_receive(c.handle, c.input, input_capacity);
            if (n < 0) return drop(c);
            if (n == 0) break;
            c.active_at = monotonic_ns();
            c.input_length = int(n);
            c.input_at = 0;
        }
        c.input_at += scpi_gather(&c.session, c.input + c.input_at, c.input_length - c.input_at);
        if (c.session.ready) {
            scpi_run(&c.session, &c.reply);
            ++lines;
        }
    }
    if (!flush(c)) drop(c);
}

// A client whose place the turns have not yet freed though it is done: its connection
// failed, or it has finished sending and nothing of it is left to read, run or send (one
// waiting on *OPC? after it finished sending may still read the answer, but gives way).
// Clients that connect, ask and close in quick turns would else find every place taken.
Client *gone_place() {
    for (Client &c : clients) {
        if (c.handle < 0) continue;
        const int peer = tcp_peer_state(c.handle);
        if (peer == tcp_peer_failed) return &c;
        const bool done = c.session.waiting ||
                          (takes_input(c) && c.input_at == c.input_length && !c.session.ready);
        if (peer == tcp_peer_done_sending && done) return &c;
    }
    return nullptr;
}

// With every place taken, the client silent longest, if silent long enough, gives its place
// to a new one: else clients that connect and never send would shut the port for good. A
// client waiting on *OPC? keeps its place however long the sweep takes.
Client *idle_place() {
    Client *idlest = nullptr;
    const int64_t now = monotonic_ns();
    for (Client &c : clients) {
        if (c.session.waiting || now - c.active_at < scpi_idle_ns) continue;
        if (!idlest || c.active_at < idlest->active_at) idlest = &c;
    }
    return idlest;
}

// A place for a newcomer: a free one, one whose client is gone, or one silent for long.
Client *place_for_newcomer() {
    for (Client &c : clients)
        if (c.handle < 0) return &c;
    if (Client *c = gone_place()) return c;
    return idle_place();
}

// Takes the waiting connections in, oldest first, as far as places are free or can be freed;
// one that has waited too long for a place is closed.
void admit_waiting() {
    const int64_t now = monotonic_ns();
    int kept = 0;
    for (int i = 0; i < waiting_count; ++i) {
        Client *place = place_for_newcomer();
        if (place) {
            drop(*place);
            place->handle = waiting[i].handle;
            place->active_at = now;
        } else if (now - waiting[i].since >= scpi_place_wait_ns) {
            tcp_close(waiting[i].handle);
        } else {
            waiting[kept++] = waiting[i];
        }
    }
    waiting_count = kept;
}

void accept_waiting() {
    while (waiting_count < waiting_limit) {
        int fd = tcp_accept(listener);
        if (fd < 0) break;
        waiting[waiting_count++] = Waiting{fd, monotonic_ns()};
    }
    admit_waiting();
}

// The listener is watched only while a connection it holds can be taken in.
bool listener_takes() {
    return waiting_count < waiting_limit;
}

} // namespace

int scpi_start(const char *address, int port, char *err, int err_size) {
    if (!output_space) {
        output_space =
            static_cast<char *>(std::malloc(size_t(output_capacity) * scpi_client_limit));
        if (!output_space) return -1;
    }
    for (int i = 0; i < scpi_client_limit; ++i) {
        clients[i] = Client{};
        clients[i].reply.text = output_space + output_capacity * i;
        clients[i].reply.capacity = output_capacity;
    }
    listener = tcp_listen(address, port, err, err_size);
    return listener < 0 ? -1 : 0;
}

int scpi_listening_port() {
    return listener < 0 ? -1 : tcp_local_port(listener);
}

void scpi_serve() {
    if (listener < 0) return;
    unserved_since = 0;
    accept_waiting();
    for (Client &c : clients)
        if (c.handle >= 0) serve(c);
    // Places the turn freed go to connections waiting for one at once.
    if (waiting_count) admit_waiting();
}

int scpi_command_waiting() {
    if (listener < 0) return 0;
    // A connection waiting to be taken in may bring a command. A client's end of stream is no
    // command: a client that asked and closed (or gave up on its *OPC? and went) would end
    // every trigger wait until the next turn drops it, and a single sweep waiting for a
    // trigger that never comes would be taken untriggered and reported done.
    bool waiting = listener_takes() && tcp_any_readable(&listener, 1);
    for (const Client &c : clients) {
        if (waiting) break;
        if (!takes_input(c)) continue;
        waiting = c.input_at < c.input_length || tcp_input_waiting(c.handle);
    }
    if (!waiting) {
        unserved_since = 0;
        return 0;
    }
    const int64_t now = monotonic_ns();
    if (unserved_since == 0) unserved_since = now;
    return now - unserved_since > 100000000;
}

int scpi_wait_handles(WaitAlso *list, int max) {
    if (listener < 0 || max <= 0) return 0;
    int n = 0;
    if (listener_takes()) list[n++] = WaitAlso{listener, 0};
    for (const Client &c : clients) {
        if (n >= max) break;
        if (c.handle < 0) continue;
        if (c.reply.length > c.sent)
            list[n++] = WaitAlso{c.handle, 1};
        else if (takes_input(c))
            list[n++] = WaitAlso{c.handle, 0};
    }
    return n;
}

int scpi_input_held() {
    for (const Client &c : clients)
        if (takes_input(c) && c.input_at < c.input_length) return 1;
    return 0;
}

void scpi_stop() {
    for (Client &c : clients)
        if (c.handle >= 0) drop(c);
    for (int i = 0; i < waiting_count; ++i) tcp_close(waiting[i].handle);
    waiting_count = 0;
    tcp_close(listener);
    listener = -1;
}
