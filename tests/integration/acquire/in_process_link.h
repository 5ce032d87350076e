// The instrument's driver calls served by the driver's service functions in the same process,
// with no socket and no tick thread: a test advances the driver's time by calling ticks.
#pragma once

// Installs the in-process link, resets both programs' state, opens the simulated adapter
// with the generator options given (e.g. "--signal=sine"), and runs the instrument's
// presence test and query. 0, or -1.
int in_process_driver_start(const char *const *generator_options, int count);
void in_process_driver_stop();

// Runs n driver ticks (milliseconds), under the driver lock as the tick thread would.
void run_ticks(int n);
