#include "vstldrv/running_copy.h"

#include "platform/link/daemon.h"
#include "platform/link/instance_lock.h"
#include "platform/link/link_client.h"
#include "platform/link/link_paths.h"
#include "platform/system/clock.h"
#include "vstldrv/install_record.h"
#include "vstldrv/service.h"

#include <cstdio>

namespace {

uint32_t little_endian_32(const uint8_t *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// Finds the running copy as start would: the runtime directory must be this user's own and
// private, the lock file this user's and held, and its record the driver's. 1 with the
// record, 0 when none runs, -1 when what is there is not to be believed (said why).
// A copy that is just starting may not have written its record yet, so an empty one is
// read again for a while.
int find_running_copy(InstanceRecord *record, char *lock_path, int size) {
    char err[256] = "";
    int dir = link_dir_check(err, sizeof err);
    if (dir == 1) return 0;
    if (dir < 0) {
        std::printf("%s; not trusting it\n", err);
        return -1;
    }
    if (link_lock_path(lock_path, size) != 0) return 0;
    for (int tries = 0; tries < 50; tries++) {
        int held = instance_probe(lock_path, record);
        if (held < 0) {
            std::printf("vstldrv: %s is not a lock file of this user; not trusting it\n",
                        lock_path);
            return -1;
        }
        if (held == 0) return 0;
        if (is_driver_record(*record) && record->pid > 0 && record->service_interrupt >= 0x78 &&
            record->service_interrupt <= 0x7f)
            return 1;
        sleep_ms(20);
    }
    std::printf("vstldrv: %s is held but names no copy of this driver\n", lock_path);
    return -1;
}

int lock_still_held(const char *lock_path) {
    InstanceRecord now;
    return instance_probe(lock_path, &now) == 1;
}

// Text from the record for printing: printable characters only.
void printable(const char *text, char *out, int size) {
    int n = 0;
    for (; *text && n < size - 1; text++)
        if (*text >= 0x20 && *text < 0x7f) out[n++] = *text;
    out[n] = 0;
}

} // namespace

int stop_running_copy() {
    InstanceRecord record;
    char lock_path[256];
    int found = find_running_copy(&record, lock_path, sizeof lock_path);
    if (found < 0) return 1;
    if (found == 0) {
        std::printf("vstldrv: no copy is running\n");
        return 1;
    }
    // The copy is asked over its own socket, which only a process of this user (or root)
    // may do; a copy that is starting binds it soon.
    char socket_path[256] = "";
    link_socket_path(record.service_interrupt, socket_path, sizeof socket_path);
    long pid = 0;
    int asked = -1;
    for (int tries = 0; tries < 100 && asked != 0; tries++) {
        asked = link_request_stop(socket_path, &pid);
        if (asked == 0 || record.resident == 1 || !lock_still_held(lock_path)) break;
        sleep_ms(20);
    }
    if (asked != 0) {
        if (!lock_still_held(lock_path)) {
            std::printf("vstldrv: no copy is running\n");
            return 1;
        }
        // A copy without a socket (it stayed without its buffer): its process is signalled,
        // but only when the system shows it to be a vstldrv of this user.
        if (daemon_send_stop(record.pid) != 0) {
            std::printf("vstldrv: a copy holds %s but cannot be stopped\n", lock_path);
            return 1;
        }
        pid = record.pid;
    }
    for (int tries = 0; tries < 500; tries++) {
        if (!lock_still_held(lock_path)) {
            std::printf("vstldrv: stopped the copy on interrupt 0x%02x (process %ld)\n",
                        record.service_interrupt, pid);
            return 0;
        }
        sleep_ms(10);
    }
    std::printf("vstldrv: the copy (process %ld) did not end\n", pid);
    return 1;
}

int report_running_copy() {
    InstanceRecord record;
    char lock_path[256];
    int found = find_running_copy(&record, lock_path, sizeof lock_path);
    if (found < 0) return 1;
    if (found == 0) {
        std::printf("vstldrv is not running\n");
        return 1;
    }
    char path[256] = "";
    link_socket_path(record.service_interrupt, path, sizeof path);
    uint8_t table[4 * 24] = {};
    uint8_t counters[4 * query_counter_count] = {};
    LinkCall calls[6];
    calls[0].in.ax = fn_presence << 8;
    calls[1].in.ax = fn_query << 8 | 0;
    calls[2].in.ax = fn_query << 8 | 1;
    calls[3].in.ax = fn_query << 8 | 2;
    calls[3].dest = table;
    calls[3].dest_size = sizeof table;
    calls[4].in.ax = fn_query << 8 | query_counters;
    calls[4].dest = counters;
    calls[4].dest_size = sizeof counters;
    calls[5].in.ax = fn_query << 8 | query_adapter_owner;
    LinkConnection link;
    long pid = -1;
    if (link_open(&link, path) != 0 || (pid = link_peer_pid(&link)) <= 0 ||
        link_run(&link, calls, 6, link_call_timeout_ms, nullptr) != 0 || calls[0].ax != 0) {
        link_close(&link);
        std::printf("vstldrv holds its lock (process %ld) but does not answer on %s\n", record.pid,
                    path);
        return 1;
    }
    link_close(&link);
    // The process is the one the kernel names for the socket, not the file's word.
    char adapter[sizeof record.adapter];
    printable(record.adapter, adapter, sizeof adapter);
    std::printf("vstldrv 1.1 is running (process %ld)\n", pid);
    std::printf("  service interrupt 0x%02x, socket %s\n", record.service_interrupt, path);
    std::printf("  port base 0x%04x, adapter %s\n", record.port_base, adapter);
    char note[sizeof record.warning];
    printable(record.warning, note, sizeof note);
    if (note[0]) std::printf("  warning: %s\n", note);
    printable(record.counters, note, sizeof note);
    if (note[0]) std::printf("  %s\n", note);
    // One instrument at a time uses the adapter; a second one is told so and only views logs.
    if (calls[5].ax == 0) {
        const long owner = long(uint32_t(calls[5].dx) << 16 | calls[5].bx);
        if (owner > 0)
            std::printf("  serves the instrument of process %ld\n", owner);
        else
            std::printf("  serves no instrument now\n");
    }
    int max_tb = calls[2].bx >> 8;
    std::printf("  buffer %u bytes, max_tb_index %d, first loop-mode time base %d\n", calls[1].dx,
                max_tb, calls[2].bx & 0xFF);
    std::printf("  time base   ns per sample\n");
    for (unsigned i = 0; i < calls[3].written / 4; i++)
        std::printf("  %9u   %u\n", i, little_endian_32(table + 4 * i));
    if (calls[4].written >= sizeof counters) {
        // Block captures meet the machine's own stalls; these say how often that mattered.
        std::printf("  block captures %u, samples repaired %u, captures retaken %u, "
                    "given out with a long gap %u\n",
                    little_endian_32(counters), little_endian_32(counters + 4),
                    little_endian_32(counters + 8), little_endian_32(counters + 12));
    }
    return 0;
}
