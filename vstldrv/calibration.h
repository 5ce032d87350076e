// The time-base calibration: from the time a capture of the calibration length takes at
// full speed, the fastest usable time base and the loop counts and sample intervals of all.
#pragma once

// Calibrates driver_state's max_tb_index, loop_table and ns_per_sample against the real
// adapter port. 0 done, negative on failure.
int calibrate_time_bases();
