#include "vstldrv/link_service.h"

#include "platform/link/link_server.h"

#include "vstldrv/driver_state.h"
#include "vstldrv/service.h"

void run_service_batch(LinkCall *calls, int count) {
    std::lock_guard<std::mutex> hold(driver_lock);
    // A key seen during an earlier capture must not end this one; the client repeats its
    // signal while its key waits, so a key that comes now is not lost.
    key_pending = 0;
    requester_gone = link_current_peer_gone;
    for (int i = 0; i < count; i++) {
        LinkCall &c = calls[i];
        ServiceRegs r;
        r.ax = c.in.ax;
        r.bx = c.in.bx;
        r.cx = c.in.cx;
        r.dx = c.in.dx;
        r.si = c.in.si;
        r.di = c.in.di;
        if ((r.ax >> 8) == fn_start_sweep && driver_state.tick_mode == 0) link_cpu_step_aside();
        c.written = service_call(&r, c.dest, c.dest_size);
        c.ax = r.ax;
        c.bx = r.bx;
        c.dx = r.dx;
    }
    link_cpu_step_back();
}

namespace {

void signal_key() {
    key_pending = 1;
}

} // namespace

const LinkService driver_link_service = {run_service_batch, signal_key};
