// Signals the instrument handles itself rather than die of.
#pragma once

// A write past the file-size limit then fails with an error the log writer reports, instead
// of ending the program with SIGXFSZ.
void ignore_file_size_signal();

// A write to a pipe or socket whose reader has gone (`vistrel --screenshot=/dev/stdout | head`)
// then fails with EPIPE, which the writer reports, instead of ending the program.
void ignore_broken_pipe_signal();

// SIGTERM, SIGINT and SIGHUP from now on only ask for an orderly end (stop_requested turns 1 and
// stop_signal_fd becomes readable), so that whatever is written at exit is written. A second
// such signal ends the program at once, as if this had never been called.
void take_stop_signals();
// 1 once one of them came after take_stop_signals, else 0.
int stop_requested();
// Readable once stop_requested is 1, for a wait to end on; -1 before take_stop_signals.
int stop_signal_fd();
