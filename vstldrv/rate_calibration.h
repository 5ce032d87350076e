// The time bases of a source with a sample clock of its own (a stream): no timing, only the
// arithmetic of its fixed interval against the nominal table, as calibration does for the
// printer port.
#pragma once

#include "vstldrv/calibration.h"

// From t's nominal table and the source's interval (ns per sample): max_tb_index is the first
// index whose time per division is at or below interval x 50 (entry 19, 0, ends the search);
// that entry becomes interval / 20 microseconds per division with ns_per_sample = interval
// and loop count 1; every slower index keeps its nominal time, ns_per_sample = nominal x 20,
// and the loop-mode ones the loop count of that interval. 0, or -1 for an interval <= 0.
int rate_tables(CalibrationTables *t, int64_t interval_ns);

// Sets up driver_state's time bases for the source in use: calibrate_time_bases for one
// that must be timed (the printer port), rate_tables for one with its own interval.
int calibrate_source_time_bases();
