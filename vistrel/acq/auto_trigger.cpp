#include "vistrel/acq/auto_trigger.h"

#include "platform/system/clock.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/settings_panel.h"

int auto_sweep = 0;

namespace {

constexpr int64_t least_wait_ns = 100000000;

int64_t wait_ends_ns = 0; // when the present sweep stops waiting for its trigger
int released = 0;         // the block capture's wait was ended by the auto trigger

bool auto_active() {
    return state.auto_trigger != 0 && state.trigger_mode != 0;
}

int wait_over() {
    if (monotonic_ns() < wait_ends_ns) return 0;
    released = 1;
    return 1;
}

} // namespace

void toggle_auto_trigger() {
    state.auto_trigger = static_cast<int16_t>(!state.auto_trigger);
    follow_trigger_change();
    show_trigger_mode(state.trigger_mode);
}

int64_t auto_trigger_wait_ns(unsigned samples, unsigned delay, uint32_t ns_per_sample) {
    const int64_t two_sweeps = 2 * (int64_t(samples) + delay) * ns_per_sample;
    return two_sweeps > least_wait_ns ? two_sweeps : least_wait_ns;
}

void start_sweep_auto(unsigned delay_samples) {
    auto_sweep = 0;
    const uint32_t ns = time_base_interval_ns();
    wait_ends_ns = monotonic_ns() + auto_trigger_wait_ns(state.sweep_request, delay_samples, ns);
    released = 0;
    const bool block = block_time_base();
    if (block && auto_active()) capture_release = wait_over;
    start_sweep_triggered(delay_samples);
    capture_release = nullptr;
    // The wait may have been over only while the driver took its capture again (a machine
    // stall spoilt the first): it then gives out the triggered one, which is no auto sweep.
    if (block && auto_active() && released) auto_sweep = driver_sweep_released() != 0;
}

int auto_trigger_release(int sweep_state) {
    if (sweep_state != 2 || !auto_active() || auto_sweep) return 0;
    if (monotonic_ns() < wait_ends_ns) return 0;
    start_sweep_free();
    clear_sample_counters();
    auto_sweep = 1;
    return 1;
}

void show_sweeping_status() {
    if (auto_sweep)
        show_status_text("Auto");
    else
        show_status(1);
}
