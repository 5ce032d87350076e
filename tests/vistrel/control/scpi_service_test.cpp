// The control port's service over real loopback connections, on the instrument's state alone
// (no driver: the operation *OPC? waits for is set by hand).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/control/scpi_service.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/main_loop.h"
#include "vistrel/core/startup.h"

namespace {

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Serves until the client has a whole line back, or some turns have passed; "" when it has
// none (or was closed).
std::string reply_of(int fd, int turns = 200) {
    std::string got;
    for (int i = 0; i < turns && got.find('\n') == std::string::npos; ++i) {
        scpi_serve();
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) got.append(buf, size_t(n));
        usleep(1000);
    }
    return got;
}

TEST(scpi_service, an_address_that_is_not_numeric_is_refused_saying_what_it_must_be) {
    for (const char *address : {"127.0.0.1:5162", "localhost", ""}) {
        char err[160] = "";
        EXPECT_EQ(scpi_start(address, 5025, err, sizeof err), -1) << address;
        EXPECT_EQ(std::string(err), std::string(address) +
                                        ": not a numeric IPv4 or IPv6 address (the port is given "
                                        "by --scpi=PORT)");
        scpi_stop();
    }
}

TEST(scpi_service, clients_gone_while_opc_waits_free_their_places) {
    reset_instrument_state();
    char err[128];
    ASSERT_EQ(scpi_start("127.0.0.1", 0, err, sizeof err), 0) << err;
    const int port = scpi_listening_port();
    // A single sweep that never comes (a trigger that never does): every *OPC? waits, and
    // each client gives up and goes.
    state.run_state = 0;
    state.single_sweep = 1;
    for (int i = 0; i < scpi_client_limit; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "*OPC?\n", 6, 0), 6);
        EXPECT_EQ(reply_of(fd, 20), "");
        close(fd);
    }
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "*IDN?\n", 6, 0), 6);
    EXPECT_EQ(reply_of(fd), "VISTREL,M2,0,2.0\n");
    close(fd);
    // One that only finished sending (`printf '*OPC?\n' | nc -N`) still reads its answer.
    fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "*OPC?\n", 6, 0), 6);
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(reply_of(fd, 20), "");
    state.single_sweep = 0;
    EXPECT_EQ(reply_of(fd), "1\n");
    close(fd);
    scpi_stop();
    reset_instrument_state();
}

TEST(scpi_service, clients_that_ask_and_close_in_quick_turns_never_find_the_places_taken) {
    reset_instrument_state();
    char err[128];
    ASSERT_EQ(scpi_start("127.0.0.1", 0, err, sizeof err), 0) << err;
    const int port = scpi_listening_port();
    // Every place is held by a client that has asked, had its answer and closed, and no turn
    // has come since: the next one to connect still gets a place.
    for (int round = 0; round < 3; ++round) {
        int fd[scpi_client_limit];
        for (int &f : fd) {
            f = connect_to(port);
            ASSERT_GE(f, 0);
            ASSERT_EQ(send(f, "*IDN?\n", 6, 0), 6);
            ASSERT_EQ(reply_of(f), "VISTREL,M2,0,2.0\n") << round;
        }
        for (int f : fd) close(f);
    }
    int fd = connect_to(port);
    ASSERT_EQ(send(fd, "*IDN?\n", 6, 0), 6);
    EXPECT_EQ(reply_of(fd), "VISTREL,M2,0,2.0\n");
    close(fd);
    scpi_stop();
    reset_instrument_state();
}

TEST(scpi_service, a_burst_of_more_clients_than_places_is_served_in_turn) {
    reset_instrument_state();
    char err[128];
    ASSERT_EQ(scpi_start("127.0.0.1", 0, err, sizeof err), 0) << err;
    const int port = scpi_listening_port();
    // All connect and ask before a turn comes; each one answered goes, freeing its place.
    constexpr int burst = 3 * scpi_client_limit;
    int fd[burst];
    std::string got[burst];
    for (int i = 0; i < burst; ++i) {
        fd[i] = connect_to(port);
        ASSERT_GE(fd[i], 0);
        ASSERT_EQ(send(fd[i], "*IDN?\n", 6, 0), 6);
    }
    int open = burst;
    for (int turn = 0; turn < 500 && open > 0; ++turn) {
        scpi_serve();
        for (int i = 0; i < burst; ++i) {
            if (fd[i] < 0) continue;
            char buf[64];
            ssize_t n = recv(fd[i], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got[i].append(buf, size_t(n));
            if (n == 0 || (n < 0 && errno != EAGAIN) || got[i].find('\n') != std::string::npos) {
                close(fd[i]);
                fd[i] = -1;
                --open;
            }
        }
        usleep(1000);
    }
    for (int i = 0; i < burst; ++i) EXPECT_EQ(got[i], "VISTREL,M2,0,2.0\n") << i;
    scpi_stop();
    reset_instrument_state();
}

// Keys for a turn that opens the key help (?), closed 100 ms later: counts the help's
// waits for its closing key, each meant to sleep until its deadline (a millisecond for
// waiting()) as the real key sources do.
int help_phase = 0, help_waits = 0;
int64_t help_opened = 0;
int help_pending() {
    return help_phase == 0;
}
int help_read() {
    if (help_phase == 0) {
        help_phase = 1;
        help_opened = monotonic_ns();
        return '?';
    }
    return 'x';
}
int help_wait_until(int64_t until) {
    if (help_phase == 0) return 1;
    ++help_waits;
    const int64_t closing = help_opened + 100000000;
    key_poll_until(-1, until < closing ? until : closing);
    return monotonic_ns() >= closing;
}
int help_waiting() {
    return help_wait_until(monotonic_ns() + 1000000);
}
const KeyOps help_keys = {help_waiting, help_read, help_pending, help_wait_until};

TEST(scpi_service, a_client_waiting_while_the_key_help_is_shown_does_not_make_its_wait_spin) {
    char dir[] = "/tmp/vistrel-scpi-help-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XDG_RUNTIME_DIR", dir, 1);
    reset_instrument_state();
    start_instrument(StartOptions{});
    char err[128];
    ASSERT_EQ(scpi_start("127.0.0.1", 0, err, sizeof err), 0) << err;
    int fd = connect_to(scpi_listening_port());
    ASSERT_GE(fd, 0);
    scpi_serve();
    // Its line comes in the turn the help opens: the help holds it, readable, unserved.
    ASSERT_EQ(send(fd, "*IDN?\n", 6, 0), 6);
    key_ops = &help_keys;
    main_loop_turn();
    key_ops = nullptr;
    EXPECT_EQ(help_phase, 1);
    EXPECT_LT(help_waits, 1000) << "100 ms of waits of 1 ms";
    EXPECT_EQ(reply_of(fd), "VISTREL,M2,0,2.0\n") << "served once the help closed";
    close(fd);
    scpi_stop();
    shut_down_instrument();
    reset_instrument_state();
}

int64_t fake_ns = 0;
int64_t fake_now() {
    return fake_ns;
}
void fake_sleep(int64_t when) {
    if (when > fake_ns) fake_ns = when;
}
const ClockOps fake_clock = {fake_now, fake_sleep, system_clock.local_now};

// 1 when the instrument has closed fd (end of stream after serving a while).
bool closed_by_instrument(int fd) {
    for (int i = 0; i < 50; ++i) {
        scpi_serve();
        char c;
        ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
        if (n == 0) return true;
        usleep(1000);
    }
    return false;
}

TEST(scpi_service, a_client_silent_for_long_gives_its_place_to_a_new_one_when_all_are_taken) {
    reset_instrument_state();
    clock_ops = &fake_clock;
    fake_ns = 1000000000;
    char err[128];
    ASSERT_EQ(scpi_start("127.0.0.1", 0, err, sizeof err), 0) << err;
    const int port = scpi_listening_port();
    state.run_state = 0;
    state.single_sweep = 1; // a sweep that does not come: *OPC? waits
    // Places 0 and 1 connect and stay silent, 2 waits on *OPC?, 3 talks now and then.
    int fd[scpi_client_limit];
    for (int i = 0; i < scpi_client_limit; ++i) {
        fd[i] = connect_to(port);
        ASSERT_GE(fd[i], 0);
        scpi_serve();
        fake_ns += 1000000;
    }
    ASSERT_EQ(send(fd[2], "*OPC?\n", 6, 0), 6);
    EXPECT_EQ(reply_of(fd[2], 20), "");
    // Not silent long enough yet: a newcomer is turned away once it has waited for a place.
    fake_ns += scpi_idle_ns / 2;
    int early = connect_to(port);
    EXPECT_FALSE(closed_by_instrument(early));
    fake_ns += scpi_place_wait_ns;
    EXPECT_TRUE(closed_by_instrument(early));
    close(early);
    fake_ns += scpi_idle_ns;
    ASSERT_EQ(send(fd[3], "*IDN?\n", 6, 0), 6);
    EXPECT_EQ(reply_of(fd[3]), "VISTREL,M2,0,2.0\n");
    // Each newcomer takes the place of the one silent longest: 0, then 1; then none is left.
    for (int silent : {0, 1}) {
        int next = connect_to(port);
        ASSERT_GE(next, 0);
        ASSERT_EQ(send(next, "*IDN?\n", 6, 0), 6);
        EXPECT_EQ(reply_of(next), "VISTREL,M2,0,2.0\n") << silent;
        EXPECT_TRUE(closed_by_instrument(fd[silent])) << silent;
        close(fd[silent]);
        fd[silent] = next;
    }
    int refused = connect_to(port);
    scpi_serve();
    fake_ns += scpi_place_wait_ns;
    EXPECT_TRUE(closed_by_instrument(refused));
    close(refused);
    // The *OPC? that waited all along is answered once its sweep is taken.
    state.single_sweep = 0;
    EXPECT_EQ(reply_of(fd[2]), "1\n");
    for (int f : fd) close(f);
    scpi_stop();
    clock_ops = &system_clock;
    reset_instrument_state();
}

// A client that asked, had its answer and went (closed, or only shut its sending side as
// `nc -N` does) leaves its connection readable until a turn drops it: that end is no
// command, and must not end a trigger wait as one would. A command that waits still does.
TEST(scpi_service, a_client_gone_is_no_command_waiting_but_a_command_unserved_is) {
    reset_instrument_state();
    clock_ops = &fake_clock;
    fake_ns = 1000000000;
    char err[128];
    ASSERT_EQ(scpi_start("127.0.0.1", 0, err, sizeof err), 0) << err;
    const int port = scpi_listening_port();
    for (int how : {SHUT_RDWR, SHUT_WR}) {
        int gone = connect_to(port);
        ASSERT_GE(gone, 0);
        ASSERT_EQ(send(gone, "*IDN?\n", 6, 0), 6);
        ASSERT_EQ(reply_of(gone), "VISTREL,M2,0,2.0\n");
        shutdown(gone, how);
        usleep(20000); // the end reaches the instrument's side
        EXPECT_EQ(scpi_command_waiting(), 0) << how;
        fake_ns += 150000000;
        EXPECT_EQ(scpi_command_waiting(), 0) << how << ": a closed client ended the wait";
        close(gone);
        scpi_serve(); // the turn after the wait drops it
    }
    int asks = connect_to(port);
    ASSERT_GE(asks, 0);
    scpi_serve(); // taken in: the listener has nothing waiting
    ASSERT_EQ(send(asks, "*IDN?\n", 6, 0), 6);
    usleep(20000);
    EXPECT_EQ(scpi_command_waiting(), 0);
    fake_ns += 150000000;
    EXPECT_EQ(scpi_command_waiting(), 1);
    EXPECT_EQ(reply_of(asks), "VISTREL,M2,0,2.0\n");
    close(asks);
    scpi_stop();
    clock_ops = &system_clock;
    reset_instrument_state();
}

} // namespace
