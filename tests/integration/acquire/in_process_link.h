// The instrument's driver calls served by the driver's service functions in the same process,
// with no socket and no tick thread: a test advances the driver's time by calling ticks.
#pragma once

#include <cstdint>

// Installs the in-process link, resets both programs' state, opens the simulated adapter
// with the generator options given (e.g. "--signal=sine"), and runs the instrument's
// presence test and query. The driver's buffer holds buffer_size samples. 0, or -1.
int in_process_driver_start(const char *const *generator_options, int count,
                            uint16_t buffer_size = 27680);
// From now on every request fails, as when the driver process has died.
void in_process_driver_kill();
// While on, the driver gives out every block sweep as one its repair could not make true, as
// on a machine that stalls each capture and its retakes for too long, and every tick-mode
// sweep as one through which its input lost frames, as a sound card that overruns.
void in_process_sweeps_untrue(bool on);
// While on, every block capture fails, as a stream's does once its input has gone.
void in_process_captures_fail(bool on);
// Requests are served again, by a driver as newly started: its tick timer stopped, time bases
// up to max_tb_index (another input's) and, unless 0, a buffer of buffer_size samples.
void in_process_driver_revive(int max_tb_index = 19, uint16_t buffer_size = 0);
void in_process_driver_stop();

// Runs n driver ticks (milliseconds), under the driver lock as the tick thread would.
void run_ticks(int n);
