/*
 * Runs the real link server and client against each other over a Unix socket, with a fake service
 * behind the server. The LinkSocket fixture starts the server on a socket in a temporary directory
 * and stops it after each test. A client's calls go through link_open and link_run to fake_batch,
 * and the registers and bytes it sets come back in the same LinkCall array. Raw sockets go round
 * the client to send broken, partial or abandoned requests. The atomics key_seen and stops carry
 * what the server's callbacks saw back to the tests, so several checks poll them with a deadline.
 */
#include "platform/link/link_client.h"
#include "platform/link/link_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set by fake_key while fake_batch may still be waiting on it, hence atomic.
std::atomic<int> key_seen{0};

// A service with a few made-up functions that show what the link does.
constexpr int fn_echo = 0x20, fn_fill = 0x0B, fn_slow = 0x30, fn_wait_key = 0x31;

// Serves the calls in array order, each finished before the next starts, so a slow call holds up
// the rest of its batch.
void fake_batch(LinkCall *calls, int count) {
    for (int i = 0; i < count; i++) {
        LinkCall &c = calls[i];
        int fn = c.in.ax >> 8;
        if (fn == fn_fill) {
            // Never writes past the destination: bx = 100 with dest_size = 4 gives n = 4, reported
            // in both written and ax.
            unsigned n = c.in.bx < c.dest_size ? c.in.bx : c.dest_size;
            for (unsigned k = 0; k < n; k++) c.dest[k] = uint8_t(k + c.in.dx);
            c.written = n;
            c.ax = uint16_t(n);
        } else if (fn == fn_slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.in.bx));
        } else if (fn == fn_wait_key) {
            // The deadline keeps a lost key signal from hanging the server; ax then comes back as
            // 0 instead of 1.
            auto end = Clock::now() + std::chrono::seconds(5);
            while (!key_seen && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            c.ax = uint16_t(key_seen.load());
        } else {
            c.ax = uint16_t(c.in.ax + 1);
            c.bx = uint16_t(c.in.bx ^ 0xFFFF);
            c.dx = c.in.cx;
        }
    }
}

void fake_key() {
    key_seen = 1;
}

// A count and not a flag, so that a second request to stop can be told from the first.
std::atomic<int> stops{0};
void fake_stop() {
    stops++;
}

// The server is handed the address of this, so it lives at namespace scope and outlasts every
// start and stop.
const LinkService fake_service = {fake_batch, fake_key, fake_stop};

class LinkSocket : public ::testing::Test {
  protected:
    char dir[32] = "/tmp/vlink-XXXXXX";
    std::string path;
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/int78";
        char err[256];
        ASSERT_EQ(link_server_start(path.c_str(), &fake_service, err, sizeof err), 0) << err;
        key_seen = 0;
        stops = 0;
    }
    void TearDown() override {
        // The server goes first: rmdir removes only an empty directory, and stopping takes the
        // socket file away.
        link_server_stop();
        rmdir(dir);
    }
    // Gives a connection that has sent nothing. The caller owns the descriptor and must close it.
    int raw_connect() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path is 23 characters long, well within sun_path; a longer directory name would need
        // a check here.
        std::strcpy(addr.sun_path, path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    }
    // Sends bytes on a connection of its own; returns what came back before the server
    // closed it (-1: nothing came within the wait).
    std::vector<uint8_t> raw_exchange(const void *bytes, int len, int close_early = 0) {
        int fd = raw_connect();
        // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would end the whole
        // test program.
        EXPECT_EQ(send(fd, bytes, len, MSG_NOSIGNAL), len);
        std::vector<uint8_t> got;
        if (!close_early) {
            timeval tv = {2, 0};
            // The limit holds for each recv. A timeout ends the loop just as a close does, so the
            // caller cannot tell the two apart by the bytes.
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            uint8_t buf[256];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.insert(got.end(), buf, buf + n);
        }
        close(fd);
        return got;
    }
};

// The notice a connection got before the server closed it; 0 when none came.
uint16_t notice_of(int fd) {
    timeval tv = {3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t got[link_header_bytes];
    int have = 0;
    ssize_t n;
    // A stream may deliver the header in pieces, so reading goes on until it is whole, the server
    // closes, or 3 seconds pass without data.
    while (have < link_header_bytes && (n = recv(fd, got + have, sizeof got - have, 0)) > 0)
        have += int(n);
    uint16_t status = 0;
    int count = 0;
    if (have != link_header_bytes || link_decode_reply_header(got, &status, &count) != 0) return 0;
    return status;
}

// With bx = 7 the fake service answers ax = 0x2006, bx = 0xFFF8 and dx = 0x4242.
LinkCall echo_call(uint16_t bx) {
    LinkCall c;
    c.in.ax = uint16_t(fn_echo << 8 | 5);
    c.in.bx = bx;
    c.in.cx = 0x4242;
    return c;
}

} // namespace

TEST_F(LinkSocket, a_batch_returns_registers_and_written_bytes_in_order) {
    LinkConnection c;
    ASSERT_EQ(link_open(&c, path.c_str()), 0);
    uint8_t a[1025], b[8];
    // A known pattern shows that the bytes past the 4 offered stay untouched.
    std::memset(b, 0xEE, sizeof b);
    LinkCall calls[3];
    calls[0] = echo_call(7);
    calls[1].in.ax = fn_fill << 8;
    calls[1].in.bx = 1025;
    calls[1].in.dx = 3;
    calls[1].dest = a;
    calls[1].dest_size = sizeof a;
    calls[2].in.ax = fn_fill << 8;
    calls[2].in.bx = 100; // more than its destination: only 4 bytes come
    calls[2].dest = b;
    calls[2].dest_size = 4;
    ASSERT_EQ(link_run(&c, calls, 3, 1000, nullptr), 0);
    EXPECT_EQ(calls[0].ax, (fn_echo << 8 | 5) + 1);
    EXPECT_EQ(calls[0].bx, 7 ^ 0xFFFF);
    EXPECT_EQ(calls[0].dx, 0x4242);
    EXPECT_EQ(calls[1].ax, 1025);
    EXPECT_EQ(calls[1].written, 1025u);
    EXPECT_EQ(a[0], 3);
    // The fill pattern wraps at 256: 1024 + 3 = 1027, which is 3 as a byte.
    EXPECT_EQ(a[1024], uint8_t(1024 + 3));
    EXPECT_EQ(calls[2].written, 4u);
    EXPECT_EQ(b[3], 3);
    EXPECT_EQ(b[4], 0xEE);
    link_close(&c);
}

TEST_F(LinkSocket, many_clients_at_once_each_get_their_own_answers) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 12; t++)
        clients.emplace_back([&, t] {
            LinkConnection c;
            if (link_open(&c, path.c_str()) != 0) {
                wrong++;
                return;
            }
            for (int i = 0; i < 200; i++) {
                uint8_t data[64];
                LinkCall calls[2];
                // i stays below 200, so t * 1000 + i differs for every call of every thread (at
                // most 11199), and an answer sent to the wrong client shows up in bx.
                calls[0] = echo_call(uint16_t(t * 1000 + i));
                calls[1].in.ax = fn_fill << 8;
                // Lengths run from 1 to 64, so data[0] is written each time and must equal the
                // thread's number.
                calls[1].in.bx = uint16_t(1 + (i % 64));
                calls[1].in.dx = uint16_t(t);
                calls[1].dest = data;
                calls[1].dest_size = sizeof data;
                if (link_run(&c, calls, 2, 2000, nullptr) != 0 ||
                    calls[0].bx != uint16_t((t * 1000 + i) ^ 0xFFFF) ||
                    calls[1].written != unsigned(1 + i % 64) || data[0] != t)
                    wrong++;
            }
            link_close(&c);
        });
    for (auto &th : clients) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LinkSocket, bad_requests_close_only_their_own_connection) {
    // Opened before any of the bad traffic and used again after it, to show that the others'
    // errors did not touch it.
    LinkConnection good;
    ASSERT_EQ(link_open(&good, path.c_str()), 0);

    const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
    std::vector<uint8_t> reply = raw_exchange(garbage, sizeof garbage);
    ASSERT_EQ(reply.size(), size_t(link_header_bytes)); // an error reply, then closed
    uint16_t status;
    int count;
    ASSERT_EQ(link_decode_reply_header(reply.data(), &status, &count), 0);
    EXPECT_EQ(status, link_status_malformed);

    uint8_t request[link_max_request_bytes];
    LinkCall big = echo_call(1);
    big.dest_size = 16;
    int len = link_encode_request(&big, 1, request, sizeof request);
    // Patched after encoding, because the encoder itself refuses such a size.
    request[22] = 0x10; // a destination of 1 MiB
    EXPECT_EQ(raw_exchange(request, len).size(), size_t(link_header_bytes));
    // Restored, so that the pieces sent next are valid as far as they go and fail only by being
    // incomplete.
    request[22] = 0;
    raw_exchange(request, len / 2, 1); // half a request, then gone
    raw_exchange(request, 3, 1);
    // A request that stops half way and stays open holds nobody else up.
    int stalled = raw_connect();
    send(stalled, request, len - 1, MSG_NOSIGNAL);
    // A client that asks and goes away before its answer.
    LinkCall slow;
    slow.in.ax = fn_slow << 8;
    slow.in.bx = 100;
    len = link_encode_request(&slow, 1, request, sizeof request);
    raw_exchange(request, len, 1);

    for (int i = 0; i < 3; i++) {
        LinkCall c = echo_call(uint16_t(i));
        ASSERT_EQ(link_run(&good, &c, 1, 1000, nullptr), 0);
        EXPECT_EQ(c.bx, uint16_t(i ^ 0xFFFF));
    }
    LinkConnection later;
    ASSERT_EQ(link_open(&later, path.c_str()), 0);
    LinkCall c = echo_call(9);
    EXPECT_EQ(link_run(&later, &c, 1, 1000, nullptr), 0);
    close(stalled);
    link_close(&good);
    link_close(&later);
}

TEST_F(LinkSocket, a_late_answer_times_out_and_closes_the_connection) {
    LinkConnection c;
    ASSERT_EQ(link_open(&c, path.c_str()), 0);
    LinkCall slow;
    slow.in.ax = fn_slow << 8;
    slow.in.bx = 400;
    auto t0 = Clock::now();
    EXPECT_EQ(link_run(&c, &slow, 1, 100, nullptr), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The service sleeps for 400 ms; returning before 300 shows that the client's own 100 ms limit
    // ended the wait.
    EXPECT_LT(ms, 300);
    // The connection has to go: if it stayed open, the late answer could be read as the reply to
    // the next call.
    EXPECT_EQ(c.fd, -1);
    LinkCall e = echo_call(1);
    EXPECT_EQ(link_run(&c, &e, 1, 100, nullptr), -1); // closed: fails at once
    ASSERT_EQ(link_open(&c, path.c_str()), 0);
    EXPECT_EQ(link_run(&c, &e, 1, 1000, nullptr), 0);
    link_close(&c);
}

TEST_F(LinkSocket, a_vanished_server_fails_calls_without_hanging_or_sigpipe) {
    LinkConnection c;
    ASSERT_EQ(link_open(&c, path.c_str()), 0);
    link_server_stop();
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0); // the socket is gone
    auto t0 = Clock::now();
    // The calls after the first must fail as cleanly as it does. Each may wait 2000 ms, so
    // finishing all three within 500 ms means none ran into its timeout.
    for (int i = 0; i < 3; i++) {
        LinkCall e = echo_call(1);
        EXPECT_EQ(link_run(&c, &e, 1, 2000, nullptr), -1);
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(link_open(&c, path.c_str()), -1);
    char err[256];
    // The same path can be used again, and TearDown finds a running server to stop.
    ASSERT_EQ(link_server_start(path.c_str(), &fake_service, err, sizeof err), 0);
}

namespace {
// At namespace scope because link_run takes a plain function without arguments, which cannot carry
// the time itself.
Clock::time_point key_from;
int key_after_100ms() {
    return Clock::now() >= key_from;
}
} // namespace

TEST_F(LinkSocket, a_key_ends_a_block_capture_within_50_ms) {
    LinkConnection c;
    ASSERT_EQ(link_open(&c, path.c_str()), 0);
    LinkCall wait;
    wait.in.ax = fn_wait_key << 8;
    key_from = Clock::now() + std::chrono::milliseconds(100);
    // link_run asks the callback while it waits and passes the key on; fake_key then sets
    // key_seen, which ends the loop in fake_batch. Without the signal the service would wait 5
    // seconds and this call would fail at its 1000 ms limit.
    ASSERT_EQ(link_run(&c, &wait, 1, 1000, key_after_100ms), 0);
    auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - key_from);
    EXPECT_EQ(wait.ax, 1);
    EXPECT_LT(late.count(), 50);
    // A negative value would mean that the call ended before the key was pressed.
    EXPECT_GE(late.count(), 0);
    link_close(&c);
}

TEST_F(LinkSocket, a_peer_of_another_user_is_refused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Opens up the directory and socket modes, so that the refusal has to come from the server and
    // not from file permissions.
    chmod(dir, 0777);
    chmod(path.c_str(), 0666);
    pid_t child = fork();
    if (child == 0) {
        // The group is changed first: once the user is no longer root, setgid would fail.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        LinkConnection c;
        if (link_open(&c, path.c_str()) != 0) _exit(0);
        LinkCall e = echo_call(1);
        // Exit status 0 means refused, at the open or at the call; 1 means served, and 3 that the
        // child could not change user.
        _exit(link_run(&c, &e, 1, 1000, nullptr) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's call was served";
    LinkConnection mine;
    ASSERT_EQ(link_open(&mine, path.c_str()), 0);
    LinkCall e = echo_call(1);
    EXPECT_EQ(link_run(&mine, &e, 1, 1000, nullptr), 0);
    link_close(&mine);
}

TEST_F(LinkSocket, idle_and_half_sent_connections_never_lock_a_client_out) {
    LinkConnection quiet; // a real client that has not called for a while
    ASSERT_EQ(link_open(&quiet, path.c_str()), 0);
    uint8_t request[link_max_request_bytes];
    LinkCall e = echo_call(1);
    int len = link_encode_request(&e, 1, request, sizeof request);
    std::vector<int> flood;
    for (int i = 0; i < 70; i++) {
        int fd = raw_connect();
        // Odd connections stall in mid-request and even ones stay silent, so flood[0], checked
        // below, is a silent one.
        if (i % 2) send(fd, request, len - 3, MSG_NOSIGNAL); // a request that never ends
        flood.push_back(fd);
    }
    // The longest idle gave up their slots, each told why.
    EXPECT_EQ(notice_of(flood[0]), link_status_idle);
    EXPECT_LE(link_server_connections(), link_max_clients);

    LinkConnection fresh;
    ASSERT_EQ(link_open(&fresh, path.c_str()), 0);
    LinkCall c = echo_call(7);
    EXPECT_EQ(link_run(&fresh, &c, 1, 1000, nullptr), 0);
    EXPECT_EQ(c.bx, 7 ^ 0xFFFF);
    // The quiet client's connection was among the closed: its call goes out again.
    c = echo_call(8);
    // No link_open comes first: link_run itself has to get over the connection the server closed.
    EXPECT_EQ(link_run(&quiet, &c, 1, 1000, nullptr), 0);
    EXPECT_EQ(c.bx, 8 ^ 0xFFFF);

    // A request that does not arrive whole in time is answered with an error.
    int half = raw_connect();
    send(half, request, len - 3, MSG_NOSIGNAL);
    auto t0 = Clock::now();
    // notice_of gives up after 3 seconds without data, so link_request_arrival_ms must stay below
    // that for the notice to be seen.
    EXPECT_EQ(notice_of(half), link_status_malformed);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(link_request_arrival_ms + 500));
    close(half);

    // Finished connections give their descriptors back at once, not at the next client.
    for (int fd : flood) close(fd);
    link_close(&quiet);
    auto end = Clock::now() + std::chrono::seconds(2);
    // Closing is noticed by the server in its own time, so the count is polled. fresh stays open
    // until after the check, which is why 1 and not 0 is expected.
    while (link_server_descriptors() > 1 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(link_server_descriptors(), 1);
    link_close(&fresh);
}

TEST_F(LinkSocket, with_every_slot_at_work_a_reserve_serves_one_request_then_busy_is_said) {
    std::vector<std::thread> workers;
    for (int i = 0; i < link_max_clients; i++)
        workers.emplace_back([&] {
            LinkConnection w;
            LinkCall slow;
            slow.in.ax = fn_slow << 8;
            // Everything up to the busy notice must happen within these 1500 ms, while the slots
            // are still occupied.
            slow.in.bx = 1500;
            if (link_open(&w, path.c_str()) == 0) link_run(&w, &slow, 1, 3000, nullptr);
            link_close(&w);
        });
    auto end = Clock::now() + std::chrono::seconds(2);
    while (link_server_connections() < link_max_clients && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A connected client is not yet at work; this gives the requests time to arrive, since a
    // merely idle slot could be given up to a newcomer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    LinkConnection status;
    ASSERT_EQ(link_open(&status, path.c_str()), 0);
    LinkCall c = echo_call(3);
    EXPECT_EQ(link_run(&status, &c, 1, 1000, nullptr), 0);
    EXPECT_EQ(c.bx, 3 ^ 0xFFFF);
    link_close(&status);

    std::vector<int> held;
    // Silent connections fill the reserve places, and the pause after them lets the server accept
    // them before the one to be refused.
    for (int i = 0; i < link_reserve_clients; i++) held.push_back(raw_connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int refused = raw_connect();
    EXPECT_EQ(notice_of(refused), link_status_busy);
    close(refused);
    for (int fd : held) close(fd);
    // Joined before the vector goes, since destroying a thread that is still joinable ends the
    // program.
    for (auto &w : workers) w.join();
}

TEST_F(LinkSocket, a_stop_request_and_a_lost_socket_ask_the_service_to_end) {
    long pid = 0;
    EXPECT_EQ(link_request_stop(path.c_str(), &pid), 0);
    // Server and client share this process here, so the server's pid is the test's own.
    EXPECT_EQ(pid, long(getpid()));
    // The reply may reach the client before the server's thread has passed the request on.
    auto end = Clock::now() + std::chrono::seconds(3);
    while (stops.load() < 1 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stops.load(), 1);
    // fake_stop only counts, so the server is still running and has to notice the missing file by
    // itself, with no client calling; that raises stops from 1 to 2.
    unlink(path.c_str()); // the runtime directory cleared under the server
    end = Clock::now() + std::chrono::seconds(3);
    while (stops.load() < 2 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stops.load(), 2);
}
