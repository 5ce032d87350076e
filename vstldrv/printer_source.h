// The printer-port adapter as an acquisition source: the register protocol of
// port_protocol.h over whichever port backend is installed in port_ops (simulated, ppdev or
// direct I/O), as one table of source operations.
#pragma once

#include "vstldrv/source_ops.h"

extern const SourceOps printer_source;

// The loops value of port_protocol's capture that paces samples interval_ns apart: 1 for
// the fastest pace (interval 0 or full_speed_pace_ns), 0 for 655.36 us, else capture_loops_for.
unsigned printer_loops_for(int64_t interval_ns);
