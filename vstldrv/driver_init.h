// The driver's initialisation: sample buffer, port addresses, the service socket, the
// adapter and the time-base calibration, in that order, under driver_lock.
#pragma once

#include <cstdint>

constexpr uint16_t min_buffer_size = 1000; // what the calibration writes
// The buffer's storage always spans every 16-bit index, so no sweep length, delay or read
// position a client sends can reach outside it; buffer_size stays what was asked.
constexpr unsigned buffer_storage_bytes = 65536;

// Allocates the sample buffer and records its size, raised to min_buffer_size when smaller.
// 0, or -1 when no memory is left (driver_state unchanged then).
int driver_buffer_alloc(uint16_t buffer_size);

// Releases the sample buffer (tests and the end of the daemon).
void driver_buffer_free();

// Initialises the driver for a service interrupt (120..127), buffer size and port base.
// Returns 0; -1 when the buffer cannot be had (nothing else is done then); -2 with a message
// in err when the adapter or the socket cannot be opened (the adapter is closed again).
// opened, when given, is called once the adapter is open, before the socket is offered.
int driver_init(int service_interrupt, uint16_t buffer_size, uint16_t port_base, char *err,
                int err_size, void (*opened)() = nullptr);

// Ends what driver_init started: stops serving, stops the tick timer, closes the adapter.
void driver_shutdown();
