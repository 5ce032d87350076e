#include "vistrel/core/main_loop.h"

#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/acq/driver_rejoin.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/control_options.h"
#include "vistrel/control/scpi_service.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/display/cursors.h"

int running = 0;

namespace {
// A bound on the keys of one turn, so that a key source that never runs dry (a finished
// key script answers Esc for ever) cannot keep the loop from ending.
constexpr int keys_per_turn = 64;
constexpr int64_t turn_ns = 1000000, longest_wait_ns = 100000000;
} // namespace

void main_loop_turn() {
    const bool acquiring = !(state.run_state & run_no_driver) && state.log_view == 0;
    if (acquiring) acquire_step();
    // The acquisition wants its next step before the wait for keys would end.
    const int64_t due = acquire_due_ns;
    acquire_due_ns = 0;
    if (due && !key_peek()) {
        // The control port has its turn here too: with no hold time the next turn ends the
        // hold and takes the next capture at once, so a command would wait sweep after sweep.
        control_turn();
        sleep_until_ns(due);
        return;
    }
    // Waits for a key until the acquisition next wants a turn: a millisecond at most, but up
    // to its next poll while a streaming sweep only waits for the driver's samples (at slow
    // time bases the loop then wakes ten times a second, not a thousand), and up to the
    // longest wait while nothing is acquired (a held display, log view, no driver). The
    // trend and the control port are served on the same turns; the control port's sockets
    // end the wait too, so that a command is read as soon as it comes.
    const int64_t now = monotonic_ns();
    int64_t until = now + turn_ns;
    const int64_t next = acquiring ? acquire_next_ns() : acquire_never;
    if (next > until) until = next < now + longest_wait_ns ? next : now + longest_wait_ns;
    if (scpi_input_held()) until = now;
    WaitAlso sockets[scpi_client_limit + 1];
    key_wait_also(sockets, scpi_wait_handles(sockets, scpi_client_limit + 1));
    const int key_came = key_wait_until(until);
    // The sockets end this wait only: the key help, the setup menu and roll mode wait for keys
    // without serving the control port, and a client's input (or hangup) left readable would
    // turn their waits into a spin.
    key_wait_also(nullptr, 0);
    // Every waiting key is served before the next acquisition step; keys typed after Esc
    // in the same turn are still served.
    if (key_came)
        for (int n = 0; n < keys_per_turn && (n == 0 || key_peek()); ++n) dispatch_key(read_key());
    control_turn();
    report_driver_lost();
    if (rejoin_step(monotonic_ns())) state.redraw_flags |= redraw_vertical;
    // What the keys and commands changed shows in the cursor readouts now, not only when a
    // sweep's hold-off ends: a held display has none, and a slow sweep's comes minutes later.
    if (state.redraw_flags) apply_redraw_flags();
}

void main_loop() {
    running = 1;
    while (running) main_loop_turn();
}
