// The base addresses of the printer ports LPT1..LPT3, as the system lists them (the PC's
// BIOS data area words at 0040:0008, 000A and 000C).
#pragma once

#include <cstdint>

constexpr const char *parport_proc_root = "/proc/sys/dev/parport";

// Fills bases[0..2] from ROOT/parport0/base-addr .. ROOT/parport2/base-addr (the first
// number of each file); a port that is missing or unreadable gives 0. Tests pass a root of
// their own.
void read_parport_bases(const char *root, uint16_t bases[3]);
