#include "vistrel/core/main_loop.h"

#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/control_options.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"

int running = 0;

namespace {
// A bound on the keys of one turn, so that a key source that never runs dry (a finished
// key script answers Esc for ever) cannot keep the loop from ending.
constexpr int keys_per_turn = 64;
} // namespace

void main_loop_turn() {
    if (!(state.run_state & run_no_driver) && state.log_view == 0) acquire_step();
    // The acquisition wants its next step before the wait for keys would end.
    const int64_t due = acquire_due_ns;
    acquire_due_ns = 0;
    if (due && !key_peek()) {
        sleep_until_ns(due);
        return;
    }
    // Every waiting key is served before the next acquisition step; keys typed after Esc
    // in the same turn are still served.
    for (int n = 0; n < keys_per_turn && key_waiting(); ++n) dispatch_key(read_key());
    control_turn();
    report_driver_lost();
}

void main_loop() {
    running = 1;
    while (running) main_loop_turn();
}
