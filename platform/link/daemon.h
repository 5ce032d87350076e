// Running the driver as a daemon: the stop signals, leaving a background process that the
// starting command waits for, and ending another copy.
#pragma once

// Blocks SIGTERM, SIGINT and SIGHUP in this thread and every thread started after it (they
// are taken by daemon_wait_stop instead), and ignores SIGPIPE. Call before any thread starts.
void daemon_block_stop_signals();

// Forks. Returns 0 in the background process, which starts a session of its own. The
// starting process does not return: it waits until the background process calls
// daemon_ready and then exits with status 0, or exits with the background process's status
// (1 if it had none) when that process ends before it is ready.
int daemon_detach();

// Tells the waiting starter that requests are served, and detaches standard input, output
// and error from the terminal. Does nothing for a process that was not detached.
void daemon_ready();

// Waits for SIGTERM, SIGINT or SIGHUP. Returns the signal number.
int daemon_wait_stop();

// Sends SIGTERM to a process, but only once its /proc entry shows a vstldrv run by this
// user. 0, or -1 when there is no such process.
int daemon_send_stop(long pid);

// Sends SIGTERM to this process (daemon_wait_stop takes it).
void daemon_stop_self();

// Closes every descriptor above 2 that the process was started with, so that a caller
// waiting for the end of its pipes is not held by the daemon.
void daemon_close_inherited();

// This process's id.
long daemon_pid();
