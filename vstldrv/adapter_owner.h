// Which instrument the adapter serves. One adapter has one set of settings and one sweep at a
// time, so the first process that sets it up or sweeps keeps it while it runs; another
// process may still ask the driver about itself, but not change what the first one captures.
#pragma once

#include <cstdint>

struct AdapterOwner {
    int pid = 0; // 0: free
};

extern AdapterOwner adapter_owner;

// 1 for a call (by its AX) that changes the adapter's settings, its sweep or its counters.
int call_needs_adapter(uint16_t ax);

// 0 when process pid may make such calls (the adapter is then its own), -1 while another
// process that alive() says runs has it. A pid of 0 (a caller the link cannot name, or one in
// the driver's own process) is never refused and claims nothing.
int adapter_claim(int pid, int (*alive)(int));

// 1 while another running process has the adapter, else 0; claims nothing.
int adapter_taken_from(int pid, int (*alive)(int));

// The running process the adapter serves, or 0.
int adapter_owner_pid(int (*alive)(int));
