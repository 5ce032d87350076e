#include "vstldrv/link_service.h"

#include "platform/link/daemon.h"
#include "platform/link/link_server.h"
#include "platform/system/clock.h"

#include "vstldrv/adapter_owner.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/service.h"

namespace {

// Requests that wait for driver_lock, so that a long trigger wait knows to let them in.
std::atomic<int> requests_waiting{0};

// Lets the requests that wait for driver_lock run between two passes of a trigger wait
// that holds it: a --status, a --stop or another client is answered while a trigger does
// not come. Returns with driver_lock held again.
void let_waiting_requests_run() {
    if (requests_waiting.load() == 0) return;
    driver_lock.unlock();
    int64_t until = monotonic_ns() + 100000000;
    while (requests_waiting.load() > 0 && monotonic_ns() < until) sleep_ms(1);
    driver_lock.lock();
}

} // namespace

void run_service_batch(LinkCall *calls, int count) {
    requests_waiting++;
    std::lock_guard<std::mutex> hold(driver_lock);
    requests_waiting--;
    // A key seen during an earlier capture must not end this one; the client repeats its
    // signal while its key waits, so a key that comes now is not lost.
    key_pending = 0;
    requester_gone = link_current_peer_gone;
    trigger_wait_yield = let_waiting_requests_run;
    tick_hold(1);
    // A second instrument asks as the first does; only the one the adapter serves changes it.
    const int pid = link_current_peer_pid();
    for (int i = 0; i < count; i++) {
        LinkCall &c = calls[i];
        if (c.in.ax == (fn_query << 8 | query_adapter_taken)) {
            c.ax = uint16_t(adapter_taken_from(pid, link_process_alive));
            continue;
        }
        if (c.in.ax == (fn_query << 8 | query_adapter_owner)) {
            const uint32_t owner = uint32_t(adapter_owner_pid(link_process_alive));
            c.ax = 0;
            c.bx = uint16_t(owner & 0xFFFF);
            c.dx = uint16_t(owner >> 16);
            continue;
        }
        if (call_needs_adapter(c.in.ax) && adapter_claim(pid, link_process_alive) != 0) {
            c.ax = ax_adapter_taken;
            continue;
        }
        ServiceRegs r;
        r.ax = c.in.ax;
        r.bx = c.in.bx;
        r.cx = c.in.cx;
        r.dx = c.in.dx;
        r.si = c.in.si;
        r.di = c.in.di;
        if ((r.ax >> 8) == fn_start_sweep && driver_state.tick_mode == 0) link_cpu_settle_aside();
        c.written = service_call(&r, c.dest, c.dest_size);
        c.ax = r.ax;
        c.bx = r.bx;
        c.dx = r.dx;
    }
    tick_hold(0);
}

namespace {

void signal_key() {
    key_pending = 1;
}

} // namespace

const LinkService driver_link_service = {run_service_batch, signal_key, daemon_stop_self};
