/*
 * Remembers the pid of the one process that holds the adapter and sorts calls by the function
 * number in AX's high byte; a holder that has ended is cleared during a later query or claim, not
 * when it exits.
 */
#include "vstldrv/adapter_owner.h"

#include "platform/link/service_contract.h"

AdapterOwner adapter_owner;

int call_needs_adapter(uint16_t ax) {
    switch (ax >> 8) {
    case fn_set_range:
    case fn_set_coupling:
    case fn_set_time_base:
    case fn_set_trigger:
    case fn_set_sweep_length:
    case fn_start_sweep:
    case fn_read_samples: // moves the read position the owner reads from
    case fn_start_tick_timer:
    case fn_stop_tick_timer:
    case fn_reset_ms_counter:
        return 1;
    default:
        return 0;
    }
}

int adapter_owner_pid(int (*alive)(int)) {
    AdapterOwner &o = adapter_owner;
    if (o.pid != 0 && !alive(o.pid)) o.pid = 0; // its instrument has ended: free again
    return o.pid;
}

int adapter_taken_from(int pid, int (*alive)(int)) {
    const AdapterOwner &o = adapter_owner;
    // These cases are settled without calling alive(); for a different pid, the line below also
    // frees the record if its holder has ended.
    if (pid == 0 || o.pid == 0 || o.pid == pid) return 0;
    return adapter_owner_pid(alive) != 0;
}

int adapter_claim(int pid, int (*alive)(int)) {
    if (pid == 0) return 0;
    if (adapter_taken_from(pid, alive)) return -1;
    adapter_owner.pid = pid;
    return 0;
}
