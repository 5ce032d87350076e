// The control port's service over real loopback connections, on the instrument's state alone
// (no driver: the operation *OPC? waits for is set by hand).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "vistrel/control/scpi_service.h"
#include "vistrel/core/instrument_state.h"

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
    scpi_stop();
    reset_instrument_state();
}

} // namespace
