// The SCPI control port, served from the main loop: a few connections, each with bounded
// input and output, read and written without waiting, one line's commands run at a time.
#pragma once

#include <cstdint>

#include "platform/screen/keyboard.h"

constexpr int scpi_default_port = 5025;
// A further connection waits for a place up to scpi_place_wait_ns (a client that ends frees
// one), and is then closed; but a client silent (nothing read from it, nothing sent to it, no
// *OPC? waiting) for scpi_idle_ns gives its place up to it: the one silent longest is closed.
constexpr int scpi_client_limit = 4;
constexpr int64_t scpi_idle_ns = 10LL * 1000000000;
constexpr int64_t scpi_place_wait_ns = 2LL * 1000000000;

// Listens on address and port (0: any free port) and takes the connections' buffers.
// 0, or -1 with a message in err.
int scpi_start(const char *address, int port, char *err, int err_size);

// The port listened on, or -1 when the control port is off.
int scpi_listening_port();

// Accepts, reads, runs and replies once; returns at once when nothing waits.
void scpi_serve();

// 1 when a client's command has waited unserved for more than 100 ms (a block capture's
// trigger wait then ends, as it would for a key). Never waits.
int scpi_command_waiting();

// What the main loop's wait is to wake for: the listener and every connection that takes
// input (to read), every connection with a reply still going out (to write). Fills up to max
// entries; returns how many.
int scpi_wait_handles(WaitAlso *list, int max);

// 1 when a connection holds input already read that the next turn will serve (a turn serves a
// few lines each): no socket would wake the wait for it.
int scpi_input_held();

// Closes every connection and the listener.
void scpi_stop();
