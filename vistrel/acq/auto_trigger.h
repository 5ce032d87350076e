// The auto trigger (K key): a sweep whose trigger has not come within max(100 ms, two sweep
// times) is taken untriggered, as a bench oscilloscope's Auto mode does, and the status field
// reads "Auto" while such a sweep is shown.
#pragma once

#include <cstdint>

// 1 while the sweep in progress (or last completed) was taken without its trigger.
extern int auto_sweep;

// K: state.auto_trigger on or off, shown in the trigger field.
void toggle_auto_trigger();

// How long a sweep of `samples` (plus `delay` samples) at ns_per_sample waits for its
// trigger before it is taken untriggered: two sweep times, at least 100 ms.
int64_t auto_trigger_wait_ns(unsigned samples, unsigned delay, uint32_t ns_per_sample);

// start_sweep_triggered with the auto trigger: notes when the sweep started and, for a
// block capture, ends the driver's trigger wait when the wait is over, as a key would.
void start_sweep_auto(unsigned delay_samples);

// A streaming sweep still waiting for its trigger (sweep_state 2) after the wait is started
// free-running. 1 when it was.
int auto_trigger_release(int sweep_state);

// "Auto" in the status field for an untriggered auto sweep, else status word 1 ("Sweep").
void show_sweeping_status();
