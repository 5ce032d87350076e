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

// 1 with the record of the running copy, 0 when none runs. A copy that is just starting
// may not have written its record yet, so an empty one is read again for a while.
int find_running_copy(InstanceRecord *record, char *lock_path, int size) {
    if (link_lock_path(lock_path, size) != 0) return 0;
    for (int tries = 0; tries < 50; tries++) {
        if (!instance_probe(lock_path, record)) return 0;
        if (is_driver_record(*record) && record->pid > 0) return 1;
        sleep_ms(20);
    }
    return 1;
}

} // namespace

int stop_running_copy() {
    InstanceRecord record;
    char lock_path[256];
    if (!find_running_copy(&record, lock_path, sizeof lock_path)) {
        std::printf("vstldrv: no copy is running\n");
        return 1;
    }
    if (!is_driver_record(record) || daemon_send_stop(record.pid) != 0) {
        std::printf("vstldrv: a copy holds %s but cannot be stopped\n", lock_path);
        return 1;
    }
    for (int tries = 0; tries < 500; tries++) {
        InstanceRecord now;
        if (!instance_probe(lock_path, &now)) {
            std::printf("vstldrv: stopped the copy on interrupt 0x%02x (process %ld)\n",
                        record.service_interrupt, record.pid);
            return 0;
        }
        sleep_ms(10);
    }
    std::printf("vstldrv: the copy (process %ld) did not end\n", record.pid);
    return 1;
}

int report_running_copy() {
    InstanceRecord record;
    char lock_path[256];
    if (!find_running_copy(&record, lock_path, sizeof lock_path)) {
        std::printf("vstldrv is not running\n");
        return 1;
    }
    char path[256] = "";
    link_socket_path(record.service_interrupt, path, sizeof path);
    std::printf("vstldrv 1.1 is running (process %ld)\n", record.pid);
    std::printf("  service interrupt 0x%02x, socket %s\n", record.service_interrupt, path);
    std::printf("  port base 0x%04x, adapter %s\n", record.port_base, record.adapter);

    uint8_t table[4 * 24] = {};
    uint8_t counters[4 * query_counter_count] = {};
    LinkCall calls[5];
    calls[0].in.ax = fn_presence << 8;
    calls[1].in.ax = fn_query << 8 | 0;
    calls[2].in.ax = fn_query << 8 | 1;
    calls[3].in.ax = fn_query << 8 | 2;
    calls[3].dest = table;
    calls[3].dest_size = sizeof table;
    calls[4].in.ax = fn_query << 8 | query_counters;
    calls[4].dest = counters;
    calls[4].dest_size = sizeof counters;
    LinkConnection link;
    if (link_open(&link, path) != 0 ||
        link_run(&link, calls, 5, link_call_timeout_ms, nullptr) != 0 || calls[0].ax != 0) {
        link_close(&link);
        std::printf("  but it does not answer on its socket\n");
        return 1;
    }
    link_close(&link);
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
