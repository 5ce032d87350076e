// The service functions 0..255 over a caller's saved registers: the one entry point of the
// driver, called by the link for every call of a request and directly by tests.
#pragma once

#include "platform/link/service_contract.h"

#include <cstdint>

// The caller's registers as the service handler saved them. AX carries the function code
// in AH and the sub-function or argument in AL; the result replaces AX, and the query
// changes BX or DX.
struct ServiceRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// Query sub-function (AL) that writes the driver's counters to ES:DI as 32-bit values:
// paced captures, samples repaired, captures retaken, captures given out with a gap too long
// to bridge. Not used by the instrument; vstldrv --status shows them.
constexpr int query_counters = 0x80;
constexpr int query_counter_count = 4;

// Runs one service call on driver_state. dest is the caller's memory at ES:DI, dest_size
// bytes of it (the query's interval table, read_samples' destination); nothing is written
// beyond it. Returns the bytes written to dest. Takes no lock: the caller holds driver_lock
// for the whole request.
unsigned service_call(ServiceRegs *regs, uint8_t *dest, unsigned dest_size);
