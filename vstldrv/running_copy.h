// The commands that act on a running copy from outside: --stop ends it, --status shows
// that it is alive and what it serves (asked over its own socket).
#pragma once

// Ends the running copy and waits until it has let go of its lock. Prints what happened.
// 0 when a copy was stopped, 1 when none runs or it did not end.
int stop_running_copy();

// Prints whether a copy runs, its process, interrupt, socket, port, buffer size,
// max_tb_index and nanoseconds per sample. 0 when it answers, 1 otherwise.
int report_running_copy();
